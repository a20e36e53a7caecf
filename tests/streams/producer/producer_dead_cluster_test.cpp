// A producer whose cluster goes away: through the public header, on a
// soft mount (the nodes stopped) the flush ends and every record is heard
// once with an error; on a hard mount (the nodes closing every connection)
// the flush waits for as long as the cluster does not answer and every
// record is written once it answers again. The stream client's own
// hard-mount setting (true unless its configuration says false) holds over
// core-site.xml. Each case runs in a process of its own: the library takes
// these settings once, from the first client it starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cidcache/cid_cache_settings.h"
#include "platform/clock.h"
#include "streams/consumer/consumer_support.h"
#include "streams/producer/producer_fixture.h"
#include "streams/stream_sim_cluster.h"
#include "support/backoff_clock.h"
#include "support/own_process.h"
#include "tesk/streams.h"

namespace tesk {
namespace {

using testing_streams::StreamSimCluster;
using testing_streams::TestStream;

struct Heard {
  std::mutex mutex;
  std::map<std::string, std::vector<int32_t>> errors;  // value -> the errors it heard

  static void Note(int32_t err, streams_producer_record_t record, int32_t, int64_t,
                   void *ctx) {
    auto *heard = static_cast<Heard *>(ctx);
    const void *value = nullptr;
    int32_t size = 0;
    EXPECT_EQ(streams_producer_record_get_value(record, &value, &size), 0);
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->errors[std::string(static_cast<const char *>(value), size)].push_back(err);
  }
};

void WriteCoreSite(const std::string &properties) {
  const std::string path = StreamSimCluster().folder().home() +
                           "/hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml";
  FILE *file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  std::fputs(("<configuration>" + properties + "</configuration>\n").c_str(), file);
  ASSERT_EQ(std::fclose(file), 0);
}

struct Case {
  const char *name;
  const char *coreSite;  // properties of core-site.xml
  std::vector<std::pair<const char *, const char *>> settings;
  bool softMount;  // what the cluster client takes
};

// Back-offs of the cluster client waited out on a hard mount before the
// cluster comes back: more than a soft mount takes before it gives up.
constexpr size_t kSleepsBeforeRestart = 40;

void FlushOnADeadCluster(const Case &c) {
  WriteCoreSite(c.coreSite);
  // Back-offs of the cluster client (a second and more) cost no real time
  // but move the clock; the flush is timed on that clock.
  testing::BackoffClock clock;
  ScopedClockOverride use(clock);
  clock.RecordLongSleeps(int64_t{500} * 1000000);
  // The producer starts the library, so that its settings are the ones
  // taken.
  streams_config_t config = nullptr;
  ASSERT_EQ(streams_config_create(&config), 0);
  ASSERT_EQ(streams_config_set(config, "streams.rpc.timeout.ms", "30000"), 0);
  for (const auto &[key, value] : c.settings) ASSERT_EQ(streams_config_set(config, key, value), 0);
  streams_producer_t producer = nullptr;
  ASSERT_EQ(streams_producer_create(config, &producer), 0);
  ASSERT_EQ(streams_config_destroy(config), 0);
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(GetCidCacheSettings().softMount.load(), c.softMount);

  constexpr int kPartitions = 4;
  constexpr int kRecords = 200;
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", kPartitions), 0);
  const std::string topic = stream.Topic("t");
  Heard heard;
  std::vector<std::string> values;
  std::vector<streams_topic_partition_t> partitions;
  std::vector<streams_producer_record_t> records;
  for (int p = 0; p < kPartitions; ++p) {
    streams_topic_partition_t partition = nullptr;
    ASSERT_EQ(streams_topic_partition_create(topic.c_str(), p, &partition), 0);
    partitions.push_back(partition);
  }
  // The records point into these texts: they are made first.
  for (int i = 0; i < kRecords; ++i) values.push_back("v" + std::to_string(i));
  for (int i = 0; i < kRecords; ++i) {
    streams_producer_record_t record = nullptr;
    ASSERT_EQ(streams_producer_record_create(partitions[i % kPartitions], nullptr, 0,
                                             values[i].data(),
                                             static_cast<int32_t>(values[i].size()), &record),
              0);
    records.push_back(record);
  }
  // The first record reaches the cluster, so that the producer knows the
  // topic and its tablets; then every node stops.
  ASSERT_EQ(streams_producer_send(producer, records[0], Heard::Note, &heard), 0);
  ASSERT_EQ(streams_producer_flush(producer), 0);
  // On a hard mount the nodes stay up but close every connection instead
  // of answering (a node started again might not get its port back on a
  // busy machine), and answer again within a back-off, once the records
  // have waited through kSleepsBeforeRestart of them.
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  for (size_t n = 0; n < StreamSimCluster().size(); ++n) {
    if (c.softMount) {
      StreamSimCluster().node(n).Stop();
    } else {
      board.SetNodeOutcome(StreamSimCluster().node(n).config().name,
                           testcluster::Outcome::Of(testcluster::Fault::kCloseConnection));
    }
  }
  clock.ClearSleeps();
  std::atomic<bool> restarted{false};
  size_t heardBeforeRestart = 0;
  if (!c.softMount) {
    clock.SetSleepHook([&](size_t count) {
      if (count != kSleepsBeforeRestart) return;
      {
        std::lock_guard<std::mutex> lock(heard.mutex);
        heardBeforeRestart = heard.errors.size();
      }
      restarted.store(true);
      for (size_t n = 0; n < StreamSimCluster().size(); ++n) {
        board.ClearNode(StreamSimCluster().node(n).config().name);
      }
    });
  }
  for (int i = 1; i < kRecords; ++i) {
    ASSERT_EQ(streams_producer_send(producer, records[i], Heard::Note, &heard), 0);
  }
  std::atomic<bool> flushed{false};
  std::thread flusher([&] {
    EXPECT_EQ(streams_producer_flush(producer), 0);
    flushed.store(true);
  });
  const auto realLimit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!flushed.load() && std::chrono::steady_clock::now() < realLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!flushed.load()) {
    ADD_FAILURE() << "the flush still waits after " << clock.SleptMillis().size()
                  << " back-offs";
    std::_Exit(1);  // the producer cannot be closed
  }
  flusher.join();
  clock.SetSleepHook(nullptr);
  {
    std::lock_guard<std::mutex> lock(heard.mutex);
    ASSERT_EQ(heard.errors.size(), static_cast<size_t>(kRecords));
    EXPECT_EQ(heard.errors[values[0]], std::vector<int32_t>{0});
    for (int i = 1; i < kRecords; ++i) {
      const std::vector<int32_t> &got = heard.errors[values[i]];
      ASSERT_EQ(got.size(), 1u) << values[i];
      if (c.softMount) {
        EXPECT_NE(got[0], 0) << values[i];
      } else {
        EXPECT_EQ(got[0], 0) << values[i];
      }
    }
  }
  if (!c.softMount) {
    EXPECT_TRUE(restarted.load());
    EXPECT_EQ(heardBeforeRestart, 1u);  // record 0 only: the others waited
    // Every record is written; a put whose reply the moved clock timed out
    // may have been sent again.
    std::set<std::string> written;
    for (const auto &[feed, messages] : testing_streams::StreamFeedMessages(stream.path(), "t")) {
      for (const testing_streams::FetchedMessage &m : messages) written.insert(m.message.value);
    }
    EXPECT_EQ(written, std::set<std::string>(values.begin(), values.end()));
  }
  for (streams_producer_record_t record : records) {
    EXPECT_EQ(streams_producer_record_destroy(record), 0);
  }
  EXPECT_EQ(streams_producer_destroy(producer), 0);
  for (streams_topic_partition_t partition : partitions) {
    EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  }
}

const char *const kSoftCoreSite =
    "<property><name>fs.tesk.hardmount</name><value>false</value></property>";

TEST(ProducerDeadClusterTest, SoftMountOfCoreSiteYieldsToTheStreamDefault) {
  testing::InOwnProcess([] { FlushOnADeadCluster({"core-site.xml", kSoftCoreSite, {}, false}); });
}

TEST(ProducerDeadClusterTest, SoftMountOfTheStreamConfiguration) {
  testing::InOwnProcess([] {
    FlushOnADeadCluster({"stream configuration", "", {{"fs.tesk.hardmount", "false"}}, true});
  });
}

TEST(ProducerDeadClusterTest, HardMountByDefault) {
  testing::InOwnProcess([] { FlushOnADeadCluster({"default", "", {}, false}); });
}

TEST(ProducerDeadClusterTest, HardMountOfTheStreamConfiguration) {
  testing::InOwnProcess([] {
    FlushOnADeadCluster(
        {"stream configuration", kSoftCoreSite, {{"fs.tesk.hardmount", "true"}}, false});
  });
}

}  // namespace
}  // namespace tesk
