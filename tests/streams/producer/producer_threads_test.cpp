// The producer's threads: flushes forced by memory and made by time (on
// the library's clock, a ManualClock here), the latency of records under
// several settings, topic edits followed by the metadata refresher and
// idle topics pruned.
#include <chrono>
#include <thread>

#include "fs/inode/inode.h"
#include "platform/clock.h"
#include "streams/producer/producer_fixture.h"
#include "streams/stream_sim_cluster.h"
#include "streams/tolvan_admin.h"

namespace tesk {
namespace {

using testing_streams::ProducerTest;
using testing_streams::SentRecord;

constexpr int64_t kMs = 1'000'000;

// Waits (bounded) for a condition another thread makes true.
template <typename Predicate>
bool Eventually(Predicate done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TolvanConfig Settings(std::initializer_list<std::pair<const char *, const char *>> values) {
  TolvanConfig config;
  for (const auto &[name, value] : values) EXPECT_EQ(config.SetConfigParam(name, value), 0);
  return config;
}

class ProducerThreadsTest : public ProducerTest {
 protected:
  void TearDown() override {
    ProducerTest::TearDown();
    clockOverride_.reset();
    clock_.reset();
  }
  // The library's clock stands still until the test moves it.
  void StopTheClock() {
    clock_ = std::make_unique<ManualClock>();
    clockOverride_ = std::make_unique<ScopedClockOverride>(*clock_);
  }
  // Moves the stopped clock on in steps until `done` (bounded in real
  // time), a step whenever a thread sleeps on it: a thread that read the
  // time just before a step is woken by the next one.
  template <typename Predicate>
  bool AdvanceUntil(Predicate done, int64_t stepNanos) {
    return Eventually([&] {
      if (done()) return true;
      if (clock_->Sleepers() > 0) clock_->Advance(stepNanos);
      return false;
    });
  }
  std::unique_ptr<ManualClock> clock_;
  std::unique_ptr<ScopedClockOverride> clockOverride_;
};

TEST_F(ProducerThreadsTest, APoolPastItsThresholdFlushesWhileTimeStandsStill) {
  StopTheClock();
  MakeStream(2, true);
  // The smallest pool: 10240 bytes, forced out from 7168 pending.
  TolvanConfig config = Settings({{"buffer.memory", "0"}});
  ASSERT_NE(Open(&config), nullptr);
  EXPECT_EQ(producer_->bufferPool().maxSz(), 10240u);
  std::vector<SentRecord *> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back(NewRecord(Handle("t", i % 2), "", std::string(500, 'm')));
    ASSERT_EQ(Send(records.back()), 0);
  }
  // 20000 bytes went through a pool of 10240 without the clock moving: the
  // senders forced the fullest buffers out, and at least 20 records were
  // completed (and their bytes given back) before the last one got in.
  EXPECT_GE(callbacks_.heard(), 20);
  EXPECT_EQ(producer_->counters().timePasses.load(), 0);
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  ExpectDeliveredOnce("t", records);
}

TEST_F(ProducerThreadsTest, ARecordWaitsForTwoPassesOfTheTimeBasedFlusher) {
  StopTheClock();
  MakeStream(1, true);
  TolvanConfig config = Settings({{"streams.buffer.max.time.ms", "1000"}});
  ASSERT_NE(Open(&config), nullptr);
  SentRecord *record = NewRecord(Handle("t", 0), "", "late");
  const int64_t sent = clock_->MonotonicNanos();
  ASSERT_EQ(Send(record), 0);
  // The first pass that finds the buffer marks it, the next one flushes it:
  // not before half the time limit has passed.
  // The clock moves on in small steps, however slowly the flusher follows.
  ASSERT_TRUE(AdvanceUntil([&] { return callbacks_.heard() > 0; }, 50 * kMs));
  ASSERT_TRUE(callbacks_.WaitFor(1));
  EXPECT_GE(clock_->MonotonicNanos() - sent, 500 * kMs);
  ExpectDeliveredOnce("t", {record});
}

// The time from a send to its callback under several settings, measured on
// the system clock: {settings, how the record leaves, expected range}.
TEST_F(ProducerThreadsTest, LatencyFollowsTheSettings) {
  struct Case {
    const char *name;
    const char *maxTimeMs;
    int records;        // sent at once
    size_t recordBytes;
    bool flush;         // an explicit flush after the sends
    int64_t minMs, maxMs;
  };
  const Case cases[] = {
      {"zero linger", "0", 1, 100, false, 0, 5000},
      // Flushed by the second pass that finds it: at least half the limit
      // later, less what a pass running at the send takes.
      {"time limit 400 ms", "400", 1, 100, false, 100, 8000},
      {"time limit 2000 ms", "2000", 1, 100, false, 500, 20000},
      // Closed batches of 131072 bytes or more leave at once.
      {"a full flush's worth", "3600000", 88, 1500, false, 0, 5000},
      {"explicit flush", "3600000", 1, 100, true, 0, 5000},
  };
  MakeStream(1, true);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TolvanConfig config = Settings({{"streams.buffer.max.time.ms", c.maxTimeMs}});
    ASSERT_NE(Open(&config), nullptr);
    const std::string topic = "lat" + std::to_string(n++);
    int32_t partitions = 0;
    ASSERT_EQ(producer_->GetNumPartitions(TopicName(topic), &partitions, nullptr), 0);
    const int before = callbacks_.heard();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < c.records; ++i) {
      ASSERT_EQ(Send(NewRecord(Handle(topic, 0), "", std::string(c.recordBytes, 'l'))), 0);
    }
    if (c.flush) {
      ASSERT_EQ(producer_->Flush(nullptr, false), 0);
    }
    ASSERT_TRUE(callbacks_.WaitFor(before + c.records, 60));
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
    producer_->Close(nullptr);
    producer_ = nullptr;
  }
}

