/*
 * Deals the partitions of topics among the members of a group and moves them without two members
 * owning one at once. Subscribe, Heartbeat and Acknowledge first expire silent members, then
 * change the group and call Deal for the topics concerned. Deal asks Shares for a balanced split,
 * gives changed answers a new sequence and marks partitions to be released; the owner's
 * acknowledgement of that sequence frees them and deals again. Join and JoinHeartbeat work on
 * separate state, sharing only the time-out and the mutex. The reader and writer callbacks run
 * with that mutex held, so they must not call back into the object.
 */
#include "testcluster/stream_groups.h"

#include <algorithm>

#include "platform/clock_lease.h"
#include "testcluster/server_errors.h"
#include "testcluster/sim_store.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kTopicGone = kNotFound;
constexpr char kLastSeq[] = "streams.last_assign_seq";

// Monotonic milliseconds, fit for measuring how long a member has been silent but not as a time of
// day.
int64_t NowMs() { return LeasedMonotonicNanos() / 1000000; }

bool Lists(const std::vector<int32_t> &feeds, int32_t feed) {
  return std::find(feeds.begin(), feeds.end(), feed) != feeds.end();
}

// Balanced shares of `feeds` (ascending) for `holders`: each member keeps
// what it holds up to its share, and the members holding most get the
// larger shares, so that as few partitions move as can.
std::map<std::string, std::vector<int32_t>> Shares(
    const std::vector<int32_t> &feeds, const std::vector<std::string> &holders,
    std::map<std::string, std::vector<int32_t>> held) {
  std::map<std::string, std::vector<int32_t>> shares;
  // Without this return the quota below would divide by zero.
  if (holders.empty()) return shares;
  std::vector<std::string> order = holders;
  // Members holding equally many keep their order from `holders`, so the same input gives the same
  // shares. `held` is a copy because looking up a member that holds nothing adds an empty entry.
  std::stable_sort(order.begin(), order.end(), [&](const std::string &a, const std::string &b) {
    return held[a].size() > held[b].size();
  });
  std::map<std::string, size_t> quota;
  for (size_t i = 0; i < order.size(); ++i) {
    // The remainder goes one each to the first in `order`: 7 partitions for 3 members give 7 / 3 =
    // 2 and a remainder of 1, so quotas of 3, 2 and 2.
    quota[order[i]] = feeds.size() / order.size() + (i < feeds.size() % order.size() ? 1 : 0);
  }
  std::set<int32_t> placed;
  for (const std::string &member : holders) {
    for (int32_t feed : held[member]) {
      // What a member holds beyond its quota stays unplaced and goes to others below. With a
      // holding 0 to 3 and b nothing, both quotas are 2: a keeps 0 and 1, and b gets 2 and 3.
      if (shares[member].size() == quota[member]) break;
      shares[member].push_back(feed);
      placed.insert(feed);
    }
  }
  // The quotas add up to the number of partitions, so while one is unplaced some member still has
  // room.
  for (int32_t feed : feeds) {
    if (placed.count(feed) != 0) continue;
    for (const std::string &member : holders) {
      if (shares[member].size() < quota[member]) {
        shares[member].push_back(feed);
        break;
      }
    }
  }
  // Deal compares a share with the last one told as a list, so order matters. A member that kept 3
  // and was given 1 would otherwise have 3, 1 now and 1, 3 at the next deal, which would look like
  // a change.
  for (auto &[member, share] : shares) std::sort(share.begin(), share.end());
  return shares;
}

}  // namespace

void StreamGroups::Persist(SimStore *store) {
  SimStore::Change stored(store);
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t last = 0;
  // When no counter is loaded, `lastSeq_` stays as it is.
  if (store->LoadCounter(kLastSeq, &last)) lastSeq_ = static_cast<int64_t>(last);
  store_ = store;
}

// The number is saved before it is handed out. Counting from 0, the first one is 1, which leaves 0
// free to mean "not told yet" in Told and "not being released" in Owner.
int64_t StreamGroups::NextSeqLocked() {
  ++lastSeq_;
  if (store_) store_->SaveCounter(kLastSeq, static_cast<uint64_t>(lastSeq_));
  return lastSeq_;
}

void StreamGroups::SetAccess(TopicReader reader, AssignWriter writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  reader_ = std::move(reader);
  writer_ = std::move(writer);
}

void StreamGroups::SetSessionTimeoutMs(int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessionTimeoutMs_ = ms;
}

