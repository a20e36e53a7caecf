// Consumer groups on the simulated stream server under the manual clock:
// members share a topic's partitions, learn of each other's joins and
// departures through their heartbeats (one a second of the clock), come
// back after the server forgot them, and commit under the assignment's
// sequence, so that a member that lost a partition cannot move its cursor.
// Their polls run their subscription work (and so the rebalance
// callbacks).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "fs/client/fenn_client.h"
#include "platform/clock.h"
#include "platform/deferred_sleeps.h"
#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/rebalance_recorder.h"
#include "streams/stream_sim_cluster.h"
#include "testcluster/programs/stream_server.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

using testing_streams::CloseConsumer;
using testing_streams::NewConsumer;
using testing_streams::NumberedMessages;
using testing_streams::Partition;
using testing_streams::PollOnce;
using testing_streams::Received;
using testing_streams::RebalanceRecord;
using testing_streams::RecordingRebalance;
using testing_streams::StreamSimCluster;
using testing_streams::TestStream;

constexpr uint16_t kHeartbeat = 3;
constexpr uint16_t kSubscription = 4;
constexpr uint16_t kUpdateAck = 5;
constexpr int64_t kSecond = 1'000'000'000;
constexpr int kPartitions = 6;
constexpr int kStepSettle = 100;
constexpr int kLongSettle = 30000;

struct Member {
  ListenerImpl *consumer = nullptr;
  std::shared_ptr<RebalanceRecord> record = std::make_shared<RebalanceRecord>();
  std::vector<Received> got;  // what its polls handed out

  std::set<std::string> Held() const {
    std::lock_guard<std::mutex> lock(record->mutex);
    return record->held;
  }
};

class ConsumerGroupTest : public ::testing::Test {
 protected:
  ConsumerGroupTest() {
    EXPECT_EQ(stream_.CreateTopic("t", kPartitions), 0);
    for (int p = 0; p < kPartitions; ++p) stream_.PutBatch("t", p, NumberedMessages(10 * p, 2));
  }

  ~ConsumerGroupTest() override {
    for (auto &member : members_) {
      if (member->consumer != nullptr) member->consumer->Close(nullptr, 30000);
    }
    CloseConsumer(nullptr);
  }

  // `async`: the member's subscription work runs on the flusher threads,
  // as for a consumer of the Java client, instead of in its polls.
  Member *Join(bool async = false) {
    members_.push_back(std::make_unique<Member>());
    Member *member = members_.back().get();
    FennClient *client = TolvanClient::GetDefaultFennClient();
    const bool wasAsync = client->asyncSubscriptionCallbackEnabled();
    client->set_asyncSubscriptionCallbackEnabled(async);
    member->consumer = NewConsumer({{"group.id", "g"}, {"enable.auto.commit", "false"}});
    client->set_asyncSubscriptionCallbackEnabled(wasAsync);
    EXPECT_EQ(member->consumer->SubscribeTopics(nullptr, {stream_.Topic("t")},
                                                new RecordingRebalance(member->record), false),
              0);
    return member;
  }

  void Leave(Member *member) {
    EXPECT_EQ(member->consumer->Close(nullptr, 30000), 0);
    member->consumer = nullptr;
  }

