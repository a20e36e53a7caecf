// The consumer against more than one stream server: partitions whose
// tablets two servers hold are fetched from each, a tablet that moves is
// followed to its new server, a stream whose messages the caller may not
// read reports 13 for its partitions, a waiting poll can be woken, and the
// groups of a stream are listed from their assignment rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"
#include "streams/consumer/rebalance_recorder.h"
#include "streams/consumer/result_set.h"
#include "streams/stream_sim_cluster.h"
#include "streams/stream_trace.h"
#include "testcluster/programs/stream_server.h"
#include "testcluster/programs/sim_aces.h"
#include "testcluster/table_schema_model.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

using testing_streams::CloseConsumer;
using testing_streams::kSecondNodeCid;
using testing_streams::NewConsumer;
using testing_streams::NumberedMessages;
using testing_streams::Partition;
using testing_streams::PollMessages;
using testing_streams::RebalanceRecord;
using testing_streams::RecordingRebalance;
using testing_streams::Received;
using testing_streams::StreamSimCluster;
using testing_streams::TestStream;

constexpr uint16_t kFetch = 1;
constexpr int32_t kTableProgram = 35;
constexpr uint16_t kFamilyListing = 33;  // read by every open of a table

// Nodes that answered message fetches since `from` (a request order).
std::set<std::string> FetchingNodes(uint64_t from) {
  std::set<std::string> nodes;
  for (const auto &r : StreamSimCluster().switchboard().Requests(
           testcluster::kStreamServerProgramId, kFetch)) {
    if (r.order >= from) nodes.insert(r.node);
  }
  return nodes;
}

// The message fetches received since `from` (a request order), each with
// the node that received it.
std::vector<std::pair<std::string, fs::MessageFetchRequest>> FetchesSince(uint64_t from) {
  std::vector<std::pair<std::string, fs::MessageFetchRequest>> fetches;
  for (const auto &r : StreamSimCluster().switchboard().Requests(
           testcluster::kStreamServerProgramId, kFetch)) {
    fs::MessageFetchRequest request;
    if (r.order >= from && request.ParseFromString(r.message))
      fetches.emplace_back(r.node, request);
  }
  return fetches;
}

// How many of those node `node` received naming a tablet of container
// `cid`.
size_t FetchesNaming(const std::string &node, uint32_t cid, uint64_t from) {
  size_t n = 0;
  for (const auto &[at, request] : FetchesSince(from)) {
    bool names = false;
    for (const fs::ScanRequest &scan : request.scanreqs())
      names = names || scan.tablet().cid() == cid;
    n += at == node && names;
  }
  return n;
}

// Whether a primary fetch since `from` named no feed: the consumer holds
// every feed of that server inactive.
bool AllFeedsInactiveSince(uint64_t from) {
  for (const auto &[at, request] : FetchesSince(from)) {
    if (request.primaryfetch() && request.scanreqs_size() == 0) return true;
  }
  return false;
}

uint64_t NextRequestOrder() {
  const auto all = StreamSimCluster().switchboard().Requests();
  return all.empty() ? 0 : all.back().order + 1;
}

std::map<int32_t, std::vector<int64_t>> OffsetsByPartition(const std::vector<Received> &got) {
  std::map<int32_t, std::vector<int64_t>> out;
  for (const Received &r : got) out[r.partition].push_back(r.offset);
  return out;
}

