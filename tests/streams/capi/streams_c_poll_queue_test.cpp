// The C poll through the public header against the simulated cluster: it
// drains many messages at once and hands them out one a call. A message
// counts as read only once handed out (positions and commits), a seek or
// an unassignment between calls drops what was drained of that partition,
// a pause keeps it for after the resumption, a wake-up still ends the next
// poll, and a record stays readable after the consumer has moved on.
#include "tesk/streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "streams/capi/capi_handles.h"
#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"

namespace tesk {
namespace {

using testing_streams::DestroyCConsumer;
using testing_streams::NewCConsumer;
using testing_streams::NewPartition;
using testing_streams::NumberedMessages;
using testing_streams::TestStream;

// One record handed out (not destroyed): its partition, offset and key.
struct Polled {
  streams_consumer_record_t record = nullptr;
  int32_t partition = -1;
  int64_t offset = -1;
  std::string key;
  std::string value;
};

Polled Read(streams_consumer_record_t record) {
  Polled polled;
  polled.record = record;
  streams_topic_partition_t partition = nullptr;
  EXPECT_EQ(streams_consumer_record_get_topic_partition(record, &partition), 0);
  EXPECT_EQ(streams_topic_partition_get_partition_id(partition, &polled.partition), 0);
  uint32_t messages = 0;
  EXPECT_EQ(streams_consumer_record_get_message_count(record, &messages), 0);
  EXPECT_EQ(messages, 1u);
  if (messages != 1) return polled;
  void *bytes = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(streams_msg_get_key(record, 0, &bytes, &size), 0);
  polled.key.assign(static_cast<char *>(bytes), size);
  EXPECT_EQ(streams_msg_get_value(record, 0, &bytes, &size), 0);
  polled.value.assign(static_cast<char *>(bytes), size);
  EXPECT_EQ(streams_msg_get_offset(record, 0, &polled.offset), 0);
  return polled;
}

// Polls that never wait (each poll answers 0) until a record came or
// `waitMs` of real time passed; the record is the caller's to destroy.
Polled PollOne(streams_consumer_t consumer, int64_t waitMs = 60000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (std::chrono::steady_clock::now() < until) {
    streams_consumer_record_t *records = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(streams_consumer_poll(consumer, 0, &records, &count), 0);
    EXPECT_LE(count, 1u);
    if (count == 1) return Read(records[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Polled();
}

// "partition@offset" of `wanted` records, each destroyed.
std::vector<std::string> PollMany(streams_consumer_t consumer, size_t wanted,
                                  int64_t waitMs = 60000) {
  std::vector<std::string> got;
  while (got.size() < wanted) {
    Polled polled = PollOne(consumer, waitMs);
    if (polled.record == nullptr) break;
    got.push_back(std::to_string(polled.partition) + "@" + std::to_string(polled.offset));
    EXPECT_EQ(streams_consumer_record_destroy(polled.record), 0);
  }
  return got;
}

// A topic "t" of `partitions` partitions, each holding `messages`
// messages in one row, and a consumer assigned all of them.
struct Fixture {
  TestStream stream;
  std::vector<streams_topic_partition_t> partitions;
  streams_consumer_t consumer = nullptr;

  Fixture(int32_t count, int messages, const testing_streams::Settings &settings = {}) {
    EXPECT_EQ(stream.CreateTopic("t", count), 0);
    for (int32_t p = 0; p < count; ++p) {
      stream.PutBatch("t", p, NumberedMessages(0, messages));
      partitions.push_back(NewPartition(stream.Topic("t"), p));
    }
    consumer = NewCConsumer(settings);
    EXPECT_EQ(streams_consumer_assign_partitions(consumer, partitions.data(),
                                                 static_cast<uint32_t>(partitions.size())),
              0);
  }
  ~Fixture() {
    if (consumer != nullptr) DestroyCConsumer(consumer);
    for (streams_topic_partition_t partition : partitions) {
      EXPECT_EQ(streams_topic_partition_destroy(partition), 0);
    }
  }
};

std::vector<std::string> Offsets(int32_t partition, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i)
    out.push_back(std::to_string(partition) + "@" + std::to_string(i));
  return out;
}

// The records of each partition, in the order they came.
std::map<int32_t, std::vector<std::string>> ByPartition(const std::vector<std::string> &got) {
  std::map<int32_t, std::vector<std::string>> out;
  for (const std::string &one : got) out[std::stoi(one)].push_back(one);
  return out;
}

// Positions and commits count what was handed out, not what was drained:
// a partition whose drained messages wait behind another's has read none.
TEST(StreamsCPollQueueTest, ACommitAfterPollsCommitsWhatTheyHandedOut) {
  Fixture f(2, 5, {{"group.id", "handed"}, {"enable.auto.commit", "false"}});
  auto got = ByPartition(PollMany(f.consumer, 3));
  ASSERT_EQ(got[0].size() + got[1].size(), 3u);
  ASSERT_EQ(streams_consumer_commit_all_sync(f.consumer), 0);
  streams_consumer_t other =
      NewCConsumer({{"group.id", "handed"}, {"enable.auto.commit", "false"}});
  for (int32_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const auto handed = static_cast<int64_t>(got[p].size());
    EXPECT_EQ(got[p], Offsets(p, 0, static_cast<int>(handed)));
    int64_t position = -1;
    ASSERT_EQ(streams_consumer_position(f.consumer, f.partitions[size_t(p)], &position), 0);
    EXPECT_EQ(position, handed);
    if (handed == 0) continue;
    int64_t committed = -1;
    EXPECT_EQ(streams_consumer_committed(other, f.partitions[size_t(p)], &committed), 0);
    EXPECT_EQ(committed, handed);
  }
  EXPECT_EQ(streams_consumer_destroy(other), 0);
  // The rest still comes, once.
  auto rest = ByPartition(PollMany(f.consumer, 7));
  for (int32_t p = 0; p < 2; ++p) {
    EXPECT_EQ(rest[p], Offsets(p, static_cast<int>(got[p].size()), 5));
  }
  EXPECT_TRUE(PollMany(f.consumer, 1, 200).empty());
}

// A seek between polls drops what was drained of that partition only.
TEST(StreamsCPollQueueTest, ASeekBetweenPollsDropsThatPartitionsDrainedMessages) {
  Fixture f(2, 5);
  const std::vector<std::string> first = PollMany(f.consumer, 1);
  ASSERT_EQ(first.size(), 1u);
  const int32_t sought = std::stoi(first[0]);
  const int32_t other = 1 - sought;
  ASSERT_EQ(streams_consumer_seek(f.consumer, f.partitions[static_cast<size_t>(sought)], 3), 0);
  auto got = ByPartition(PollMany(f.consumer, 2 + 5));
  EXPECT_EQ(got[sought], Offsets(sought, 3, 5));
  EXPECT_EQ(got[other], Offsets(other, 0, 5));
  EXPECT_TRUE(PollMany(f.consumer, 1, 200).empty());
}

// A paused partition keeps its drained messages for after its resumption.
TEST(StreamsCPollQueueTest, APausedPartitionsDrainedMessagesComeAfterItsResumption) {
  Fixture f(1, 10);
  ASSERT_EQ(PollMany(f.consumer, 1), Offsets(0, 0, 1));
  ASSERT_EQ(streams_consumer_pause(f.consumer, f.partitions.data(), 1), 0);
  EXPECT_TRUE(PollMany(f.consumer, 1, 200).empty());
  ASSERT_EQ(streams_consumer_resume(f.consumer, f.partitions.data(), 1), 0);
  EXPECT_EQ(PollMany(f.consumer, 9), Offsets(0, 1, 10));
  EXPECT_TRUE(PollMany(f.consumer, 1, 200).empty());
}

// A wake-up between polls ends the next one with 4 and loses nothing.
TEST(StreamsCPollQueueTest, AWakeupBetweenPollsEndsTheNextOne) {
  Fixture f(1, 10);
  ASSERT_EQ(PollMany(f.consumer, 1), Offsets(0, 0, 1));
  ASSERT_EQ(streams_consumer_wakeup(f.consumer), 0);
  streams_consumer_record_t *records = nullptr;
  uint32_t count = 7;
  EXPECT_EQ(streams_consumer_poll(f.consumer, 1000, &records, &count), 4);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(PollMany(f.consumer, 9), Offsets(0, 1, 10));
}

// A record handed out stays readable whatever the consumer does next.
TEST(StreamsCPollQueueTest, ARecordStaysReadableAfterTheConsumerMovesOn) {
  struct Case {
    const char *name;
    std::function<void(Fixture &)> moveOn;
  };
  const std::vector<Case> cases = {
      {"seek",
       [](Fixture &f) {
         ASSERT_EQ(streams_consumer_seek(f.consumer, f.partitions[0], 5), 0);
         EXPECT_EQ(PollMany(f.consumer, 1), Offsets(0, 5, 6));
       }},
      {"later polls", [](Fixture &f) { EXPECT_EQ(PollMany(f.consumer, 9), Offsets(0, 1, 10)); }},
      {"unassign",
       [](Fixture &f) {
         ASSERT_EQ(streams_consumer_unassign_partitions(f.consumer, f.partitions.data(), 1), 0);
         EXPECT_TRUE(PollMany(f.consumer, 1, 200).empty());
       }},
      {"destroy",
       [](Fixture &f) {
         ASSERT_EQ(streams_consumer_destroy(f.consumer), 0);
         f.consumer = nullptr;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto f = std::make_unique<Fixture>(1, 10);
    Polled held = PollOne(f->consumer);
    ASSERT_NE(held.record, nullptr);
    c.moveOn(*f);
    const Polled again = Read(held.record);
    EXPECT_EQ(again.offset, 0);
    EXPECT_EQ(again.key, "k0");
    EXPECT_EQ(again.value, "v0");
    EXPECT_EQ(streams_consumer_record_destroy(held.record), 0);
    EXPECT_EQ(streams_consumer_record_destroy(held.record), 22);
    // The last record lets a destroyed consumer go.
    if (f->consumer == nullptr) {
      EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));
    }
    f.reset();
  }
}

}  // namespace
}  // namespace tesk