TEST_F(ProducerThreadsTest, TopicEditsAreFollowedAndRecreatedTopicsStartAgain) {
  MakeStream(2, true);
  ASSERT_NE(Open(nullptr), nullptr);
  std::unique_ptr<TolvanAdmin> admin(TolvanAdmin::Create(nullptr, nullptr));
  ASSERT_NE(admin, nullptr);
  const std::string topic = TopicName("t");
  ASSERT_EQ(admin->CreateTopic(topic, 2, 1), 0);
  SentRecord *before = NewRecord(Handle("t", 1), "", "before");
  ASSERT_EQ(Send(before), 0);
  EXPECT_EQ(Send(NewRecord(Handle("t", 3), "", "no such partition")), 22);
  ASSERT_EQ(admin->EditTopic(topic, true, 4, 1), 0);
  // Requests made while a pass reads the row wait for the next pass, which
  // reads it once for all of them: the pass is held in its read, whatever
  // pass the refresher was in when the first request came.
  testcluster::Switchboard &board = testing_streams::StreamSimCluster().switchboard();
  const uint16_t kGets[] = {3, 10};
  auto gets = [&] {
    size_t n = 0;
    for (uint16_t procedure : kGets) n += board.Count(kTableProgram, procedure);
    return n;
  };
  for (uint16_t procedure : kGets) board.Hold(kTableProgram, procedure);
  const int64_t reads = producer_->counters().metaReads.load();
  const size_t served = gets();
  producer_->RequestTopicRefresh(topic);
  ASSERT_TRUE(Eventually([&] { return gets() > served; }));
  for (int i = 0; i < 3; ++i) producer_->RequestTopicRefresh(topic);
  for (uint16_t procedure : kGets) board.Release(kTableProgram, procedure);
  ASSERT_TRUE(Eventually([&] { return producer_->counters().metaReads.load() >= reads + 2; }));
  const int64_t passes = producer_->counters().refreshPasses.load();
  ASSERT_TRUE(Eventually([&] { return producer_->counters().refreshPasses.load() > passes; }));
  EXPECT_EQ(producer_->counters().metaReads.load(), reads + 2);
  int32_t partitions = 0;
  ASSERT_EQ(producer_->GetNumPartitions(topic, &partitions, nullptr), 0);
  EXPECT_EQ(partitions, 4);
  SentRecord *added = NewRecord(Handle("t", 3), "", "new partition");
  ASSERT_EQ(Send(added), 0);
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  ExpectDeliveredOnce("t", {before, added});
  // Deleted and made again: the next incarnation's feeds are written.
  ASSERT_EQ(admin->DeleteTopic(topic), 0);
  ASSERT_EQ(admin->CreateTopic(topic, 1, 1), 0);
  const int64_t again = producer_->counters().refreshPasses.load();
  producer_->RequestTopicRefresh(topic);
  ASSERT_TRUE(Eventually([&] { return producer_->counters().refreshPasses.load() > again; }));
  EXPECT_EQ(Send(NewRecord(Handle("t", 1), "", "gone")), 22);
  SentRecord *reborn = NewRecord(Handle("t", 0), "", "reborn");
  ASSERT_EQ(Send(reborn), 0);
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  EXPECT_EQ(reborn->error, 0);
  EXPECT_EQ(reborn->offset, 0);  // the first message of the new incarnation
}