std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(ConsumerServersTest, PartitionsAreFetchedFromTheServerOfTheirTabletAndFollowAMove) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 4), 0);
  ASSERT_TRUE(stream.AddTablet(stream.FeedKey("t", 2), kSecondNodeCid));
  for (int p = 0; p < 4; ++p) stream.PutBatch("t", p, NumberedMessages(10 * p, 3));
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("t")}, nullptr, false), 0);
  const uint64_t start = NextRequestOrder();
  auto got = OffsetsByPartition(PollMessages(consumer, 12));
  for (int p = 0; p < 4; ++p) EXPECT_EQ(got[p], Range(0, 3)) << p;

  // Partition 1's rows move to the second server: the feed follows them
  // and goes on where it was. The first server, which does not hold the
  // new tablet, refuses it when its fetcher sends it there; the refusal
  // moves the feed to the second server's fetcher once the feed's scanner
  // has asked the table server again (it may first hand out what it
  // buffered, at most eight replies). A fetcher that kept the feed would
  // send it to the first server in every fetch.
  ASSERT_TRUE(stream.AddTablet(stream.FeedKey("t", 1), kSecondNodeCid));
  const uint64_t moved = NextRequestOrder();
  for (int p = 0; p < 4; ++p) stream.PutBatch("t", p, NumberedMessages(100 + p, 2));
  got = OffsetsByPartition(PollMessages(consumer, 8));
  for (int p = 0; p < 4; ++p) EXPECT_EQ(got[p], Range(3, 5)) << p;
  EXPECT_TRUE(PollMessages(consumer, 1, 300).empty());
  EXPECT_EQ(FetchingNodes(start).size(), 2u);
  EXPECT_LE(FetchesNaming("node1", kSecondNodeCid, moved), 8u);
  EXPECT_GE(FetchesNaming("node2", kSecondNodeCid, moved), 1u);
  CloseConsumer(consumer);
}

// A server that forgot which of the consumer's feeds it left idle (as a
// restarted one does) cannot announce their rows: it tells the consumer
// to activate them all, and a row written to an idle feed is read.
TEST(ConsumerServersTest, AServerThatForgotTheIdleFeedsHasThemAllActivated) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 2));
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("t")}, nullptr, false), 0);
  ASSERT_EQ(PollMessages(consumer, 2).size(), 2u);
  const uint64_t read = NextRequestOrder();
  for (int i = 0; i < 60000 && !AllFeedsInactiveSince(read); ++i) PollMessages(consumer, 1, 1);
  ASSERT_TRUE(AllFeedsInactiveSince(read));
  StreamSimCluster().stream_feeds().ForgetIdleFeeds();
  stream.PutBatch("t", 1, NumberedMessages(50, 1));
  const auto got = PollMessages(consumer, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "k50");
  CloseConsumer(consumer);
}

// A new partition's first rows come by a single scan through the fetcher
// without bindings; the scan takes the feed off its fetch and says so
// before the feed moves to the fetcher of its server.
TEST(ConsumerServersTest, TheFirstSingleScanOfAPartitionSaysItEndsTheFetch) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 2));
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  auto p0 = Partition(stream.Topic("t"), 0);
  TolvanTopicFeed *one[] = {p0.get()};
  const std::string trace = testing_streams::StreamTraceOf([&] {
    ASSERT_EQ(consumer->AssignFeeds(nullptr, one, 1, false), 0);
    ASSERT_EQ(PollMessages(consumer, 2).size(), 2u);
  });
  const size_t scan = trace.find("SingleScan needed to fix error for null bindings");
  const size_t moved = trace.find("Moving feedbuffer ");
  ASSERT_NE(scan, std::string::npos) << trace;
  ASSERT_NE(moved, std::string::npos) << trace;
  const size_t cleared = trace.find("Remove Infilling Feed Stream: [", scan);
  ASSERT_LT(cleared, moved) << trace;
  const std::string line = trace.substr(cleared, trace.find('\n', cleared) - cleared);
  EXPECT_NE(line.find("] Topic: [t] feedid 0"), std::string::npos) << line;
  CloseConsumer(consumer);
}

// A new partition's first rows come by a single scan of the table server,
// later ones by fetches of the stream server: both refuse.
TEST(ConsumerServersTest, APartitionTheCallerMayNotReadReports13) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 2));
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  auto p0 = Partition(stream.Topic("t"), 0);
  TolvanTopicFeed *one[] = {p0.get()};
  ASSERT_EQ(consumer->AssignFeeds(nullptr, one, 1, false), 0);
  ASSERT_EQ(PollMessages(consumer, 2).size(), 2u);
  StreamSimCluster().tables().WithTable(stream.fid(), [](testcluster::SimTable &t) {
    for (fs::ColumnFamilyAttr &family : t.schema.families) {
      if (family.schfamily().id() != testcluster::kSimDefaultFamilyId) continue;
      fs::AccessControlExpression *ace = family.add_aces();
      ace->set_accesstype(static_cast<fs::DBAccessType>(testcluster::kFamilyReadData));
      ace->set_expression("!p");
    }
  });
  stream.PutBatch("t", 0, NumberedMessages(2, 1));
  ListenerImpl *late = NewConsumer({{"enable.auto.commit", "false"}});
  ASSERT_EQ(late->AssignFeeds(nullptr, one, 1, false), 0);
  for (ListenerImpl *c : {consumer, late}) {
    const auto got = PollMessages(c, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error, 13);
    EXPECT_TRUE(got[0].key.empty());
  }
  consumer->Close(nullptr, 30000);
  CloseConsumer(late);
}