// The names are collected first because Drop erases from the map this loop walks. The limit itself
// is still in time: at 10000 ms a member silent for 10000 stays and one silent for 10001 leaves.
// When several expire, an early Drop may deal partitions to one still waiting for its own Drop,
// which frees them again.
void StreamGroups::Expire(const Key &key, Group *group, int64_t now) {
  std::vector<std::string> expired;
  for (const auto &[listener, member] : group->members) {
    if (now - member.lastSeenMs > sessionTimeoutMs_) expired.push_back(listener);
  }
  for (const std::string &listener : expired) Drop(key, group, listener);
}

// The topics are copied since erasing the member destroys them, and the member is erased before
// dealing so that Deal no longer counts it as a holder. An unknown listener changes nothing.
void StreamGroups::Drop(const Key &key, Group *group, const std::string &listener) {
  auto it = group->members.find(listener);
  if (it == group->members.end()) return;
  const std::set<std::string> topics = it->second.topics;
  group->members.erase(it);
  for (const std::string &topic : topics) Deal(key, group, topic);
}

// Brings one topic's assignment in line with its present state and the members that subscribe to
// it. Example: a owns 0 to 3 and b joins. a is told 0 and 1 under sequence 5, and 2 and 3 are
// marked for release at 5; b is told an empty list under 6. When a acknowledges 5, the next deal
// tells b 2 and 3 under 7 and leaves a's answer alone. Without a reader the topic counts as gone.
void StreamGroups::Deal(const Key &key, Group *group, const std::string &topic) {
  const SimTopicState state = reader_ ? reader_(key.first, topic) : SimTopicState();
  Assignment &a = group->topics[topic];
  std::vector<std::string> holders;
  for (const auto &[listener, member] : group->members) {
    if (member.topics.count(topic) != 0) holders.push_back(listener);
  }
  // Members that no longer read the topic hold nothing of it.
  for (auto it = a.told.begin(); it != a.told.end();) {
    it = std::find(holders.begin(), holders.end(), it->first) == holders.end() ? a.told.erase(it)
                                                                                : std::next(it);
  }
  std::vector<int32_t> feeds = state.exists ? state.feeds : std::vector<int32_t>();
  // Shares expects ascending partitions, and the row written at the end follows this order.
  std::sort(feeds.begin(), feeds.end());
  // A topic made again has new partitions: nobody holds them yet.
  const bool remade = a.uniq != state.uniq || a.gone == state.exists;
  // `remade` is set when the topic's uniq differs or when it has vanished or come back: `gone`
  // equal to `exists` means the two disagree. A topic that stays gone with the same uniq is not
  // remade.
  if (remade) a.owners.clear();
  a.uniq = state.uniq;
  a.gone = !state.exists;
  std::map<std::string, std::vector<int32_t>> held;
  for (auto it = a.owners.begin(); it != a.owners.end();) {
    const Owner &owner = it->second;
    const bool member = std::find(holders.begin(), holders.end(), owner.member) != holders.end();
    // An owner that left, or a partition the topic no longer has, loses its entry even while a
    // release is pending, so no acknowledgement is waited for.
    if (!member || !Lists(feeds, it->first)) {
      it = a.owners.erase(it);
      continue;
    }
    // A partition being released does not count as held, so the split does not favour its old
    // owner for it.
    if (owner.releaseSeq == 0) held[owner.member].push_back(it->first);
    ++it;
  }
  std::map<std::string, std::vector<int32_t>> shares = Shares(feeds, holders, held);
  for (const std::string &member : holders) {
    // The member's share less what another member still owns (it may be
    // reading it until it acknowledges its release).
    std::vector<int32_t> next;
    for (int32_t feed : shares[member]) {
      auto owner = a.owners.find(feed);
      if (owner == a.owners.end() || owner->second.member == member) next.push_back(feed);
    }
    Told &told = a.told[member];
    // A first answer goes out even if its list is empty, and a remade topic gets a new sequence
    // even if the partition numbers are the same. Otherwise an unchanged list keeps its sequence,
    // so repeated deals give the member nothing more to acknowledge.
    if (told.seq != 0 && !remade && next == told.feeds) continue;
    // Only a member that already had an answer counts. One told under 3 that the topic is gone
    // gets the mark when it appears, while a first subscription to an existing topic does not.
    const bool madeWhileSubscribed = remade && told.seq != 0 && state.exists;
    told.seq = NextSeqLocked();
    if (madeWhileSubscribed) told.newTopicSeq = told.seq;
    told.feeds = next;
    for (auto &[feed, owner] : a.owners) {
      // A release already pending keeps its earlier sequence, so later answers do not delay the
      // moment the partition becomes free.
      if (owner.member == member && owner.releaseSeq == 0 && !Lists(next, feed)) {
        owner.releaseSeq = told.seq;
      }
    }
    // This also takes back a partition the member was asked to release, if the new split returns
    // it: its release sequence becomes 0 again.
    for (int32_t feed : next) a.owners[feed] = Owner{member, 0};
  }
  if (!writer_ || !state.exists) return;
  std::vector<std::string> byFeed;
  for (int32_t feed : feeds) {
    auto owner = a.owners.find(feed);
    // Entries follow the sorted partitions by position, not by partition number. A partition being
    // released is still written under its old owner.
    byFeed.push_back(owner != a.owners.end() ? owner->second.member : std::string());
  }
  if (byFeed == a.written) return;
  a.written = byFeed;
  writer_(key.first, topic, state.uniq, key.second, byFeed);
}

