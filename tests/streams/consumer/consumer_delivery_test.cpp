// Delivery through faults: fetch replies lost with their connection, cut,
// garbled or late, single scans failing, and a tablet moving to another
// server while messages are written; every message is read once by each
// group, in partition order, also when a stale idle notice outlives the
// activation that ended its idleness.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>

#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"
#include "streams/stream_sim_cluster.h"
#include "testcluster/programs/stream_server.h"
#include "testcluster/programs/table_server.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

using testcluster::Fault;
using testcluster::Outcome;
using testing_streams::CloseConsumer;
using testing_streams::kSecondNodeCid;
using testing_streams::NewConsumer;
using testing_streams::NumberedMessages;
using testing_streams::Partition;
using testing_streams::PollMessages;
using testing_streams::PollOnce;
using testing_streams::Received;
using testing_streams::StreamSimCluster;
using testing_streams::TestMessage;
using testing_streams::TestStream;

constexpr uint16_t kFetch = 1;
constexpr uint16_t kTableScan = 2;
constexpr int kPartitions = 4;
constexpr int kRounds = 4;
constexpr int kBatch = 5;

class ConsumerDeliveryTest : public ::testing::Test {
 protected:
  ConsumerDeliveryTest() { StreamSimCluster().switchboard().Reset(); }
  ~ConsumerDeliveryTest() override { StreamSimCluster().switchboard().Reset(); }
};

// The fault-free part of a script of fetch outcomes, and the faults a
// fetch reply meets: lost with its connection, cut, garbled or late.
const std::vector<Outcome> &FetchFaults() {
  static const std::vector<Outcome> faults = {
      Outcome::Answer(),           Outcome::Answer(),
      Outcome::Delay(20),          Outcome::Of(Fault::kCloseConnection),
      Outcome::Of(Fault::kCutFrame), Outcome::Of(Fault::kGarbledBody)};
  return faults;
}

size_t FaultedFetches() {
  size_t faulted = 0;
  for (const auto &r :
       StreamSimCluster().switchboard().Requests(testcluster::kStreamServerProgramId, kFetch)) {
    if (r.fault != Fault::kAnswer && r.fault != Fault::kDelay) ++faulted;
  }
  return faulted;
}

// What each partition handed out, in order: (offset, key, value).
using PartitionReads =
    std::map<int32_t, std::vector<std::tuple<int64_t, std::string, std::string>>>;

PartitionReads ByPartition(const std::vector<Received> &got) {
  PartitionReads out;
  for (const Received &r : got) {
    EXPECT_EQ(r.error, 0);
    out[r.partition].emplace_back(r.offset, r.key, r.value);
  }
  return out;
}

TEST_F(ConsumerDeliveryTest, EveryMessageOncePerGroupInPartitionOrder) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", kPartitions), 0);
  ASSERT_TRUE(stream.AddTablet(stream.FeedKey("t", 2), kSecondNodeCid));
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  board.ScriptSeeded(testcluster::kStreamServerProgramId, kFetch, 11, 80, FetchFaults());
  board.ScriptSeeded(testcluster::kTableProgramId, kTableScan, 12, 6,
                     {Outcome::Answer(), Outcome::Of(Fault::kCloseConnection)});

  std::vector<ListenerImpl *> groups;
  for (const char *group : {"g1", "g2"}) {
    ListenerImpl *consumer = NewConsumer({{"group.id", group}, {"enable.auto.commit", "false"}});
    ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("t")}, nullptr, false), 0);
    groups.push_back(consumer);
  }
  std::vector<std::vector<Received>> got(groups.size());
  const size_t total = size_t{kPartitions} * kRounds * kBatch;
  auto pollAll = [&](size_t wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      bool done = true;
      for (size_t g = 0; g < groups.size(); ++g) {
        if (got[g].size() < wanted) {
          done = false;
          PollOnce(groups[g], 10, &got[g]);
        }
      }
      if (done || std::chrono::steady_clock::now() > deadline) return;
    }
  };
  for (int round = 0; round < kRounds; ++round) {
    for (int p = 0; p < kPartitions; ++p) {
      stream.PutBatch("t", p, NumberedMessages(1000 * p + kBatch * round, kBatch));
    }
    if (round == 1) {
      ASSERT_TRUE(stream.AddTablet(stream.FeedKey("t", 1), kSecondNodeCid));
    }
    pollAll(size_t{kPartitions} * kBatch * (round + 1) / 2);
  }
  pollAll(total);

  EXPECT_GE(FaultedFetches(), 10u);
  for (size_t g = 0; g < groups.size(); ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(got[g].size(), total);
    PartitionReads byPartition = ByPartition(got[g]);
    for (int p = 0; p < kPartitions; ++p) {
      PartitionReads::mapped_type expected;
      for (int i = 0; i < kRounds * kBatch; ++i) {
        const std::string n = std::to_string(1000 * p + i);
        expected.emplace_back(i, "k" + n, "v" + n);
      }
      EXPECT_EQ(byPartition[p], expected) << p;
    }
  }
  groups[0]->Close(nullptr, 30000);
  CloseConsumer(groups[1]);
}

