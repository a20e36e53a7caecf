// More of the stream C API through its public header against the
// simulated cluster: the commit callback given at creation hearing the
// automatic commits, assignments that grow, unsubscribing (and leaving the
// group), the producer of a message, printing a configuration, and the
// offset queries when feed statistics fail or their time runs out, and a
// consumer whose buffer memory is less than one fetch's reservation.
#include "tesk/streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbserver.pb.h"
#include "platform/clock.h"
#include "platform/thread_start.h"
#include "rpc/runtime/murmur_hash.h"
#include "streams/capi/capi_handles.h"
#include "streams/consumer/consumer_support.h"
#include "streams/row_keys.h"
#include "streams/stream_clusters.h"
#include "streams/stream_sim_cluster.h"
#include "streams/stream_trace.h"
#include "testcluster/programs/stream_server.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

using testing_streams::DestroyCConsumer;
using testing_streams::EarliestConfig;
using testing_streams::NewPartition;
using testing_streams::NumberedMessages;
using testing_streams::PollRecords;
using testing_streams::Settings;
using testing_streams::StreamSimCluster;
using testing_streams::TestStream;

constexpr uint16_t kFeedStat = 2;

streams_consumer_t NewConsumer(const Settings &settings, streams_commit_cb commits = nullptr,
                               void *ctx = nullptr) {
  streams_config_t config = EarliestConfig(settings);
  streams_consumer_t consumer = nullptr;
  EXPECT_EQ(streams_consumer_create_v10(config, commits, ctx, &consumer), 0);
  EXPECT_NE(consumer, nullptr);
  EXPECT_EQ(streams_config_destroy(config), 0);
  return consumer;
}

// Polls that never wait (the library's clock may stand still) until
// `wanted` messages came or `waitMs` of real time passed: "partition/key".
std::vector<std::string> Poll(streams_consumer_t consumer, size_t wanted,
                              std::vector<const char *> *producers = nullptr,
                              int64_t waitMs = 60000) {
  std::vector<std::string> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (got.size() < wanted && std::chrono::steady_clock::now() < until) {
    const uint32_t count = PollRecords(consumer, 0, [&](streams_consumer_record_t record,
                                                         uint32_t messages) {
      streams_topic_partition_t partition = nullptr;
      EXPECT_EQ(streams_consumer_record_get_topic_partition(record, &partition), 0);
      int32_t id = -1;
      EXPECT_EQ(streams_topic_partition_get_partition_id(partition, &id), 0);
      for (uint32_t m = 0; m < messages; ++m) {
        void *key = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(streams_msg_get_key(record, m, &key, &size), 0);
        got.push_back(std::to_string(id) + "/" + std::string(static_cast<char *>(key), size));
        if (producers != nullptr) {
          const char *producer = "unset";
          EXPECT_EQ(streams_msg_get_producer(record, m, &producer), 0);
          producers->push_back(producer);
        }
      }
    });
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
}

// Commit callbacks heard: "err <error> <partition>@<offset> ...".
struct Commits {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> heard;

  static void Note(streams_topic_partition_t *partitions, int64_t *offsets, uint32_t count,
                   int32_t error, void *ctx) {
    auto *self = static_cast<Commits *>(ctx);
    std::string event = "err " + std::to_string(error);
    for (uint32_t i = 0; i < count; ++i) {
      int32_t id = -1;
      EXPECT_EQ(streams_topic_partition_get_partition_id(partitions[i], &id), 0);
      event += " " + std::to_string(id) + "@" + std::to_string(offsets[i]);
    }
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->heard.push_back(event);
    }
    self->changed.notify_all();
  }
  std::vector<std::string> Taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return heard;
  }
  bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return heard.size() >= count; });
  }
  // Moves `clock` on by `stepMs` whenever a short look heard fewer than
  // `count` commits: a committer counts its interval from the start of its
  // wait, which may come after a step of the clock.
  bool StepUntil(ManualClock *clock, size_t count, int64_t stepMs) {
    for (int step = 0; step < 300; ++step) {
      if (WaitFor(count, std::chrono::milliseconds(200))) return true;
      clock->Advance(stepMs * 1'000'000);
    }
    return WaitFor(count);
  }
};

