/*
 * Runs a producer and a group consumer against a stream topic one Step at a time, keeps what the
 * cluster promised them, and checks those promises at the end with fresh clients. A call that
 * fails only raises failures_, since the cluster may be down at that moment; an answer that
 * contradicts an earlier one goes into faults_, which Verify turns into test failures. Producer
 * callbacks and Step share the producer's records under mutex_. Verify comes after the last Step:
 * the consumer's closes its client, so no Step can follow it.
 */
#include "stream_clients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace tesk::testing_restarts {

namespace {

// Records sent by one producer step. ValueOf also spaces its seeds by it: step 2, index 3 gives 11
// and step 3, index 0 gives 12, so no two records of a run share a seed as long as index stays
// below kBatch.
constexpr int kBatch = 4;

// A record's value: its place in the run, then bytes of every value.
std::string ValueOf(uint64_t step, int index) {
  // The head makes each value unique, which lets Verify tell records apart by value alone. It
  // holds no other '|', so cutting a value at its first '|' gives a printable name such as "s7.2"
  // although binary bytes follow.
  char head[32];
  std::snprintf(head, sizeof head, "s%llu.%d|", static_cast<unsigned long long>(step), index);
  std::string value = head;
  uint32_t x = 2463534242u + static_cast<uint32_t>(step * kBatch + index);
  // Adds 0 to 199 bytes: step 7, index 2 gives 219 % 200 = 19, while step 0, index 0 adds none and
  // leaves just "s0.0|".
  for (size_t n = (step * 31 + index) % 200; n > 0; --n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    value += static_cast<char>(x);
  }
  return value;
}

// The handle at index p is that of partition p; a failed creation leaves a null there, so the
// indexes still match. The caller owns the handles and gives them back through DestroyAll.
std::vector<streams_topic_partition_t> Partitions(const std::string &topic) {
  std::vector<streams_topic_partition_t> partitions;
  for (int32_t p = 0; p < kRestartPartitions; ++p) {
    streams_topic_partition_t partition = nullptr;
    EXPECT_EQ(streams_topic_partition_create(topic.c_str(), p, &partition), 0);
    partitions.push_back(partition);
  }
  return partitions;
}

void DestroyAll(const std::vector<streams_topic_partition_t> &partitions) {
  for (streams_topic_partition_t partition : partitions) {
    if (partition) streams_topic_partition_destroy(partition);
  }
}

// Returns null on failure; otherwise the caller destroys the consumer. A null group sets no
// group.id, for a reader that is assigned its partitions. With auto commit off, a group's offsets
// move only when Commit says so, which the offset checks depend on.
streams_consumer_t NewConsumer(const char *group) {
  streams_config_t config = nullptr;
  streams_consumer_t consumer = nullptr;
  if (streams_config_create(&config) != 0) return nullptr;
  streams_config_set(config, "auto.offset.reset", "earliest");
  streams_config_set(config, "enable.auto.commit", "false");
  if (group) streams_config_set(config, "group.id", group);
  if (streams_consumer_create(config, &consumer) != 0) consumer = nullptr;
  streams_config_destroy(config);
  return consumer;
}

struct Message {
  int32_t partition = -1;
  int64_t offset = -1;
  std::string value;
};

// One poll's messages; false when the poll failed.
bool PollOnce(streams_consumer_t consumer, uint64_t timeoutMs, std::vector<Message> *out,
              int32_t *recordError) {
  streams_consumer_record_t *records = nullptr;
  uint32_t count = 0;
  if (streams_consumer_poll(consumer, timeoutMs, &records, &count) != 0) return false;
  for (uint32_t r = 0; r < count; ++r) {
    streams_topic_partition_t partition = nullptr;
    int32_t id = -1, error = 0;
    uint32_t messages = 0;
    streams_consumer_record_get_error(records[r], &error);
    // A record with an error yields no messages but does not make the poll fail: the caller learns
    // of it through recordError, which keeps the last such error of the poll.
    if (error != 0 && recordError) *recordError = error;
    streams_consumer_record_get_topic_partition(records[r], &partition);
    streams_topic_partition_get_partition_id(partition, &id);
    streams_consumer_record_get_message_count(records[r], &messages);
    for (uint32_t m = 0; m < messages && error == 0; ++m) {
      Message message;
      message.partition = id;
      void *value = nullptr;
      uint32_t size = 0;
      streams_msg_get_offset(records[r], m, &message.offset);
      streams_msg_get_value(records[r], m, &value, &size);
      // Copied by size, because values contain zero bytes, and before the record that was asked
      // for them is destroyed below.
      message.value.assign(static_cast<const char *>(value), size);
      out->push_back(std::move(message));
    }
    streams_consumer_record_destroy(records[r]);
  }
  return true;
}

}  // namespace

