// Consumers that start at "latest", through the public header against the
// simulated cluster: a topic made after the subscription is read from its
// first message, one that already holds messages from the first message
// written after the subscription; with and without a group.
#include "tesk/streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "streams/capi/capi_handles.h"
#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"
#include "streams/stream_sim_cluster.h"

namespace tesk {
namespace {

using testing_streams::NewPartition;
using testing_streams::NumberedMessages;
using testing_streams::StreamSimCluster;
using testing_streams::TestStream;

constexpr int64_t kSecond = 1'000'000'000;

streams_consumer_t LatestConsumer(bool grouped) {
  streams_config_t config = nullptr;
  EXPECT_EQ(streams_config_create(&config), 0);
  EXPECT_EQ(streams_config_set(config, "auto.offset.reset", "latest"), 0);
  EXPECT_EQ(streams_config_set(config, "enable.auto.commit", "false"), 0);
  if (grouped) {
    EXPECT_EQ(streams_config_set(config, "group.id", "latest"), 0);
  }
  streams_consumer_t consumer = nullptr;
  EXPECT_EQ(streams_consumer_create(config, &consumer), 0);
  EXPECT_EQ(streams_config_destroy(config), 0);
  return consumer;
}

// Sends `count` records "k<first + i>" to partition 0 of `topic` and
// flushes; the number of callbacks that reported success.
int Produce(const std::string &topic, int first, int count) {
  streams_producer_t producer = nullptr;
  EXPECT_EQ(streams_producer_create(nullptr, &producer), 0);
  streams_topic_partition_t partition = NewPartition(topic, 0);
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back("k" + std::to_string(first + i));
  std::vector<streams_producer_record_t> records(count);
  int written = 0;
  auto heard = [](int32_t err, streams_producer_record_t, int32_t, int64_t, void *ctx) {
    if (err == 0) ++*static_cast<int *>(ctx);
  };
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(streams_producer_record_create(partition, keys[i].data(),
                                             static_cast<int32_t>(keys[i].size()), "v", 1,
                                             &records[i]),
              0);
    EXPECT_EQ(streams_producer_send(producer, records[i], heard, &written), 0);
  }
  EXPECT_EQ(streams_producer_flush(producer), 0);
  EXPECT_EQ(streams_producer_destroy(producer), 0);
  for (streams_producer_record_t record : records) streams_producer_record_destroy(record);
  streams_topic_partition_destroy(partition);
  return written;
}

// Polls without waiting until `wanted` messages came ("offset/key"),
// moving the library clock on by `stepNanos` whenever a poll brought
// nothing (so that the consumer's refreshers run), for at most a minute
// of real time.
std::vector<std::string> PollMoving(streams_consumer_t consumer, size_t wanted,
                                    ManualClock *clock, int64_t stepNanos) {
  std::vector<std::string> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (got.size() < wanted && std::chrono::steady_clock::now() < until) {
    streams_consumer_record_t *records = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(streams_consumer_poll(consumer, 0, &records, &count), 0);
    for (uint32_t r = 0; r < count; ++r) {
      uint32_t messages = 0;
      EXPECT_EQ(streams_consumer_record_get_message_count(records[r], &messages), 0);
      for (uint32_t m = 0; m < messages; ++m) {
        int64_t offset = -1;
        void *key = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(streams_msg_get_offset(records[r], m, &offset), 0);
        EXPECT_EQ(streams_msg_get_key(records[r], m, &key, &size), 0);
        got.push_back(std::to_string(offset) + "/" +
                      std::string(static_cast<const char *>(key), size));
      }
      EXPECT_EQ(streams_consumer_record_destroy(records[r]), 0);
    }
    if (count == 0) {
      clock->Advance(stepNanos);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return got;
}

class StreamsCLatestTest : public ::testing::TestWithParam<bool> {
 protected:
  // Group members are never expired by the clock jumps of these tests.
  StreamsCLatestTest() { StreamSimCluster().stream_groups().SetSessionTimeoutMs(3'600'000'000); }
  ~StreamsCLatestTest() override { StreamSimCluster().stream_groups().SetSessionTimeoutMs(10000); }
};

// The topic does not exist when the consumer subscribes: a producer makes
// it by writing to it, and every message it wrote arrives, the first too.
TEST_P(StreamsCLatestTest, ATopicMadeAfterTheSubscriptionIsReadFromItsFirstMessage) {
  const bool grouped = GetParam();
  TestStream stream;
  fs::TolvanTableAttr attr;
  attr.set_autocreatetopics(true);
  attr.set_defaultpartitions(1);
  PlainFid fid;
  ASSERT_TRUE(testing_streams::MakeStreamTable(stream.path() + "-auto", attr, &fid));
  const std::string topic = stream.path() + "-auto:late";
  ManualClock clock;
  ScopedClockOverride use(clock);
  streams_consumer_t consumer = LatestConsumer(grouped);
  const char *topics[] = {topic.c_str()};
  ASSERT_EQ(streams_consumer_subscribe_topics(consumer, topics, 1, nullptr, nullptr, nullptr),
            0);
  streams_consumer_record_t *records = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(streams_consumer_poll(consumer, 0, &records, &count), 0);
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(Produce(topic, 0, 3), 3);
  EXPECT_EQ(PollMoving(consumer, 3, &clock, 10 * kSecond),
            (std::vector<std::string>{"0/k0", "1/k1", "2/k2"}));
  ASSERT_EQ(Produce(topic, 3, 1), 1);
  EXPECT_EQ(PollMoving(consumer, 1, &clock, kSecond / 10), (std::vector<std::string>{"3/k3"}));
  EXPECT_EQ(streams_consumer_destroy(consumer), 0);
  EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));
}

// The topic holds five messages before the subscription: the consumer
// reads from the first one written after it.
TEST_P(StreamsCLatestTest, ATopicHoldingMessagesIsReadFromTheNextOne) {
  const bool grouped = GetParam();
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 5));
  ManualClock clock;
  ScopedClockOverride use(clock);
  streams_consumer_t consumer = LatestConsumer(grouped);
  const std::string topic = stream.Topic("t");
  const char *topics[] = {topic.c_str()};
  ASSERT_EQ(streams_consumer_subscribe_topics(consumer, topics, 1, nullptr, nullptr, nullptr),
            0);
  // The partition is held once a poll ran the subscription.
  streams_topic_partition_t *held = nullptr;
  uint32_t heldCount = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (heldCount == 0 && std::chrono::steady_clock::now() < until) {
    streams_consumer_record_t *records = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(streams_consumer_poll(consumer, 0, &records, &count), 0);
    ASSERT_EQ(count, 0u);
    ASSERT_EQ(streams_consumer_get_assignment(consumer, &held, &heldCount), 0);
    for (uint32_t i = 0; i < heldCount; ++i) streams_topic_partition_destroy(held[i]);
    free(held);
  }
  ASSERT_EQ(heldCount, 1u);
  ASSERT_EQ(Produce(topic, 5, 2), 2);
  EXPECT_EQ(PollMoving(consumer, 2, &clock, kSecond / 10),
            (std::vector<std::string>{"5/k5", "6/k6"}));
  EXPECT_EQ(streams_consumer_destroy(consumer), 0);
  EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));
}

INSTANTIATE_TEST_SUITE_P(GroupOrNot, StreamsCLatestTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "InAGroup" : "WithoutAGroup";
                         });

}  // namespace
}  // namespace tesk
