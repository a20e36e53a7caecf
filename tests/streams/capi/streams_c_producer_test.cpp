// The producer functions of the stream C API through the public header
// against the simulated cluster: refused arguments and their lines, sends
// that fail at once, records in flight, a full pool, the forced flush
// across partitions, full topic names, the count of buffered partitions
// in table order, records destroyed on the library's threads and on their
// makers', and a producer driven from C99.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/stop_signal.h"
#include "rpc/runtime/murmur_hash.h"
#include "streams/capi/c_handles.h"
#include "streams/capi/capi_handles.h"
#include "streams/capi/capi_stderr.h"
#include "streams/capi/streams_c_walk.h"
#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"
#include "streams/producer/producer_fixture.h"
#include "streams/producer/tolvan_producer.h"
#include "streams/row_keys.h"
#include "streams/stream_clusters.h"
#include "streams/stream_sim_cluster.h"
#include "streams/stream_trace.h"
#include "support/own_process.h"
#include "table/rpc/table_call.h"
#include "tesk/streams.h"

namespace tesk {
namespace {

using testing_streams::ApiLines;
using testing_streams::ExpectRefused;
using testing_streams::RefusedCall;
using testing_streams::TestStream;

// What the callbacks of the records sent heard, in order.
struct Heard {
  std::mutex mutex;
  std::vector<std::string> calls;

  static void Note(int32_t err, streams_producer_record_t record, int32_t partition,
                   int64_t offset, void *ctx) {
    auto *heard = static_cast<Heard *>(ctx);
    const void *value = nullptr;
    int32_t size = 0;
    EXPECT_EQ(streams_producer_record_get_value(record, &value, &size), 0);
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->calls.push_back(std::to_string(err) + " " + std::to_string(partition) + " " +
                           std::to_string(offset) + " " +
                           std::string(static_cast<const char *>(value), size));
  }
  std::vector<std::string> Taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(calls);
  }
};

streams_producer_t NewCProducer(const std::vector<std::pair<const char *, const char *>> &more) {
  streams_config_t config = nullptr;
  EXPECT_EQ(streams_config_create(&config), 0);
  for (const auto &[key, value] : more) EXPECT_EQ(streams_config_set(config, key, value), 0);
  streams_producer_t producer = nullptr;
  EXPECT_EQ(streams_producer_create(config, &producer), 0);
  EXPECT_NE(producer, nullptr);
  EXPECT_EQ(streams_config_destroy(config), 0);
  return producer;
}

streams_topic_partition_t NewPartition(const std::string &name, int32_t id) {
  streams_topic_partition_t partition = nullptr;
  EXPECT_EQ(streams_topic_partition_create(name.c_str(), id, &partition), 0);
  return partition;
}

// Holds the table server's answers to puts from its making until
// Release() or its end, however the test ends.
class HeldPuts {
 public:
  HeldPuts() { Board().Hold(kTableProgram, testing_streams::kPutProcedure); }
  ~HeldPuts() { Release(); }
  HeldPuts(const HeldPuts &) = delete;
  HeldPuts &operator=(const HeldPuts &) = delete;
  void Release() { Board().Release(kTableProgram, testing_streams::kPutProcedure); }