// The automatic commits come every `auto.commit.interval.ms` of the
// library's clock, each heard by the callback given at creation, and the
// cursors they write are read back by another member of the group.
TEST(StreamsCConsumerCallsTest, TheCreationsCommitCallbackHearsTheAutomaticCommits) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 3));
  const std::string topic = stream.Topic("t");
  ManualClock clock;
  ScopedClockOverride use(clock);
  Commits commits;
  const std::vector<std::pair<const char *, const char *>> settings = {
      {"group.id", "auto"}, {"enable.auto.commit", "true"}, {"auto.commit.interval.ms", "5000"}};
  streams_consumer_t consumer = NewConsumer(settings, Commits::Note, &commits);
  streams_topic_partition_t p0 = NewPartition(topic, 0);
  ASSERT_EQ(streams_consumer_assign_partitions(consumer, &p0, 1), 0);
  ASSERT_EQ(Poll(consumer, 3).size(), 3u);
  EXPECT_TRUE(commits.Taken().empty());  // the interval has not passed
  ASSERT_TRUE(commits.StepUntil(&clock, 1, 5000));
  EXPECT_EQ(commits.Taken()[0], "err 0 0@3");
  stream.PutBatch("t", 0, NumberedMessages(3, 2));
  ASSERT_EQ(Poll(consumer, 2).size(), 2u);
  const size_t before = commits.Taken().size();
  ASSERT_TRUE(commits.StepUntil(&clock, before + 1, 5000));
  EXPECT_EQ(commits.Taken().back(), "err 0 0@5");

  streams_consumer_t other = NewConsumer({{"group.id", "auto"}, {"enable.auto.commit", "false"}});
  int64_t committed = -1;
  EXPECT_EQ(streams_consumer_committed(other, p0, &committed), 0);
  EXPECT_EQ(committed, 5);
  EXPECT_EQ(streams_consumer_destroy(other), 0);
  EXPECT_EQ(streams_topic_partition_destroy(p0), 0);
  DestroyCConsumer(consumer);
}

// The first thread started while a gate is set waits until it opens: a
// loaded machine that runs it late.
struct LateThread {
  static std::mutex mutex;
  static std::condition_variable opened;
  static bool held;  // the next thread started is held
  static bool open;
  ThreadBody body;
  void *arg;

  static void *Run(void *self) {
    std::unique_ptr<LateThread> late(static_cast<LateThread *>(self));
    {
      std::unique_lock<std::mutex> lock(mutex);
      opened.wait(lock, [] { return open; });
    }
    return late->body(late->arg);
  }
  static int Start(pthread_t *thread, ThreadBody body, void *arg) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (held) return StartSystemThread(thread, body, arg);
      held = true;
    }
    auto *late = new LateThread{body, arg};
    const int error = StartSystemThread(thread, Run, late);
    if (error != 0) delete late;
    return error;
  }
  static void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};
std::mutex LateThread::mutex;
std::condition_variable LateThread::opened;
bool LateThread::held = false;
bool LateThread::open = false;

