// Positions of the consumer: where a partition starts (committed cursor,
// reset to earliest or latest), commits of a group kept in cursor rows and
// the one a closing consumer makes, seeks, pauses, the end-of-feed record,
// and the end offsets and offsets for times of partitions.
#include <gtest/gtest.h>

#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_impl.h"

namespace tesk {
namespace {

using testing_streams::CloseConsumer;
using testing_streams::NewConsumer;
using testing_streams::NumberedMessages;
using testing_streams::Partition;
using testing_streams::PollMessages;
using testing_streams::Received;
using testing_streams::TestMessage;
using testing_streams::TestStream;

// A consumer of `settings` with partition 0 of "t" assigned.
ListenerImpl *AssignedConsumer(TestStream &stream,
                               const std::vector<std::pair<std::string, std::string>> &settings) {
  // Each call makes a new consumer that the caller has to close. The partition handle made here
  // dies on return while the consumer goes on being polled, so an assignment must not depend on
  // the caller's handle staying alive.
  ListenerImpl *consumer = NewConsumer(settings);
  auto p0 = Partition(stream.Topic("t"), 0);
  TolvanTopicFeed *one[] = {p0.get()};
  // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which does not
  // compile in a function that returns one.
  EXPECT_EQ(consumer->AssignFeeds(nullptr, one, 1, false), 0);
  return consumer;
}

// Takes one message off the consumer and gives its offset, so the position moves too: after a seek
// to 2 this returns 2 and leaves the position at 3. -100 means nothing arrived; it differs from a
// real offset and from the end record's -1001.
int64_t FirstOffset(ListenerImpl *consumer) {
  const auto got = PollMessages(consumer, 1);
  return got.empty() ? -100 : got[0].offset;
}

TEST(ConsumerPositionsTest, AGroupStartsWhereItCommitted) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 10));
  // A second handle for the partition that AssignedConsumer assigns through its own, so the
  // queries below must match by topic and feed number, not by pointer.
  auto p0 = Partition(stream.Topic("t"), 0);
  TolvanTopicFeed *one[] = {p0.get()};

  ListenerImpl *a = AssignedConsumer(stream, {{"group.id", "c"}, {"enable.auto.commit", "false"}});
  ASSERT_EQ(PollMessages(a, 4).size(), 4u);
  // Offsets 0 to 3 were handed out, so the cursor becomes 4: a commit stores the next offset to
  // read, not the last one read.
  ASSERT_EQ(a->CommitAll(nullptr, true, nullptr), 0);
  int64_t committed = -1;
  std::string metadata;
  // Starts as the opposite of the expected answer, so a query that leaves it untouched fails the
  // check.
  bool hasMetadata = true;
  ASSERT_EQ(a->QueryCommitted(p0.get(), &committed, &metadata, &hasMetadata), 0);
  EXPECT_EQ(committed, 4);
  EXPECT_FALSE(hasMetadata);
  // An explicit commit may go back and carries its text.
  const int64_t three = 3;
  const std::string text = "at three";
  ASSERT_EQ(a->Commit(nullptr, one, &three, &text, 1, true, nullptr), 0);
  ASSERT_EQ(a->QueryCommitted(p0.get(), &committed, &metadata, &hasMetadata), 0);
  EXPECT_EQ(committed, 3);
  EXPECT_TRUE(hasMetadata);
  EXPECT_EQ(metadata, text);
  // The cursor and the read position are separate: committing 3 does not rewind this consumer,
  // whose next message is still offset 4.
  int64_t position = -1;
  ASSERT_EQ(a->QueryPosition(p0.get(), &position), 0);
  EXPECT_EQ(position, 4);
  // Automatic commits are off, so this close must leave the cursor at 3. Had it committed the
  // position, b would start at 4.
  a->Close(nullptr, 30000);

  ListenerImpl *b = AssignedConsumer(stream, {{"group.id", "c"}, {"enable.auto.commit", "false"}});
  EXPECT_EQ(FirstOffset(b), 3);
  // Another group has no cursor: it starts as its reset says.
  ListenerImpl *c =
      AssignedConsumer(stream, {{"group.id", "other"}, {"enable.auto.commit", "false"}});
  EXPECT_EQ(FirstOffset(c), 0);
  ListenerImpl *d = AssignedConsumer(stream, {{"group.id", "late"},
                                              {"enable.auto.commit", "false"},
                                              {"auto.offset.reset", "latest"}});
  // This empty poll has to come before the write: it lets d settle on the end at offset 10. If the
  // message were written first, "latest" could resolve to 11 and d would miss it.
  EXPECT_TRUE(PollMessages(d, 1, 300).empty());
  stream.PutBatch("t", 0, NumberedMessages(10, 1));
  EXPECT_EQ(FirstOffset(d), 10);
  b->Close(nullptr, 30000);
  c->Close(nullptr, 30000);
  CloseConsumer(d);
}