 private:
  static testcluster::Switchboard &Board() {
    return testing_streams::StreamSimCluster().switchboard();
  }
};

// Destroys the records, then the producer, then the partitions.
void DestroyAll(streams_producer_t producer, const std::vector<streams_producer_record_t> &records,
                const std::vector<streams_topic_partition_t> &partitions) {
  for (streams_producer_record_t record : records) {
    EXPECT_EQ(streams_producer_record_destroy(record), 0);
  }
  EXPECT_EQ(streams_producer_destroy(producer), 0);
  for (streams_topic_partition_t partition : partitions) {
    EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  }
}

TEST(StreamsCProducerTest, RefusedArgumentsPrintTheirLine) {
  streams_producer_t producer = NewCProducer({});
  streams_producer_t gone = NewCProducer({});
  ASSERT_EQ(streams_producer_destroy(gone), 0);
  streams_config_t config = nullptr;
  ASSERT_EQ(streams_config_create(&config), 0);
  streams_consumer_t consumer = nullptr;
  ASSERT_EQ(streams_consumer_create(nullptr, &consumer), 0);
  auto *configAsProducer = reinterpret_cast<streams_producer_t>(config);
  auto *consumerAsProducer = reinterpret_cast<streams_producer_t>(consumer);
  streams_topic_partition_t partition = NewPartition("/s:t", 0);
  streams_producer_record_t record = nullptr;
  ASSERT_EQ(streams_producer_record_create(partition, nullptr, 0, "v", 1, &record), 0);
  streams_producer_record_t destroyed = nullptr;
  ASSERT_EQ(streams_producer_record_create(partition, "k", 1, nullptr, 0, &destroyed), 0);
  ASSERT_EQ(streams_producer_record_destroy(destroyed), 0);
  auto *partitionAsRecord = reinterpret_cast<streams_producer_record_t>(partition);
  auto *recordAsPartition = reinterpret_cast<streams_topic_partition_t>(record);
  streams_producer_t made = nullptr;
  streams_producer_record_t madeRecord = nullptr;
  uint32_t numPartitions = 7;
  int32_t count = 0;
  const void *bytes = nullptr;
  int32_t size = 0;
  int64_t timestamp = 0;
  streams_topic_partition_t out = nullptr;
  Heard heard;
  const std::vector<RefusedCall> cases = {
      {"create without output", [&] { return streams_producer_create(nullptr, nullptr); },
       "Producer is NULL\n"},
      {"create from a partition",
       [&] {
         return streams_producer_create(reinterpret_cast<streams_config_t>(partition), &made);
       },
       "Invalid streams_config_t\n"},
      {"destroy null", [&] { return streams_producer_destroy(nullptr); }, "Producer is NULL\n"},
      {"destroy a consumer", [&] { return streams_producer_destroy(consumerAsProducer); },
       "Invalid streams_producer_t\n"},
      {"destroy twice", [&] { return streams_producer_destroy(gone); },
       "Invalid streams_producer_t\n"},
      {"flush null", [&] { return streams_producer_flush(nullptr); }, "producer handle is NULL\n"},
      {"flush a configuration", [&] { return streams_producer_flush(configAsProducer); },
       "Invalid streams_producer_t\n"},
      {"flush a destroyed producer", [&] { return streams_producer_flush(gone); },
       "Invalid streams_producer_t\n"},
      {"partitions of a null producer",
       [&] { return streams_producer_get_num_partitions(nullptr, nullptr, nullptr); },
       "producer handle is NULL\n"},
      {"partitions of no topic",
       [&] { return streams_producer_get_num_partitions(producer, nullptr, &numPartitions); },
       "topic name is NULL\n"},
      {"partitions without output",
       [&] { return streams_producer_get_num_partitions(producer, "/s:t", nullptr); },
       "num_partitions is NULL\n"},
      {"partitions of a consumer",
       [&] {
         return streams_producer_get_num_partitions(consumerAsProducer, "/s:t", &numPartitions);
       },
       "Invalid streams_producer_t\n"},
      {"buffer size of null",
       [&] { return streams_producer_send_buffer_get_size(nullptr, &count); },
       "producer handle is NULL\n"},
      {"buffer size of a consumer",
       [&] { return streams_producer_send_buffer_get_size(consumerAsProducer, &count); },
       "Invalid streams_producer_t\n"},
      {"buffer size without output",
       [&] { return streams_producer_send_buffer_get_size(producer, nullptr); }, "count is NULL\n"},
      {"record without partition",
       [&] { return streams_producer_record_create(nullptr, "k", 1, "v", 1, &madeRecord); },
       "topic partition is NULL\n"},
      {"record of a null value with a size",
       [&] { return streams_producer_record_create(partition, "k", 1, nullptr, 3, &madeRecord); },
       "value is NULL\n"},
      {"record of a value with size 0",
       [&] { return streams_producer_record_create(partition, "k", 1, "v", 0, &madeRecord); },
       "value is not NULL but value size is 0\n"},
      {"record of a negative value size",
       [&] { return streams_producer_record_create(partition, "k", 1, "v", -5, &madeRecord); },
       "value size is negative\n"},
      {"record of a null key with a size",
       [&] { return streams_producer_record_create(partition, nullptr, 3, "v", 1, &madeRecord); },
       "key is NULL\n"},
      {"record of a key with size 0",
       [&] { return streams_producer_record_create(partition, "k", 0, "v", 1, &madeRecord); },
       "key is not NULL, but size is zero\n"},
      {"record of a negative key size",
       [&] {
         return streams_producer_record_create_v10(partition, "k", -1, "v", 1, 5, &madeRecord);
       },
       "key size is negative\n"},
      {"record without output",
       [&] { return streams_producer_record_create(partition, "k", 1, "v", 1, nullptr); },
       "producer record is NULL\n"},
      {"record on a record",
       [&] {
         return streams_producer_record_create_v10(recordAsPartition, "k", 1, "v", 1, 5,
                                                   &madeRecord);
       },
       "Invalid streams_topic_partition_t\n"},
      {"destroy a null record", [&] { return streams_producer_record_destroy(nullptr); },
       "producer record is NULL\n"},
      {"destroy a record twice", [&] { return streams_producer_record_destroy(destroyed); },
       "Invalid streams_producer_record_t\n"},
      {"key without output",
       [&] { return streams_producer_record_get_key(record, nullptr, &size); }, "key is NULL\n"},
      {"key without size", [&] { return streams_producer_record_get_key(record, &bytes, nullptr); },
       "key size is NULL\n"},
      {"key of a partition",
       [&] { return streams_producer_record_get_key(partitionAsRecord, &bytes, &size); },
       "Invalid streams_producer_record_t\n"},
      {"value of null", [&] { return streams_producer_record_get_value(nullptr, &bytes, &size); },
       "producer record is NULL\n"},
      {"value without size",
       [&] { return streams_producer_record_get_value(record, &bytes, nullptr); },
       "value size is NULL\n"},
      {"value of a destroyed record",
       [&] { return streams_producer_record_get_value(destroyed, &bytes, &size); },
       "Invalid streams_producer_record_t\n"},
      {"timestamp without output",
       [&] { return streams_producer_record_get_timestamp(record, nullptr); },
       "timestamp ptr is NULL\n"},
      {"timestamp of a partition",
       [&] { return streams_producer_record_get_timestamp(partitionAsRecord, &timestamp); },
       "Invalid streams_producer_record_t\n"},
      {"partition without output",
       [&] { return streams_producer_record_get_topic_partition(record, nullptr); },
       "topic_partition_t is NULL\n"},
      {"partition of a destroyed record",
       [&] { return streams_producer_record_get_topic_partition(destroyed, &out); },
       "Invalid streams_producer_record_t\n"},
      {"send on no producer",
       [&] { return streams_producer_send(nullptr, record, Heard::Note, &heard); },
       "producer handle is NULL\n"},
      {"send no record",
       [&] { return streams_producer_send(producer, nullptr, Heard::Note, &heard); },
       "record handle is NULL\n"},
      {"send without callback",
       [&] { return streams_producer_send_v10(producer, record, nullptr, &heard, false); },
       "callback is NULL\n"},
      {"send on a consumer",
       [&] { return streams_producer_send(consumerAsProducer, record, Heard::Note, &heard); },
       "Invalid streams_producer_t send\n"},
      {"send on a destroyed producer",
       [&] { return streams_producer_send_v10(gone, record, Heard::Note, &heard, true); },
       "Invalid streams_producer_t send\n"},
      {"send a destroyed record",
       [&] { return streams_producer_send(producer, destroyed, Heard::Note, &heard); },
       "Invalid streams_producer_record_t\n"},
      {"send a partition",
       [&] { return streams_producer_send(producer, partitionAsRecord, Heard::Note, &heard); },
       "Invalid streams_producer_record_t\n"},
  };
  ExpectRefused(cases);
  // Nothing refused was called back, made or changed.
  EXPECT_TRUE(heard.Taken().empty());
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(madeRecord, nullptr);
  EXPECT_EQ(numPartitions, 7u);
  // A null key with size 0 is a record without a key.
  ASSERT_EQ(streams_producer_record_get_key(record, &bytes, &size), 0);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(streams_producer_record_get_timestamp(record, &timestamp), 0);
  EXPECT_EQ(timestamp, -1);
  ASSERT_EQ(streams_producer_record_get_topic_partition(record, &out), 0);
  EXPECT_EQ(out, partition);
  EXPECT_EQ(streams_producer_record_destroy(record), 0);
  EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  EXPECT_EQ(streams_config_destroy(config), 0);
  EXPECT_EQ(streams_consumer_destroy(consumer), 0);
  EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));
  EXPECT_EQ(streams_producer_destroy(producer), 0);
}