  // Polls every member (a poll does not wait on the manual clock) until
  // `done` holds, for `rounds` of about a millisecond of real time:
  // heartbeat answers and fetched messages reach the members on library
  // threads. What needs no clock step waits long (a loaded machine is
  // slow); the steps of StepUntil look briefly before the clock moves.
  bool Settle(const std::function<bool()> &done, int rounds = kLongSettle) {
    for (int round = 0; round < rounds; ++round) {
      for (auto &member : members_) {
        if (member->consumer != nullptr) PollOnce(member->consumer, 0, &member->got);
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Moves the clock a heartbeat period at a time until the next heartbeat
  // comes: a heartbeat thread counts its period from the start of its wait,
  // which may come after a step of the clock.
  bool NextHeartbeat() {
    testcluster::Switchboard &board = StreamSimCluster().switchboard();
    const size_t beats = board.Count(testcluster::kStreamServerProgramId, kHeartbeat);
    for (int step = 0; step < 60; ++step) {
      clock_.Advance(kSecond);
      if (board.WaitForRequests(testcluster::kStreamServerProgramId, kHeartbeat, beats + 1,
                                std::chrono::seconds(1))) {
        return true;
      }
    }
    return false;
  }

  // Moves the clock a heartbeat period at a time until `done` holds; each
  // step waits for a heartbeat sent after it.
  bool StepUntil(const std::function<bool()> &done, int maxSteps = 40) {
    for (int step = 0; step < maxSteps; ++step) {
      if (Settle(done, kStepSettle)) return true;
      NextHeartbeat();
    }
    return done();
  }

  // The members still in the group hold every partition once, in shares
  // that differ by one at most.
  bool Balanced() const {
    std::multiset<std::string> all;
    size_t least = kPartitions, most = 0;
    for (const auto &member : members_) {
      if (member->consumer == nullptr) continue;
      const auto held = member->Held();
      all.insert(held.begin(), held.end());
      least = std::min(least, held.size());
      most = std::max(most, held.size());
    }
    std::set<std::string> distinct(all.begin(), all.end());
    return all.size() == kPartitions && distinct.size() == kPartitions && most - least <= 1;
  }

  std::vector<std::string> GroupMembers() {
    return StreamSimCluster().stream_groups().Members(stream_.fid(), "g");
  }

  TestStream stream_;
  ManualClock clock_;
  ScopedClockOverride use_{clock_};
  // The test thread alone moves the clock: a back-off of its own calls (a
  // put whose connection was reset) is counted, not slept, or it would
  // wait for itself.
  DeferredSleeps backoffs_;
  std::vector<std::unique_ptr<Member>> members_;
};

TEST_F(ConsumerGroupTest, MembersShareThePartitionsAsTheyComeAndGo) {
  Member *a = Join();
  ASSERT_TRUE(StepUntil([&] { return a->Held().size() == kPartitions; }));
  Member *b = Join();
  ASSERT_TRUE(StepUntil([&] { return Balanced(); }));
  EXPECT_EQ(a->Held().size(), 3u);
  Member *c = Join();
  ASSERT_TRUE(StepUntil([&] { return Balanced(); }));
  EXPECT_EQ(GroupMembers().size(), 3u);
  for (const Member *m : {a, b, c}) EXPECT_EQ(m->Held().size(), 2u);

  // Messages written now are read once, each by the member that holds
  // its partition.
  for (int p = 0; p < kPartitions; ++p) stream_.PutBatch("t", p, NumberedMessages(100 + p, 1));
  std::map<std::string, std::vector<const Member *>> readers;
  ASSERT_TRUE(StepUntil([&] {
    readers.clear();
    for (const Member *m : {a, b, c}) {
      for (const Received &r : m->got) {
        if (r.key.size() == 4 && r.key.compare(0, 3, "k10") == 0) readers[r.key].push_back(m);
      }
    }
    return readers.size() == kPartitions;
  }));
  for (const auto &[key, who] : readers) {
    ASSERT_EQ(who.size(), 1u) << key;
    const int partition = std::stoi(key.substr(1)) - 100;
    EXPECT_EQ(who[0]->Held().count("t/" + std::to_string(partition)), 1u) << key;
  }

  // A member that closes leaves the group; the others take its share.
  Leave(b);
  ASSERT_TRUE(StepUntil([&] { return Balanced(); }));
  EXPECT_EQ(GroupMembers().size(), 2u);
  EXPECT_EQ(a->Held().size(), 3u);
  EXPECT_EQ(c->Held().size(), 3u);
}

// A member that closes leaves the group before its close returns, whether
// its subscription work runs in its polls or on the flusher threads: the
// other member takes its partitions at its next heartbeat, long before
// the server would forget the one that left.
TEST_F(ConsumerGroupTest, AClosingMemberLeavesAtOnce) {
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "subscription work on the flusher threads" : "subscription work in polls");
    Member *leaving = Join(async);
    Member *staying = Join();
    ASSERT_TRUE(StepUntil([&] { return Balanced(); }));
    ASSERT_EQ(GroupMembers().size(), 2u);
    const size_t subscriptions = board.Count(testcluster::kStreamServerProgramId, kSubscription);
    Leave(leaving);
    EXPECT_EQ(board.Count(testcluster::kStreamServerProgramId, kSubscription), subscriptions + 1);
    EXPECT_EQ(GroupMembers().size(), 1u);
    ASSERT_TRUE(StepUntil([&] { return staying->Held().size() == kPartitions; }, 3));
    Leave(staying);
    EXPECT_TRUE(GroupMembers().empty());
  }
}

// A server that has not heard of its members for its session time-out
// forgets them; their next heartbeat learns so, and they subscribe again.
TEST_F(ConsumerGroupTest, ForgottenMembersSubscribeAgain) {
  Member *a = Join();
  Member *b = Join();
  ASSERT_TRUE(StepUntil([&] { return Balanced(); }));
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  const size_t subscriptions =
      board.Count(testcluster::kStreamServerProgramId, kSubscription);
  clock_.Advance(11 * kSecond);
  ASSERT_TRUE(StepUntil([&] {
    return board.Count(testcluster::kStreamServerProgramId, kSubscription) >= subscriptions + 2 &&
           GroupMembers().size() == 2 && Balanced();
  }));
  EXPECT_EQ(a->Held().size() + b->Held().size(), static_cast<size_t>(kPartitions));
}

// The stream servers answer every call of `procedure` with `status`
// while it lives, without serving it: failing heartbeats (the server
// hears nothing of its members, the members keep what they hold), or
// acknowledgements answered 0 but never heard.
class StandingStatus {
 public:
  StandingStatus(uint16_t procedure, int32_t status) : procedure_(procedure) {
    StreamSimCluster().switchboard().SetStanding(testcluster::kStreamServerProgramId, procedure_,
                                                 testcluster::Outcome::Status(status));
  }
  ~StandingStatus() {
    StreamSimCluster().switchboard().SetStanding(testcluster::kStreamServerProgramId, procedure_,
                                                 testcluster::Outcome::Answer());
  }

