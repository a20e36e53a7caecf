// Buffered puts against the simulated table server: rows collected per
// key range and user, sent when a buffer fills, when it grows old and on
// demand, every row's completion heard once, failures reported to every
// row, many writers on one table, and tablets that split under buffered
// rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/client_settings.h"
#include "platform/clock.h"
#include "table/c/c_key_value.h"
#include "table/c/c_put.h"
#include "table/c/c_result.h"
#include "table/put/table_puts.h"
#include "table/tablet_cache.h"
#include "table/prepared_rows.h"
#include "table/put/heard_row.h"
#include "table/table_fixture.h"
#include "table/trace_capture.h"
#include "testcluster/switchboard.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;

constexpr int kTable = 35;
constexpr uint16_t kPutProc = 1;
constexpr int kFamily = 1;

void HearPut(int error, void *context) { HearRow(context, error); }

class PutBufferTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    savedSize_ = Settings().putBufferSize;
    savedThreshold_ = Settings().putBufferThresholdBytes;
    puts_ = table_->puts();
  }
  void TearDown() override {
    table_.reset();  // drains what is left before the cluster goes
    Settings().putBufferSize = savedSize_;
    Settings().putBufferThresholdBytes = savedThreshold_;
    TableTest::TearDown();
  }

  int Put(int i, Heard *heard = nullptr, size_t valueSize = 100) {
    const std::string value = RowValue(i, valueSize);
    return puts_->PutRow(client_, rows_.Make(RowKey(i), value, heard ? HearRow : nullptr, heard),
                         RowKey(i).size() + value.size(), false, nullptr, nullptr, true);
  }
  // The value stored for row i, "" when absent.
  std::string Stored(int i) {
    std::string value;
    cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      auto row = t.rows.find(RowKey(i));
      if (row != t.rows.end() && row->second.count(kFamily)) value = row->second.at(kFamily);
    });
    return value;
  }
  size_t StoredCount() {
    size_t count = 0;
    cluster_->tables().WithTable(tableFid_,
                                 [&](testcluster::SimTable &t) { count = t.rows.size(); });
    return count;
  }
  // One row sent, so that the connection exists before a test clock that
  // never moves by itself is installed.
  void WarmUp() {
    ASSERT_EQ(Put(1000), 0);
    ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  }
  size_t PutsSent() { return cluster_->switchboard().Count(kTable, kPutProc); }
  // Waits until the server holds `value` for row i: a request is counted
  // as it arrives, before the server has applied it.
  bool AwaitStored(int i, const std::string &value) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (Stored(i) != value) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Waits (a bounded number of scheduler turns) until nothing is in flight.
  void AwaitQuiet() {
    for (int i = 0; i < 200000 && puts_->buffersInFlight() != 0; ++i) std::this_thread::yield();
    ASSERT_EQ(puts_->buffersInFlight(), 0);
  }

  uint64_t savedSize_ = 0;
  uint64_t savedThreshold_ = 0;
  TablePuts *puts_ = nullptr;
  PreparedRows rows_;
};

TEST(PutBufferRules, BucketsAndTheFullRule) {
  EXPECT_EQ(TablePuts::BucketOf(8191), 0);
  EXPECT_EQ(TablePuts::BucketOf(8192), 1);
  EXPECT_EQ(TablePuts::BucketOf(139263), 16);
  EXPECT_EQ(TablePuts::BucketOf(139264), 16);
  EXPECT_EQ(TablePuts::BucketOf(uint64_t(1) << 40), 16);

  const uint64_t saved = Settings().putBufferSize;
  Settings().putBufferSize = 131072;
  struct Case {
    uint64_t used;
    bool largeRow;
    uint64_t needed;
    bool full;
  } cases[] = {
      {0, false, 131072, false},   // an empty buffer takes a row of the limit
      {1, false, 131072, true},    // one byte more does not fit
      {0, false, 131073, false},   // a large row joins a buffer without one
      {0, true, 131073, true},     // but not a buffer that has one
      {131072, false, 0, false},   // exactly full is not over
  };
  for (const Case &c : cases) {
    DbClntPutBuffer *buffer = DbClntPutBuffer::Alloc();
    buffer->bytesUsed = c.used;
    buffer->hasLargeRow = c.largeRow;
    EXPECT_EQ(buffer->ShouldFlush(c.needed), c.full) << c.used << " + " << c.needed;
    buffer->Free();
  }
  Settings().putBufferSize = saved;
}