// The automatic commits count their interval from the start of their
// thread's wait: a committer that runs after the clock passed an interval
// from the creation commits only an interval after it ran.
TEST(StreamsCConsumerCallsTest, ALateCommitterCountsItsIntervalFromItsOwnStart) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 3));
  const std::string topic = stream.Topic("t");
  streams_topic_partition_t p0 = NewPartition(topic, 0);
  // The process's shared threads are running before the gate is set.
  streams_consumer_t warm = NewConsumer({{"enable.auto.commit", "false"}});
  ASSERT_EQ(streams_consumer_assign_partitions(warm, &p0, 1), 0);
  ASSERT_EQ(Poll(warm, 3).size(), 3u);
  DestroyCConsumer(warm);

  ManualClock clock;
  ScopedClockOverride use(clock);
  Commits commits;
  streams_consumer_t consumer = nullptr;
  {
    // The creation starts the committer first.
    LateThread::held = false;
    LateThread::open = false;
    ScopedThreadStarterOverride late(LateThread::Start);
    consumer = NewConsumer(
        {{"group.id", "late"}, {"enable.auto.commit", "true"}, {"auto.commit.interval.ms", "5000"}},
        Commits::Note, &commits);
  }
  ASSERT_EQ(streams_consumer_assign_partitions(consumer, &p0, 1), 0);
  ASSERT_EQ(Poll(consumer, 3).size(), 3u);
  const int64_t created = clock.MonotonicNanos();
  clock.Advance(int64_t{5000} * 1'000'000);
  LateThread::Open();
  ASSERT_TRUE(commits.StepUntil(&clock, 1, 5000));
  EXPECT_GE(clock.MonotonicNanos() - created, int64_t{10000} * 1'000'000);
  EXPECT_EQ(commits.Taken()[0], "err 0 0@3");
  DestroyCConsumer(consumer);
  EXPECT_EQ(streams_topic_partition_destroy(p0), 0);
}

// An assignment grows with more partitions; unsubscribing ends it (and a
// subscription), after which the consumer may subscribe in another way.
TEST(StreamsCConsumerCallsTest, AssignmentsGrowAndUnsubscribingEndsThem) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 2));
  stream.PutBatch("t", 1, NumberedMessages(10, 2));
  const std::string topic = stream.Topic("t");
  streams_consumer_t consumer = NewConsumer({{"enable.auto.commit", "false"}});
  streams_topic_partition_t p0 = NewPartition(topic, 0);
  streams_topic_partition_t p1 = NewPartition(topic, 1);
  ASSERT_EQ(streams_consumer_assign_partitions(consumer, &p0, 1), 0);
  EXPECT_EQ(Poll(consumer, 2), (std::vector<std::string>{"0/k0", "0/k1"}));
  ASSERT_EQ(streams_consumer_assign_more_partitions(consumer, &p1, 1), 0);
  streams_topic_partition_t *assigned = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(streams_consumer_get_assignment(consumer, &assigned, &count), 0);
  std::set<int32_t> ids;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = -1;
    EXPECT_EQ(streams_topic_partition_get_partition_id(assigned[i], &id), 0);
    ids.insert(id);
    EXPECT_EQ(streams_topic_partition_destroy(assigned[i]), 0);
  }
  std::free(assigned);
  EXPECT_EQ(ids, (std::set<int32_t>{0, 1}));
  EXPECT_EQ(Poll(consumer, 2), (std::vector<std::string>{"1/k10", "1/k11"}));

  ASSERT_EQ(streams_consumer_unsubscribe(consumer), 0);
  ASSERT_EQ(streams_consumer_get_assignment(consumer, &assigned, &count), 0);
  EXPECT_EQ(count, 0u);
  std::free(assigned);
  stream.PutBatch("t", 0, NumberedMessages(2, 1));
  EXPECT_TRUE(Poll(consumer, 1, nullptr, 200).empty());
  // Back to no subscription: a topic subscription is taken now.
  const char *topics[] = {topic.c_str()};
  ASSERT_EQ(streams_consumer_subscribe_topics(consumer, topics, 1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Poll(consumer, 5).size(), 5u);
  EXPECT_EQ(streams_topic_partition_destroy(p0), 0);
  EXPECT_EQ(streams_topic_partition_destroy(p1), 0);
  DestroyCConsumer(consumer);
}