 private:
  uint16_t procedure_;
};

// Subscription requests since `from` (a request order) that asked for a
// full rediscovery.
size_t Rediscoveries(uint64_t from) {
  size_t n = 0;
  for (const auto &r : StreamSimCluster().switchboard().Requests(
           testcluster::kStreamServerProgramId, kSubscription)) {
    fs::SubscriptionRequest request;
    if (r.order >= from && request.ParseFromString(r.message) && request.fullrediscovery()) ++n;
  }
  return n;
}

uint64_t NextRequestOrder() {
  const auto all = StreamSimCluster().switchboard().Requests();
  return all.empty() ? 0 : all.back().order + 1;
}

// A partition moves to a joining member only after its holder gave it
// up: until the holder has applied its smaller share and said so, the
// newcomer is told nothing of it, and no two members hold it at once.
TEST_F(ConsumerGroupTest, AJoiningMemberGetsPartitionsOnlyAfterTheirHolderReleasedThem) {
  Member *a = Join();
  ASSERT_TRUE(StepUntil([&] { return a->Held().size() == kPartitions; }));
  Member *b = Join();
  std::string overlap;
  ASSERT_TRUE(StepUntil([&] {
    for (const std::string &p : b->Held()) {
      if (a->Held().count(p) != 0) overlap = p;
    }
    return Balanced();
  }));
  EXPECT_EQ(overlap, "");
}

// An acknowledgement the server did not hear leaves it repeating the
// update in its heartbeats: the member applies and acknowledges the
// repeat, so the partitions it released reach the newcomer.
TEST_F(ConsumerGroupTest, AReleaseTheServerDidNotHearIsAcknowledgedAgain) {
  Member *a = Join();
  ASSERT_TRUE(StepUntil([&] { return a->Held().size() == kPartitions; }));
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  const size_t acks = board.Count(testcluster::kStreamServerProgramId, kUpdateAck);
  {
    StandingStatus unheard(kUpdateAck, 0);
    Join();
    // The newcomer's first answer and a's release are both acknowledged
    // unheard.
    ASSERT_TRUE(StepUntil([&] {
      return a->Held().size() < kPartitions &&
             board.Count(testcluster::kStreamServerProgramId, kUpdateAck) >= acks + 2;
    }));
  }
  EXPECT_TRUE(StepUntil([&] { return Balanced(); }));
}

// A commit is made under the sequence of the assignment the member holds:
// a member the server no longer hears of is expired and its partitions
// go to another; once the new holder has committed, the old one, which
// has not heard of the change yet, cannot move the cursor back.
TEST_F(ConsumerGroupTest, AMemberThatLostAPartitionCannotCommitIt) {
  Member *a = Join();
  ASSERT_TRUE(StepUntil([&] { return a->Held().size() == kPartitions; }));
  ASSERT_TRUE(Settle([&] { return a->got.size() == 2u * kPartitions; }));
  // The metadata refresher's first rediscovery, queued at the start, is
  // run before a is cut off: it would tell the server of a again.
  ASSERT_TRUE(Settle([&] { return a->consumer->subscriptionItems() == 0; }));
  const std::string moved = *a->Held().begin();
  const int32_t id = std::stoi(moved.substr(moved.find('/') + 1));
  auto partition = Partition(stream_.Topic("t"), id);
  TolvanTopicFeed *one[] = {partition.get()};
  // The holder commits as usual.
  const int64_t older = 2, newer = 1;
  ASSERT_EQ(a->consumer->Commit(nullptr, one, &older, nullptr, 1, true, nullptr), 0);
  {
    StandingStatus cut(kHeartbeat, 5);
    // One heartbeat fails after the session time-out: a keeps its
    // partitions (ten failures are only counted).
    clock_.Advance(11 * kSecond);
    Member *b = Join();
    ASSERT_TRUE(Settle([&] { return b->Held().size() == kPartitions; }));
    ASSERT_EQ(a->Held().size(), static_cast<size_t>(kPartitions));
    // b reads the partition (so its start position, read from the cursor,
    // is in place before it commits).
    stream_.PutBatch("t", id, NumberedMessages(300, 1));
    ASSERT_TRUE(Settle([&] {
      return std::any_of(b->got.begin(), b->got.end(),
                         [](const Received &r) { return r.key == "k300"; });
    }));
    ASSERT_EQ(b->consumer->Commit(nullptr, one, &newer, nullptr, 1, true, nullptr), 0);
    EXPECT_EQ(a->consumer->Commit(nullptr, one, &older, nullptr, 1, true, nullptr), 1);
    int64_t committed = -1;
    std::string metadata;
    bool hasMetadata = false;
    ASSERT_EQ(b->consumer->QueryCommitted(partition.get(), &committed, &metadata, &hasMetadata),
              0);
    EXPECT_EQ(committed, newer);
  }
}

// A member whose heartbeats keep failing counts ten failures and then, on
// every further one, asks for all its subscriptions again; the server
// that forgot it meanwhile takes it back, and it reads what comes next.
TEST_F(ConsumerGroupTest, MoreThanTenFailedHeartbeatsRediscoverTheSubscriptions) {
  Member *a = Join();
  ASSERT_TRUE(StepUntil([&] { return a->Held().size() == kPartitions; }));
  const uint64_t from = NextRequestOrder();
  {
    testcluster::Switchboard &board = StreamSimCluster().switchboard();
    const size_t beatsBefore = board.Count(testcluster::kStreamServerProgramId, kHeartbeat);
    const auto failedBeats = [&] {
      return board.Count(testcluster::kStreamServerProgramId, kHeartbeat) - beatsBefore;
    };
    StandingStatus cut(kHeartbeat, 5);
    size_t before = 0;
    // On a loaded machine one step may bring two heartbeats: each check
    // counts the heartbeats that failed so far.
    for (size_t failed = 0; failed < 12;) {
      ASSERT_TRUE(NextHeartbeat());
      failed = failedBeats();
      if (failed <= 10) {
        // Give a rediscovery every chance to show before the next step;
        // the metadata refresher's first pass may bring one.
        Settle([&] { return Rediscoveries(from) > 1; }, kStepSettle);
        const size_t seen = Rediscoveries(from);
        // Counted after the rediscoveries: one follows the reply to an
        // eleventh failed heartbeat.
        failed = failedBeats();
        if (failed > 10) continue;
        ASSERT_LE(seen, 1u) << failed;
        before = seen;
      } else {
        ASSERT_TRUE(Settle([&] { return Rediscoveries(from) >= before + (failed - 10); }))
            << failed;
      }
    }
  }
  EXPECT_EQ(GroupMembers().size(), 1u);
  ASSERT_TRUE(StepUntil([&] { return a->Held().size() == kPartitions; }));
  const size_t before = a->got.size();
  for (int p = 0; p < kPartitions; ++p) stream_.PutBatch("t", p, NumberedMessages(200 + p, 1));
  EXPECT_TRUE(Settle([&] { return a->got.size() == before + kPartitions; }));
}

}  // namespace
}  // namespace tesk