// A record in flight: the callback's, which notes what it was told.
struct StreamProducer::Outgoing {
  // Each Outgoing is allocated on its own, so its address, which the callback gets as ctx, and the
  // value bytes handed to the record stay put while outgoing_ grows.
  StreamProducer *producer;
  std::string value;
  streams_producer_record_t record = nullptr;
  int calls = 0;
};

// partitions_ is built from the member topic_, not from the moved-from argument, so topic_ has to
// stay declared before partitions_.
StreamProducer::StreamProducer(std::string topic)
    : topic_(std::move(topic)), partitions_(Partitions(topic_)) {
  if (streams_producer_create(nullptr, &producer_) != 0) producer_ = nullptr;
}

StreamProducer::~StreamProducer() {
  // Every record is called back before the producer is gone.
  if (producer_) streams_producer_destroy(producer_);
  // Only after the producer is gone, as its sends use these handles. The Outgoing objects go later
  // still, with the members, so the last callbacks find them alive.
  DestroyAll(partitions_);
}

// Sends one batch to one partition, flushes it, then requires that each record of the batch was
// called back. The outcomes themselves are recorded by the callback.
void StreamProducer::Step(CallCount *calls) {
  const uint64_t step = steps_++;
  // Captures nothing, so that it converts to a plain function pointer; all it needs comes through
  // ctx. It takes mutex_ itself, so Step must not hold that lock while it sends or flushes.
  static const auto sent = [](int32_t err, streams_producer_record_t record, int32_t partition,
                              int64_t offset, void *ctx) {
    auto *out = static_cast<Outgoing *>(ctx);
    StreamProducer *self = out->producer;
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The first call has already destroyed the record, so a repeat notes the fault and leaves;
    // going on would destroy the record twice and count its outcome again.
    if (++out->calls > 1) {
      self->faults_.push_back(out->value.substr(0, out->value.find('|')) + " called back twice");
      return;
    }
    if (err != 0) {
      ++self->failures_;
    } else {
      // emplace keeps the first value at a place, so a second record acknowledged at the same
      // partition and offset shows up as a differing value.
      auto [at, added] = self->acked_.emplace(std::make_pair(partition, offset), out->value);
      if (!added && at->second != out->value) {
        self->faults_.push_back("two records acknowledged at " + std::to_string(partition) +
                                ":" + std::to_string(offset));
      }
    }
    streams_producer_record_destroy(record);
  };
  // The whole batch goes to one partition and the steps take turns: with 2 partitions, step 5
  // sends to partition 1.
  streams_topic_partition_t partition = partitions_[step % kRestartPartitions];
  std::vector<Outgoing *> batch;
  for (int i = 0; i < kBatch; ++i) {
    auto out = std::make_unique<Outgoing>();
    out->producer = this;
    out->value = ValueOf(step, i);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Noted before the send and whatever its outcome: a record whose send failed may still have
      // been stored, and Verify must not take it for one that was never sent.
      sent_.insert(out->value);
    }
    ASSERT_EQ(streams_producer_record_create(partition, "k", 1, out->value.data(),
                                             static_cast<int32_t>(out->value.size()),
                                             &out->record),
              0);
    const int32_t accepted = streams_producer_send(producer_, out->record, sent, out.get());
    if (accepted != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A refused send must have run its callback exactly once by the time it returns. The
      // callback counts the failure, so it is not counted again here.
      if (out->calls != 1) faults_.push_back("a refused send was not called back");
    }
    batch.push_back(out.get());
    outgoing_.push_back(std::move(out));
  }
  const int32_t flushed =
      TimedCall(calls, &faults_, "a flush", [&] { return streams_producer_flush(producer_); });
  std::lock_guard<std::mutex> lock(mutex_);
  if (flushed != 0) ++failures_;
  for (const Outgoing *out : batch) {
    // Checked after a failed flush too: whatever it returned, no record of the batch may still be
    // waiting for its callback.
    if (out->calls == 0) faults_.push_back("a flush returned before its records completed");
  }
}