TEST(PutBufferRules, RowsOfTheLimitAreNotLargeRowsAndThePoolStaysBounded) {
  const uint64_t saved = Settings().putBufferSize;
  Settings().putBufferSize = 131072;
  PreparedRows rows;
  DbClntPutBuffer *buffer = DbClntPutBuffer::Alloc();
  buffer->AddRow(rows.Make("k", "v"), 131072);
  EXPECT_FALSE(buffer->hasLargeRow);
  buffer->AddRow(rows.Make("k", "v"), 131073);
  EXPECT_TRUE(buffer->hasLargeRow);
  EXPECT_EQ(buffer->totalRows, 2);
  EXPECT_EQ(buffer->bytesUsed, 262145u);
  buffer->Free();
  Settings().putBufferSize = saved;

  // A buffer with two holders survives one release.
  DbClntPutBuffer *held = DbClntPutBuffer::Alloc();
  held->ref.fetch_add(1);
  held->Free();
  EXPECT_FALSE(held->isFree);
  held->Free();

  std::vector<DbClntPutBuffer *> many;
  for (int i = 0; i < 1100; ++i) many.push_back(DbClntPutBuffer::Alloc());
  for (DbClntPutBuffer *b : many) b->Free();
  EXPECT_EQ(DbClntPutBuffer::PoolSize(), 1025u);
}

TEST_F(PutBufferTest, RowsWaitPerKeyRangeUntilAnExplicitFlushSendsOneRequestPerTablet) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Put(i), 0);
  for (int i = 600; i < 610; ++i) ASSERT_EQ(Put(i), 0);
  EXPECT_EQ(puts_->rangeCount(), 2u);
  EXPECT_EQ(puts_->bufferedBytes(), 20u * 111);
  EXPECT_EQ(PutsSent(), 0u);
  EXPECT_EQ(StoredCount(), 0u);

  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(PutsSent(), 2u);
  EXPECT_EQ(puts_->bufferedBytes(), 0u);
  EXPECT_EQ(puts_->flushedBytes(), 0u);
  EXPECT_EQ(puts_->rangeCount(), 0u);
  for (int i : {0, 9, 600, 609}) EXPECT_EQ(Stored(i), RowValue(i, 100)) << i;
  EXPECT_EQ(StoredCount(), 20u);
}

TEST_F(PutBufferTest, AFullBufferIsSentAndItsRangeTakesANewOne) {
  Settings().putBufferSize = 1000;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Put(i), 0);
  AwaitQuiet();
  // 9 rows of 111 bytes fill a buffer, the 10th starts the next.
  EXPECT_EQ(PutsSent(), 11u);
  EXPECT_EQ(StoredCount(), 99u);
  EXPECT_EQ(puts_->bufferedBytes(), 111u);
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(StoredCount(), 100u);
}

TEST_F(PutBufferTest, OverTheTableThresholdANewBufferSendsTheLargestFirst) {
  ASSERT_TRUE(cluster_->tables().Split(tableFid_, RowKey(800)));
  Settings().putBufferThresholdBytes = 20000;
  constexpr size_t kBig = 4000;  // rows of 4011 bytes
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Put(i, nullptr, kBig), 0);  // 16044 bytes
  ASSERT_EQ(Put(600, nullptr, kBig), 0);
  ASSERT_EQ(Put(601, nullptr, kBig), 0);  // joins its buffer: 24066 bytes, nothing sent
  EXPECT_EQ(PutsSent(), 0u);
  ASSERT_EQ(Put(900, nullptr, kBig), 0);  // a new buffer: the largest goes first
  AwaitQuiet();
  EXPECT_EQ(PutsSent(), 1u);
  EXPECT_EQ(Stored(0), RowValue(0, kBig));
  EXPECT_EQ(Stored(600), "");
  EXPECT_EQ(puts_->bufferedBytes(), 3u * 4011);
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(StoredCount(), 7u);
}