// A send refused by the producer is called back before it returns, with
// partition -1 and offset -1, and leaves the record free to go.
TEST(StreamsCProducerTest, SendsThatFailAtOnceCallBackBeforeReturning) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  streams_producer_t producer = NewCProducer({{"message.max.bytes", "16"}});
  struct Case {
    const char *name;
    std::string topic;
    std::string value;
    int32_t error;
  };
  const std::vector<Case> cases = {
      {"value over the largest message", stream.Topic("t"), std::string(17, 'x'), 7},
      {"partition the topic does not have", stream.Topic("t"), "small", 22},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    streams_topic_partition_t partition = NewPartition(c.topic, c.error == 22 ? 5 : 0);
    streams_producer_record_t record = nullptr;
    ASSERT_EQ(streams_producer_record_create(partition, nullptr, 0, c.value.data(),
                                             static_cast<int32_t>(c.value.size()), &record),
              0);
    Heard heard;
    EXPECT_EQ(streams_producer_send_v10(producer, record, Heard::Note, &heard, false), c.error);
    EXPECT_EQ(heard.Taken(),
              std::vector<std::string>{std::to_string(c.error) + " -1 -1 " + c.value});
    EXPECT_EQ(streams_producer_record_destroy(record), 0);
    EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  }
  EXPECT_EQ(streams_producer_destroy(producer), 0);
}