// A member that unsubscribes leaves its group (its next poll sends the
// leave): the group's server no longer lists it.
TEST(StreamsCConsumerCallsTest, UnsubscribingLeavesTheGroup) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 1));
  const std::string topic = stream.Topic("t");
  streams_consumer_t consumer = NewConsumer({{"group.id", "un"}, {"enable.auto.commit", "false"}});
  const char *topics[] = {topic.c_str()};
  ASSERT_EQ(streams_consumer_subscribe_topics(consumer, topics, 1, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(Poll(consumer, 1).size(), 1u);
  testcluster::StreamGroups &groups = StreamSimCluster().stream_groups();
  ASSERT_EQ(groups.Members(stream.fid(), "un").size(), 1u);
  ASSERT_EQ(streams_consumer_unsubscribe(consumer), 0);
  streams_consumer_record_t *records = nullptr;
  uint32_t polled = 0;
  ASSERT_EQ(streams_consumer_poll(consumer, 0, &records, &polled), 0);
  EXPECT_EQ(polled, 0u);
  EXPECT_TRUE(groups.Members(stream.fid(), "un").empty());
  char **subscribed = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(streams_consumer_get_subscription(consumer, &subscribed, &count), 0);
  EXPECT_EQ(count, 0u);
  std::free(subscribed);
  DestroyCConsumer(consumer);
}

// A message polled from C names no producer, even when its batch names
// one: the C poll does not keep producer names.
TEST(StreamsCConsumerCallsTest, MessagesPolledFromCNameNoProducer) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  stream.PutDocument("t", 0, testing_streams::BatchDocument(NumberedMessages(0, 2), 0, "named"));
  streams_consumer_t consumer = NewConsumer({{"enable.auto.commit", "false"}});
  streams_topic_partition_t p0 = NewPartition(stream.Topic("t"), 0);
  ASSERT_EQ(streams_consumer_assign_partitions(consumer, &p0, 1), 0);
  std::vector<const char *> producers;
  ASSERT_EQ(Poll(consumer, 2, &producers).size(), 2u);
  EXPECT_EQ(producers, (std::vector<const char *>{nullptr, nullptr}));
  EXPECT_EQ(streams_topic_partition_destroy(p0), 0);
  DestroyCConsumer(consumer);
}

// A fetch reserves 64 KiB of the consumer's buffer memory: with a budget
// below that only one fetch holds memory at a time, the others wait for
// what polls give back, and every message still arrives, once and in
// order, although the partitions hold far more than one reservation.
TEST(StreamsCConsumerCallsTest, ABudgetBelowOneReservationStillReadsEveryMessage) {
  TestStream stream;
  constexpr int kPartitions = 3, kBatches = 12, kPerBatch = 10;
  ASSERT_EQ(stream.CreateTopic("t", kPartitions), 0);
  std::vector<std::string> expected;
  for (int p = 0; p < kPartitions; ++p) {
    for (int b = 0; b < kBatches; ++b) {
      std::vector<testing_streams::TestMessage> batch;
      for (int m = 0; m < kPerBatch; ++m) {
        const std::string key = "p" + std::to_string(p) + "." + std::to_string(b * kPerBatch + m);
        testing_streams::TestMessage message;
        message.key = key;
        message.value = std::string(2000, static_cast<char>('a' + m));
        batch.push_back(message);
        expected.push_back(std::to_string(p) + "/" + key);
      }
      ASSERT_EQ(stream.PutBatch("t", p, batch), b * kPerBatch);
    }
  }
  streams_consumer_t consumer =
      NewConsumer({{"enable.auto.commit", "false"}, {"buffer.memory", "1"}});
  std::vector<streams_topic_partition_t> partitions;
  for (int p = 0; p < kPartitions; ++p) partitions.push_back(NewPartition(stream.Topic("t"), p));
  ASSERT_EQ(streams_consumer_assign_partitions(consumer, partitions.data(), kPartitions), 0);
  std::vector<std::string> got = Poll(consumer, expected.size());
  // Each partition in its order; the partitions interleave as they come.
  std::stable_sort(got.begin(), got.end(), [](const std::string &a, const std::string &b) {
    return a[0] < b[0];
  });
  EXPECT_EQ(got, expected);
  for (streams_topic_partition_t partition : partitions) {
    EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  }
  DestroyCConsumer(consumer);
}