TEST_F(PutBufferTest, ABufferOlderThanTheIntervalIsSentByThePeriodicPass) {
  WarmUp();
  ManualClock manual;
  ScopedClockOverride clock(manual);
  ASSERT_EQ(Put(1), 0);
  FlushAgedPutBuffers(client_, 3);
  EXPECT_EQ(puts_->rangeCount(), 1u);
  manual.Advance(2'000'000'000);
  ASSERT_EQ(Put(600), 0);  // a second buffer, 2 s younger
  FlushAgedPutBuffers(client_, 3);
  EXPECT_EQ(PutsSent(), 1u);
  manual.Advance(1'000'000'000);
  FlushAgedPutBuffers(client_, 3);
  AwaitQuiet();
  EXPECT_EQ(PutsSent(), 2u);
  EXPECT_EQ(Stored(1), RowValue(1, 100));
  EXPECT_EQ(Stored(600), "");
  manual.Advance(2'000'000'000);
  FlushAgedPutBuffers(client_, 3);
  AwaitQuiet();
  EXPECT_EQ(Stored(600), RowValue(600, 100));
}

TEST_F(PutBufferTest, EveryRowsCompletionIsCalledOnceWithTheOutcome) {
  std::vector<Heard> heard(40);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Put(i, &heard[i]), 0);
  // Rows of the asynchronous kind built from cells.
  std::vector<std::string> keys;
  for (int i = 20; i < 40; ++i) keys.push_back(RowKey(480 + i));  // across both tablets
  // The caller's rows, once their completions have run, with the result
  // each completion hands on.
  struct Received {
    void operator()(TeskCPut *put) const {
      delete put->result;
      delete put;
    }
  };
  std::vector<std::unique_ptr<TeskCPut, Received>> rows;
  for (int i = 20; i < 40; ++i) {
    const std::string &key = keys[i - 20];
    auto *put = new TeskCPut(TYPE_PUT_ROW_ASYNC, reinterpret_cast<const uint8_t *>(key.data()),
                             key.size(), false, false, false, 0, 0);
    rows.emplace_back(put);
    TeskCColumnFamily *family =
        put->familyList->AddColumn("cf", 2, nullptr, 0, true, 2, nullptr, 0);
    family->AddCell("q", 1, "cell-value", 10, 0, 0, 7, false);
    put->SetCompletion(HearPut, &heard[i]);
    ASSERT_EQ(puts_->PutRow(client_, put, put->GetRowTotalBytes() + 7 + 1, false, nullptr,
                            nullptr, true),
              0);
  }
  for (const Heard &h : heard) EXPECT_EQ(h.calls.load(), 0);
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].calls.load(), 1) << i;
    EXPECT_EQ(heard[i].error.load(), 0) << i;
  }
  cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
    for (const std::string &key : keys) {
      ASSERT_TRUE(t.rows.count(key)) << key;
      EXPECT_NE(t.rows[key][2].find("cell-value"), std::string::npos) << key;
    }
  });
}

TEST_F(PutBufferTest, AFailedFlushReachesEveryRowAndIsReportedOnceForPlainRows) {
  std::vector<Heard> heard(5);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Put(i, &heard[i]), 0);
  cluster_->switchboard().Script(kTable, kPutProc, {Outcome::Status(7)});
  EXPECT_EQ(puts_->FlushPutBuffers(client_), 0);  // prepared rows flag nothing
  for (const Heard &h : heard) {
    EXPECT_EQ(h.calls.load(), 1);
    EXPECT_EQ(h.error.load(), 7);
  }

  // Plain rows: the failure flags the table; the next put is refused once.
  std::string key = RowKey(7);
  auto plain = [&] {
    auto *put = new TeskCPut(TYPE_PUT_ROW, reinterpret_cast<const uint8_t *>(key.data()),
                             key.size(), false, false, false, 0, 0);
    put->familyList->AddColumn("cf", 2, nullptr, 0, true, 2, nullptr, 0)
        ->AddCell("q", 1, "v", 1, 0, 0, 7, false);
    return put;
  };
  ASSERT_EQ(puts_->PutRow(client_, plain(), 40, false, nullptr, nullptr, true), 0);
  cluster_->switchboard().Script(kTable, kPutProc, {Outcome::Status(7)});
  EXPECT_EQ(puts_->FlushPutBuffers(client_), 7);
  EXPECT_EQ(puts_->FlushPutBuffers(client_), 0);
  ASSERT_EQ(puts_->PutRow(client_, plain(), 40, false, nullptr, nullptr, true), 0);
  cluster_->switchboard().Script(kTable, kPutProc, {Outcome::Status(7)});
  FlushSet set;
  FlushWaiter waiter;
  TeskCPut *third = plain();
  ASSERT_EQ(puts_->PutRow(client_, third, 40, false, &waiter, &set, true), 0);
  EXPECT_EQ(puts_->FlushSpecificPutBuffers(client_, &set, &waiter, true), 7);
  TeskCPut *refused = plain();
  EXPECT_EQ(puts_->PutRow(client_, refused, 40, false, nullptr, nullptr, true), 5);
  delete refused;
  EXPECT_EQ(puts_->PutRow(client_, plain(), 40, false, nullptr, nullptr, true), 0);
  EXPECT_EQ(puts_->FlushPutBuffers(client_), 0);
  cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
    EXPECT_EQ(t.rows.count(key), 1u);
  });
}