// Records still buffered when the refresher drops their topic (its meta
// row is gone, as after a restart of a cluster that lost it) are completed
// with error -2 by the flush that can no longer name their stream.
TEST_F(ProducerThreadsTest, RecordsOfATopicDroppedBeforeTheirFlushHearMinusTwo) {
  StopTheClock();
  MakeStream(1, true);
  ASSERT_NE(Open(nullptr), nullptr);
  const std::string topic = TopicName("dropped");
  std::vector<SentRecord *> records;
  for (int i = 0; i < 3; ++i) {
    records.push_back(NewRecord(Handle("dropped", 0), "", "v" + std::to_string(i)));
    ASSERT_EQ(Send(records.back()), 0);
  }
  EXPECT_EQ(callbacks_.heard(), 0);  // buffered: the clock stands still
  CachedStream *opened = nullptr;
  ASSERT_EQ(producer_->OpenStreamAndCache(stream_, true, &opened), 0);
  const PlainFid fid = opened->inode->primaryFid();
  producer_->CloseStream(opened, 0);
  testing_streams::StreamSimCluster().tables().WithTable(
      testcluster::SimFid{fid.cid, fid.cinum, fid.uniq},
      [](testcluster::SimTable &t) { t.rows.erase("\x03Tdropped"); });
  const int64_t passes = producer_->counters().refreshPasses.load();
  producer_->RequestTopicRefresh(topic);
  ASSERT_TRUE(Eventually([&] { return producer_->counters().refreshPasses.load() > passes; }));
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  ASSERT_TRUE(callbacks_.WaitFor(3));
  for (SentRecord *record : records) {
    EXPECT_EQ(record->calls, 1);
    EXPECT_EQ(record->error, -2);
    EXPECT_EQ(record->offset, -1);
  }
}

TEST_F(ProducerThreadsTest, ATopicNobodyWritesToIsPrunedAfterSixtyPasses) {
  StopTheClock();
  MakeStream(1, true);
  ASSERT_NE(Open(nullptr), nullptr);
  SentRecord *record = NewRecord(Handle("idle", 0), "", "v");
  ASSERT_EQ(Send(record), 0);
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  ASSERT_EQ(producer_->TopicCount(), 1u);
  const int64_t start = producer_->counters().prunePasses.load();
  // A pass runs when 5 s have passed since the last one; the clock moves on
  // a second at a time, however slowly the refresher follows.
  ASSERT_TRUE(AdvanceUntil([&] { return producer_->TopicCount() == 0; }, 1000 * kMs));
  // The pass that saw the record resets the count (it may have run before
  // the start was read); 60 idle passes follow, the last one counted once
  // its topic is gone.
  ASSERT_TRUE(Eventually([&] { return producer_->counters().prunePasses.load() - start >= 60; }));
  const int64_t passes = producer_->counters().prunePasses.load() - start;
  EXPECT_GE(passes, 60);
  EXPECT_LE(passes, 61);
  EXPECT_EQ(producer_->TopicCount(), 0u);
  // A pruned topic comes back with the next record.
  SentRecord *again = NewRecord(Handle("idle", 0), "", "again");
  ASSERT_EQ(Send(again), 0);
  ASSERT_EQ(producer_->Flush(nullptr, false), 0);
  ExpectDeliveredOnce("idle", {record, again});
}

}  // namespace
}  // namespace tesk