// Partitions of many replies each: a partition's next fetch goes out while
// its earlier replies are still decoded, on other threads, and some of the
// fetches fail and are repaired by single scans. Replies of many small
// messages (slow to decode) alternate with replies of a few large ones
// (quick to decode, so a later reply tends to be decoded first); every
// message still comes once, whole, in partition order.
TEST_F(ConsumerDeliveryTest, ManyRepliesAPartitionComeInPartitionOrder) {
  constexpr int kParts = 3;
  constexpr int kRows = 96;
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", kParts), 0);
  auto rowOf = [](int p, int row, int64_t first) {
    const bool small = row % 16 != 15;  // fifteen rows of 4 KB, one of 60 KB
    std::vector<TestMessage> batch;
    for (int i = 0; i < (small ? 120 : 4); ++i) {
      const std::string n = std::to_string(100000 * p + first + i);
      batch.push_back({"k" + n, "v" + n + std::string(small ? 0 : 15000, 'a' + row % 26), 0, {}});
    }
    return batch;
  };
  std::vector<std::vector<TestMessage>> expected(kParts);
  for (int row = 0; row < kRows; ++row) {
    for (int p = 0; p < kParts; ++p) {
      const std::vector<TestMessage> batch =
          rowOf(p, row, static_cast<int64_t>(expected[p].size()));
      ASSERT_EQ(stream.PutBatch("t", p, batch), static_cast<int64_t>(expected[p].size()));
      expected[p].insert(expected[p].end(), batch.begin(), batch.end());
    }
  }
  StreamSimCluster().switchboard().ScriptSeeded(testcluster::kStreamServerProgramId, kFetch, 21,
                                                60, FetchFaults());
  ListenerImpl *consumer = NewConsumer({{"group.id", "g"}, {"enable.auto.commit", "false"}});
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("t")}, nullptr, false), 0);
  size_t total = 0;
  for (const auto &messages : expected) total += messages.size();
  const std::vector<Received> got = PollMessages(consumer, total, 120000);
  EXPECT_GE(FaultedFetches(), 5u);
  EXPECT_EQ(got.size(), total);
  PartitionReads byPartition = ByPartition(got);
  for (int p = 0; p < kParts; ++p) {
    PartitionReads::mapped_type want;
    for (const TestMessage &m : expected[p]) {
      want.emplace_back(static_cast<int64_t>(want.size()), m.key, m.value);
    }
    EXPECT_TRUE(byPartition[p] == want) << "partition " << p << ": " << byPartition[p].size()
                                        << " read of " << want.size();
  }
  CloseConsumer(consumer);
}


fs::MessageFetchRequest FetchOf(const testcluster::RequestRecord &record) {
  fs::MessageFetchRequest request;
  EXPECT_TRUE(request.ParseFromString(record.message));
  return request;
}

// Polls until `done` holds (up to 30 s).
bool PollUntil(ListenerImpl *consumer, std::vector<Received> *got,
               const std::function<bool()> &done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    PollOnce(consumer, 10, got);
  }
  return true;
}