TEST_F(PutBufferTest, ARowLargerThanItsSizeEstimateIsStillSentWhole) {
  // The caller's estimate sizes the pages; rows that encode longer get more.
  for (int i = 0; i < 200; ++i) {
    const std::string value = RowValue(i, 100);
    ASSERT_EQ(puts_->PutRow(client_, rows_.Make(RowKey(i), value), 1, false, nullptr,
                            nullptr, true),
              0);
  }
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  for (int i : {0, 73, 74, 199}) EXPECT_EQ(Stored(i), RowValue(i, 100)) << i;
  EXPECT_EQ(StoredCount(), 200u);
}

TEST_F(PutBufferTest, WhatEndsAFlushIsHeardByEveryRow) {
  struct Case {
    const char *name;
    Outcome standing;
    int heard;
  } cases[] = {
      {"stale tablet that a lookup gives again", Outcome::Status(116), 116},
      {"bulk-load mode", Outcome::Status(130), 130},
      {"other request error", Outcome::Status(7), 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Heard> heard(3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Put(i * 300, &heard[i]), 0);  // both tablets
    cluster_->switchboard().SetStanding(kTable, kPutProc, c.standing);
    EXPECT_EQ(puts_->FlushPutBuffers(client_), 0);
    cluster_->switchboard().Reset();
    for (const Heard &h : heard) {
      EXPECT_EQ(h.calls.load(), 1);
      EXPECT_EQ(h.error.load(), c.heard);
    }
    EXPECT_EQ(puts_->buffersInFlight(), 0);
    EXPECT_EQ(puts_->flushedBytes(), 0u);
  }
  EXPECT_EQ(StoredCount(), 0u);
}

TEST_F(PutBufferTest, RowsTooLargeAreRefusedAndStayWithTheCaller) {
  PreparedRows rows;
  TeskCPut *put = rows.Make("k", "v");
  EXPECT_EQ(puts_->PutRow(client_, put, 2147483647u, false, nullptr, nullptr, true), 7);
  EXPECT_EQ(puts_->rangeCount(), 0u);
  delete put;
}

TEST_F(PutBufferTest, OnlyTheRowsNotTakenAreResent) {
  std::vector<Heard> heard(4);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Put(i, &heard[i]), 0);
  cluster_->tables().AddQuirk(testcluster::TableQuirk::kMovedRow);  // row 1: 19
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Stored(i), RowValue(i, 100)) << i;
    EXPECT_EQ(heard[i].calls.load(), 1);
    EXPECT_EQ(heard[i].error.load(), 0);
  }
  const auto sent = cluster_->switchboard().Requests(kTable, kPutProc);
  ASSERT_EQ(sent.size(), 2u);
  fs::PutRequest resent;
  ASSERT_TRUE(resent.ParseFromString(sent[1].message));
  ASSERT_EQ(resent.rows_size(), 1);
  EXPECT_EQ(sent[1].bulk_bytes, 111u);
}