// With the library's clock standing still nothing flushes a small record
// by itself: it stays in flight until the flush.
TEST(StreamsCProducerTest, ARecordInFlightIsNeitherSentAgainNorDestroyed) {
  ManualClock clock;
  auto override = std::make_unique<ScopedClockOverride>(clock);
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  streams_producer_t producer = NewCProducer({});
  streams_topic_partition_t partition = NewPartition(stream.Topic("t"), 0);
  streams_producer_record_t record = nullptr;
  ASSERT_EQ(streams_producer_record_create_v10(partition, "k", 1, "first", 5, 1234, &record), 0);
  Heard heard;
  ASSERT_EQ(streams_producer_send(producer, record, Heard::Note, &heard), 0);
  int32_t buffered = -1;
  EXPECT_EQ(streams_producer_send_buffer_get_size(producer, &buffered), 0);
  EXPECT_EQ(buffered, 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(streams_producer_send(producer, record, Heard::Note, &heard), 22);
  EXPECT_EQ(streams_producer_record_destroy(record), 22);
  EXPECT_EQ(ApiLines(),
            "Cannot send the record again before callback is returned\n"
            "Cannot destroy the record before the callback is returned\n");
  EXPECT_TRUE(heard.Taken().empty());
  EXPECT_EQ(streams_producer_flush(producer), 0);
  EXPECT_EQ(heard.Taken(), std::vector<std::string>{"0 0 0 first"});
  EXPECT_EQ(streams_producer_send_buffer_get_size(producer, &buffered), 0);
  EXPECT_EQ(buffered, 0);
  EXPECT_EQ(streams_producer_record_destroy(record), 0);
  EXPECT_EQ(streams_producer_destroy(producer), 0);
  EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  override.reset();
}

// The smallest pool (10240 bytes) filled by five records whose puts the
// table server holds back: a send without blocking is refused with 12 at
// once, a blocking one waits until the held puts are answered and their
// bytes come back, then goes through. Every callback comes once.
TEST(StreamsCProducerTest, AFullPoolRefusesOrMakesTheSenderWait) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  testcluster::Switchboard &board = testing_streams::StreamSimCluster().switchboard();
  constexpr uint16_t kPut = testing_streams::kPutProcedure;
  HeldPuts held;
  const size_t putsBefore = board.Count(kTableProgram, kPut);
  streams_producer_t producer = NewCProducer({{"buffer.memory", "0"}});
  streams_topic_partition_t partition = NewPartition(stream.Topic("t"), 0);
  std::vector<std::string> values;
  for (int i = 0; i < 7; ++i) values.push_back(std::string(2000, static_cast<char>('a' + i)));
  std::vector<streams_producer_record_t> records(values.size(), nullptr);
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(streams_producer_record_create(partition, nullptr, 0, values[i].data(), 2000,
                                             &records[i]),
              0);
  }
  Heard heard;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(streams_producer_send(producer, records[i], Heard::Note, &heard), 0);
  }
  // Past the force-flush mark (7168 bytes) the records go out, and are held.
  ASSERT_TRUE(board.WaitForRequests(kTableProgram, kPut, putsBefore + 1, std::chrono::minutes(1)));
  EXPECT_EQ(streams_producer_send_v10(producer, records[5], Heard::Note, &heard, false), 12);
  EXPECT_EQ(heard.Taken(), std::vector<std::string>{"12 -1 -1 " + values[5]});

  BufferPool &pool = FromHandle<TolvanProducer>(producer)->bufferPool();
  int32_t blockedResult = -1;
  std::thread blocked([&] {
    blockedResult = streams_producer_send_v10(producer, records[6], Heard::Note, &heard, true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (pool.QueuedWaiters() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(pool.QueuedWaiters(), 1u);
  EXPECT_GE(pool.used(), 5u * 2000u);  // the held records keep their bytes
  EXPECT_TRUE(heard.Taken().empty());  // nothing answered while the puts are held
  held.Release();
  blocked.join();
  EXPECT_EQ(blockedResult, 0);
  EXPECT_EQ(streams_producer_flush(producer), 0);
  std::vector<std::string> calls = heard.Taken();
  std::sort(calls.begin(), calls.end());
  std::vector<std::string> expected;
  // The blocked record came after the five held ones: offset 5.
  for (int i : {0, 1, 2, 3, 4, 6}) {
    expected.push_back("0 0 " + std::to_string(i < 6 ? i : 5) + " " + values[i]);
  }
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(pool.used(), 0u);
  for (streams_producer_record_t record : records) {
    EXPECT_EQ(streams_producer_record_destroy(record), 0);
  }
  EXPECT_EQ(streams_producer_destroy(producer), 0);
  EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
}

// The smallest pool (10240 bytes, forced out from 7168 pending) and
// records of 500 bytes sent in turn to five partitions, the library's
// clock standing still: every record's bytes count at once, so the 15th
// record (7500 bytes pending, 1500 a partition) forces the first flush,
// and each blocked sender is let in by the forced flushes' completions,
// never by the time-based flusher.
TEST(StreamsCProducerTest, EveryRecordCountsTowardsTheForcedFlush) {
  ManualClock clock;
  auto override = std::make_unique<ScopedClockOverride>(clock);
  constexpr int kPartitions = 5;
  constexpr int kRecords = 40;
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", kPartitions), 0);
  streams_producer_t producer = NewCProducer({{"buffer.memory", "0"}});
  const ProducerCounters &counters = FromHandle<TolvanProducer>(producer)->counters();
  std::vector<streams_topic_partition_t> partitions;
  for (int p = 0; p < kPartitions; ++p) partitions.push_back(NewPartition(stream.Topic("t"), p));
  std::vector<std::string> values;
  for (int i = 0; i < kRecords; ++i) values.push_back(std::string(500, static_cast<char>('A' + i)));
  std::vector<streams_producer_record_t> records(kRecords, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(streams_producer_record_create(partitions[i % kPartitions], nullptr, 0,
                                             values[i].data(), 500, &records[i]),
              0);
  }
  Heard heard;
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(counters.flushesQueued.load(), 0) << "before record " << i + 1;
    EXPECT_EQ(streams_producer_send(producer, records[i], Heard::Note, &heard), 0);
  }
  EXPECT_EQ(counters.flushesQueued.load(), 1);
  std::mutex lock;
  std::condition_variable cond;
  int sent = 15;
  std::thread sender([&] {
    for (int i = 15; i < kRecords; ++i) {
      EXPECT_EQ(streams_producer_send_v10(producer, records[i], Heard::Note, &heard, true), 0);
      std::lock_guard<std::mutex> guard(lock);
      ++sent;
      cond.notify_all();
    }
  });
  bool allSent = false;
  {
    std::unique_lock<std::mutex> guard(lock);
    allSent = cond.wait_for(guard, std::chrono::minutes(1), [&] { return sent == kRecords; });
  }
  EXPECT_TRUE(allSent) << "a sender still waits after record " << sent;
  // Else the time-based flusher lets it in, once the clock moves.
  for (bool done = allSent; !done;) {
    if (clock.Sleepers() > 0) clock.Advance(int64_t{1000} * 1000000);
    std::this_thread::yield();
    std::lock_guard<std::mutex> guard(lock);
    done = sent == kRecords;
  }
  sender.join();
  EXPECT_EQ(counters.timePasses.load(), 0);
  EXPECT_EQ(streams_producer_flush(producer), 0);
  // Each record heard once without error, at the message its partition
  // and offset name; nothing else was written.
  const auto feeds = testing_streams::StreamFeedMessages(stream.path(), "t");
  size_t written = 0;
  for (const auto &[feed, messages] : feeds) written += messages.size();
  EXPECT_EQ(written, values.size());
  std::vector<std::string> calls = heard.Taken();
  ASSERT_EQ(calls.size(), values.size());
  std::set<std::string> named;
  for (const std::string &call : calls) {
    int32_t err = -1;
    int32_t partition = -1;
    long long offset = -1;
    ASSERT_EQ(std::sscanf(call.c_str(), "%d %d %lld", &err, &partition, &offset), 3) << call;
    const std::string value = call.substr(call.rfind(' ') + 1);
    const size_t index = static_cast<size_t>(value[0] - 'A');
    ASSERT_LT(index, values.size()) << call;
    EXPECT_EQ(err, 0) << index;
    EXPECT_EQ(partition, static_cast<int32_t>(index % kPartitions)) << index;
    EXPECT_TRUE(named.insert(value).second) << "heard twice: " << index;
    auto feed = feeds.find(partition);
    ASSERT_NE(feed, feeds.end()) << index;
    ASSERT_GE(offset, 0) << index;
    ASSERT_LT(static_cast<size_t>(offset), feed->second.size()) << index;
    EXPECT_EQ(feed->second[static_cast<size_t>(offset)].message.value, value) << index;
  }
  DestroyAll(producer, records, partitions);
  override.reset();
}

// A manual clock that tells when the producer's time-based flusher waits
// out the rest of its period from the present reading: a sleep of exactly
// `flusherWaitNanos` (no other thread of the producer sleeps that long).
// The flusher reads the time before it sleeps, so a step of the clock
// taken once it waits is seen by exactly one pass.
class FlusherWaitClock : public ManualClock {
 public:
  explicit FlusherWaitClock(int64_t flusherWaitNanos) : waitNanos_(flusherWaitNanos) {}
  void SleepUntilNanos(int64_t deadline, StopSignal &stop) override {
    if (deadline - MonotonicNanos() == waitNanos_) {
      std::lock_guard<std::mutex> lock(watchMutex_);
      lastWaitDeadline_ = deadline;
      waiting_.notify_all();
    }
    ManualClock::SleepUntilNanos(deadline, stop);
  }
  // Once the flusher waits from now, moves the clock over its period.
  bool StepOverFlusherWait() {
    std::unique_lock<std::mutex> lock(watchMutex_);
    if (!waiting_.wait_for(lock, std::chrono::minutes(1), [this] {
          return lastWaitDeadline_ == MonotonicNanos() + waitNanos_;
        })) {
      return false;
    }
    Advance(waitNanos_);
    return true;
  }

 private:
  const int64_t waitNanos_;
  std::mutex watchMutex_;
  std::condition_variable waiting_;
  int64_t lastWaitDeadline_ = -1;
};

// Without parallel flushers, a forced flush that first meets a partition
// whose flush is in flight passes over it to the others. The pool holds
// 20000 bytes (forced out from 14000 pending); the library's clock moves
// only for two passes of the time-based flusher: the first finds
// partition 0 idle (two full batches of 64 records and one record more),
// the second flushes its full batches while the table server holds the
// answer, and lists its last record first in the lowest size class, ahead
// of the ten partitions sent to between the two passes. Those then fill
// that class until one record takes the pending bytes past the mark
// without partition 0: the forced flush sends one of them.
TEST(StreamsCProducerTest, AForcedFlushPassesOverAPartitionWhoseFlushIsInFlight) {
  constexpr int64_t kHalfPeriodMs = 17;
  FlusherWaitClock clock(kHalfPeriodMs * 1000000);
  auto override = std::make_unique<ScopedClockOverride>(clock);
  constexpr int kOthers = 10;
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", kOthers + 1), 0);
  testcluster::Switchboard &board = testing_streams::StreamSimCluster().switchboard();
  constexpr uint16_t kPut = testing_streams::kPutProcedure;
  HeldPuts held;
  const size_t putsBefore = board.Count(kTableProgram, kPut);
  const std::string period = std::to_string(2 * kHalfPeriodMs);
  streams_producer_t producer =
      NewCProducer({{"buffer.memory", "20000"},
                    {"streams.parallel.flushers.per.partition", "false"},
                    {"streams.buffer.max.time.ms", period.c_str()}});
  TolvanProducer *engine = FromHandle<TolvanProducer>(producer);
  const ProducerCounters &counters = engine->counters();
  const int64_t mark = static_cast<int64_t>(engine->bufferPool().forceFlushThreshSz());
  ASSERT_EQ(mark, 14000);
  std::vector<streams_topic_partition_t> partitions;
  for (int p = 0; p <= kOthers; ++p) partitions.push_back(NewPartition(stream.Topic("t"), p));
  std::vector<streams_producer_record_t> records;
  std::vector<std::string> values;
  Heard heard;
  const auto send = [&](int p, size_t size) {
    values.push_back(std::string(size, static_cast<char>('a' + p)));
    records.push_back(nullptr);
    ASSERT_EQ(streams_producer_record_create(partitions[p], nullptr, 0, values.back().data(),
                                             static_cast<int32_t>(size), &records.back()),
              0);
    ASSERT_EQ(streams_producer_send(producer, records.back(), Heard::Note, &heard), 0);
  };
  const auto pass = [&] {
    const int64_t passes = counters.timePasses.load();
    ASSERT_TRUE(clock.StepOverFlusherWait());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (counters.timePasses.load() == passes && std::chrono::steady_clock::now() < limit) {
      std::this_thread::yield();
    }
    ASSERT_EQ(counters.timePasses.load(), passes + 1);
  };
  for (int i = 0; i < 129; ++i) send(0, 16);
  pass();  // partition 0 is found idle
  for (int p = 1; p <= kOthers; ++p) send(p, 100);
  pass();  // and flushed; the others are found idle
  ASSERT_TRUE(board.WaitForRequests(kTableProgram, kPut, putsBefore + 1, std::chrono::minutes(1)));
  ASSERT_EQ(engine->pendingBytes(), 16 + kOthers * 100);
  // Each of the others stays below 2048 bytes, in the lowest class.
  int next = 1;
  while (engine->pendingBytes() + 100 < mark - 250) {
    send(next, 100);
    next = next % kOthers + 1;
  }
  EXPECT_EQ(board.Count(kTableProgram, kPut), putsBefore + 1);
  EXPECT_EQ(counters.flushesQueued.load(), 1);
  send(next, 500);
  EXPECT_EQ(counters.flushesQueued.load(), 2) << "the forced flush sent nothing";
  EXPECT_LT(engine->pendingBytes(), mark);
  EXPECT_EQ(counters.timePasses.load(), 2);
  held.Release();
  EXPECT_EQ(streams_producer_flush(producer), 0);
  // Every record heard once without error at its own partition, whose
  // offsets it fills from 0, and written.
  std::vector<std::string> calls = heard.Taken();
  EXPECT_EQ(calls.size(), records.size());
  std::map<int32_t, std::set<long long>> offsets;
  for (const std::string &call : calls) {
    int32_t err = -1;
    int32_t partition = -1;
    long long offset = -1;
    ASSERT_EQ(std::sscanf(call.c_str(), "%d %d %lld", &err, &partition, &offset), 3) << call;
    EXPECT_EQ(err, 0) << call;
    EXPECT_EQ(call.back(), static_cast<char>('a' + partition)) << call;
    EXPECT_TRUE(offsets[partition].insert(offset).second) << call;
  }
  for (const auto &[partition, heardOffsets] : offsets) {
    EXPECT_EQ(*heardOffsets.rbegin() + 1, static_cast<long long>(heardOffsets.size()))
        << "partition " << partition;
  }
  const auto feeds = testing_streams::StreamFeedMessages(stream.path(), "t");
  size_t written = 0;
  for (const auto &[feed, messages] : feeds) written += messages.size();
  EXPECT_EQ(written, records.size());
  DestroyAll(producer, records, partitions);
  override.reset();
}

// Topic "gaps" of two partitions whose meta entry lists the feed ids 0 and
// 2, as a writer other than this client may store them.
void MakeGapsTopic(TestStream &stream) {
  ASSERT_EQ(stream.CreateTopic("gaps", 2), 0);
  CachedStream *cached = nullptr;
  StreamAttributes attributes;
  ASSERT_EQ(stream.client().GetStreamInode(stream.path(), true, &cached, &attributes), 0);
  fs::TolvanTopicMetaEntry made;
  ASSERT_EQ(
      stream.client().FetchTopicMetaEntry(cached, true, TopicMetaRowKeyText("gaps"), false, &made),
      0);
  fs::TolvanTopicMetaEntry gaps = made;
  gaps.set_feedids(1, 2);
  gaps.set_updateseq(made.updateseq() + 1);
  bool applied = false;
  ASSERT_EQ(stream.client().JsonCheckAndPut(cached, TopicMetaRowKeyText("gaps"),
                                            attributes.topicMetaFamily, &made, gaps, &applied),
            0);
  stream.client().CloseStream(cached, 0);
  ASSERT_TRUE(applied);
}

// A topic whose meta entry lists feed ids other than its partition indexes
// (0 and 2, as a writer other than this client may store them). A
// partition made for partition 1 that keeps its send buffer takes the
// partition's feed id (2): its records are written to feed 2 and heard as
// partition 1, also through a second producer that looks the buffer up
// again, and a consumer given the partition reads them and finds the
// partition by it, though the partition was hashed before it was renamed.
TEST(StreamsCProducerTest, ACachingPartitionTakesItsPartitionsFeedId) {
  TestStream stream;
  MakeGapsTopic(stream);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // The consumer compares the partition with the one it holds, which
  // hashes it as feed 1.
  streams_consumer_t consumer = testing_streams::NewCConsumer({{"enable.auto.commit", "false"}});
  streams_topic_partition_t first = NewPartition(stream.Topic("gaps"), 0);
  ASSERT_EQ(streams_consumer_assign_partitions(consumer, &first, 1), 0);
  streams_topic_partition_t second = NewPartition(stream.Topic("gaps"), 1);
  int64_t position = -5;
  EXPECT_EQ(streams_consumer_position(consumer, second, &position), 2);
  const std::string values[] = {"v0", "v1"};
  Heard heard;
  for (const std::string &value : values) {
    streams_producer_t producer = NewCProducer({});
    streams_producer_record_t record = nullptr;
    ASSERT_EQ(streams_producer_record_create(second, nullptr, 0, value.data(),
                                             static_cast<int32_t>(value.size()), &record),
              0);
    EXPECT_EQ(streams_producer_send(producer, record, Heard::Note, &heard), 0);
    EXPECT_EQ(streams_producer_flush(producer), 0);
    int32_t id = -5;
    EXPECT_EQ(streams_topic_partition_get_partition_id(second, &id), 0);
    EXPECT_EQ(id, 2) << value;
    DestroyAll(producer, {record}, {});
  }
  const std::vector<std::string> calls = heard.Taken();
  ASSERT_EQ(calls.size(), 2u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].rfind("0 1 ", 0), 0u) << calls[i];
    EXPECT_EQ(calls[i].substr(calls[i].rfind(' ') + 1), values[i]);
  }
  const auto feeds = testing_streams::StreamFeedMessages(stream.path(), "gaps");
  ASSERT_EQ(feeds.count(2), 1u);
  ASSERT_EQ(feeds.at(2).size(), 2u);

  ASSERT_EQ(streams_consumer_assign_partitions(consumer, &second, 1), 0);
  std::vector<std::string> read;
  for (int i = 0; i < 600 && read.size() < 2; ++i) {
    testing_streams::PollRecords(consumer, 100, [&](streams_consumer_record_t r, uint32_t n) {
      for (uint32_t m = 0; m < n; ++m) {
        void *value = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(streams_msg_get_value(r, m, &value, &size), 0);
        read.emplace_back(static_cast<const char *>(value), size);
      }
    });
  }
  EXPECT_EQ(read, std::vector<std::string>(std::begin(values), std::end(values)));
  EXPECT_EQ(streams_consumer_position(consumer, second, &position), 0);
  EXPECT_EQ(position, 2);
  testing_streams::DestroyCConsumer(consumer);
  EXPECT_EQ(streams_topic_partition_destroy(first), 0);
  EXPECT_EQ(streams_topic_partition_destroy(second), 0);
}

