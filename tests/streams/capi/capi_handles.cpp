/*
 * Wraps stream C API calls in gtest EXPECT checks, so a failing call marks the test failed while
 * the helper goes on and may return a null handle. The configuration helper feeds the consumer
 * helper, which ends the configuration itself, and the destroy helper adds a wait on the library.
 * Polling lends out each record only for the length of one callback.
 */
#include "streams/capi/capi_handles.h"

#include <gtest/gtest.h>

#include "streams/consumer/listener_impl.h"

namespace tesk {
namespace testing_streams {

streams_config_t EarliestConfig(const Settings &more) {
  streams_config_t config = nullptr;
  EXPECT_EQ(streams_config_create(&config), 0);
  EXPECT_EQ(streams_config_set(config, "auto.offset.reset", "earliest"), 0);
  // Applied after the earliest setting, so an auto.offset.reset in `more` is set last.
  for (const auto &[key, value] : more) EXPECT_EQ(streams_config_set(config, key, value), 0);
  return config;
}

streams_consumer_t NewCConsumer(const Settings &more) {
  streams_config_t config = EarliestConfig(more);
  streams_consumer_t consumer = nullptr;
  EXPECT_EQ(streams_consumer_create(config, &consumer), 0);
  EXPECT_NE(consumer, nullptr);
  EXPECT_EQ(streams_config_destroy(config), 0);
  return consumer;
}

void DestroyCConsumer(streams_consumer_t consumer) {
  EXPECT_EQ(streams_consumer_destroy(consumer), 0);
  EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));
}

streams_topic_partition_t NewPartition(const std::string &topic, int32_t id) {
  streams_topic_partition_t partition = nullptr;
  EXPECT_EQ(streams_topic_partition_create(topic.c_str(), id, &partition), 0);
  return partition;
}

uint32_t PollRecords(streams_consumer_t consumer, int64_t timeoutMs,
                     const std::function<void(streams_consumer_record_t, uint32_t)> &each) {
  streams_consumer_record_t *records = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(streams_consumer_poll(consumer, timeoutMs, &records, &count), 0);
  for (uint32_t r = 0; r < count; ++r) {
    uint32_t messages = 0;
    EXPECT_EQ(streams_consumer_record_get_message_count(records[r], &messages), 0);
    // The record is destroyed right after this returns, so `each` must copy what it wants to keep.
    each(records[r], messages);
    EXPECT_EQ(streams_consumer_record_destroy(records[r]), 0);
  }
  return count;
}

}  // namespace testing_streams
}  // namespace tesk