TEST(StreamsCConsumerCallsTest, AConfigurationPrintsItsSettings) {
  streams_config_t config = nullptr;
  ASSERT_EQ(streams_config_create(&config), 0);
  ASSERT_EQ(streams_config_set(config, "group.id", "printed"), 0);
  ASSERT_EQ(streams_config_set(config, "auto.offset.reset", "earliest"), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(streams_config_print(config), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("***** Printing StreamsConfiguration *****\n", 0), 0u) << out;
  for (const char *line : {"group.id: \tprinted\n", "auto.offset.reset: \tearliest\n",
                           "client.id: \t(null)\n", "enable.auto.commit: \ttrue\n",
                           "***** Done printing StreamsConfiguration *****\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(streams_config_destroy(config), 0);
}

// The offset queries answer the failure of a feed statistic, never an
// offset; a partition the topic does not have is asked again until the
// time-out and then answered with 137. An end offset reads the topic's
// meta row with the statistics of every feed of the topic. The queries run on the real
// clock: with sleeps skipped, the consumer's own timed waits (its
// metadata refresher's) would move the clock past a query's time-out
// while the query is still under way.
TEST(StreamsCConsumerCallsTest, OffsetQueriesReportFailuresAndTimeOuts) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 3));
  const std::string topic = stream.Topic("t");
  streams_consumer_t consumer = NewConsumer({{"enable.auto.commit", "false"}});
  streams_topic_partition_t p0 = NewPartition(topic, 0);
  streams_topic_partition_t missing = NewPartition(topic, 2);
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  struct Case {
    const char *name;
    std::function<int32_t(int64_t *offset, int32_t *error)> query;
    int32_t failedStat;  // status of the feed statistics (0: answered)
    int32_t expected;
    int32_t expectedError;  // of the partition (-5: the query has no such output)
  };
  const Case cases[] = {
      {"end offset, statistics failing",
       [&](int64_t *offset, int32_t *) {
         return streams_get_end_offsets(consumer, &p0, 1, offset, 60000);
       },
       5, 5, -5},
      {"end offset, no such partition",
       [&](int64_t *offset, int32_t *) {
         return streams_get_end_offsets(consumer, &missing, 1, offset, 1000);
       },
       0, 137, -5},
      {"begin offset, no such partition",
       [&](int64_t *offset, int32_t *error) {
         return streams_get_begin_offsets(consumer, &missing, 1, offset, error, 1000);
       },
       0, 137, 2},
      {"offset for a time, no such partition",
       [&](int64_t *offset, int32_t *error) {
         int64_t times[] = {0};
         return streams_consumer_get_offsets_for_times(consumer, &missing, 1, 1000, times, offset,
                                                       nullptr, error);
       },
       0, 137, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failedStat != 0) {
      board.SetStanding(testcluster::kStreamServerProgramId, kFeedStat,
                        testcluster::Outcome::Status(c.failedStat));
    }
    int64_t offset = -5;
    int32_t error = -5;
    EXPECT_EQ(c.query(&offset, &error), c.expected);
    EXPECT_EQ(offset, -5);
    EXPECT_EQ(error, c.expectedError);
    board.SetStanding(testcluster::kStreamServerProgramId, kFeedStat,
                      testcluster::Outcome::Answer());
  }
  // Answered again, the end offset is the last offset plus one.
  int64_t end = -5;
  const size_t statsBefore = board.Count(testcluster::kStreamServerProgramId, kFeedStat);
  EXPECT_EQ(streams_get_end_offsets(consumer, &p0, 1, &end, 60000), 0);
  EXPECT_EQ(end, 3);
  EXPECT_EQ(board.Count(testcluster::kStreamServerProgramId, kFeedStat) - statsBefore, 2u);
  EXPECT_EQ(streams_topic_partition_destroy(p0), 0);
  EXPECT_EQ(streams_topic_partition_destroy(missing), 0);
  DestroyCConsumer(consumer);
}