// In that topic the end offsets asked through partitions that kept their
// send buffers, and so name feeds 0 and 2, answer each partition's own:
// the one made for partition 1 reads feed 2, not a partition 2 the topic
// does not have.
TEST(StreamsCProducerTest, AnEndOffsetThroughACachingPartitionAnswersItsPartition) {
  TestStream stream;
  MakeGapsTopic(stream);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  streams_producer_t producer = NewCProducer({});
  streams_topic_partition_t partitions[] = {NewPartition(stream.Topic("gaps"), 0),
                                            NewPartition(stream.Topic("gaps"), 1)};
  const int sends[] = {3, 1};
  std::vector<streams_producer_record_t> records;
  Heard heard;
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < sends[p]; ++i) {
      records.push_back(nullptr);
      ASSERT_EQ(streams_producer_record_create(partitions[p], nullptr, 0, "v", 1, &records.back()),
                0);
      ASSERT_EQ(streams_producer_send(producer, records.back(), Heard::Note, &heard), 0);
    }
  }
  ASSERT_EQ(streams_producer_flush(producer), 0);
  EXPECT_EQ(heard.Taken().size(), records.size());
  int32_t id = -5;
  EXPECT_EQ(streams_topic_partition_get_partition_id(partitions[1], &id), 0);
  EXPECT_EQ(id, 2);
  int64_t ends[] = {-5, -5};
  EXPECT_EQ(streams_get_end_offsets(producer, partitions, 2, ends, 60000), 0);
  EXPECT_EQ(ends[0], 3);
  EXPECT_EQ(ends[1], 1);
  DestroyAll(producer, records, {partitions[0], partitions[1]});
}

