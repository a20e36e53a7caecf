// Many short-lived producers and consumers through the public header: each
// cycle makes a producer that writes one record and a consumer that reads
// it back, and destroys both. The heap the process holds stays flat over
// the cycles (each reads the topic's metadata more than once, so a read
// that leaves its rows behind shows).
#include "tesk/streams.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "streams/capi/capi_handles.h"
#include "streams/consumer/consumer_support.h"
#include "streams/stream_sim_cluster.h"

namespace tesk {
namespace {

using testing_streams::DestroyCConsumer;
using testing_streams::NewPartition;
using testing_streams::TestStream;

void Sent(int32_t err, streams_producer_record_t, int32_t, int64_t, void *ctx) {
  *static_cast<int32_t *>(ctx) = err;
}

// One producer writes `value`; one consumer reads the partition from
// `offset` on and answers what it read there.
std::string Cycle(const std::string &topic, const std::string &value, int64_t offset) {
  streams_producer_t producer = nullptr;
  EXPECT_EQ(streams_producer_create(nullptr, &producer), 0);
  streams_topic_partition_t partition = NewPartition(topic, 0);
  streams_producer_record_t record = nullptr;
  EXPECT_EQ(streams_producer_record_create(partition, nullptr, 0, value.data(),
                                           static_cast<int32_t>(value.size()), &record),
            0);
  int32_t sent = -1;
  EXPECT_EQ(streams_producer_send(producer, record, Sent, &sent), 0);
  EXPECT_EQ(streams_producer_flush(producer), 0);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(streams_producer_record_destroy(record), 0);
  EXPECT_EQ(streams_producer_destroy(producer), 0);

  streams_config_t config = nullptr;
  EXPECT_EQ(streams_config_create(&config), 0);
  EXPECT_EQ(streams_config_set(config, "enable.auto.commit", "false"), 0);
  streams_consumer_t consumer = nullptr;
  EXPECT_EQ(streams_consumer_create(config, &consumer), 0);
  EXPECT_EQ(streams_config_destroy(config), 0);
  EXPECT_EQ(streams_consumer_assign_partitions(consumer, &partition, 1), 0);
  EXPECT_EQ(streams_consumer_seek(consumer, partition, offset), 0);
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (got.empty() && std::chrono::steady_clock::now() < until) {
    streams_consumer_record_t *records = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(streams_consumer_poll(consumer, 1000, &records, &count), 0);
    for (uint32_t r = 0; r < count; ++r) {
      void *bytes = nullptr;
      uint32_t size = 0;
      uint32_t messages = 0;
      EXPECT_EQ(streams_consumer_record_get_message_count(records[r], &messages), 0);
      if (messages == 1 && streams_msg_get_value(records[r], 0, &bytes, &size) == 0) {
        got.assign(static_cast<char *>(bytes), size);
      }
      EXPECT_EQ(streams_consumer_record_destroy(records[r]), 0);
    }
  }
  DestroyCConsumer(consumer);
  EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  return got;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

TEST(StreamsCCyclesTest, AThousandProducersAndConsumersKeepTheHeapFlat) {
  constexpr int kWarmUp = 100;
  constexpr int kCycles = 1000;
  // A leak of a few hundred bytes a cycle passes; one metadata read's rows
  // (4 kB) left a cycle do not.
  constexpr size_t kAllowedGrowth = 2 * 1024 * 1024;
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  const std::string topic = stream.Topic("t");
  size_t before = 0;
  for (int i = 0; i < kCycles; ++i) {
    // The switchboard's log of requests would grow with the cycles.
    testing_streams::StreamSimCluster().switchboard().Reset();
    if (i == kWarmUp) before = HeapInUse();
    const std::string value = "v" + std::to_string(i);
    ASSERT_EQ(Cycle(topic, value, i), value) << "cycle " << i;
  }
  const size_t after = HeapInUse();
  EXPECT_LT(after, before + kAllowedGrowth) << "before " << before << " after " << after;
}

}  // namespace
}  // namespace tesk
