#include "testcluster/stream_groups.h"

#include <algorithm>

#include "platform/clock_lease.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kTopicGone = 2;

int64_t NowMs() { return LeasedMonotonicNanos() / 1000000; }

}  // namespace

void StreamGroups::SetAccess(TopicReader reader, AssignWriter writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  reader_ = std::move(reader);
  writer_ = std::move(writer);
}

void StreamGroups::SetSessionTimeoutMs(int64_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessionTimeoutMs_ = ms;
}

void StreamGroups::Expire(const Key &key, Group *group, int64_t now) {
  std::set<std::string> touched;
  for (auto it = group->members.begin(); it != group->members.end();) {
    if (now - it->second.lastSeenMs <= sessionTimeoutMs_) {
      ++it;
      continue;
    }
    touched.insert(it->second.topics.begin(), it->second.topics.end());
    it = group->members.erase(it);
  }
  for (const std::string &topic : touched) Deal(key, group, topic);
}

void StreamGroups::Deal(const Key &key, Group *group, const std::string &topic) {
  const SimTopicState state = reader_ ? reader_(key.first, topic) : SimTopicState();
  std::vector<std::string> holders;
  for (const auto &[listener, member] : group->members) {
    if (member.topics.count(topic) != 0) holders.push_back(listener);
  }
  Assignment next;
  next.uniq = state.uniq;
  next.gone = !state.exists;
  std::vector<int32_t> feeds = state.feeds;
  std::sort(feeds.begin(), feeds.end());
  std::vector<std::string> byFeed;
  if (state.exists && !holders.empty()) {
    for (size_t i = 0; i < feeds.size(); ++i) {
      const std::string &holder = holders[i % holders.size()];
      next.feeds[holder].push_back(feeds[i]);
      byFeed.push_back(holder);
    }
  }
  Assignment &current = group->topics[topic];
  if (current.seq != 0 && current.feeds == next.feeds && current.uniq == next.uniq &&
      current.gone == next.gone) {
    return;
  }
  next.seq = ++group->lastSeq;
  current = std::move(next);
  if (writer_ && state.exists) writer_(key.first, topic, state.uniq, key.second, byFeed);
}

SimTopicAnswer StreamGroups::AnswerFor(const Group &group, const std::string &topic,
                                       const std::string &listener) const {
  SimTopicAnswer answer;
  answer.topic = topic;
  auto it = group.topics.find(topic);
  if (it == group.topics.end()) return answer;
  const Assignment &assignment = it->second;
  answer.uniq = assignment.uniq;
  answer.seq = assignment.seq;
  answer.status = assignment.gone ? kTopicGone : 0;
  auto mine = assignment.feeds.find(listener);
  if (mine != assignment.feeds.end()) answer.feeds = mine->second;
  return answer;
}

std::vector<SimTopicAnswer> StreamGroups::Subscribe(const SimFid &table, const std::string &group,
                                                    const std::string &listener,
                                                    const std::vector<std::string> &subscribe,
                                                    const std::vector<std::string> &unsubscribe,
                                                    bool fullRediscovery) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Key key{table, group};
  Group &g = groups_[key];
  const int64_t now = NowMs();
  Expire(key, &g, now);
  Member &member = g.members[listener];
  member.lastSeenMs = now;
  std::set<std::string> touched;
  for (const std::string &topic : subscribe) {
    member.topics.insert(topic);
    touched.insert(topic);
  }
  for (const std::string &topic : unsubscribe) {
    member.topics.erase(topic);
    member.acked.erase(topic);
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
    answer.feeds.clear();
    answers.push_back(answer);
  }
  if (member.topics.empty() && unsubscribe.size() > 0 && subscribe.empty()) g.members.erase(listener);
  return answers;
}

bool StreamGroups::Heartbeat(const SimFid &table, const std::string &group,
                             const std::string &listener, std::vector<SimTopicAnswer> *updates) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Key key{table, group};
  Group &g = groups_[key];
  const int64_t now = NowMs();
  Expire(key, &g, now);
  auto it = g.members.find(listener);
  if (it == g.members.end()) return false;
  it->second.lastSeenMs = now;
  for (const std::string &topic : it->second.topics) {
    SimTopicAnswer answer = AnswerFor(g, topic, listener);
    auto acked = it->second.acked.find(topic);
    if (acked != it->second.acked.end() && acked->second >= answer.seq) continue;
    updates->push_back(answer);
  }
  return true;
}

void StreamGroups::Acknowledge(const SimFid &table, const std::string &group,
                               const std::string &listener, const std::string &topic,
                               int64_t seq) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto g = groups_.find({table, group});
  if (g == groups_.end()) return;
  auto member = g->second.members.find(listener);
  if (member == g->second.members.end()) return;
  int64_t &acked = member->second.acked[topic];
  acked = std::max(acked, seq);
}

std::string StreamGroups::Join(const SimFid &table, const std::string &group) {
  std::lock_guard<std::mutex> lock(mutex_);
  Joined &joined = joins_[{table, group}];
  const std::string member = "sim:" + std::to_string(joined.next++) + ":" + group;
  joined.lastSeenMs[member] = NowMs();
  ++joined.generation;
  return member;
}

bool StreamGroups::JoinHeartbeat(const SimFid &table, const std::string &group,
                                 const std::string &member, int64_t *generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  Joined &joined = joins_[{table, group}];
  const int64_t now = NowMs();
  for (auto it = joined.lastSeenMs.begin(); it != joined.lastSeenMs.end();) {
    if (now - it->second > sessionTimeoutMs_) {
      it = joined.lastSeenMs.erase(it);
      ++joined.generation;
    } else {
      ++it;
    }
  }
  auto it = joined.lastSeenMs.find(member);
  if (it == joined.lastSeenMs.end()) return false;
  it->second = now;
  *generation = joined.generation;
  return true;
}

std::vector<std::string> StreamGroups::Members(const SimFid &table, const std::string &group) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> members;
  auto g = groups_.find({table, group});
  if (g == groups_.end()) return members;
  for (const auto &[listener, member] : g->second.members) members.push_back(listener);
  return members;
}

}  // namespace testcluster
}  // namespace tesk