// The topic of a full name begins after the first ':' that follows the
// last '/': a name with a second colon there is refused at once, also
// when a stream is named by what comes before that colon.
TEST(StreamsCProducerTest, ATopicBeginsAfterTheFirstColonOfTheLastComponent) {
  TestStream plain;
  TestStream colon(":a");  // its last component holds a colon
  ASSERT_EQ(colon.CreateTopic("b", 3), 0);
  streams_producer_t producer = NewCProducer({});
  const std::vector<std::string> names = {colon.path() + ":b", plain.path() + ":x:y"};
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    uint32_t partitions = 7;
    int32_t err = -1;
    const std::string trace = testing_streams::StreamTraceOf(
        [&] { err = streams_producer_get_num_partitions(producer, name.c_str(), &partitions); });
    EXPECT_EQ(err, 22);
    EXPECT_EQ(partitions, 0u);
    EXPECT_NE(trace.find("failed parsing stream/topic("), std::string::npos) << trace;
    EXPECT_EQ(trace.find("error opening stream"), std::string::npos) << trace;
  }
  EXPECT_EQ(streams_producer_destroy(producer), 0);
}

// The count of buffered partitions is that of the first topic holding
// records in the producer's table, which keeps its topics in 127 chains by
// MurmurHash64A of the full name (seed 0x7fffffff) and walks the chains in
// order: of two topics, one with a buffered partition and one with two,
// the one in the lower chain answers, whichever was sent to first.
TEST(StreamsCProducerTest, TheBufferedCountIsThatOfTheFirstTopicInTableOrder) {
  ManualClock clock;
  auto override = std::make_unique<ScopedClockOverride>(clock);
  TestStream stream;
  auto chain = [&](const std::string &topic) {
    const std::string fullName = stream.Topic(topic);
    std::string_view name;
    StripClusterPrefix(fullName, &name);
    return MurmurHash64A(name.data(), static_cast<int32_t>(name.size()), 0x7fffffff) % 127;
  };
  std::string low = "t0";
  for (int i = 1; i < 10; ++i) {
    if (chain("t" + std::to_string(i)) < chain(low)) low = "t" + std::to_string(i);
  }
  std::string high;
  for (int i = 10; high.empty(); ++i) {
    if (chain("t" + std::to_string(i)) > chain(low)) high = "t" + std::to_string(i);
  }
  ASSERT_EQ(stream.CreateTopic(low, 2), 0);
  ASSERT_EQ(stream.CreateTopic(high, 2), 0);
  // {topic, partition} of the records, in the order sent.
  using Sends = std::vector<std::pair<std::string, int32_t>>;
  const std::vector<Sends> cases = {{{low, 0}, {high, 0}, {high, 1}},
                                    {{high, 0}, {high, 1}, {low, 0}}};
  for (const Sends &sends : cases) {
    SCOPED_TRACE(sends.front().first + " first");
    streams_producer_t producer = NewCProducer({});
    std::vector<streams_topic_partition_t> partitions;
    std::vector<streams_producer_record_t> records;
    Heard heard;
    for (const auto &[topic, id] : sends) {
      partitions.push_back(NewPartition(stream.Topic(topic), id));
      records.push_back(nullptr);
      ASSERT_EQ(streams_producer_record_create(partitions.back(), nullptr, 0, "v", 1,
                                               &records.back()),
                0);
      ASSERT_EQ(streams_producer_send(producer, records.back(), Heard::Note, &heard), 0);
    }
    int32_t buffered = -1;
    EXPECT_EQ(streams_producer_send_buffer_get_size(producer, &buffered), 0);
    EXPECT_EQ(buffered, 1);
    EXPECT_EQ(streams_producer_flush(producer), 0);
    EXPECT_EQ(heard.Taken().size(), sends.size());
    EXPECT_EQ(streams_producer_send_buffer_get_size(producer, &buffered), 0);
    EXPECT_EQ(buffered, 0);
    DestroyAll(producer, records, partitions);
  }
  override.reset();
}