// Compares both ways: every acknowledged record must be read at its place, and every record read
// must have been sent. A record that was sent but not acknowledged may be there or not.
void StreamProducer::Verify() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string &fault : faults_) ADD_FAILURE() << fault;
  EXPECT_FALSE(acked_.empty()) << "no record was acknowledged";
  streams_consumer_t reader = NewConsumer(nullptr);
  ASSERT_NE(reader, nullptr);
  std::vector<streams_topic_partition_t> partitions = Partitions(topic_);
  ASSERT_EQ(streams_consumer_assign_partitions(reader, partitions.data(), kRestartPartitions), 0);
  int64_t ends[kRestartPartitions] = {};
  ASSERT_EQ(streams_get_end_offsets(reader, partitions.data(), kRestartPartitions, ends, 30000),
            0);
  std::map<std::pair<int32_t, int64_t>, std::string> read;
  const time_t deadline = time(nullptr) + 120;
  size_t wanted = 0;
  // Counts on offsets starting at 0 without gaps: ends of 12 and 8 mean 20 records. read is keyed
  // by place, so a message delivered twice counts once.
  for (int64_t end : ends) wanted += static_cast<size_t>(end);
  // The deadline ends the loop when records are missing; the comparison of sizes below then
  // reports it.
  while (read.size() < wanted && time(nullptr) < deadline) {
    std::vector<Message> messages;
    ASSERT_TRUE(PollOnce(reader, 200, &messages, nullptr));
    for (Message &m : messages) read[{m.partition, m.offset}] = std::move(m.value);
  }
  EXPECT_EQ(read.size(), wanted) << "records up to the end offsets";
  for (const auto &[place, value] : acked_) {
    auto found = read.find(place);
    if (found == read.end()) {
      ADD_FAILURE() << "acknowledged record " << value.substr(0, value.find('|')) << " at "
                    << place.first << ":" << place.second << " is lost";
    } else if (found->second != value) {
      ADD_FAILURE() << "at " << place.first << ":" << place.second << " is "
                    << found->second.substr(0, found->second.find('|')) << ", not the "
                    << value.substr(0, value.find('|')) << " acknowledged there";
    }
  }
  for (const auto &[place, value] : read) {
    if (sent_.count(value) == 0) {
      ADD_FAILURE() << "at " << place.first << ":" << place.second << " lies a record never sent";
    }
  }
  streams_consumer_destroy(reader);
  DestroyAll(partitions);
  fprintf(stderr, "%zu records acknowledged, %zu read, %d failed\n", acked_.size(), read.size(),
          failures_);
}

// Succeeds only if the flush returned 0 and each record was called back once with 0. The result of
// each send is not looked at, because a record that never completes keeps calls at 0 and err at
// -1.
bool StreamProducer::SendOneEach(const std::string &topic, const std::string &value) {
  streams_producer_t producer = nullptr;
  if (streams_producer_create(nullptr, &producer) != 0) return false;
  std::vector<streams_topic_partition_t> partitions = Partitions(topic);
  struct Result {
    int calls = 0;
    int32_t err = -1;
  } results[kRestartPartitions];
  std::vector<streams_producer_record_t> records;
  for (int32_t p = 0; p < kRestartPartitions; ++p) {
    streams_producer_record_t record = nullptr;
    if (streams_producer_record_create(partitions[p], nullptr, 0, value.data(),
                                       static_cast<int32_t>(value.size()), &record) != 0) {
      return false;
    }
    records.push_back(record);
    streams_producer_send(
        producer, record,
        [](int32_t err, streams_producer_record_t, int32_t, int64_t, void *ctx) {
          auto *result = static_cast<Result *>(ctx);
          ++result->calls;
          result->err = err;
        },
        &results[p]);
  }
  bool ok = streams_producer_flush(producer) == 0;
  for (const Result &result : results) ok = ok && result.calls == 1 && result.err == 0;
  streams_producer_destroy(producer);
  // This callback does not destroy its record as the one in Step does, so the records are released
  // here, once the producer is gone.
  for (streams_producer_record_t record : records) streams_producer_record_destroy(record);
  DestroyAll(partitions);
  return ok;
}

StreamConsumer::StreamConsumer(std::string topic, std::string group)
    : topic_(std::move(topic)), group_(std::move(group)) {
  consumer_ = NewConsumer(group_.c_str());
  const char *topics[] = {topic_.c_str()};
  // A failed subscription also drops the consumer, so ok() is true only for one that is
  // subscribed.
  if (consumer_ &&
      streams_consumer_subscribe_topics(consumer_, topics, 1, nullptr, nullptr, nullptr) != 0) {
    streams_consumer_destroy(consumer_);
    consumer_ = nullptr;
  }
}