// A subscription answered 116 (a stale stream) takes the stream out of the
// consumer's cache: the full rediscovery that follows opens it again (its
// families are read again) and the partitions are read.
TEST(ConsumerServersTest, AStaleSubscriptionReopensTheStream) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  for (int p = 0; p < 2; ++p) stream.PutBatch("t", p, NumberedMessages(10 * p, 2));
  ListenerImpl *consumer = NewConsumer({{"group.id", "stale"}, {"enable.auto.commit", "false"}});
  constexpr uint16_t kSubscription = 4;
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  board.Script(testcluster::kStreamServerProgramId, kSubscription,
               {testcluster::Outcome::Status(116)});
  const uint64_t start = NextRequestOrder();
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("t")}, nullptr, false), 0);
  EXPECT_EQ(PollMessages(consumer, 4).size(), 4u);
  std::vector<uint64_t> subscriptions;
  bool reopened = false;
  for (const auto &r : board.Requests()) {
    if (r.order < start) continue;
    if (r.program == testcluster::kStreamServerProgramId && r.procedure == kSubscription) {
      subscriptions.push_back(r.order);
    } else if (r.program == kTableProgram && r.procedure == kFamilyListing &&
               subscriptions.size() == 1) {
      reopened = true;
    }
  }
  ASSERT_GE(subscriptions.size(), 2u);
  EXPECT_TRUE(reopened);
  CloseConsumer(consumer);
}

TEST(ConsumerServersTest, AWakeupEndsAWaitingPoll) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("t")}, nullptr, false), 0);
  int result = -1;
  std::thread poller([&] {
    auto *set = new OneMessageListenerResultSet(consumer);
    result = consumer->Poll(set, 600000);
    delete set;
  });
  consumer->Wakeup();
  poller.join();
  EXPECT_EQ(result, 4);
  // The wake-up is used up: the next poll waits as usual.
  EXPECT_TRUE(PollMessages(consumer, 1, 200).empty());
  CloseConsumer(consumer);
}

TEST(ConsumerServersTest, GroupsAreListedWithTheirMembersPartitions) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 3), 0);
  auto record = std::make_shared<RebalanceRecord>();
  ListenerImpl *consumer = NewConsumer({{"group.id", "listed"}, {"enable.auto.commit", "false"}});
  ASSERT_EQ(consumer->SubscribeTopics(nullptr, {stream.Topic("t")},
                                      new RecordingRebalance(record), false),
            0);
  // Polls run the subscription and its rebalance callback.
  for (int i = 0; i < 1000 && !record->WaitHeld(3, 1); ++i) PollMessages(consumer, 1, 10);
  ASSERT_TRUE(record->WaitHeld(3));
  int32_t groups = 0;
  std::vector<ConsumerGroupAssignInfo *> records;
  ASSERT_EQ(consumer->ListConsumerGroups(stream.path().c_str(), nullptr, 30000, &groups, &records),
            0);
  EXPECT_EQ(groups, 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->group, "listed");
  EXPECT_EQ(records[0]->topic, "t");
  EXPECT_EQ(records[0]->error, 0);
  ASSERT_EQ(records[0]->consumers.size(), 1u);
  EXPECT_EQ(records[0]->consumers[0], consumer->listenerId());
  EXPECT_EQ(records[0]->assignments[0], (std::vector<int32_t>{0, 1, 2}));
  for (ConsumerGroupAssignInfo *info : records) delete info;
  // A filter for another group finds none.
  records.clear();
  ASSERT_EQ(consumer->ListConsumerGroups(stream.path().c_str(), "other", 30000, &groups, &records),
            0);
  EXPECT_EQ(groups, 0);
  EXPECT_TRUE(records.empty());
  CloseConsumer(consumer);
}

}  // namespace
}  // namespace tesk