// End offsets read the streams, and the topics of each stream, in the
// order of the client's tables of 127 chains (MurmurHash64A of the name,
// seed 0x7fffffff; chain by chain, the newest node of a chain first): the
// feed statistics reach the server in that order, whatever the order of
// the names.
TEST(StreamsCConsumerCallsTest, EndOffsetsVisitStreamsAndTopicsInTableOrder) {
  auto chain = [](const std::string &name) {
    return MurmurHash64A(name.data(), static_cast<int32_t>(name.size()), 0x7fffffff) % 127;
  };
  auto shortName = [](const TestStream &stream) {
    std::string_view name;
    StripClusterPrefix(stream.path(), &name);
    return std::string(name);
  };
  // Two streams whose chains run against the order of their names.
  std::vector<std::unique_ptr<TestStream>> made;
  TestStream *first = nullptr;
  TestStream *second = nullptr;
  while (first == nullptr) {
    made.push_back(std::make_unique<TestStream>(std::to_string(made.size())));
    for (size_t i = 0; i + 1 < made.size() && first == nullptr; ++i) {
      TestStream &a = *made[i];
      TestStream &b = *made.back();
      const uint64_t chainA = chain(shortName(a));
      const uint64_t chainB = chain(shortName(b));
      const bool aNamedFirst = shortName(a) < shortName(b);
      if (chainA == chainB || (chainA < chainB) == aNamedFirst) continue;
      first = aNamedFirst ? &b : &a;
      second = aNamedFirst ? &a : &b;
    }
  }
  // The topics of the first stream, in the order their chains are walked.
  std::vector<std::string> topics = {"t0", "t1", "t2", "t3"};
  std::vector<std::string> walked(topics.rbegin(), topics.rend());
  std::stable_sort(walked.begin(), walked.end(), [&](const std::string &a, const std::string &b) {
    return chain(a) < chain(b);
  });
  ASSERT_NE(walked, topics);
  std::vector<streams_topic_partition_t> partitions;
  for (const std::string &topic : topics) {
    ASSERT_EQ(first->CreateTopic(topic, 1), 0);
    partitions.push_back(NewPartition(first->Topic(topic), 0));
  }
  ASSERT_EQ(second->CreateTopic("u", 1), 0);
  // The second stream's partition comes first among the caller's.
  partitions.insert(partitions.begin(), NewPartition(second->Topic("u"), 0));
  walked.push_back("u");

  streams_consumer_t consumer = NewConsumer({{"enable.auto.commit", "false"}});
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  const size_t before = board.Requests(testcluster::kStreamServerProgramId, kFeedStat).size();
  std::vector<int64_t> ends(partitions.size(), -5);
  ASSERT_EQ(streams_get_end_offsets(consumer, partitions.data(),
                                    static_cast<uint32_t>(partitions.size()), ends.data(), 60000),
            0);
  EXPECT_EQ(ends, std::vector<int64_t>(partitions.size(), 0));
  const auto stats = board.Requests(testcluster::kStreamServerProgramId, kFeedStat);
  std::vector<std::string> asked;
  for (size_t i = before; i < stats.size(); ++i) {
    fs::TopicFeedStatRequest request;
    FeedRowKeyFields fields;
    ASSERT_TRUE(request.ParseFromString(stats[i].message));
    ASSERT_TRUE(ParseFeedRowKey(request.startkey(), &fields));
    asked.emplace_back(fields.topic);
  }
  EXPECT_EQ(asked, walked);
  for (streams_topic_partition_t partition : partitions) {
    EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  }
  DestroyCConsumer(consumer);
}

// A message row whose document does not decode delivers nothing and
// says so; the rows after it are read.
TEST(StreamsCConsumerCallsTest, ARowThatDoesNotDecodeIsLoggedAndPassedOver) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  // A batch whose first message's value entry has a type no document
  // knows: the server keeps the row by its top-level fields.
  std::string broken = testing_streams::BatchDocument(NumberedMessages(0, 1), 0);
  const size_t value = broken.find("vv0");
  ASSERT_NE(value, std::string::npos);
  ASSERT_GE(value, 3u);
  broken[value - 3] = '\x1f';
  ASSERT_GE(stream.PutDocument("t", 0, broken), 0);
  stream.PutBatch("t", 0, NumberedMessages(1, 2));
  streams_consumer_t consumer = NewConsumer({{"enable.auto.commit", "false"}});
  streams_topic_partition_t p0 = NewPartition(stream.Topic("t"), 0);
  std::vector<std::string> got;
  int assigned = -1;
  // The consumer fetches as soon as it holds the partition: the capture
  // begins before.
  const std::string trace = testing_streams::StreamTraceOf([&] {
    assigned = streams_consumer_assign_partitions(consumer, &p0, 1);
    if (assigned == 0) got = Poll(consumer, 2);
  });
  ASSERT_EQ(assigned, 0);
  EXPECT_EQ(got, (std::vector<std::string>{"0/k1", "0/k2"}));
  EXPECT_NE(trace.find("Decoder failed with err "), std::string::npos) << trace;
  EXPECT_EQ(streams_topic_partition_destroy(p0), 0);
  DestroyCConsumer(consumer);
}