StreamConsumer::~StreamConsumer() {
  if (consumer_) streams_consumer_destroy(consumer_);
}

// Takes the positions before the commit and with no poll in between, so they are the offsets the
// commit stores. A partition without a known position is left out. The map is filled even when the
// commit fails, so use it only on true.
bool StreamConsumer::Commit(CallCount *calls, std::map<int32_t, int64_t> *positions) {
  std::vector<streams_topic_partition_t> partitions = Partitions(topic_);
  positions->clear();
  for (int32_t p = 0; p < kRestartPartitions; ++p) {
    int64_t position = -1;
    if (streams_consumer_position(consumer_, partitions[p], &position) == 0 && position >= 0) {
      (*positions)[p] = position;
    }
  }
  DestroyAll(partitions);
  const int32_t err = TimedCall(calls, &faults_, "a commit",
                            [&] { return streams_consumer_commit_all_sync(consumer_); });
  if (err != 0) ++failures_;
  return err == 0;
}

void StreamConsumer::Step(CallCount *calls) {
  const uint64_t step = steps_++;
  // Steps 0, 1 and 2 poll and step 3 commits, then the cycle repeats.
  if (step % 4 == 3) {
    std::map<int32_t, int64_t> positions;
    if (Commit(calls, &positions)) {
      for (const auto &[partition, position] : positions) committed_[partition] = position;
    }
    if (messages_ > 0 && !committed_.empty()) progressed_ = true;
    return;
  }
  std::vector<Message> messages;
  int32_t recordError = 0;
  const bool polled = TimedCall(calls, &faults_, "a poll",
                            [&] { return PollOnce(consumer_, 200, &messages, &recordError); });
  if (!polled || recordError != 0) ++failures_;
  for (const Message &m : messages) {
    ++messages_;
    auto committed = committed_.find(m.partition);
    // A committed offset is the next one to read: after a commit of 12, message 12 may come, even
    // repeatedly, but 11 is a fault. Messages read since the last commit may come again after a
    // restart.
    if (committed != committed_.end() && m.offset < committed->second) {
      faults_.push_back("offset " + std::to_string(m.offset) + " of partition " +
                        std::to_string(m.partition) + " came after " +
                        std::to_string(committed->second) + " was committed");
    }
  }
}

void StreamConsumer::Verify() {
  for (const std::string &fault : faults_) ADD_FAILURE() << fault;
  EXPECT_GT(messages_, 0u) << "the consumer read nothing";
  EXPECT_FALSE(committed_.empty()) << "no commit was acknowledged";
  std::map<int32_t, int64_t> positions;
  ASSERT_TRUE(Commit(nullptr, &positions)) << "the last commit failed";
  // Closed before the fresh member joins, so that the latter gets all partitions; nulled so that
  // the destructor does not destroy it again.
  streams_consumer_destroy(consumer_);
  consumer_ = nullptr;
  // Gives each partition a message at or after the committed offset, even one that was read to its
  // end. With position and end both 8, the new record lands at 8 and must be the first the fresh
  // member sees.
  ASSERT_TRUE(StreamProducer::SendOneEach(topic_, "after the run"));
  // A fresh member of the group starts where the group left off.
  streams_consumer_t fresh = NewConsumer(group_.c_str());
  ASSERT_NE(fresh, nullptr);
  const char *topics[] = {topic_.c_str()};
  ASSERT_EQ(streams_consumer_subscribe_topics(fresh, topics, 1, nullptr, nullptr, nullptr), 0);
  std::map<int32_t, int64_t> first;
  const time_t deadline = time(nullptr) + 120;
  while (first.size() < static_cast<size_t>(kRestartPartitions) && time(nullptr) < deadline) {
    std::vector<Message> messages;
    ASSERT_TRUE(PollOnce(fresh, 200, &messages, nullptr));
    // emplace keeps the first offset seen of each partition and ignores later ones.
    for (const Message &m : messages) first.emplace(m.partition, m.offset);
  }
  EXPECT_EQ(first.size(), static_cast<size_t>(kRestartPartitions));
  for (const auto &[partition, position] : positions) {
    auto found = first.find(partition);
    if (found != first.end()) {
      EXPECT_EQ(found->second, position) << "partition " << partition << " resumed elsewhere";
    }
  }
  streams_consumer_destroy(fresh);
  fprintf(stderr, "%llu messages consumed, %d calls failed\n",
          static_cast<unsigned long long>(messages_), failures_);
}

}  // namespace tesk::testing_restarts
