// The stream C API through its public header against the simulated
// cluster: refused arguments and their lines, full topic names, and
// consumers that subscribe, assign, poll, commit, seek, pause and query.
#include "tesk/streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "streams/consumer/consumer_support.h"
#include "streams/capi/capi_handles.h"
#include "streams/capi/capi_stderr.h"
#include "streams/capi/streams_c_walk.h"
#include "streams/consumer/listener_impl.h"
#include "streams/stream_sim_cluster.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "support/trace_capture.h"
#include "testcluster/programs/stream_server.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

using testing_streams::ApiLines;
using testing_streams::DestroyCConsumer;
using testing_streams::ExpectRefused;
using testing_streams::NewCConsumer;
using testing_streams::NewPartition;
using testing_streams::RefusedCall;
using testing_streams::NumberedMessages;
using testing_streams::TestStream;

// Holds copies, because the record a message came from is destroyed before the caller looks at the
// message.
struct PolledMessage {
  std::string topic;
  int32_t partition = -1;
  int64_t offset = -1;
  std::string key;
  std::string value;
};

// Polls until `wanted` messages came (or a minute of real time passed).
std::vector<PolledMessage> PollC(streams_consumer_t consumer, size_t wanted) {
  // May end up with more than `wanted`, since the messages of a poll are kept whole, or with fewer
  // once the deadline passes. Callers therefore check the size before they use the contents.
  std::vector<PolledMessage> got;
  // Read from the real steady clock, so the limit is not tied to a test's ScopedClockOverride.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (got.size() < wanted && std::chrono::steady_clock::now() < deadline) {
    streams_consumer_record_t *records = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(streams_consumer_poll(consumer, 100, &records, &count), 0);
    if (count == 0) {
      EXPECT_EQ(records, nullptr);
    }
    for (uint32_t r = 0; r < count; ++r) {
      uint32_t messages = 0;
      EXPECT_EQ(streams_consumer_record_get_message_count(records[r], &messages), 0);
      streams_topic_partition_t partition = nullptr;
      EXPECT_EQ(streams_consumer_record_get_topic_partition(records[r], &partition), 0);
      const char *topic = nullptr;
      EXPECT_EQ(streams_topic_partition_get_topic_name(partition, &topic), 0);
      for (uint32_t m = 0; m < messages; ++m) {
        PolledMessage one;
        // The name is copied into a string here because the pointer comes from a handle of the
        // record; a null name becomes an empty string, which then fails the callers' topic
        // comparison.
        one.topic = topic != nullptr ? topic : "";
        EXPECT_EQ(streams_topic_partition_get_partition_id(partition, &one.partition), 0);
        EXPECT_EQ(streams_msg_get_offset(records[r], m, &one.offset), 0);
        void *key = nullptr;
        void *value = nullptr;
        uint32_t keySize = 0;
        uint32_t valueSize = 0;
        EXPECT_EQ(streams_msg_get_key(records[r], m, &key, &keySize), 0);
        EXPECT_EQ(streams_msg_get_value(records[r], m, &value, &valueSize), 0);
        one.key.assign(static_cast<const char *>(key), keySize);
        one.value.assign(static_cast<const char *>(value), valueSize);
        got.push_back(one);
      }
      // One past the last message is refused.
      int64_t offset = 0;
      ::testing::internal::CaptureStderr();
      // `messages` is a count, so with 3 messages the valid indexes are 0 to 2 and 3 is refused.
      // ApiLines has to follow, because it ends the capture begun above and gtest permits only one
      // stderr capture at a time.
      EXPECT_EQ(streams_msg_get_offset(records[r], messages, &offset), 22);
      EXPECT_EQ(ApiLines(), "Invalid message index\n");
      EXPECT_EQ(streams_consumer_record_destroy(records[r]), 0);
    }
  }
  return got;
}

// Calls counted and waited for.
struct Calls {
  // Guards `events`, which library threads may append to while the test waits. `inside` is not
  // covered by it: it is set before the subscription is made.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  // Optional hook that Rebalanced runs before it records the partitions, so the hook's work is
  // finished by the time a waiter sees the events.
  std::function<void()> inside;

  void Add(const std::string &event) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(event);
    }
    // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
    changed.notify_all();
  }
  // Waits for at least `count` events and counts those that came before the call, so an early
  // callback is not missed. Returns false after a minute of real time.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return events.size() >= count; });
  }
};

// Shared body of the two rebalance callbacks. It records one event per partition, so a call with
// partitions 0 and 1 under "+" adds "+0" and "+1", and a call with no partitions runs the hook but
// adds nothing.
void Rebalanced(const char *sign, streams_topic_partition_t *partitions, uint32_t count,
                void *ctx) {
  auto *calls = static_cast<Calls *>(ctx);
  if (calls->inside) calls->inside();
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = -1;
    EXPECT_EQ(streams_topic_partition_get_partition_id(partitions[i], &id), 0);
    calls->Add(sign + std::to_string(id));
  }
}
void Assigned(streams_topic_partition_t *partitions, uint32_t count, void *ctx) {
  Rebalanced("+", partitions, count, ctx);
}
void Revoked(streams_topic_partition_t *partitions, uint32_t count, void *ctx) {
  Rebalanced("-", partitions, count, ctx);
}

// Turns one commit callback into one event: error 0 with partition 1 at offset 4 becomes "err 0
// 1@4". The error is the one for the whole commit. Adding the event comes last, so a waiter sees
// the complete text.
void Committed(streams_topic_partition_t *partitions, int64_t *offsets, uint32_t count,
               int32_t error, void *ctx) {
  std::string event = "err " + std::to_string(error);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = -1;
    EXPECT_EQ(streams_topic_partition_get_partition_id(partitions[i], &id), 0);
    event += " " + std::to_string(id) + "@" + std::to_string(offsets[i]);
  }
  static_cast<Calls *>(ctx)->Add(event);
}