// The texts of one commit are stored whole, short ones (kept inside the
// string itself) as well as long ones: another member of the group, which
// reads the cursor rows, gets each partition's own text back.
TEST(ConsumerPositionsTest, ACommitsTextsReadBackThroughAnotherMember) {
  // In libstdc++ a string keeps up to 15 characters inside itself, so the lengths 15 and 16 fall
  // on either side of that limit.
  const std::vector<std::string> texts = {
      "a", "first", "second", std::string(15, 'f'), std::string(16, 's'),
      "a text long enough to leave the string's own buffer"};
  const auto count = static_cast<int32_t>(texts.size());
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", count), 0);
  std::vector<std::unique_ptr<TolvanTopicFeed>> partitions;
  std::vector<TolvanTopicFeed *> all;
  std::vector<int64_t> offsets;
  // Every partition gets its own offset, 1 for partition 0 up to 6 for partition 5, so entries
  // stored under the wrong partition show up. The raw pointers in `all` stay valid as `partitions`
  // grows, because only the owning pointers move.
  for (int32_t i = 0; i < count; ++i) {
    partitions.push_back(Partition(stream.Topic("t"), i));
    all.push_back(partitions.back().get());
    offsets.push_back(i + 1);
  }
  const std::vector<std::pair<std::string, std::string>> group = {
      {"group.id", "texts"}, {"enable.auto.commit", "false"}};
  ListenerImpl *a = NewConsumer(group);
  ASSERT_EQ(a->AssignFeeds(nullptr, all.data(), count, false), 0);
  ASSERT_EQ(a->Commit(nullptr, all.data(), offsets.data(), texts.data(), count, true, nullptr), 0);

  // b has no assignment and made no commit, so it cannot answer from its own state.
  ListenerImpl *b = NewConsumer(group);
  for (int32_t i = 0; i < count; ++i) {
    int64_t committed = -1;
    std::string metadata;
    bool hasMetadata = false;
    ASSERT_EQ(b->QueryCommitted(all[i], &committed, &metadata, &hasMetadata), 0) << i;
    EXPECT_EQ(committed, offsets[i]) << i;
    EXPECT_TRUE(hasMetadata) << i;
    EXPECT_EQ(metadata, texts[i]) << i;
  }
  a->Close(nullptr, 30000);
  CloseConsumer(b);
}

// With automatic commits, closing commits what was read.
TEST(ConsumerPositionsTest, ClosingCommitsWhatWasRead) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 10));
  ListenerImpl *a = AssignedConsumer(stream, {{"group.id", "auto"}});
  ASSERT_EQ(PollMessages(a, 6).size(), 6u);
  CloseConsumer(a);
  // a read offsets 0 to 5, so its close leaves the cursor at 6. It must be closed before b asks
  // where to start.
  ListenerImpl *b = AssignedConsumer(stream, {{"group.id", "auto"}});
  EXPECT_EQ(FirstOffset(b), 6);
  CloseConsumer(b);
}

TEST(ConsumerPositionsTest, SeeksAndPausesMoveAndHoldAPartition) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 2), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 10));
  auto p0 = Partition(stream.Topic("t"), 0);
  auto p1 = Partition(stream.Topic("t"), 1);
  TolvanTopicFeed *one[] = {p0.get()};
  TolvanTopicFeed *other[] = {p1.get()};
  ListenerImpl *consumer = AssignedConsumer(stream, {{"enable.auto.commit", "false"}});
  // Reads everything first, so the position is 10 and only a seek can bring offset 2 back.
  ASSERT_EQ(PollMessages(consumer, 10).size(), 10u);

  const int64_t two = 2;
  ASSERT_EQ(consumer->Seek(one, &two, 1), 0);
  EXPECT_EQ(FirstOffset(consumer), 2);
  int64_t position = -1;
  ASSERT_EQ(consumer->QueryPosition(p0.get(), &position), 0);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(consumer->Seek(other, &two, 1), 2);  // not assigned

  // To the end: only what is written from now on.
  const int64_t end = ListenerImpl::kEndOffset;
  ASSERT_EQ(consumer->Seek(one, &end, 1), 0);
  // The position was 3, so offsets 3 to 9 are skipped. The poll also fixes the end at 10 before
  // the next batch is written.
  EXPECT_TRUE(PollMessages(consumer, 1, 300).empty());
  stream.PutBatch("t", 0, NumberedMessages(10, 2));
  auto got = PollMessages(consumer, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].offset, 10);
  EXPECT_EQ(got[1].key, "k11");

  ASSERT_EQ(consumer->Pause(one, 1), 0);
  std::vector<TolvanTopicFeed *> paused;
  ASSERT_EQ(consumer->Paused(nullptr, &paused), 0);
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_EQ(paused[0]->feedId(), 0);
  // The handles returned by Paused belong to the caller.
  for (TolvanTopicFeed *p : paused) delete p;
  // Written while the partition is paused: it must stay unread now and still be the first message
  // after the resume.
  stream.PutBatch("t", 0, NumberedMessages(12, 1));
  EXPECT_TRUE(PollMessages(consumer, 1, 300).empty());
  ASSERT_EQ(consumer->Resume(one, 1), 0);
  EXPECT_EQ(FirstOffset(consumer), 12);
  CloseConsumer(consumer);
}