// A topic never dealt in the group gives an answer with sequence 0 and no partitions; a listener
// that was told nothing gets the topic's uniq and status alone.
SimTopicAnswer StreamGroups::AnswerFor(const Group &group, const std::string &topic,
                                       const std::string &listener) const {
  SimTopicAnswer answer;
  answer.topic = topic;
  auto it = group.topics.find(topic);
  if (it == group.topics.end()) return answer;
  const Assignment &a = it->second;
  answer.uniq = a.uniq;
  answer.status = a.gone ? kTopicGone : 0;
  auto told = a.told.find(listener);
  if (told != a.told.end()) {
    answer.seq = told->second.seq;
    answer.feeds = told->second.feeds;
    answer.newTopic =
        told->second.newTopicSeq != 0 && told->second.acked < told->second.newTopicSeq;
  }
  return answer;
}

std::vector<SimTopicAnswer> StreamGroups::Subscribe(const SimFid &table, const std::string &group,
                                                    const std::string &listener,
                                                    const std::vector<std::string> &subscribe,
                                                    const std::vector<std::string> &unsubscribe,
                                                    bool fullRediscovery) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  const Key key{table, group};
  Group &g = groups_[key];
  const int64_t now = NowMs();
  // Expiry comes before the member is looked up, so a listener that returns after the time-out
  // starts anew with only the topics of this request.
  Expire(key, &g, now);
  Member &member = g.members[listener];
  member.lastSeenMs = now;
  // A set, so that a topic named more than once is dealt once, after all changes to the member's
  // topics are in.
  std::set<std::string> touched;
  for (const std::string &topic : subscribe) {
    member.topics.insert(topic);
    touched.insert(topic);
  }
  for (const std::string &topic : unsubscribe) {
    member.topics.erase(topic);
    touched.insert(topic);
  }
  // A rediscovery deals again what the topics' rows say now (a topic
  // deleted and made again, partitions added).
  if (fullRediscovery) touched.insert(member.topics.begin(), member.topics.end());
  for (const std::string &topic : touched) Deal(key, &g, topic);
  std::vector<SimTopicAnswer> answers;
  for (const std::string &topic : subscribe) answers.push_back(AnswerFor(g, topic, listener));
  for (const std::string &topic : unsubscribe) {
    SimTopicAnswer answer = AnswerFor(g, topic, listener);
    // Deal has removed what this member was told of the topic, so the answer has no partitions and
    // sequence 0. A fresh sequence makes it newer than the answers the member had before.
    answer.seq = NextSeqLocked();
    answers.push_back(answer);
  }
  // Only a request that purely unsubscribes removes the member, once no topic is left. Its
  // partitions were freed by the deals above, so Drop is not needed. `member` refers to the erased
  // entry and must not be used after this.
  if (member.topics.empty() && !unsubscribe.empty() && subscribe.empty()) g.members.erase(listener);
  return answers;
}

bool StreamGroups::Heartbeat(const SimFid &table, const std::string &group,
                             const std::string &listener, std::vector<SimTopicAnswer> *updates) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  const Key key{table, group};
  Group &g = groups_[key];
  const int64_t now = NowMs();
  // Runs before the member's time is refreshed, so a heartbeat that itself comes too late finds
  // its sender gone and returns false.
  Expire(key, &g, now);
  auto it = g.members.find(listener);
  if (it == g.members.end()) return false;
  it->second.lastSeenMs = now;
  // What the topics' rows say now: a topic made after the member
  // subscribed to it, or given more partitions, is dealt here (dealing
  // what did not change tells nobody anything new).
  const std::set<std::string> topics = it->second.topics;
  for (const std::string &topic : topics) Deal(key, &g, topic);
  for (const std::string &topic : it->second.topics) {
    auto a = g.topics.find(topic);
    if (a == g.topics.end()) continue;
    auto told = a->second.told.find(listener);
    // An answer is repeated at each heartbeat until its sequence is acknowledged, so one that got
    // lost reaches the member later.
    if (told == a->second.told.end() || told->second.acked >= told->second.seq) continue;
    updates->push_back(AnswerFor(g, topic, listener));
  }
  return true;
}