TEST_F(PutBufferTest, ManyThreadsPuttingIntoOneTableLoseNoRow) {
  Settings().putBufferSize = 4096;
  constexpr int kThreads = 8, kRowsEach = 250;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::vector<std::unique_ptr<PreparedRows>> stores;
  for (int t = 0; t < kThreads; ++t) stores.push_back(std::make_unique<PreparedRows>());
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kRowsEach; ++n) {
        const int i = n * kThreads + t;  // interleaved keys over both tablets
        const std::string value = RowValue(i, 100);
        if (puts_->PutRow(client_, stores[t]->Make(RowKey(i), value, nullptr),
                          RowKey(i).size() + value.size(), false, nullptr, nullptr, true) != 0) {
          failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(StoredCount(), size_t(kThreads * kRowsEach));
  for (int i : {0, 499, 500, 1999}) EXPECT_EQ(Stored(i), RowValue(i, 100)) << i;
}

TEST_F(PutBufferTest, NoRowIsLostWhenTheTabletSplitsUnderBufferedRows) {
  std::vector<Heard> heard(300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Put(i, &heard[i]), 0);
  // The tablet [, row500) splits at row200 and at row100: the buffer's
  // tablet is gone and its rows now span three tablets.
  ASSERT_TRUE(cluster_->tables().Split(tableFid_, RowKey(200)));
  ASSERT_TRUE(cluster_->tables().Split(tableFid_, RowKey(100)));
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  // The stale tablet, then [, row100), [row100, row200) and [row200, row500).
  EXPECT_GE(PutsSent(), 4u);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(Stored(i), RowValue(i, 100)) << i;
    EXPECT_EQ(heard[i].calls.load(), 1) << i;
    EXPECT_EQ(heard[i].error.load(), 0) << i;
  }
  // New rows go to buffers of the new ranges.
  ASSERT_EQ(Put(150), 0);
  ASSERT_EQ(Put(250), 0);
  EXPECT_EQ(puts_->rangeCount(), 2u);
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
}

TEST_F(PutBufferTest, AnOldRangeOverlappingANewTabletLeavesTheIndexFirst) {
  WarmUp();
  ManualClock manual;
  ScopedClockOverride clock(manual);
  ASSERT_EQ(Put(300), 0);  // a buffer over [, row500)
  manual.Advance(3'000'000'000);
  FlushAgedPutBuffers(client_, 3);  // sent; its range stays in the index
  AwaitQuiet();
  EXPECT_EQ(puts_->rangeCount(), 1u);
  ASSERT_TRUE(cluster_->tables().Split(tableFid_, RowKey(200)));
  TabletCache::Clear(table_.get());
  // The key's tablet is now [row200, row500), which the old range overlaps.
  ASSERT_EQ(Put(250), 0);
  EXPECT_EQ(puts_->rangeCount(), 1u);
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(Stored(300), RowValue(300, 100));
  EXPECT_EQ(Stored(250), RowValue(250, 100));
}

// Buffers handed over while an earlier one is in flight: one that holds a
// key of the earlier one's span waits until that one is answered, so a
// row's writes reach the server in the order they were buffered; one whose
// keys lie elsewhere goes at once.
TEST_F(PutBufferTest, ABufferHoldingKeysOfOneInFlightWaitsForIt) {
  WarmUp();
  testcluster::Switchboard &board = cluster_->switchboard();
  const size_t before = PutsSent();
  board.Hold(kTable, kPutProc);
  ASSERT_EQ(Put(10, nullptr, 100), 0);
  ASSERT_EQ(Put(20, nullptr, 100), 0);
  puts_->HandOverPutBuffers(client_);
  ASSERT_TRUE(board.WaitForRequests(kTable, kPutProc, before + 1, std::chrono::minutes(2)));
  // Row 10 again (another value), then row 30 alone.
  ASSERT_EQ(Put(10, nullptr, 50), 0);
  puts_->HandOverPutBuffers(client_);
  ASSERT_EQ(Put(30, nullptr, 100), 0);
  puts_->HandOverPutBuffers(client_);
  ASSERT_TRUE(AwaitStored(30, RowValue(30, 100)));
  ASSERT_TRUE(AwaitStored(10, RowValue(10, 100)));
  EXPECT_EQ(puts_->buffersInFlight(), 3);
  // The second put of row 10 is not sent while the first is unanswered.
  EXPECT_EQ(PutsSent(), before + 2);
  EXPECT_EQ(Stored(10), RowValue(10, 100));
  board.Release(kTable, kPutProc);
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(PutsSent(), before + 3);
  EXPECT_EQ(Stored(10), RowValue(10, 50));
  EXPECT_EQ(Stored(20), RowValue(20, 100));
}

// A flush that meets the error an earlier flush of the table left sends
// nothing and ends with that error, and takes the error with it: the table
// is not flagged again, so the error is reported once.
TEST_F(PutBufferTest, AFlushThatMeetsAnEarlierFailureTakesItWithoutFlaggingAgain) {
  WarmUp();
  testcluster::Switchboard &board = cluster_->switchboard();
  const std::string key = RowKey(10);
  // A put's cells point at their values until the put is sent.
  const std::string first = "first", second = "second", third = "third";
  auto plain = [&](const std::string &value) {
    auto *put = new TeskCPut(TYPE_PUT_ROW, reinterpret_cast<const uint8_t *>(key.data()),
                             key.size(), false, false, false, 0, 0);
    put->familyList->AddColumn("cf", 2, nullptr, 0, true, 2, nullptr, 0)
        ->AddCell("q", 1, value.data(), value.size(), 0, 0, 7, false);
    return put;
  };
  const size_t before = PutsSent();
  board.Script(kTable, kPutProc, {Outcome::Status(7)});
  board.Hold(kTable, kPutProc);
  ASSERT_EQ(puts_->PutRow(client_, plain(first), 40, false, nullptr, nullptr, true), 0);
  puts_->HandOverPutBuffers(client_);
  ASSERT_TRUE(board.WaitForRequests(kTable, kPutProc, before + 1, std::chrono::minutes(2)));
  // The same row again: its buffer is sent only once the first is answered.
  ASSERT_EQ(puts_->PutRow(client_, plain(second), 40, false, nullptr, nullptr, true), 0);
  puts_->HandOverPutBuffers(client_);
  board.Release(kTable, kPutProc);
  // The first failed and flagged the table; the second met the flag.
  EXPECT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(PutsSent(), before + 1);
  ASSERT_EQ(puts_->PutRow(client_, plain(third), 40, false, nullptr, nullptr, true), 0);
  EXPECT_EQ(puts_->FlushPutBuffers(client_), 0);
  cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
    ASSERT_EQ(t.rows.count(key), 1u);
    EXPECT_NE(t.rows[key][2].find("third"), std::string::npos);
  });
}