// With "streams.negativeoffset.record.on.eof" a partition read to its end
// hands out one record at offset -1001, once per end reached.
TEST(ConsumerPositionsTest, TheEndOfAPartitionIsAnnouncedOnce) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 1), 0);
  stream.PutBatch("t", 0, NumberedMessages(0, 2));
  ListenerImpl *consumer =
      AssignedConsumer(stream, {{"enable.auto.commit", "false"},
                                {"streams.negativeoffset.record.on.eof", "true"}});
  // The end record counts as a message here: two real ones plus the announcement make three.
  auto got = PollMessages(consumer, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].offset, 1);
  EXPECT_EQ(got[2].offset, -1001);
  EXPECT_TRUE(got[2].key.empty());
  EXPECT_TRUE(PollMessages(consumer, 1, 300).empty());
  // A new message moves the end from 2 to 3, and reaching it earns another announcement.
  stream.PutBatch("t", 0, NumberedMessages(2, 1));
  got = PollMessages(consumer, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].offset, 2);
  EXPECT_EQ(got[1].offset, -1001);
  CloseConsumer(consumer);
}

TEST(ConsumerPositionsTest, EndOffsetsAndOffsetsForTimes) {
  TestStream stream;
  ASSERT_EQ(stream.CreateTopic("t", 3), 0);
  const int64_t t0 = 1'700'000'000'000;
  std::vector<TestMessage> early = NumberedMessages(0, 3);
  for (int i = 0; i < 3; ++i) early[i].delta = 30 - 10 * i;  // t0-30, t0-20, t0-10
  stream.PutBatch("t", 0, early, t0);
  stream.PutBatch("t", 0, NumberedMessages(3, 2), t0 + 1000);
  stream.PutBatch("t", 1, NumberedMessages(10, 1), t0);
  auto p0 = Partition(stream.Topic("t"), 0);
  auto p1 = Partition(stream.Topic("t"), 1);
  auto p2 = Partition(stream.Topic("t"), 2);
  TolvanTopicFeed *all[] = {p0.get(), p1.get(), p2.get()};
  ListenerImpl *consumer = NewConsumer({{"enable.auto.commit", "false"}});

  // -5 is not a possible answer, so an entry the call never fills fails. An end offset is the next
  // one to be written: five messages give 5.
  int64_t ends[3] = {-5, -5, -5};
  ASSERT_EQ(consumer->EndOffsetsSync(all, 3, ends, 30000), 0);
  EXPECT_EQ(ends[0], 5);
  EXPECT_EQ(ends[1], 1);
  EXPECT_EQ(ends[2], 0);  // an empty partition

  // For each partition, the first offset whose time is at or after `time`, or -1 if there is none.
  struct Case {
    int64_t time;
    int64_t offsets[3];
  };
  // For t0 - 20, partition 0 skips t0 - 30 and answers 1; for t0 - 5 it skips all three early
  // messages and answers 3. Partition 1 has a single message at t0, so later times give -1, and
  // the empty partition 2 gives -1 throughout.
  const Case cases[] = {
      {t0 - 100, {0, 0, -1}},
      {t0 - 20, {1, 0, -1}},
      {t0 - 5, {3, 0, -1}},
      {t0 + 1000, {3, -1, -1}},
      {t0 + 5000, {-1, -1, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.time - t0);
    const int64_t times[3] = {c.time, c.time, c.time};
    int64_t offsets[3] = {-5, -5, -5}, stamps[3] = {0, 0, 0};
    int32_t errors[3] = {-5, -5, -5};
    ASSERT_EQ(consumer->OffsetsForTimes(all, 3, 30000, times, offsets, stamps, errors), 0);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(offsets[p], c.offsets[p]) << p;
      // Finding no message is not an error: the code is 0 even where the offset is -1.
      EXPECT_EQ(errors[p], 0) << p;
      // A stamp is checked only where a message was found. Its initial 0 lies below every time
      // asked for, so an unset stamp fails.
      if (offsets[p] >= 0) {
        EXPECT_GE(stamps[p], c.time) << p;
      }
    }
  }
  CloseConsumer(consumer);
}

}  // namespace
}  // namespace tesk
