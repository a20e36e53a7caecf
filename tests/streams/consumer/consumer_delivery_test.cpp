// Delivery through faults: fetch replies lost with their connection, cut,
// garbled or late, single scans failing, and a tablet moving to another
// server while messages are written; every message is read once by each
// group, in partition order.
#include <gtest/gtest.h>

#include <map>

#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"
#include "streams/stream_sim_cluster.h"
#include "testcluster/programs/stream_server.h"
#include "testcluster/programs/table_server.h"

namespace tesk {
namespace {

using testcluster::Fault;
using testcluster::Outcome;
using testing_streams::CloseConsumer;
using testing_streams::kSecondNodeCid;
using testing_streams::NewConsumer;
using testing_streams::NumberedMessages;
using testing_streams::PollOnce;
using testing_streams::Received;
using testing_streams::StreamSimCluster;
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

TEST_F(ConsumerDeliveryTest, EveryMessageOncePerGroupInPartitionOrder) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", kPartitions), 0);
  ASSERT_TRUE(stream.AddTablet(stream.FeedKey("t", 2), kSecondNodeCid));
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  const std::vector<Outcome> faults = {
      Outcome::Answer(),           Outcome::Answer(),
      Outcome::Delay(20),          Outcome::Of(Fault::kCloseConnection),
      Outcome::Of(Fault::kCutFrame), Outcome::Of(Fault::kGarbledBody)};
  board.ScriptSeeded(testcluster::kStreamServerProgramId, kFetch, 11, 80, faults);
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

  size_t faulted = 0;
  for (const auto &r : board.Requests(testcluster::kStreamServerProgramId, kFetch)) {
    if (r.fault != Fault::kAnswer && r.fault != Fault::kDelay) ++faulted;
  }
  EXPECT_GE(faulted, 10u);
  for (size_t g = 0; g < groups.size(); ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(got[g].size(), total);
    std::map<int32_t, std::vector<std::pair<int64_t, std::string>>> byPartition;
    for (const Received &r : got[g]) {
      EXPECT_EQ(r.error, 0);
      byPartition[r.partition].emplace_back(r.offset, r.key);
    }
    for (int p = 0; p < kPartitions; ++p) {
      const auto &read = byPartition[p];
      std::vector<std::pair<int64_t, std::string>> expected;
      for (int i = 0; i < kRounds * kBatch; ++i) {
        expected.emplace_back(i, "k" + std::to_string(1000 * p + i));
      }
      EXPECT_EQ(read, expected) << p;
    }
  }
  groups[0]->Close(nullptr, 30000);
  CloseConsumer(groups[1]);
}

}  // namespace
}  // namespace tesk