// A cluster whose put replies say that its feed row keys carry the
// message-count slot: a partition's buffer, made before the first reply,
// writes its later rows with the slot (the server fills in the count), and
// every record is written once, in order. The flag stays with the
// cluster's client for the process's life: the case runs in its own.
TEST(StreamsCProducerTest, RowsAfterACountSlotReplyCarryTheSlot) {
  testing::InOwnProcess([] {
    testing_streams::StreamSimCluster().stream_feeds().CountSlotKeys(true);
    TestStream stream;
    ASSERT_EQ(stream.CreateTopic("t", 1), 0);
    streams_producer_t producer = NewCProducer({});
    streams_topic_partition_t partition = NewPartition(stream.Topic("t"), 0);
    std::vector<streams_producer_record_t> records;
    Heard heard;
    const std::vector<std::string> values = {"v0", "v1", "v2"};
    for (const std::string &value : values) {
      records.push_back(nullptr);
      ASSERT_EQ(streams_producer_record_create(partition, nullptr, 0, value.data(),
                                               static_cast<int32_t>(value.size()),
                                               &records.back()),
                0);
      ASSERT_EQ(streams_producer_send(producer, records.back(), Heard::Note, &heard), 0);
      ASSERT_EQ(streams_producer_flush(producer), 0);
    }
    EXPECT_EQ(heard.Taken(), (std::vector<std::string>{"0 0 0 v0", "0 0 1 v1", "0 0 2 v2"}));
    // The feed's rows: its key up to the sequence.
    std::string feed = stream.FeedKey("t", 0);
    feed.resize(feed.size() - 16);
    const std::vector<testcluster::SimFeedRow> rows =
        testing_streams::StreamSimCluster().stream_feeds().Rows(stream.fid(), feed, feed + "\x7f");
    ASSERT_EQ(rows.size(), values.size());
    // The first row went out before the cluster said so.
    EXPECT_EQ(GetFeedRowMessageCount(rows[0].key), 0u);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(GetFeedRowMessageCount(rows[i].key), 1u);
    DestroyAll(producer, records, {partition});
  });
}