// Each case breaks an argument of a call and names the exact line it must print. The handles are
// shared by the cases, so a refusal must also leave them usable for the next one.
TEST(StreamsCApiTest, RefusedArgumentsPrintTheirLine) {
  streams_consumer_t consumer = NewCConsumer({});
  streams_topic_partition_t good = NewPartition("/s:t", 0);
  streams_topic_partition_t negative = NewPartition("/s:t", -1);
  streams_topic_partition_t gone = NewPartition("/s:t", 0);
  // The pointer is kept after the destroy on purpose: the cases below expect a stale handle to be
  // recognised, both inside an array and when it is destroyed a second time.
  ASSERT_EQ(streams_topic_partition_destroy(gone), 0);
  streams_config_t config = nullptr;
  ASSERT_EQ(streams_config_create(&config), 0);
  // A live handle of another kind, to show that the API checks what a handle is and not just that
  // it is not null.
  auto *notConsumer = reinterpret_cast<streams_consumer_t>(config);
  // The valid partition comes first. A case with count 2 is thus refused only if the second
  // element is checked as well, while a case with count 1 sees just the valid one and must fail
  // for its other argument.
  streams_topic_partition_t pair[] = {good, negative};
  streams_topic_partition_t stale[] = {gone};
  int64_t offsets[] = {1, -1};
  int64_t offset = 0;
  int32_t error = 0;
  uint32_t count = 0;
  streams_consumer_record_t *records = nullptr;
  streams_topic_partition_t made = nullptr;
  // The lambdas capture by reference and run only in ExpectRefused, so the handles must stay alive
  // until then. The expected text is compared whole: where two arguments are bad, as in the
  // asynchronous commit, both lines must appear in the order given.
  const std::vector<RefusedCall> cases = {
      {"create without output", [&] { return streams_consumer_create(nullptr, nullptr); },
       "consumer is NULL\n"},
      {"create from a consumer",
       [&] {
         // The output argument is the live consumer itself, which later cases go on using, so a
         // refused create must not overwrite it.
         return streams_consumer_create(reinterpret_cast<streams_config_t>(consumer), &consumer);
       },
       "Invalid streams_config_t\n"},
      {"destroy null", [&] { return streams_consumer_destroy(nullptr); }, "consumer is NULL\n"},
      {"poll null consumer", [&] { return streams_consumer_poll(nullptr, 0, &records, &count); },
       "consumer handle is NULL\n"},
      {"poll a configuration",
       [&] { return streams_consumer_poll(notConsumer, 0, &records, &count); },
       "Invalid streams_consumer_t\n"},
      {"poll without array", [&] { return streams_consumer_poll(consumer, 0, nullptr, &count); },
       "Record array is NULL\n"},
      {"poll without count", [&] { return streams_consumer_poll(consumer, 0, &records, nullptr); },
       "records_size is NULL\n"},
      {"subscribe without topics",
       [&] {
         // Both callbacks are null as well, yet only the topic array is complained about.
         return streams_consumer_subscribe_topics(consumer, nullptr, 1, nullptr, nullptr,
                                                  nullptr);
       },
       "topic array is NULL\n"},
      {"group membership without output",
       [&] { return streams_consumer_is_part_of_consumer_group(consumer, nullptr); },
       "in_group is NULL\n"},
      {"regex null",
       [&] {
         return streams_consumer_subscribe_regex(consumer, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
       },
       "topic regex is NULL\n"},
      {"assign without array",
       [&] { return streams_consumer_assign_partitions(consumer, nullptr, 1); },
       "topic partition array is NULL\n"},
      {"assign a negative id",
       [&] { return streams_consumer_assign_partitions(consumer, pair, 2); },
       "Invalid topic partition id\n"},
      {"assign a destroyed partition",
       [&] { return streams_consumer_assign_partitions(consumer, stale, 1); },
       "Invalid streams_topic_partition_t\n"},
      {"pause a negative id", [&] { return streams_consumer_pause(consumer, pair, 2); },
       "Partition id is negative\n"},
      {"seek to the end of a negative id",
       [&] { return streams_consumer_seek_to_end(consumer, pair, 2); },
       "Invalid topic partition Id\n"},
      {"seek a negative offset", [&] { return streams_consumer_seek(consumer, good, -1); },
       "offset is negative\n"},
      {"commit without cursors",
       [&] { return streams_consumer_commit_sync(consumer, pair, nullptr, 1); },
       "cursor array is NULL\n"},
      {"commit a negative cursor",
       [&] {
         // An array of its own, because `offsets` starts with a valid 1. With count 1 the
         // partition is the good one, which leaves the cursor as the only thing to refuse.
         int64_t negativeFirst[] = {-5};
         return streams_consumer_commit_sync(consumer, pair, negativeFirst, 1);
       },
       "cursor value is negative\n"},
      {"commit async without a callback and without cursors",
       [&] { return streams_consumer_commit_async(consumer, pair, nullptr, 1, nullptr, nullptr); },
       "cursor array is NULL\nconsumer commit callback is NULL\n"},
      {"committed without output",
       [&] { return streams_consumer_committed(consumer, good, nullptr); }, "offset is NULL\n"},
      {"position of a negative id",
       [&] { return streams_consumer_position(consumer, negative, &offset); },
       "Invalid topic partition Id\n"},
      {"record null", [&] { return streams_consumer_record_get_error(nullptr, &error); },
       "consumer record is NULL\n"},
      {"record that is a partition",
       [&] {
         return streams_consumer_record_get_error(
             reinterpret_cast<streams_consumer_record_t>(good), &error);
       },
       "Invalid streams_consumer_record_t\n"},
      {"partition of id -2",
       [&] { return streams_topic_partition_create("/s:t", -2, &made); },
       "Partition id can not be negative\n"},
      {"partition of a bad name",
       [&] { return streams_topic_partition_create("/s:", 0, &made); },
       "Topic name is not valid\n"},
      {"partition of an empty name", [&] { return streams_topic_partition_create("", 0, &made); },
       "Topic name has length zero\n"},
      {"config key null", [&] { return streams_config_set(config, nullptr, "x"); },
       "Param name is NULL\n"},
      {"begin offsets of a configuration",
       [&] {
         // This test also passes a consumer to the end-offset call without a cast. The client
         // parameter accepts both kinds of handle at compile time, so only the run-time check can
         // turn the configuration away.
         return streams_get_begin_offsets(config, pair, 1, offsets, &error, 1000);
       },
       "Invalid streams_client_t\n"},
      {"end offsets without output",
       [&] { return streams_get_end_offsets(consumer, pair, 1, nullptr, 1000); },
       "output offsets array is NULL\n"},
      {"partition count of no topic",
       [&] { return streams_consumer_get_num_partitions(consumer, nullptr, &count); },
       "topic name is NULL\n"},
      {"destroyed partition destroyed again", [&] { return streams_topic_partition_destroy(gone); },
       "Invalid streams_topic_partition_t\n"},
      {"subscription without count",
       [&] {
         char **names = nullptr;
         return streams_consumer_get_subscription(consumer, &names, nullptr);
       },
       "NULL input variable\n"},
      {"assignment without array",
       [&] { return streams_consumer_get_assignment(consumer, nullptr, &count); },
       "NULL input variable\n"},
      {"build version without output", [&] { return streams_tesk_build_version_get(nullptr); },
       "Version is NULL\n"},
  };
  ExpectRefused(cases);
  char **subscribed = nullptr;
  // Asked after all the cases, so a subscription that was refused but still stored would show up
  // here.
  ASSERT_EQ(streams_consumer_get_subscription(consumer, &subscribed, &count), 0);
  EXPECT_EQ(count, 0u);  // the refused subscriptions left nothing behind
  std::free(subscribed);
  EXPECT_EQ(streams_topic_partition_destroy(good), 0);
  EXPECT_EQ(streams_topic_partition_destroy(negative), 0);
  EXPECT_EQ(streams_config_destroy(config), 0);
  DestroyCConsumer(consumer);
}

// Names that are not full topic names are logged and skipped; the others
// replace the previous subscription.
TEST(StreamsCApiTest, InvalidTopicNamesAreSkipped) {
  streams_consumer_t consumer = NewCConsumer({});
  const char *first[] = {"/s:old"};
  // Subscribed first so that the final comparison also proves replacement: "/s:old" must be gone,
  // not merged with the new names.
  ASSERT_EQ(streams_consumer_subscribe_topics(consumer, first, 1, nullptr, nullptr, nullptr), 0);
  const char *names[] = {"/s:a", "nocolon", "/s:..", "/s:b"};
  int result = -1;
  // The skipped names are reported through the trace and not as an error of the call, which still
  // returns 0; hence the capture of the trace here.
  const std::string printed = testing_support::TraceOf({}, [&] {
    result = streams_consumer_subscribe_topics(consumer, names, 4, nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(result, 0);
  for (const char *skipped : {"nocolon", "/s:.."}) {
    EXPECT_NE(printed.find(std::string("Invalid stream/topic name ") + skipped +
                           ", unable to subscribe"),
              std::string::npos)
        << printed;
  }
  char **subscribed = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(streams_consumer_get_subscription(consumer, &subscribed, &count), 0);
  // A set, because the order in which the names come back is not part of what is checked.
  std::set<std::string> got;
  for (uint32_t i = 0; i < count; ++i) {
    got.insert(subscribed[i]);
    // Each name is a separate allocation and so is the array, so both levels are freed.
    std::free(subscribed[i]);
  }
  std::free(subscribed);
  EXPECT_EQ(got, (std::set<std::string>{"/s:a", "/s:b"}));
  DestroyCConsumer(consumer);
}

// Checks each name twice: with a null flag, and with a flag to fill in. Only the second form
// accepts "/s:t#", and it then sets the flag; the first form refuses that name.
TEST(StreamsCApiTest, FullTopicNames) {
  struct Case {
    std::string name;
    bool valid;
    // `valid` is the answer expected with a null flag, this one the answer with a flag passed, and
    // `flag` the value the call must leave in it.
    bool validWithFlag;
    bool flag;
  };
  // The edges: a topic of 255 characters passes and one of 256 does not, "/a:b/c:t" shows that a
  // colon may stand in a directory name, and "/:t" and "/a/:t" are refused because nothing stands
  // between the last slash and the colon.
  const std::vector<Case> cases = {
      {"/s:t", true, true, false},
      {"s:t", false, false, false},
      {"/s", false, false, false},
      {"/:t", false, false, false},
      {"/a/:t", false, false, false},
      {"/s:", false, false, false},
      {"/s:..", false, false, false},
      {"/s:" + std::string(255, 't'), true, true, false},
      {"/s:" + std::string(256, 't'), false, false, false},
      {"/a:b/c:t", true, true, false},
      {"/s:t#", false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(streams_is_full_path_valid(c.name.c_str(), nullptr), c.valid);
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
    // fails. For "/s:" it starts true and must come back false, which covers refused names too.
    bool flag = !c.flag;
    EXPECT_EQ(streams_is_full_path_valid(c.name.c_str(), &flag), c.validWithFlag);
    EXPECT_EQ(flag, c.flag);
  }
  char *version = nullptr;
  ASSERT_EQ(streams_tesk_build_version_get(&version), 0);
  ASSERT_NE(version, nullptr);
  EXPECT_GT(std::string(version).size(), 0u);
  // The version string goes back through its own function, not through free as the name arrays do.
  streams_tesk_build_version_destroy(version);
}

// Walks one group consumer through its life. Later steps build on earlier ones: partition 0 holds
// three messages and partition 1 two, so the positions after the first read are 3 and 2, and the
// commits, seeks and end offsets below are checked against those numbers.
TEST(StreamsCApiTest, AGroupConsumerSubscribesPollsCommitsAndQueries) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 3));
  stream.PutBatch("t", 1, NumberedMessages(10, 2));
  streams_consumer_t consumer =
      NewCConsumer({{"group.id", "cg"}, {"enable.auto.commit", "false"}});
  bool inGroup = false;
  ASSERT_EQ(streams_consumer_is_part_of_consumer_group(consumer, &inGroup), 0);
  EXPECT_TRUE(inGroup);
  Calls rebalances;
  // A subscription from inside the callback is refused, not waited for.
  const std::string topic = stream.Topic("t");
  const char *topics[] = {topic.c_str()};
  // Starts at 0, the success value, so the later check for a nonzero result fails both when the
  // inner subscription is accepted and when the callback never ran.
  int32_t insideResult = 0;
  rebalances.inside = [&] {
    ::testing::internal::CaptureStderr();
    insideResult = streams_consumer_subscribe_topics(consumer, topics, 1, nullptr, nullptr,
                                                     nullptr);
    ::testing::internal::GetCapturedStderr();
    streams_topic_partition_t *held = nullptr;
    uint32_t heldCount = 0;
    // Unlike subscribing, reading the assignment must work from inside the callback. The handles
    // and the array it returns belong to the caller.
    EXPECT_EQ(streams_consumer_get_assignment(consumer, &held, &heldCount), 0);
    for (uint32_t i = 0; i < heldCount; ++i) streams_topic_partition_destroy(held[i]);
    std::free(held);
    // Makes the hook run for the first callback only. Keep it as the last statement, since the
    // assignment destroys this lambda together with its captures.
    rebalances.inside = nullptr;
  };
  ASSERT_EQ(streams_consumer_subscribe_topics(consumer, topics, 1, Assigned, Revoked,
                                              &rebalances),
            0);
  // The group's polls run the subscription work and so the callbacks.
  std::vector<PolledMessage> got = PollC(consumer, 5);
  ASSERT_EQ(got.size(), 5u);
  // Two events because each of the two partitions is recorded separately.
  ASSERT_TRUE(rebalances.WaitFor(2));
  EXPECT_NE(insideResult, 0);
  // Grouped by partition because messages of different partitions may interleave in any way.
  // Within a partition the order is checked, and offsets count from 0 in each, so k10 is at offset
  // 0 of partition 1.
  std::map<int32_t, std::vector<std::string>> keys;
  for (const PolledMessage &m : got) {
    EXPECT_EQ(m.topic, topic);
    keys[m.partition].push_back(m.key + "@" + std::to_string(m.offset));
  }
  EXPECT_EQ(keys[0], (std::vector<std::string>{"k0@0", "k1@1", "k2@2"}));
  EXPECT_EQ(keys[1], (std::vector<std::string>{"k10@0", "k11@1"}));

  char **subscribed = nullptr;
  uint32_t subscribedCount = 0;
  ASSERT_EQ(streams_consumer_get_subscription(consumer, &subscribed, &subscribedCount), 0);
  ASSERT_EQ(subscribedCount, 1u);
  EXPECT_STREQ(subscribed[0], topic.c_str());
  std::free(subscribed[0]);
  std::free(subscribed);

  // Commits: one partition by hand, then every position.
  streams_topic_partition_t p0 = NewPartition(topic, 0);
  streams_topic_partition_t p1 = NewPartition(topic, 1);
  const char *name = nullptr;
  ASSERT_EQ(streams_topic_partition_get_topic_name(p0, &name), 0);
  // A freshly made partition reports success with a null name. Once the commit and the query below
  // have used the same handle, it gives the full topic name.
  EXPECT_EQ(name, nullptr);
  // Below the position of 3 that reading reached, so the test can tell this commit from the later
  // one of every position, which must raise the value from 2 to 3.
  int64_t two[] = {2};
  ASSERT_EQ(streams_consumer_commit_sync(consumer, &p0, two, 1), 0);
  // A value no correct answer gives here, so an output left unwritten cannot pass for a result.
  int64_t committed = -5;
  ASSERT_EQ(streams_consumer_committed(consumer, p0, &committed), 0);
  EXPECT_EQ(committed, 2);
  ASSERT_EQ(streams_topic_partition_get_topic_name(p0, &name), 0);
  EXPECT_STREQ(name, topic.c_str());
  ASSERT_EQ(streams_consumer_commit_all_sync(consumer), 0);
  ASSERT_EQ(streams_consumer_committed(consumer, p0, &committed), 0);
  EXPECT_EQ(committed, 3);
  ASSERT_EQ(streams_consumer_committed(consumer, p1, &committed), 0);
  EXPECT_EQ(committed, 2);
  Calls commits;
  ASSERT_EQ(streams_consumer_commit_all_async(consumer, Committed, &commits), 0);
  ASSERT_TRUE(commits.WaitFor(1));
  // Only the error part is compared, as the order of the partitions in the callback is left open.
  EXPECT_EQ(commits.events[0].substr(0, 5), "err 0");

  // Seek back and read again; a paused partition gives nothing until it
  // is resumed or sought (a seek makes it a new feed, fetched again).
  int64_t position = -1;
  ASSERT_EQ(streams_consumer_position(consumer, p0, &position), 0);
  // A position is the offset of the next message to read: k2 was at offset 2, so it is 3.
  EXPECT_EQ(position, 3);
  // Paused before the other partition is sought, so the three messages of the next read must all
  // come from partition 0.
  ASSERT_EQ(streams_consumer_pause(consumer, &p1, 1), 0);
  ASSERT_EQ(streams_consumer_seek_to_beginning(consumer, &p0, 1), 0);
  got = PollC(consumer, 3);
  ASSERT_EQ(got.size(), 3u);
  for (const PolledMessage &m : got) EXPECT_EQ(m.partition, 0);
  ASSERT_EQ(streams_consumer_resume(consumer, &p1, 1), 0);
  streams_topic_partition_t both[] = {p0, p1};
  ASSERT_EQ(streams_consumer_pause(consumer, both, 2), 0);
  ASSERT_EQ(streams_consumer_seek_to_beginning(consumer, &p1, 1), 0);
  // Partition 1 was paused together with partition 0 but sought afterwards, so its two messages
  // must arrive without a resume.
  got = PollC(consumer, 2);
  ASSERT_EQ(got.size(), 2u);
  for (const PolledMessage &m : got) EXPECT_EQ(m.partition, 1);
  // Only partition 0 still needs resuming; the seek already set partition 1 going again.
  ASSERT_EQ(streams_consumer_resume(consumer, &p0, 1), 0);

  // Queries.
  uint32_t partitions = 0;
  ASSERT_EQ(streams_consumer_get_num_partitions(consumer, topic.c_str(), &partitions), 0);
  EXPECT_EQ(partitions, 2u);
  const std::string missing = stream.Topic("missing");
  ::testing::internal::CaptureStderr();
  EXPECT_GT(streams_consumer_get_num_partitions(consumer, missing.c_str(), &partitions), 0);
  ::testing::internal::GetCapturedStderr();
  int64_t ends[2] = {0, 0};
  ASSERT_EQ(streams_get_end_offsets(consumer, both, 2, ends, 60000), 0);
  // An end offset is one past the last message, so three messages at offsets 0 to 2 give 3.
  EXPECT_EQ(ends[0], 3);
  EXPECT_EQ(ends[1], 2);
  int64_t begins[2] = {-5, -5};
  int32_t errors[2] = {-5, -5};
  ASSERT_EQ(streams_get_begin_offsets(consumer, both, 2, begins, errors, 60000), 0);
  EXPECT_EQ(begins[0], 0);
  EXPECT_EQ(begins[1], 0);
  EXPECT_EQ(errors[0], 0);
  char **topicNames = nullptr;
  uint32_t *counts = nullptr;
  uint32_t topicCount = 0;
  // Returns parallel arrays: the partition count at index i belongs to the name at index i. Each
  // name, the name array and the count array are freed separately.
  ASSERT_EQ(streams_consumer_list_topics(consumer, stream.path().c_str(), &topicNames, &counts,
                                         &topicCount),
            0);
  ASSERT_EQ(topicCount, 1u);
  EXPECT_STREQ(topicNames[0], topic.c_str());
  EXPECT_EQ(counts[0], 2u);
  std::free(topicNames[0]);
  std::free(topicNames);
  std::free(counts);

  streams_assign_info_t groups = nullptr;
  int32_t numGroups = 0;
  int32_t numRecords = 0;
  ASSERT_EQ(streams_consumer_list_groups(consumer, stream.path().c_str(), nullptr, 60000,
                                         &numGroups, &numRecords, &groups),
            0);
  EXPECT_EQ(numGroups, 1);
  // An ASSERT, because the queries below all read record 0.
  ASSERT_EQ(numRecords, 1);
  const char *group = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(streams_assign_info_get_groupid(groups, 0, &group, &length), 0);
  // The text comes with a length, and the string is built from both without relying on a
  // terminating zero.
  EXPECT_EQ(std::string(group, length), "cg");
  const char *listedStream = nullptr;
  ASSERT_EQ(streams_assign_info_get_stream(groups, 0, &listedStream, &length), 0);
  EXPECT_EQ(std::string(listedStream, length), stream.path());
  const char *listedTopic = nullptr;
  ASSERT_EQ(streams_assign_info_get_topic(groups, 0, &listedTopic, &length), 0);
  // The group listing gives the bare topic beside its stream, whereas the topic listing above
  // gives the full "stream:topic" name.
  EXPECT_EQ(std::string(listedTopic, length), "t");
  int32_t listError = -5;
  ASSERT_EQ(streams_assign_info_get_error(groups, 0, &listError), 0);
  EXPECT_EQ(listError, 0);
  int32_t consumerCount = -5;
  ASSERT_EQ(streams_assign_info_get_num_consumers(groups, 0, &consumerCount), 0);
  EXPECT_EQ(consumerCount, 1);
  const char **members = nullptr;
  int32_t memberCount = 0;
  ASSERT_EQ(streams_assign_info_list_consumers(groups, 0, &members, &memberCount), 0);
  ASSERT_EQ(memberCount, 1);
  int32_t *ids = nullptr;
  uint32_t idCount = 0;
  ASSERT_EQ(streams_assign_info_get_assignment(groups, 0, 0, &ids, &idCount), 0);
  // The single member holds both partitions, in ascending order.
  EXPECT_EQ(std::vector<int32_t>(ids, ids + idCount), (std::vector<int32_t>{0, 1}));
  std::free(ids);
  ::testing::internal::CaptureStderr();
  // The second argument is an index and not a count: with one record, 1 is already past the end
  // and is refused, and 0 on the next line is accepted.
  EXPECT_EQ(streams_assign_info_destroy(groups, numRecords), 22);
  EXPECT_EQ(ApiLines(), "index is Invalid\n");
  EXPECT_EQ(streams_assign_info_destroy(groups, 0), 0);
  // Must still succeed after record 0 was destroyed on its own.
  EXPECT_EQ(streams_assign_info_destroy_all(groups), 0);

  EXPECT_EQ(streams_topic_partition_destroy(p0), 0);
  EXPECT_EQ(streams_topic_partition_destroy(p1), 0);
  {
    // Each partition was announced once.
    std::lock_guard<std::mutex> lock(rebalances.mutex);
    // The exact list also shows that the pauses, seeks and commits above caused no revocation. It
    // is checked before the destroy, so anything the consumer records while leaving does not
    // count.
    EXPECT_EQ(rebalances.events, (std::vector<std::string>{"+0", "+1"}));
  }
  DestroyCConsumer(consumer);
  // The handle went with the consumer.
  ::testing::internal::CaptureStderr();
  // The old pointer is passed on purpose: a destroyed consumer must be refused by its line, as a
  // destroyed partition is.
  EXPECT_EQ(streams_consumer_wakeup(consumer), 22);
  EXPECT_EQ(ApiLines(), "Invalid streams_consumer_t\n");
}

// The partitions a member's rebalance callbacks left it holding.
std::set<int32_t> Held(Calls *calls) {
  std::lock_guard<std::mutex> lock(calls->mutex);
  std::set<int32_t> held;
  // Replayed in the order recorded, so the last event of a partition decides: "+0", "+1", "-0"
  // leaves just partition 1.
  for (const std::string &event : calls->events) {
    const int32_t id = std::stoi(event.substr(1));
    if (event[0] == '+') {
      held.insert(id);
    } else {
      held.erase(id);
    }
  }
  return held;
}

// A destroyed member leaves its group before the destroy returns: the
// other member holds every partition after its next heartbeat or two
// (the group's clock moves a heartbeat period at a time), long before the
// server would forget a member that went silent.
TEST(StreamsCApiTest, ADestroyedGroupMemberLeavesAtOnce) {
  constexpr int kPartitions = 4;
  constexpr uint16_t kHeartbeat = 3;
  // Library time stands still unless the test advances it, so heartbeats and expiry happen only at
  // the steps taken below. The real sleeps between polls do not move it.
  ManualClock clock;
  ScopedClockOverride use(clock);
  testcluster::Switchboard &board = testing_streams::StreamSimCluster().switchboard();
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", kPartitions), 0);
  const std::string topic = stream.Topic("t");
  const char *topics[] = {topic.c_str()};
  Calls first, second;
  streams_consumer_t leaving = NewCConsumer({{"group.id", "lg"}, {"enable.auto.commit", "false"}});
  streams_consumer_t staying = NewCConsumer({{"group.id", "lg"}, {"enable.auto.commit", "false"}});
  ASSERT_EQ(streams_consumer_subscribe_topics(leaving, topics, 1, Assigned, Revoked, &first), 0);
  ASSERT_EQ(streams_consumer_subscribe_topics(staying, topics, 1, Assigned, Revoked, &second), 0);
  // Polls run the members' subscription work; each step of the clock
  // waits for a heartbeat sent after it. Between steps the polls look
  // briefly, after the last step long (a loaded machine is slow).
  auto stepUntil = [&](const std::function<bool()> &done, int steps) {
    // Polls steps + 1 times over and advances the clock between them, so the last look comes after
    // the last advance. With 3 steps there are three short looks of 100 rounds and then one of up
    // to 30000 rounds.
    for (int step = 0; step <= steps; ++step) {
      for (int round = 0; round < (step == steps ? 30000 : 100); ++round) {
        streams_consumer_record_t *records = nullptr;
        uint32_t count = 0;
        for (streams_consumer_t c : {leaving, staying}) {
          // Captured by reference: once the test has set `leaving` to null, the same lambda polls
          // the remaining member alone.
          if (c == nullptr) continue;
          EXPECT_EQ(streams_consumer_poll(c, 0, &records, &count), 0);
          for (uint32_t r = 0; r < count; ++r) streams_consumer_record_destroy(records[r]);
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Ends without moving the clock again, since nothing would poll after that advance.
      if (step == steps) break;
      // A heartbeat thread counts its period from the start of its wait,
      // which may come after a step: the clock moves on until one comes.
      const size_t beats = board.Count(testcluster::kStreamServerProgramId, kHeartbeat);
      // Up to 60 advances, each followed by at most one real second of waiting for the request,
      // and the loop stops at the first heartbeat so that no more library time passes than needed.
      for (int tick = 0; tick < 60; ++tick) {
        clock.Advance(1'000'000'000);
        if (board.WaitForRequests(testcluster::kStreamServerProgramId, kHeartbeat, beats + 1,
                                  std::chrono::seconds(1))) {
          break;
        }
      }
    }
    return false;
  };
  ASSERT_TRUE(stepUntil(
      [&] {
        // Four partitions over two members make two each. Both sides are checked, because one
        // member may briefly hold more until its revocation has run.
        return Held(&first).size() == kPartitions / 2 && Held(&second).size() == kPartitions / 2;
      },
      40));
  // The plain destroy and not the helper, which also waits for the threads: the member must have
  // left by the time this call returns, and the extra wait would hide a late leave.
  ASSERT_EQ(streams_consumer_destroy(leaving), 0);
  leaving = nullptr;
  // Asks the server's side directly, before any further poll or clock step could have removed the
  // member.
  EXPECT_EQ(testing_streams::StreamSimCluster().stream_groups().Members(stream.fid(), "lg").size(),
            1u);
  // The small number of steps is part of the check. With many more, the server might drop a silent
  // member by itself and the test would pass without a real leave.
  EXPECT_TRUE(stepUntil([&] { return Held(&second).size() == kPartitions; }, 3));
  DestroyCConsumer(staying);
}

// The server answers a member's acknowledgements without taking them, so
// its heartbeats repeat the update the member applied: the member applies
// and acknowledges the repeat, keeps what it holds and goes on reading.
TEST(StreamsCApiTest, AHeartbeatRepeatingTheAppliedUpdateIsAcknowledgedAgain) {
  constexpr uint16_t kHeartbeat = 3;
  constexpr uint16_t kSubscription = 4;
  constexpr uint16_t kAck = 5;
  static int made = 0;
  // A new group name for each run in the process. The cluster and its request log are shared and
  // the counts below filter by group, so a reused name would count the requests of an earlier run.
  const std::string group = "repeat" + std::to_string(made++);
  ManualClock clock;
  ScopedClockOverride use(clock);
  testcluster::Switchboard &board = testing_streams::StreamSimCluster().switchboard();
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  const std::string topic = stream.Topic("t");
  const char *topics[] = {topic.c_str()};
  // Requests of this group: acknowledgements and subscription requests
  // (the metadata refresher's first pass may send one more of those, and
  // its answer is applied and acknowledged as a subscription answer).
  auto acks = [&] {
    size_t n = 0;
    // The log holds the requests of other groups too, so each message is parsed and kept only if
    // it parses and names this group.
    for (const auto &r : board.Requests(testcluster::kStreamServerProgramId, kAck)) {
      fs::SubscriptionUpdateAck ack;
      if (ack.ParseFromString(r.message) && ack.groupid() == group) ++n;
    }
    return n;
  };
  auto subscriptions = [&] {
    size_t n = 0;
    for (const auto &r : board.Requests(testcluster::kStreamServerProgramId, kSubscription)) {
      fs::SubscriptionRequest request;
      // Requests of the group that name no topics are left out of the count, so they cannot raise
      // the number the acknowledgements are compared with.
      if (request.ParseFromString(r.message) && request.groupid() == group &&
          request.subscribetopics_size() > 0) {
        ++n;
      }
    }
    return n;
  };
  // Every acknowledgement is answered untaken until the heartbeats have
  // repeated the update: were one taken (the refresher's subscription
  // answer may be acknowledged after the first), nothing would be repeated.
  struct UntakenAcks {
    testcluster::Switchboard &board;
    void Set(const testcluster::Outcome &outcome) {
      board.SetStanding(testcluster::kStreamServerProgramId, kAck, outcome);
    }
    // Restores normal answers even when an ASSERT leaves the test early; the standing outcome sits
    // on a switchboard that other tests share.
    ~UntakenAcks() { Set(testcluster::Outcome::Answer()); }
  } untaken{board};
  // Set before the subscription, so that the very first acknowledgement already goes untaken.
  untaken.Set(testcluster::Outcome::Status(0));
  Calls calls;
  streams_consumer_t consumer =
      NewCConsumer({{"group.id", group.c_str()}, {"enable.auto.commit", "false"}});
  ASSERT_EQ(streams_consumer_subscribe_topics(consumer, topics, 1, Assigned, Revoked, &calls), 0);
  // Polls that never wait: `rounds` of them, or until `done` holds.
  size_t got = 0;
  // `done` is tested before each round, so a condition that already holds costs no poll. Messages
  // are added to `got` across all uses of the lambda, not just the current one.
  auto poll = [&](const std::function<bool()> &done, int rounds) {
    for (int round = 0; round < rounds && !done(); ++round) {
      streams_consumer_record_t *records = nullptr;
      uint32_t count = 0;
      EXPECT_EQ(streams_consumer_poll(consumer, 0, &records, &count), 0);
      for (uint32_t r = 0; r < count; ++r) {
        uint32_t messages = 0;
        EXPECT_EQ(streams_consumer_record_get_message_count(records[r], &messages), 0);
        got += messages;
        streams_consumer_record_destroy(records[r]);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  poll([&] { return Held(&calls).size() == 2; }, 30000);
  ASSERT_EQ(Held(&calls).size(), 2u);
  // The member holds its partitions although no acknowledgement was taken. At least one must have
  // been sent, or the test would not be exercising a repeat.
  ASSERT_GE(acks(), 1u);
  // Two heartbeats: the second goes out only once the run of the first,
  // whose answer repeated the update, has ended. Polls run what it queued.
  for (int beat = 0; beat < 2; ++beat) {
    // Counted anew for each beat, so the second pass cannot be satisfied by the first heartbeat.
    const size_t beats = board.Count(testcluster::kStreamServerProgramId, kHeartbeat);
    bool sent = false;
    for (int tick = 0; tick < 60 && !sent; ++tick) {
      clock.Advance(1'000'000'000);
      sent = board.WaitForRequests(testcluster::kStreamServerProgramId, kHeartbeat, beats + 1,
                                   std::chrono::seconds(1));
    }
    ASSERT_TRUE(sent);
    // Ten rounds whatever happens, to run the work that the heartbeat's answer queued.
    poll([] { return false; }, 10);
  }
  // One acknowledgement per subscription answer, and the repeat's (its
  // work item may still be queued when the second heartbeat goes out).
  poll([&] { return acks() > subscriptions(); }, 30000);
  // One subscription request with its acknowledgement gives 1 and 1, and the repeat makes it 2
  // against 1. If the refresher sent a second request the figures are 3 against 2, which is why a
  // fixed number would not do.
  EXPECT_GT(acks(), subscriptions());
  EXPECT_EQ(Held(&calls).size(), 2u);
  // From here on acknowledgements are taken again, so the reading below runs under normal
  // conditions.
  untaken.Set(testcluster::Outcome::Answer());
  // Stored only now, so that receiving them proves the member still reads after handling the
  // repeated update.
  stream.PutBatch("t", 0, NumberedMessages(0, 2));
  stream.PutBatch("t", 1, NumberedMessages(2, 2));
  poll([&] { return got >= 4; }, 30000);
  // The loop stops at four or more; the exact comparison catches messages delivered twice up to
  // then.
  EXPECT_EQ(got, 4u);
  DestroyCConsumer(consumer);
}

// Uses a consumer that assigns its partition by hand instead of subscribing, although it has a
// group. All four messages lie in partition 1 at offsets 0 to 3, so 4 is both the committed offset
// and the end offset below.
TEST(StreamsCApiTest, AssignedPartitionsAndAnAsynchronousCommit) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  stream.PutBatch("t", 1, NumberedMessages(0, 4));
  streams_consumer_t consumer = NewCConsumer({{"group.id", "ag"}, {"enable.auto.commit", "false"}});
  const std::string topic = stream.Topic("t");
  streams_topic_partition_t p1 = NewPartition(topic, 1);
  ASSERT_EQ(streams_consumer_assign_partitions(consumer, &p1, 1), 0);
  std::vector<PolledMessage> got = PollC(consumer, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got.back().value, "v3");
  streams_topic_partition_t *assigned = nullptr;
  uint32_t assignedCount = 0;
  ASSERT_EQ(streams_consumer_get_assignment(consumer, &assigned, &assignedCount), 0);
  ASSERT_EQ(assignedCount, 1u);
  const char *name = nullptr;
  ASSERT_EQ(streams_topic_partition_get_topic_name(assigned[0], &name), 0);
  EXPECT_STREQ(name, topic.c_str());
  // The returned handle is separate from `p1`, which is used further on, so destroying it must not
  // affect `p1`.
  EXPECT_EQ(streams_topic_partition_destroy(assigned[0]), 0);
  std::free(assigned);

  // The arrays and the partition go to the library with the commit.
  Calls commits;
  auto *partitions =
      static_cast<streams_topic_partition_t *>(std::malloc(sizeof(streams_topic_partition_t)));
  auto *offsets = static_cast<int64_t *>(std::malloc(sizeof(int64_t)));
  // A handle of its own, because the library takes it over and `p1` is still needed after the
  // commit. Nothing passed to this call is freed here.
  partitions[0] = NewPartition(topic, 1);
  offsets[0] = 4;
  ASSERT_EQ(streams_consumer_commit_async(consumer, partitions, offsets, 1, Committed, &commits),
            0);
  ASSERT_TRUE(commits.WaitFor(1));
  // The whole list is compared, so a second callback that had already arrived would fail the test
  // as well.
  EXPECT_EQ(commits.events, (std::vector<std::string>{"err 0 1@4"}));
  int64_t committed = -1;
  ASSERT_EQ(streams_consumer_committed(consumer, p1, &committed), 0);
  EXPECT_EQ(committed, 4);

  // Offsets for times: every message is at or after time 0.
  int64_t times[] = {0};
  int64_t found[] = {-5};
  int32_t errors[] = {-5};
  // The timestamp output is null here and the call must still succeed; the loop below passes an
  // array for it.
  ASSERT_EQ(streams_consumer_get_offsets_for_times(consumer, &p1, 1, 60000, times, found, nullptr,
                                                   errors),
            0);
  EXPECT_EQ(found[0], 0);
  EXPECT_EQ(errors[0], 0);
  // No message is at or after the end of time, nor after the last one: a
  // consumer holding the partition is told its end.
  for (const int64_t late : {INT64_MAX, int64_t{1} << 62}) {
    int64_t at[] = {late};
    int64_t stamps[] = {-5};
    // Reset on each pass, since the previous one left 4, which is also the expected answer.
    found[0] = -5;
    ASSERT_EQ(streams_consumer_get_offsets_for_times(consumer, &p1, 1, 60000, at, found, stamps,
                                                     errors),
              0);
    EXPECT_EQ(found[0], 4) << late;
    // The same mark for both times asked for. With 2^62 it differs from the request, so the value
    // is not an echo of the input.
    EXPECT_EQ(stamps[0], INT64_MAX) << late;
    EXPECT_EQ(errors[0], 0) << late;
  }
  EXPECT_EQ(streams_consumer_unassign_partitions(consumer, &p1, 1), 0);
  // Once the partition is not held, none is -1.
  int64_t late[] = {INT64_MAX};
  int64_t stamps[] = {-5};
  found[0] = -5;
  ASSERT_EQ(
      streams_consumer_get_offsets_for_times(consumer, &p1, 1, 60000, late, found, stamps, errors),
      0);
  // Finding nothing is not a failure: offset and timestamp are both -1 while the error stays 0.
  // Before the unassign the same question gave 4.
  EXPECT_EQ(found[0], -1);
  EXPECT_EQ(stamps[0], -1);
  EXPECT_EQ(errors[0], 0);
  EXPECT_EQ(streams_topic_partition_destroy(p1), 0);
  DestroyCConsumer(consumer);
}

// A commit names partitions the consumer holds; one it does not hold is
// not committed and the commit answers 2, at once and in the callback of
// an asynchronous commit, while the held partitions named with it are
// committed as asked.
TEST(StreamsCApiTest, CommitsOfPartitionsNotHeldAnswerAnError) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  const std::string topic = stream.Topic("t");
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> settings;
    // Result expected from the asynchronous call itself. In a group the call returns 0 and the
    // refusal reaches the callback only.
    int32_t asyncCall;  // outside a group the commit ends before the call returns
  };
  const Case cases[] = {
      {"outside a group", {{"enable.auto.commit", "false"}}, 2},
      {"in a group", {{"group.id", "nh"}, {"enable.auto.commit", "false"}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    streams_consumer_t consumer = NewCConsumer(c.settings);
    streams_topic_partition_t held = NewPartition(topic, 1);
    streams_topic_partition_t other = NewPartition(topic, 0);
    // Nothing is held before the assignment.
    int64_t five[] = {5, 5};
    // The partition exists in the topic but has not been assigned yet, and that alone makes the
    // answer 2.
    EXPECT_EQ(streams_consumer_commit_sync(consumer, &held, five, 1), 2);
    ASSERT_EQ(streams_consumer_assign_partitions(consumer, &held, 1), 0);
    // The partition not held comes first, so the commit has to go past it to reach the held one.
    // The call answers 2, yet offset 4 is stored for partition 1.
    streams_topic_partition_t both[] = {other, held};
    int64_t offsets[] = {3, 4};
    EXPECT_EQ(streams_consumer_commit_sync(consumer, both, offsets, 2), 2);
    int64_t committed = -1;
    ASSERT_EQ(streams_consumer_committed(consumer, held, &committed), 0);
    EXPECT_EQ(committed, 4);
    // The offset 3 named for the other partition was not stored, so asking for its committed
    // offset fails.
    EXPECT_NE(streams_consumer_committed(consumer, other, &committed), 0);

    Calls commits;
    // Allocated with malloc and given to the library, as in the test above, and with handles of
    // their own, because `held` and `other` are used again later.
    auto *named = static_cast<streams_topic_partition_t *>(
        std::malloc(2 * sizeof(streams_topic_partition_t)));
    auto *asked = static_cast<int64_t *>(std::malloc(2 * sizeof(int64_t)));
    named[0] = NewPartition(topic, 0);
    named[1] = NewPartition(topic, 1);
    asked[0] = 6;
    // Different from the 4 committed before, so reading back 7 proves that this commit took
    // effect.
    asked[1] = 7;
    ASSERT_EQ(streams_consumer_commit_async(consumer, named, asked, 2, Committed, &commits),
              c.asyncCall);
    ASSERT_TRUE(commits.WaitFor(1));
    // The trailing space matters: it tells 2 apart from 22 and requires at least one partition in
    // the event. Which partitions are listed, and in what order, is left open.
    EXPECT_EQ(commits.events[0].substr(0, 6), "err 2 ");
    ASSERT_EQ(streams_consumer_committed(consumer, held, &committed), 0);
    EXPECT_EQ(committed, 7);
    if (c.asyncCall == 0) {
      // The group's cursor row holds it: another member reads it back.
      streams_consumer_t reader = NewCConsumer(c.settings);
      // Cleared first, or the 7 read by the other consumer would pass for the reader's answer. The
      // reader was never assigned the partition, so its value comes from what the group stored.
      committed = -1;
      EXPECT_EQ(streams_consumer_committed(reader, held, &committed), 0);
      EXPECT_EQ(committed, 7);
      EXPECT_EQ(streams_consumer_destroy(reader), 0);
    }
    EXPECT_EQ(streams_topic_partition_destroy(held), 0);
    EXPECT_EQ(streams_topic_partition_destroy(other), 0);
    DestroyCConsumer(consumer);
  }
}

// Runs the consumer calls through StreamsCWalk and compares its report as one string, so a change
// to the wording or the order of that report must be made here too. The expected 5 messages and
// the committed offset 5 follow from the single batch stored above.
TEST(StreamsCApiTest, AConsumerDrivenFromC) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 5));
  // Zeroed, so that printing it on failure is defined even if the walk wrote nothing.
  char report[256] = {0};
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(StreamsCWalk(stream.Topic("t").c_str(), 5, report, sizeof report), 0) << report;
  ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(report, "got 5 assigned 1 inside refused sync 0 committed 5 commits 1 error 0");
  // DestroyCConsumer is not used here, so the wait for destroyed consumers is made directly.
  EXPECT_TRUE(ListenerImpl::WaitForDestroyedConsumers(60000));
}

}  // namespace
}  // namespace tesk