bool Has(const std::vector<Received> &got, int32_t partition, int64_t offset) {
  for (const Received &r : got) {
    if (r.error == 0 && r.partition == partition && r.offset == offset) return true;
  }
  return false;
}

// A server marks a partition idle when a fetch finds nothing in it, and
// hands the activation that a later write brings to the next primary
// fetch only. Here that primary fetch's answer is lost (garbled) while an
// idle notice for partition 0, from a helper fetch served before the
// write, is still on its way; the client hears that notice only after the
// next primary fetch has succeeded. The notice is stale (the activation
// that ended the idleness went with the lost answer): partition 0 is still
// fetched and its new message comes.
TEST_F(ConsumerDeliveryTest, AnIdleNoticeOlderThanALostActivationLeavesThePartitionFetched) {
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  constexpr uint32_t kPrimaryHold = 1;
  constexpr uint32_t kHelperHold = 2;
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  ListenerImpl *consumer = NewConsumer({{"group.id", "g"}, {"enable.auto.commit", "false"}});
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("t")}, nullptr, false), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 1));
  stream.PutBatch("t", 1, NumberedMessages(1000, 1));
  std::vector<Received> got = PollMessages(consumer, 2, 30000);
  ASSERT_EQ(got.size(), 2u);
  const auto fetches = [&] {
    return board.Requests(testcluster::kStreamServerProgramId, kFetch);
  };
  // Both partitions idle: the last three fetches are primary ones without
  // a partition to read.
  ASSERT_TRUE(PollUntil(consumer, &got, [&] {
    const auto all = fetches();
    if (all.size() < 3) return false;
    for (size_t i = all.size() - 3; i < all.size(); ++i) {
      const fs::MessageFetchRequest request = FetchOf(all[i]);
      if (!request.primaryfetch() || request.scanreqs_size() != 0) return false;
    }
    return true;
  }));
  // The next primary fetch waits at the server and is answered garbled.
  const size_t before = fetches().size();
  board.Script(testcluster::kStreamServerProgramId, kFetch,
               {Outcome::Held(kPrimaryHold, Fault::kGarbledBody)});
  ASSERT_TRUE(board.WaitForRequests(testcluster::kStreamServerProgramId, kFetch, before + 1,
                                    std::chrono::seconds(30)));
  ASSERT_TRUE(FetchOf(fetches()[before]).primaryfetch());
  // Partition 0 goes out again in a helper fetch, which finds it empty:
  // its idle notice is held.
  board.Script(testcluster::kStreamServerProgramId, kFetch, {Outcome::Held(kHelperHold)});
  auto p0 = Partition(stream.Topic("t"), 0);
  TolvanTopicFeed *first = p0.get();
  ASSERT_EQ(consumer->Pause(&first, 1), 0);
  ASSERT_EQ(consumer->Resume(&first, 1), 0);
  ASSERT_TRUE(board.WaitForRequests(testcluster::kStreamServerProgramId, kFetch, before + 2,
                                    std::chrono::seconds(30)));
  const fs::MessageFetchRequest helper = FetchOf(fetches()[before + 1]);
  ASSERT_FALSE(helper.primaryfetch());
  ASSERT_EQ(helper.scanreqs_size(), 1);
  // The writes' activations go with the garbled answer; the next primary
  // fetch brings partition 1's message.
  stream.PutBatch("t", 0, NumberedMessages(1, 1));
  stream.PutBatch("t", 1, NumberedMessages(1001, 1));
  board.ReleaseHold(kPrimaryHold);
  ASSERT_TRUE(PollUntil(consumer, &got, [&] { return Has(got, 1, 1); }));
  EXPECT_FALSE(Has(got, 0, 1));
  board.ReleaseHold(kHelperHold);
  EXPECT_TRUE(PollUntil(consumer, &got, [&] { return Has(got, 0, 1); }))
      << "partition 0 is no longer fetched";
  CloseConsumer(consumer);
}

}  // namespace
}  // namespace tesk
