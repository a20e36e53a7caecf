// The group server's dealing of partitions, driven by members that behave
// as the consumer does: a member keeps the newest answer it was given,
// applies it when it gets to it and then acknowledges that sequence; a
// leaving member stops reading before it unsubscribes; a crashed one
// stops everything and is expired. Whatever the order, no partition is
// ever listed for two members that may read it, and once everyone has
// caught up each partition has one reader and the shares are balanced.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "testcluster/stream_groups.h"

namespace tesk {
namespace testcluster {
namespace {

constexpr int64_t kMs = 1'000'000;
const SimFid kTable{2049, 10, 20};
const char kTopic[] = "t";

struct SimMember {
  explicit SimMember(std::string name) : id(std::move(name)) {}
  std::string id;
  bool live = true;
  int64_t pendingSeq = -1;  // the newest answer not applied yet (-1: none)
  std::vector<int32_t> pending;
  int64_t appliedSeq = 0;
  std::vector<int32_t> applied;

  // What this member may read now or as soon as it applies its answer.
  std::set<int32_t> Readable() const {
    std::set<int32_t> all(applied.begin(), applied.end());
    if (pendingSeq >= 0) all.insert(pending.begin(), pending.end());
    return all;
  }
  void Take(const std::vector<SimTopicAnswer> &answers) {
    for (const SimTopicAnswer &a : answers) {
      if (a.topic == kTopic && a.seq > pendingSeq && a.seq > appliedSeq) {
        pendingSeq = a.seq;
        pending = a.feeds;
      }
    }
  }
};

class StreamGroupsTest : public ::testing::Test {
 protected:
  StreamGroupsTest() {
    groups_.SetAccess(
        [this](const SimFid &, const std::string &) {
          SimTopicState state;
          state.exists = exists_;
          state.uniq = 7;
          state.feeds = feeds_;
          return state;
        },
        nullptr);
  }

  void Subscribe(SimMember *m) {
    m->Take(groups_.Subscribe(kTable, group_, m->id, {kTopic}, {}, false));
  }
  void Heartbeat(SimMember *m) {
    std::vector<SimTopicAnswer> updates;
    if (groups_.Heartbeat(kTable, group_, m->id, &updates)) {
      m->Take(updates);
    } else {
      // Forgotten: it subscribes again, as after error 2.
      m->Take(groups_.Subscribe(kTable, group_, m->id, {kTopic}, {}, true));
    }
  }
  void ApplyAndAck(SimMember *m) {
    if (m->pendingSeq < 0) return;
    m->applied = m->pending;
    m->appliedSeq = m->pendingSeq;
    m->pendingSeq = -1;
    groups_.Acknowledge(kTable, group_, m->id, kTopic, m->appliedSeq);
  }
  void Leave(SimMember *m) {
    m->applied.clear();
    m->pendingSeq = -1;
    m->live = false;
    groups_.Subscribe(kTable, group_, m->id, {}, {kTopic}, false);
  }

  // No partition is readable by two live members.
  void ExpectNoOverlap(const std::string &when) {
    std::map<int32_t, std::string> reader;
    for (const SimMember &m : members_) {
      if (!m.live) continue;
      for (int32_t feed : m.Readable()) {
        ASSERT_EQ(reader.count(feed), 0u)
            << when << ": partition " << feed << " for " << reader[feed] << " and " << m.id;
        reader[feed] = m.id;
      }
    }
  }

  // Every live member heartbeats, applies and acknowledges until nothing
  // changes; then each partition has one reader and shares differ by one
  // at most.
  void ExpectSettled() {
    for (int round = 0; round < 20; ++round) {
      for (SimMember &m : members_) {
        if (!m.live) continue;
        Heartbeat(&m);
        ApplyAndAck(&m);
        ExpectNoOverlap("settling");
      }
    }
    std::multiset<int32_t> read;
    size_t least = feeds_.size(), most = 0, live = 0;
    for (const SimMember &m : members_) {
      if (!m.live) continue;
      ++live;
      read.insert(m.applied.begin(), m.applied.end());
      least = std::min(least, m.applied.size());
      most = std::max(most, m.applied.size());
    }
    if (live == 0) return;
    EXPECT_EQ(read, std::multiset<int32_t>(feeds_.begin(), feeds_.end()));
    EXPECT_LE(most - least, 1u);
    const std::map<int32_t, std::string> owners = groups_.Owners(kTable, group_, kTopic);
    for (const SimMember &m : members_) {
      if (!m.live) continue;
      for (int32_t feed : m.applied) EXPECT_EQ(owners.at(feed), m.id);
    }
  }