void StreamGroups::Acknowledge(const SimFid &table, const std::string &group,
                               const std::string &listener, const std::string &topic,
                               int64_t seq) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  const Key key{table, group};
  auto g = groups_.find(key);
  if (g == groups_.end()) return;
  // A request like the others: members not heard of for the session
  // time-out leave first, so that a late acknowledgement does not keep its
  // sender in the group.
  const int64_t now = NowMs();
  Expire(key, &g->second, now);
  auto member = g->second.members.find(listener);
  auto assignment = g->second.topics.find(topic);
  if (member == g->second.members.end() || assignment == g->second.topics.end()) return;
  member->second.lastSeenMs = now;
  Assignment &a = assignment->second;
  auto told = a.told.find(listener);
  if (told == a.told.end()) return;
  // An older acknowledgement arriving late does not lower the mark.
  told->second.acked = std::max(told->second.acked, seq);
  bool freed = false;
  for (auto it = a.owners.begin(); it != a.owners.end();) {
    const Owner &owner = it->second;
    // An acknowledgement covers earlier sequences too: 7 also frees a partition marked for release
    // at 5.
    if (owner.member == listener && owner.releaseSeq != 0 &&
        owner.releaseSeq <= told->second.acked) {
      it = a.owners.erase(it);
      freed = true;
    } else {
      ++it;
    }
  }
  // Hands the freed partitions to the members whose share they are in; those learn of them at
  // their next heartbeat or subscription.
  if (freed) Deal(key, &g->second, topic);
}

std::string StreamGroups::Join(const SimFid &table, const std::string &group) {
  std::lock_guard<std::mutex> lock(mutex_);
  Joined &joined = joins_[{table, group}];
  // For group g the first id is "sim:1:g". The number only rises, so the id of an expired member
  // is not given out again.
  const std::string member = "sim:" + std::to_string(joined.next++) + ":" + group;
  joined.lastSeenMs[member] = NowMs();
  ++joined.generation;
  return member;
}

bool StreamGroups::JoinHeartbeat(const SimFid &table, const std::string &group,
                                 const std::string &member, int64_t generation,
                                 SimJoinState *state) {
  std::lock_guard<std::mutex> lock(mutex_);
  Joined &joined = joins_[{table, group}];
  const int64_t now = NowMs();
  for (auto it = joined.lastSeenMs.begin(); it != joined.lastSeenMs.end();) {
    if (now - it->second > sessionTimeoutMs_) {
      it = joined.lastSeenMs.erase(it);
      // Each departure raises the generation by one, so the remaining members find themselves
      // behind it.
      ++joined.generation;
    } else {
      ++it;
    }
  }
  auto it = joined.lastSeenMs.find(member);
  if (it == joined.lastSeenMs.end()) return false;
  it->second = now;
  state->generation = joined.generation;
  // Reached only for a known member, so an unknown one uses up no scripted status. One queue
  // serves all groups.
  if (!joinStatuses_.empty()) {
    state->status = joinStatuses_.front();
    joinStatuses_.pop_front();
  } else if (generation < joined.generation) {
    state->status = fs::LEADER_ELECTED;
  } else if (generation > joined.generation) {
    state->status = fs::ILLEGAL_GENERATION;
  } else {
    state->status = fs::MEMBER_RUNNING;
  }
  return true;
}

void StreamGroups::ScriptJoinStatuses(const std::vector<int32_t> &statuses) {
  std::lock_guard<std::mutex> lock(mutex_);
  joinStatuses_.insert(joinStatuses_.end(), statuses.begin(), statuses.end());
}

// Does not expire anyone: a member past the time-out is listed until a request to the group
// removes it.
std::vector<std::string> StreamGroups::Members(const SimFid &table, const std::string &group) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> members;
  auto g = groups_.find({table, group});
  if (g == groups_.end()) return members;
  for (const auto &[listener, member] : g->second.members) members.push_back(listener);
  return members;
}

// A partition being released still shows its old owner, and one that nobody owns has no entry.
std::map<int32_t, std::string> StreamGroups::Owners(const SimFid &table, const std::string &group,
                                                    const std::string &topic) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<int32_t, std::string> owners;
  auto g = groups_.find({table, group});
  if (g == groups_.end()) return owners;
  auto a = g->second.topics.find(topic);
  if (a == g->second.topics.end()) return owners;
  for (const auto &[feed, owner] : a->second.owners) owners[feed] = owner.member;
  return owners;
}

}  // namespace testcluster
}  // namespace tesk