// An empty partition the consumer reads starts after the feed's last
// offset; when that cannot be learnt, the partition has no offset, and
// the failed lookup is logged.
TEST(StreamsCConsumerCallsTest, AnEmptyHeldPartitionWhoseLastOffsetFailsHasNone) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  streams_consumer_t consumer = NewConsumer({{"enable.auto.commit", "false"}});
  streams_topic_partition_t p0 = NewPartition(stream.Topic("t"), 0);
  ASSERT_EQ(streams_consumer_assign_partitions(consumer, &p0, 1), 0);
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  struct Case {
    int32_t statStatus;
    int64_t offset;
    const char *line;
  };
  for (const Case &c : {Case{0, 0, "lastSeq -1 err 0"}, Case{5, -1, "lastSeq 0 err 5"}}) {
    SCOPED_TRACE(c.statStatus);
    board.SetStanding(testcluster::kStreamServerProgramId, kFeedStat,
                      c.statStatus == 0 ? testcluster::Outcome::Answer()
                                        : testcluster::Outcome::Status(c.statStatus));
    int64_t offset = -5;
    int32_t error = -5;
    const std::string trace = testing_streams::StreamTraceOf([&] {
      EXPECT_EQ(streams_get_begin_offsets(consumer, &p0, 1, &offset, &error, 60000), 0);
    });
    board.SetStanding(testcluster::kStreamServerProgramId, kFeedStat,
                      testcluster::Outcome::Answer());
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(error, 0);
    EXPECT_NE(trace.find(std::string("offsetsfortimes: FindLastSeqNum topic t ") + c.line),
              std::string::npos)
        << trace;
  }
  EXPECT_EQ(streams_topic_partition_destroy(p0), 0);
  DestroyCConsumer(consumer);
}

// An offset for a time is in the first row at or after the time, so
// each scan for it asks for one row at a time: two stored rows qualify,
// and the offset found is the first one's.
TEST(StreamsCConsumerCallsTest, AnOffsetForATimeScansOneRowAtATime) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  const int64_t t0 = 1'650'000'000'000;
  stream.PutBatch("t", 0, NumberedMessages(0, 2), t0);
  stream.PutBatch("t", 0, NumberedMessages(2, 2), t0 + 1000);
  stream.PutBatch("t", 0, NumberedMessages(4, 2), t0 + 2000);
  streams_consumer_t consumer = NewConsumer({{"enable.auto.commit", "false"}});
  streams_topic_partition_t p0 = NewPartition(stream.Topic("t"), 0);
  int64_t times[] = {t0 + 500};
  int64_t offset = -5;
  int32_t error = -5;
  ASSERT_EQ(streams_consumer_get_offsets_for_times(consumer, &p0, 1, 60000, times, &offset,
                                                   nullptr, &error),
            0);
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(error, 0);
  size_t scans = 0;
  for (const testcluster::RequestRecord &record :
       StreamSimCluster().switchboard().Requests(35, 2)) {
    fs::ScanRequest scan;
    ASSERT_TRUE(scan.ParseFromString(record.message));
    if (scan.constraint().minstamp() != times[0]) continue;
    ++scans;
    EXPECT_EQ(scan.maxrows(), 1u);
  }
  EXPECT_GE(scans, 1u);
  EXPECT_EQ(streams_topic_partition_destroy(p0), 0);
  DestroyCConsumer(consumer);
}

}  // namespace
}  // namespace tesk
