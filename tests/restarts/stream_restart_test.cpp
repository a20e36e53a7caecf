// A producer and a consumer group member through `streams_*` while their
// cluster (teskcluster --data --stream, the executable) is killed with
// SIGKILL at seeded points and started again on its folder and ports:
// every record acknowledged with 0 reads back byte-exact at its offset
// through a fresh consumer, the member never hears of a message below an
// offset its group committed, and a fresh member resumes at the offsets
// committed last; failures are reported as failures and no call outlasts
// the time-outs. Messages read back after a restart are those read before,
// time stamps and all. Each case runs in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "restarting_cluster.h"
#include "stream_clients.h"
#include "support/own_process.h"

namespace tesk::testing_restarts {
namespace {

TEST(StreamRestartTest, WhatAKilledClusterAcknowledgedAndCommittedIsKept) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    uint32_t seed;
  } cases[] = {
      {"one node", {"--fs", "--name", "streams.sim", "--stream", "/s:2"}, 23},
      {"secure, three nodes, three replicas",
       {"--fs", "--secure", "--name", "streams3.sim", "--nodes", "3", "--replicas", "3",
        "--stream", "/s:2"},
       29},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::InOwnProcess([&] {
      RestartingCluster cluster(c.args);
      ASSERT_TRUE(cluster.Start());
      StreamProducer producer("/s:t");
      ASSERT_TRUE(producer.ok());
      StreamConsumer consumer("/s:t", "readers");
      ASSERT_TRUE(consumer.ok());
      RunWithKills(&cluster, {&producer, &consumer}, KillPoints(c.seed, 4, 20, 60), 30);
    });
  }
}

// A message as a reader sees it.
struct ReadBack {
  int32_t partition = -1;
  int64_t offset = -1;
  std::string value;
  int64_t timestamp = 0;
  int32_t type = -1;
  bool operator==(const ReadBack &o) const {
    return std::tie(partition, offset, value, timestamp, type) ==
           std::tie(o.partition, o.offset, o.value, o.timestamp, o.type);
  }
};

// Every message of partition 0 of `topic` up to its end offset, read by a
// fresh consumer from the start.
std::vector<ReadBack> ReadPartition(const std::string &topic) {
  std::vector<ReadBack> read;
  streams_config_t config = nullptr;
  streams_consumer_t reader = nullptr;
  streams_topic_partition_t partition = nullptr;
  EXPECT_EQ(streams_config_create(&config), 0);
  streams_config_set(config, "auto.offset.reset", "earliest");
  EXPECT_EQ(streams_consumer_create(config, &reader), 0);
  streams_config_destroy(config);
  EXPECT_EQ(streams_topic_partition_create(topic.c_str(), 0, &partition), 0);
  int64_t end = 0;
  EXPECT_EQ(streams_consumer_assign_partitions(reader, &partition, 1), 0);
  EXPECT_EQ(streams_get_end_offsets(reader, &partition, 1, &end, 30000), 0);
  const time_t deadline = time(nullptr) + 120;
  while (static_cast<int64_t>(read.size()) < end && time(nullptr) < deadline) {
    streams_consumer_record_t *records = nullptr;
    uint32_t count = 0;
    if (streams_consumer_poll(reader, 200, &records, &count) != 0) break;
    for (uint32_t r = 0; r < count; ++r) {
      uint32_t messages = 0;
      streams_consumer_record_get_message_count(records[r], &messages);
      for (uint32_t m = 0; m < messages; ++m) {
        ReadBack &message = read.emplace_back();
        message.partition = 0;
        void *value = nullptr;
        uint32_t size = 0;
        streams_msg_get_offset(records[r], m, &message.offset);
        streams_msg_get_value(records[r], m, &value, &size);
        message.value.assign(static_cast<const char *>(value), size);
        streams_msg_get_timestamp(records[r], m, &message.timestamp, &message.type);
      }
      streams_consumer_record_destroy(records[r]);
    }
  }
  EXPECT_EQ(static_cast<int64_t>(read.size()), end);
  streams_consumer_destroy(reader);
  streams_topic_partition_destroy(partition);
  return read;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A kept cluster stamps a message row with the time it took it once, and
// serves the row as it keeps it: after a clean stop and a crash the same
// messages come back with the same time stamps, those of their sends.
TEST(StreamRestartTest, MessagesComeBackAfterARestartAsTheyWereServedBefore) {
  testing::InOwnProcess([&] {
    RestartingCluster cluster({"--fs", "--name", "served.sim", "--stream", "/s:2"});
    ASSERT_TRUE(cluster.Start());
    const int64_t before = NowMs();
    for (int batch = 0; batch < 3; ++batch) {
      ASSERT_TRUE(StreamProducer::SendOneEach("/s:kept", "value " + std::to_string(batch)));
    }
    const int64_t after = NowMs();
    const std::vector<ReadBack> served = ReadPartition("/s:kept");
    ASSERT_EQ(served.size(), 3u);
    for (const ReadBack &message : served) {
      EXPECT_GE(message.timestamp, before) << message.value;
      EXPECT_LE(message.timestamp, after) << message.value;
    }
    for (int signal_number : {SIGTERM, SIGKILL}) {
      ASSERT_TRUE(cluster.Restart(signal_number));
      EXPECT_EQ(ReadPartition("/s:kept"), served) << "after signal " << signal_number;
    }
  });
}

}  // namespace
}  // namespace tesk::testing_restarts