// A table whose container nobody serves: the put fails with the tablet
// lookup's error as the lookup gave it (the cache's error negated), and
// the row stays with the caller; a row mutation answers 12.
TEST_F(PutBufferTest, APutWithoutAServerFailsWithTheLookupsError) {
  TableHandle nowhere(PlainFid{4040, 1, 1}, "/nowhere");
  const std::string key = RowKey(1);
  auto *put = new TeskCPut(TYPE_PUT_ROW, reinterpret_cast<const uint8_t *>(key.data()),
                           key.size(), false, false, false, 0, 0);
  put->familyList->AddColumn("cf", 2, nullptr, 0, true, 2, nullptr, 0)
      ->AddCell("q", 1, "v", 1, 0, 0, 7, false);
  EXPECT_EQ(nowhere.puts()->PutRow(client_, put, 40, false, nullptr, nullptr, true), -19);
  std::deque<ApiCommonPut *> mutation{put};
  std::deque<uint64_t> sizes{40};
  int rc = 0;
  const std::string text = TableTraceOf([&] {
    rc = nowhere.puts()->PutRowMut(client_, key, &mutation, &sizes, nullptr, nullptr, 40);
  });
  EXPECT_EQ(rc, TablePuts::kNoBuffer);
  EXPECT_TRUE(Has(text, " -- Exit PutRowMut -- table: /nowhere, totalBytes=40 err=12")) << text;
  EXPECT_EQ(mutation.size(), 1u);
  delete put;
  EXPECT_EQ(nowhere.puts()->rangeCount(), 0u);
}

TEST_F(PutBufferTest, FlushRangeSendsTheKeysRangeAndWaitsForIt) {
  ASSERT_EQ(Put(10), 0);
  ASSERT_EQ(Put(610), 0);
  EXPECT_EQ(puts_->FlushRange(client_, RowKey(11)), 0);
  EXPECT_EQ(Stored(10), RowValue(10, 100));
  EXPECT_EQ(Stored(610), "");
  EXPECT_EQ(puts_->rangeCount(), 1u);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