// A record's expected bytes, checked by its callback, which destroys the
// record when `destroyInCallback`.
struct Expected {
  std::string key;
  std::string value;
  bool destroyInCallback = false;
  std::atomic<int> heard{0};
  std::atomic<bool> whole{false};

  static void Check(int32_t err, streams_producer_record_t record, int32_t, int64_t,
                    void *ctx) {
    auto *expected = static_cast<Expected *>(ctx);
    const void *key = nullptr;
    const void *value = nullptr;
    int32_t keySize = 0;
    int32_t valueSize = 0;
    const bool read = streams_producer_record_get_key(record, &key, &keySize) == 0 &&
                      streams_producer_record_get_value(record, &value, &valueSize) == 0;
    expected->whole = err == 0 && read &&
                      std::string(static_cast<const char *>(key), keySize) == expected->key &&
                      std::string(static_cast<const char *>(value), valueSize) == expected->value;
    if (expected->destroyInCallback) {
      EXPECT_EQ(streams_producer_record_destroy(record), 0);
    }
    expected->heard.fetch_add(1);
  }
};

// Records made by several threads, each in two rounds, every other one
// destroyed by its callback on a library thread and the rest by the thread
// that made it after its flush: a thread's second round is made in the
// memory its first round gave back. With several producers each library
// thread gives back records of more makers than it fills bags for at
// once. Every record reads back as made in its callback (and after the
// flush when held), and every one is stored once with its own key and
// value.
TEST(StreamsCProducerTest, RecordsDestroyedOnAnyThreadComeBackWhole) {
  struct Case {
    int threads;
    int producers;  // thread t sends through producer t % producers
  };
  for (const Case &c : {Case{3, 1}, Case{6, 3}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.producers) +
                 " producers");
    TestStream stream;
    ASSERT_EQ(stream.CreateTopic("t", 2), 0);
    std::vector<streams_producer_t> producers;
    for (int p = 0; p < c.producers; ++p) producers.push_back(NewCProducer({}));
    streams_topic_partition_t partition = NewPartition(stream.Topic("t"), -1);
    constexpr int kRounds = 2;
    constexpr int kRecords = 700;  // several bags of blocks a round
    std::vector<std::unique_ptr<Expected>> expected;
    for (int round = 0; round < kRounds; ++round) {
      for (int t = 0; t < c.threads; ++t) {
        for (int i = 0; i < kRecords; ++i) {
          auto one = std::make_unique<Expected>();
          one->key =
              "r" + std::to_string(round) + "t" + std::to_string(t) + "-" + std::to_string(i);
          one->value = std::string(1 + i % 37, char('a' + (i + t) % 26)) + one->key;
          one->destroyInCallback = i % 2 == 1;
          expected.push_back(std::move(one));
        }
      }
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> makers;
    for (int t = 0; t < c.threads; ++t) {
      makers.emplace_back([&, t] {
        streams_producer_t producer = producers[size_t(t % c.producers)];
        for (int round = 0; round < kRounds; ++round) {
          std::vector<std::pair<streams_producer_record_t, Expected *>> held;
          for (int i = 0; i < kRecords; ++i) {
            Expected *one = expected[size_t((round * c.threads + t) * kRecords + i)].get();
            streams_producer_record_t record = nullptr;
            if (streams_producer_record_create(partition, one->key.data(),
                                               int32_t(one->key.size()), one->value.data(),
                                               int32_t(one->value.size()), &record) != 0 ||
                record == nullptr ||
                streams_producer_send(producer, record, Expected::Check, one) != 0) {
              failures.fetch_add(1);
              continue;
            }
            if (!one->destroyInCallback) held.emplace_back(record, one);
          }
          if (streams_producer_flush(producer) != 0) failures.fetch_add(1);
          for (const auto &[record, one] : held) {
            const void *value = nullptr;
            int32_t size = 0;
            if (streams_producer_record_get_value(record, &value, &size) != 0 ||
                std::string(static_cast<const char *>(value), size) != one->value ||
                streams_producer_record_destroy(record) != 0) {
              failures.fetch_add(1);
            }
          }
        }
      });
    }
    for (std::thread &maker : makers) maker.join();
    EXPECT_EQ(failures.load(), 0);
    std::map<std::string, std::string> made;
    for (const auto &one : expected) {
      EXPECT_EQ(one->heard.load(), 1) << one->key;
      EXPECT_TRUE(one->whole.load()) << one->key;
      made[one->key] = one->value;
    }
    std::map<std::string, std::string> stored;
    size_t written = 0;
    for (const auto &[feed, messages] : testing_streams::StreamFeedMessages(stream.path(), "t")) {
      for (const auto &fetched : messages) stored[fetched.message.key] = fetched.message.value;
      written += messages.size();
    }
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(stored, made);
    for (streams_producer_t producer : producers) EXPECT_EQ(streams_producer_destroy(producer), 0);
    EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
  }
}

TEST(StreamsCProducerTest, AProducerDrivenFromC) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  char report[512];
  ASSERT_EQ(StreamsCProduceWalk(stream.Topic("t").c_str(), 9, report, sizeof report), 0)
      << report;
  // Nine records and record 0 once more; the four odd ones carry stamps.
  EXPECT_STREQ(report,
               "partitions 2 flush 0 heard-after-flush 9 buffered 0 once 10 same 10 errors 0 "
               "read 10 matched 10 stamped 4 self-destroyed yes");
  EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));
}

}  // namespace
}  // namespace tesk