  ManualClock clock_;
  ScopedClockOverride use_{clock_};
  StreamGroups groups_;
  std::string group_ = "g";
  bool exists_ = true;  // the topic's row
  std::vector<int32_t> feeds_ = {0, 1, 2, 3, 4, 5, 6};
  std::vector<SimMember> members_;
};

// A member that subscribed before its topic was made, or before the topic
// got more partitions, hears of them through its next heartbeat, as it
// would of any rebalance: it does not subscribe again.
TEST_F(StreamGroupsTest, TopicsMadeOrGrownAfterTheSubscriptionAreDealtOnTheHeartbeat) {
  members_ = {SimMember("a"), SimMember("b")};
  exists_ = false;
  for (SimMember &m : members_) Subscribe(&m);
  for (SimMember &m : members_) ApplyAndAck(&m);
  for (SimMember &m : members_) EXPECT_TRUE(m.Readable().empty()) << m.id;
  exists_ = true;
  feeds_ = {0, 1};
  ExpectSettled();
  feeds_ = {0, 1, 2, 3};
  ExpectSettled();
}

TEST_F(StreamGroupsTest, AJoiningMemberWaitsForTheHolderToReleaseItsShare) {
  members_ = {SimMember("a"), SimMember("b")};
  Subscribe(&members_[0]);
  ApplyAndAck(&members_[0]);
  ASSERT_EQ(members_[0].applied.size(), feeds_.size());
  Subscribe(&members_[1]);
  // b is told nothing a still reads.
  EXPECT_TRUE(members_[1].Readable().empty());
  ApplyAndAck(&members_[1]);
  Heartbeat(&members_[1]);
  EXPECT_TRUE(members_[1].Readable().empty());
  // a hears of its smaller share, but b gets it only once a applied it.
  Heartbeat(&members_[0]);
  EXPECT_EQ(members_[0].pending.size(), 4u);
  Heartbeat(&members_[1]);
  EXPECT_TRUE(members_[1].Readable().empty());
  ApplyAndAck(&members_[0]);
  Heartbeat(&members_[1]);
  EXPECT_EQ(members_[1].pending.size(), 3u);
  ExpectSettled();
}

TEST_F(StreamGroupsTest, ACrashedMembersShareMovesOnlyWhenItExpires) {
  members_ = {SimMember("a"), SimMember("b")};
  for (SimMember &m : members_) Subscribe(&m);
  ExpectSettled();
  members_[0].live = false;  // a crashes: it neither reads nor talks
  const std::vector<int32_t> lost = members_[0].applied;
  clock_.Advance(6000 * kMs);
  Heartbeat(&members_[1]);
  ApplyAndAck(&members_[1]);
  for (int32_t feed : lost) EXPECT_EQ(groups_.Owners(kTable, group_, kTopic).at(feed), "a");
  clock_.Advance(6000 * kMs);
  ExpectSettled();
  EXPECT_EQ(members_[1].applied.size(), feeds_.size());
  EXPECT_EQ(groups_.Members(kTable, group_), std::vector<std::string>{"b"});
}

// Any request past the session time-out finds the silent members gone,
// an acknowledgement too: a late one (a heartbeat's copy of an answer its
// sender had applied) keeps neither its sender nor the others in the
// group, and their next heartbeats hear so.
TEST_F(StreamGroupsTest, ALateAcknowledgementKeepsNoForgottenMember) {
  members_ = {SimMember("a"), SimMember("b")};
  for (SimMember &m : members_) Subscribe(&m);
  ExpectSettled();
  clock_.Advance(11000 * kMs);
  groups_.Acknowledge(kTable, group_, "a", kTopic, members_[0].appliedSeq);
  EXPECT_TRUE(groups_.Members(kTable, group_).empty());
  for (const SimMember &m : members_) {
    std::vector<SimTopicAnswer> updates;
    EXPECT_FALSE(groups_.Heartbeat(kTable, group_, m.id, &updates)) << m.id;
  }
}

// Members join, leave, crash, heartbeat, apply and acknowledge in a seeded
// order; answers may wait before they are applied.
TEST_F(StreamGroupsTest, NoPartitionHasTwoReadersWhateverTheOrder) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    group_ = "g" + std::to_string(seed);
    members_.clear();
    std::mt19937 random(seed);
    int joined = 0;
    for (int step = 0; step < 200; ++step) {
      const int op = static_cast<int>(random() % 10);
      std::vector<SimMember *> live;
      for (SimMember &m : members_) {
        if (m.live) live.push_back(&m);
      }
      SimMember *some = live.empty() ? nullptr : live[random() % live.size()];
      if (op == 0 || some == nullptr) {
        members_.emplace_back("m" + std::to_string(++joined));
        Subscribe(&members_.back());
      } else if (op == 1 && live.size() > 1) {
        Leave(some);
      } else if (op == 2 && live.size() > 1) {
        some->live = false;  // crashed; the others keep the group alive
        for (int k = 0; k < 2; ++k) {
          clock_.Advance(6000 * kMs);
          for (SimMember *other : live) {
            if (other->live) Heartbeat(other);
          }
        }
      } else if (op < 6) {
        Heartbeat(some);
      } else {
        ApplyAndAck(some);
      }
      ExpectNoOverlap("step " + std::to_string(step));
      if (HasFatalFailure()) return;
    }
    ExpectSettled();
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
