// Polls of the consumer engine against the simulated cluster: partitions
// assigned or subscribed without a group are fetched from the stream
// servers and handed out in offset order per partition, once each; a
// poll of the Java form lists its partitions in the order of its
// partition table.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "streams/consumer/result_set.h"
#include "streams/tolvan_config.h"
#include "streams/tolvan_topic_feed.h"

#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"

namespace tesk {
namespace {

using testing_streams::CloseConsumer;
using testing_streams::NewConsumer;
using testing_streams::NumberedMessages;
using testing_streams::Partition;
using testing_streams::PollMessages;
using testing_streams::Received;
using testing_streams::TestStream;

// The offsets and keys each partition handed out, in order.
std::map<int32_t, std::vector<std::pair<int64_t, std::string>>> ByPartition(
    const std::vector<Received> &got) {
  std::map<int32_t, std::vector<std::pair<int64_t, std::string>>> out;
  for (const Received &r : got) out[r.partition].emplace_back(r.offset, r.key);
  return out;
}

std::vector<std::pair<int64_t, std::string>> Expected(int64_t firstOffset, int firstKey,
                                                      int count) {
  std::vector<std::pair<int64_t, std::string>> out;
  for (int i = 0; i < count; ++i)
    out.emplace_back(firstOffset + i, "k" + std::to_string(firstKey + i));
  return out;
}

TEST(ConsumerPollTest, AssignedPartitionsAreReadInOffsetOrder) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  EXPECT_EQ(stream.PutBatch("t", 0, NumberedMessages(0, 10)), 0);
  EXPECT_EQ(stream.PutBatch("t", 0, NumberedMessages(10, 5)), 10);
  EXPECT_EQ(stream.PutBatch("t", 1, NumberedMessages(100, 3)), 0);
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});
  auto p0 = Partition(stream.Topic("t"), 0);
  auto p1 = Partition(stream.Topic("t"), 1);
  TolvanTopicFeed *both[] = {p0.get(), p1.get()};
  ASSERT_EQ(consumer->AssignFeeds(nullptr, both, 2, false), 0);
  auto got = ByPartition(PollMessages(consumer, 18));
  EXPECT_EQ(got[0], Expected(0, 0, 15));
  EXPECT_EQ(got[1], Expected(0, 100, 3));
  // Rows written later reach a consumer that has read everything.
  EXPECT_EQ(stream.PutBatch("t", 1, NumberedMessages(103, 4)), 3);
  got = ByPartition(PollMessages(consumer, 4));
  EXPECT_EQ(got[1], Expected(3, 103, 4));
  EXPECT_TRUE(got[0].empty());
  CloseConsumer(consumer);
}

// One poll of the general (Java) set that waits for every message: its
// groups come in the order of the set's 127-bucket partition table, by the
// partition's hash code modulo 127, not in the order the partitions'
// replies arrived.
TEST(ConsumerPollTest, AGeneralSetListsItsPartitionsInTableOrder) {
  TestStream stream;
  constexpr int kPartitions = 6, kPerPartition = 4;
  ASSERT_EQ(stream.CreateTopic("t", kPartitions), 0);
  int32_t total = 0;
  for (int p = 0; p < kPartitions; ++p) {
    EXPECT_EQ(stream.PutBatch("t", p, NumberedMessages(p * 10, kPerPartition)), 0);
    for (int m = 0; m < kPerPartition; ++m) {
      total += static_cast<int32_t>(("k" + std::to_string(p * 10 + m)).size() +
                                    ("v" + std::to_string(p * 10 + m)).size());
    }
  }
  // The poll ends once it holds every message's bytes.
  TolvanConfig::JavaConsumerValues values;
  values.rpcTimeoutMs = 300000;
  values.enableAutoCommit = false;
  values.autoCommitIntervalMs = 1000;
  values.metadataMaxAgeMs = 300000;
  values.maxPartitionFetchBytes = 1048576;
  values.fetchMaxBytes = 52428800;
  values.fetchMinBytes = total;
  values.fetchMaxWaitMs = 120000;
  values.autoOffsetReset = "earliest";
  values.bufferMemory = 33554432;
  values.maxPollRecords = -1;
  TolvanConfig config;
  config.SetJavaConsumerValues(values);
  ListenerImpl *consumer = ListenerImpl::Create(&config, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(consumer, nullptr);
  std::vector<std::unique_ptr<TolvanTopicFeed>> partitions;
  std::vector<TolvanTopicFeed *> pointers;
  for (int p = 0; p < kPartitions; ++p) {
    partitions.push_back(Partition(stream.Topic("t"), p));
    pointers.push_back(partitions.back().get());
  }
  ASSERT_EQ(consumer->AssignFeeds(nullptr, pointers.data(), kPartitions, false), 0);
  auto *set = new ListenerResultSet(consumer);
  ASSERT_EQ(consumer->Poll(set, 120000), 0);
  ListenerResultSetFeed **records = nullptr;
  uint32_t count = 0;
  set->GetRecords(&records, &count);
  ASSERT_EQ(count, static_cast<uint32_t>(kPartitions));
  uint64_t previous = 0;
  for (uint32_t r = 0; r < count; ++r) {
    EXPECT_EQ(records[r]->messageCount(), static_cast<uint32_t>(kPerPartition));
    const uint64_t bucket = records[r]->partition()->HashCode() % 127;
    EXPECT_LE(previous, bucket) << "group " << r;
    previous = bucket;
  }
  delete set;
  CloseConsumer(consumer);
}

}  // namespace
}  // namespace tesk
