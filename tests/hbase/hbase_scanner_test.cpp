// Scanners through hb_scanner_* against the simulated cluster: batches of
// at most the asked size in key order over a key range, an empty last
// batch, refused changes once started, a pending call refused, and the
// close reported once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hbase/active_scanners.h"
#include "hbase/object_store_api.h"
#include "hbase/scan_handle.h"
#include "platform/client_thread_pools.h"
#include "rpc/runtime/dispatch.h"
#include "hbase_cluster.h"
#include "support/trace_capture.h"

namespace tesk {
namespace {

struct Batch {
  CallbackLatch latch;
  std::vector<std::string> keys;
  size_t count = 0;
  bool arrayGiven = false;
};

void KeepKeys(int32_t err, hb_scanner_t, hb_result_t *results, size_t count, void *data) {
  auto *batch = static_cast<Batch *>(data);
  batch->count = count;
  batch->arrayGiven = results != nullptr;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char *key = nullptr;
    size_t length = 0;
    EXPECT_EQ(hb_result_get_key(results[i], &key, &length), 0);
    batch->keys.emplace_back(reinterpret_cast<const char *>(key), length);
    hb_result_destroy(results[i]);
  }
  batch->latch.Hit(err);
}

void CountClose(int32_t err, hb_scanner_t, void *latch) {
  static_cast<CallbackLatch *>(latch)->Hit(err);
}

class HbaseScannerTest : public HbaseTableTest {
 protected:
  // Every row of the scan, batch by batch; `sizes` gets each batch's size.
  std::vector<std::string> ScanAll(hb_scanner_t scanner, std::vector<size_t> *sizes) {
    std::vector<std::string> keys;
    for (;;) {
      Batch batch;
      EXPECT_EQ(hb_scanner_next(scanner, KeepKeys, &batch), 0);
      batch.latch.WaitFor(1);
      EXPECT_EQ(batch.latch.errors()[0], 0);
      // Every batch, the last and empty one too, is an array.
      EXPECT_TRUE(batch.arrayGiven);
      sizes->push_back(batch.count);
      if (batch.count == 0 || batch.latch.errors()[0] != 0) break;
      keys.insert(keys.end(), batch.keys.begin(), batch.keys.end());
    }
    return keys;
  }
  void Close(hb_scanner_t scanner) {
    CallbackLatch closed;
    EXPECT_EQ(hb_scanner_destroy(scanner, CountClose, &closed), 0);
    closed.WaitFor(1);
    EXPECT_EQ(closed.errors(), std::vector<int32_t>{0});
  }
};

TEST_F(HbaseScannerTest, BatchesComeInKeyOrderWithinTheRange) {
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    const std::string key = "k" + std::to_string(100 + i);
    ASSERT_EQ(PutRow(key, {{"q", "v"}}, true), 0);
    if (i >= 5 && i < 25) expected.push_back(key);
  }
  hb_scanner_t scanner = nullptr;
  ASSERT_EQ(hb_scanner_create(client_, &scanner), 0);
  ASSERT_EQ(hb_scanner_set_table(scanner, table_.data(), table_.size()), 0);
  static const std::string start = "k105", stop = "k125";
  ASSERT_EQ(hb_scanner_set_start_row(scanner, Bytes(start), start.size()), 0);
  ASSERT_EQ(hb_scanner_set_end_row(scanner, Bytes(stop), stop.size()), 0);
  ASSERT_EQ(hb_scanner_set_num_max_rows(scanner, 7), 0);
  ASSERT_EQ(hb_scanner_add_column(scanner, U("cf"), 2, nullptr, 0), 0);
  std::vector<size_t> sizes;
  EXPECT_EQ(ScanAll(scanner, &sizes), expected);
  for (size_t size : sizes) EXPECT_LE(size, 7u);
  EXPECT_EQ(sizes.back(), 0u);
  // Started: no more changes.
  EXPECT_EQ(hb_scanner_set_num_max_rows(scanner, 9), 22);
  EXPECT_EQ(hb_scanner_set_table(scanner, table_.data(), table_.size()), 22);
  Close(scanner);
}

// The scanner goes on from a row named between two batches.
TEST_F(HbaseScannerTest, NextRowMovesTheScanOn) {
  for (const char *key : {"a", "b", "c", "d", "e"}) ASSERT_EQ(PutRow(key, {{"q", "v"}}, true), 0);
  hb_scanner_t scanner = nullptr;
  ASSERT_EQ(hb_scanner_create(client_, &scanner), 0);
  EXPECT_EQ(hb_scanner_set_next_row(nullptr, U("d"), 1), 22);
  EXPECT_EQ(hb_scanner_set_next_row(scanner, nullptr, 1), 22);
  EXPECT_EQ(hb_scanner_set_next_row(scanner, U("d"), 0), 22);
  // Before the first next there is no table scanner to move.
  EXPECT_EQ(hb_scanner_set_next_row(scanner, U("d"), 1), 22);
  ASSERT_EQ(hb_scanner_set_table(scanner, table_.data(), table_.size()), 0);
  ASSERT_EQ(hb_scanner_set_num_max_rows(scanner, 2), 0);
  Batch first;
  ASSERT_EQ(hb_scanner_next(scanner, KeepKeys, &first), 0);
  first.latch.WaitFor(1);
  ASSERT_EQ(first.keys, (std::vector<std::string>{"a", "b"}));
  // The fetch is over: its slot's thread no longer lists it.
  const int32_t slot = reinterpret_cast<TeskDBScanHandle *>(scanner)->slot;
  EXPECT_GE(slot, kFirstDbAsyncWorkCpu);
  EXPECT_EQ(ActiveScannerCount(slot), 0u);
  // The key is copied: the caller's buffer may go at once.
  {
    std::string next = "d";
    ASSERT_EQ(hb_scanner_set_next_row(scanner, Bytes(next), next.size()), 0);
    next = "x";
  }
  std::vector<size_t> sizes;
  EXPECT_EQ(ScanAll(scanner, &sizes), (std::vector<std::string>{"d", "e"}));
  Close(scanner);
}

// A fetch brings at most a hundred rows, whatever larger batch is asked.
TEST_F(HbaseScannerTest, AFetchBringsAtMostAHundredRows) {
  std::vector<std::string> expected;
  for (int i = 0; i < 230; ++i) {
    expected.push_back("r" + std::to_string(1000 + i));
    ASSERT_EQ(PutRow(expected.back(), {{"q", "v"}}, true), 0);
  }
  hb_scanner_t scanner = nullptr;
  ASSERT_EQ(hb_scanner_create(client_, &scanner), 0);
  ASSERT_EQ(hb_scanner_set_table(scanner, table_.data(), table_.size()), 0);
  ASSERT_EQ(hb_scanner_set_num_max_rows(scanner, 500), 0);
  std::vector<size_t> sizes;
  EXPECT_EQ(ScanAll(scanner, &sizes), expected);
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 30, 0}));
  Close(scanner);
}

// Successive scanners take the DB async work slots in turn, and every
// step of a scanner, its close before any fetch too, runs on its slot.
TEST_F(HbaseScannerTest, SuccessiveScannersTakeTheSlotsInTurn) {
  // The number of threads started: the first key that maps back to the
  // first slot.
  int32_t threads = 1;
  while (threads <= static_cast<int32_t>(kMaxDbAsyncWorkThreads) &&
         DbAsyncWorkSlot(static_cast<uint32_t>(threads)) != kFirstDbAsyncWorkCpu) {
    ++threads;
  }
  ASSERT_LE(threads, static_cast<int32_t>(kMaxDbAsyncWorkThreads));
  struct Closed {
    CallbackLatch latch;
    int cpu = -1;
  };
  std::vector<int32_t> slots;
  for (int i = 0; i < threads + 1; ++i) {
    hb_scanner_t scanner = nullptr;
    ASSERT_EQ(hb_scanner_create(client_, &scanner), 0);
    Closed closed;
    ASSERT_EQ(hb_scanner_destroy(
                  scanner,
                  [](int32_t err, hb_scanner_t, void *data) {
                    auto *c = static_cast<Closed *>(data);
                    c->cpu = DispatchGetCpu();
                    c->latch.Hit(err);
                  },
                  &closed),
              0);
    closed.latch.WaitFor(1);
    EXPECT_EQ(closed.latch.errors(), std::vector<int32_t>{0});
    slots.push_back(closed.cpu);
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_GE(slots[i], kFirstDbAsyncWorkCpu);
    EXPECT_LT(slots[i], kFirstDbAsyncWorkCpu + threads);
    if (i > 0) {
      EXPECT_EQ(slots[i] - kFirstDbAsyncWorkCpu,
                (slots[i - 1] - kFirstDbAsyncWorkCpu + 1) % threads)
          << i;
    }
  }
}

TEST_F(HbaseScannerTest, SetUpFailuresAndRefusalsReachTheCallback) {
  hb_scanner_t scanner = nullptr;
  ASSERT_EQ(hb_scanner_create(client_, &scanner), 0);
  EXPECT_EQ(hb_scanner_next(scanner, nullptr, nullptr), 22);
  EXPECT_EQ(hb_scanner_set_timerange(scanner, 5, 5), 22);
  // A version count is taken as given (the server reads at least one).
  EXPECT_EQ(hb_scanner_set_num_versions(scanner, 0), 0);
  EXPECT_EQ(hb_scanner_set_num_versions(scanner, -1), 0);
  EXPECT_EQ(hb_scanner_set_num_versions(scanner, 1), 0);
  EXPECT_EQ(hb_scanner_set_timerange(scanner, 5, 6), 0);
  EXPECT_EQ(hb_scanner_set_filter(scanner, nullptr, 0), 22);
  // No table: 22 before the call returns; the scanner may be set up again.
  Batch none;
  EXPECT_EQ(hb_scanner_next(scanner, KeepKeys, &none), 0);
  EXPECT_EQ(none.latch.errors(), std::vector<int32_t>{22});
  // An unknown family holds the table and fails; later nexts answer the
  // same error.
  ASSERT_EQ(hb_scanner_set_table(scanner, table_.data(), table_.size()), 0);
  ASSERT_EQ(hb_scanner_add_column(scanner, U("zz"), 2, nullptr, 0), 0);
  for (int i = 0; i < 2; ++i) {
    Batch failed;
    EXPECT_EQ(hb_scanner_next(scanner, KeepKeys, &failed), 0);
    EXPECT_EQ(failed.latch.errors(), std::vector<int32_t>{2});
  }
  Close(scanner);
  // A scanner never used closes with 0; a null one answers 22 through the
  // callback, before the call returns.
  ASSERT_EQ(hb_scanner_create(client_, &scanner), 0);
  Close(scanner);
  CallbackLatch nullClose;
  EXPECT_EQ(hb_scanner_destroy(nullptr, CountClose, &nullClose), 0);
  EXPECT_EQ(nullClose.errors(), std::vector<int32_t>{22});
  EXPECT_EQ(hb_scanner_create(client_, nullptr), 22);
}

// Occurrences of `text` in `lines`.
size_t Count(const std::string &lines, const std::string &text) {
  size_t n = 0;
  for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
  return n;
}

// A first next whose set-up fails writes the lines of the step that
// failed and no other: a table that cannot be opened is named once by the
// scanner (the table cache names the path with the error), a family the
// table lacks is named with the error and the table is not said to be
// unopened. A set-up that failed once it held the table is not run again.
TEST_F(HbaseScannerTest, AFailedSetUpWritesTheLinesOfItsStep) {
  static const std::string missing = "/hbase-tables/no-such-scanned-table";
  const struct Case {
    const char *name;
    const std::string *table;
    const unsigned char *family;
    int32_t err;
    std::vector<std::pair<std::string, size_t>> lines;  // text, times
    bool setUpAgain;
  } cases[] = {
      {"no such table",
       &missing,
       nullptr,
       2,
       {{"Could not open table " + missing + ". err = ", 1},
        {"Could not open table " + missing + ".", 2},
        {"Could not open table", 2},
        {"Could not retrieve column family ids", 0}},
       true},
      {"unknown family",
       &table_,
       U("zz"),
       2,
       {{"Could not get column family id for zz, err = ", 1},
        {"Could not retrieve column family ids. err=", 1},
        {"Could not open table", 0}},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hb_scanner_t scanner = nullptr;
    ASSERT_EQ(hb_scanner_create(client_, &scanner), 0);
    ASSERT_EQ(hb_scanner_set_table(scanner, c.table->data(), c.table->size()), 0);
    if (c.family != nullptr) {
      ASSERT_EQ(hb_scanner_add_column(scanner, c.family, 2, nullptr, 0), 0);
    }
    for (int round = 0; round < 2; ++round) {
      Batch failed;
      const std::string lines = testing_support::TraceOf({TraceModule::LibHdfsApi}, [&] {
        EXPECT_EQ(hb_scanner_next(scanner, KeepKeys, &failed), 0);
      });
      EXPECT_EQ(failed.latch.errors(), std::vector<int32_t>{c.err});
      for (const auto &[text, times] : c.lines) {
        EXPECT_EQ(Count(lines, text), round == 0 || c.setUpAgain ? times : 0) << text;
      }
    }
    Close(scanner);
  }
}

// A client destroyed while a batch is pending answers only after the batch
// and the close that its callback asked for have both called back.
TEST_F(HbaseScannerTest, ClientDestroyWaitsForTheBatchAndTheClose) {
  ASSERT_EQ(PutRow("a", {{"q", "v"}}, false), 0);
  hb_scanner_t scanner = nullptr;
  ASSERT_EQ(hb_scanner_create(client_, &scanner), 0);
  ASSERT_EQ(hb_scanner_set_table(scanner, table_.data(), table_.size()), 0);
  struct State {
    Batch batch;
    CallbackLatch closed;
    CallbackLatch destroyed;
    int batchesSeen = -1;
    int closesSeen = -1;
  } state;
  ASSERT_EQ(hb_scanner_next(
                scanner,
                [](int32_t err, hb_scanner_t s, hb_result_t *results, size_t count, void *data) {
                  auto *st = static_cast<State *>(data);
                  KeepKeys(err, s, results, count, &st->batch);
                  EXPECT_EQ(hb_scanner_destroy(s, CountClose, &st->closed), 0);
                },
                &state),
            0);
  ASSERT_EQ(hb_client_destroy(
                client_, [](int32_t err, hb_client_t, void *data) {
                  auto *st = static_cast<State *>(data);
                  st->batchesSeen = st->batch.latch.count();
                  st->closesSeen = st->closed.count();
                  st->destroyed.Hit(err);
                },
                &state),
            0);
  client_ = nullptr;
  state.destroyed.WaitFor(1);
  EXPECT_EQ(state.batchesSeen, 1);
  EXPECT_EQ(state.closesSeen, 1);
  EXPECT_EQ(state.batch.keys, std::vector<std::string>{"a"});
  EXPECT_EQ(state.closed.errors(), std::vector<int32_t>{0});
}

}  // namespace
}  // namespace tesk

namespace tesk {
namespace {

TEST(ActiveScannersTest, EachSlotListsItsOwnFetches) {
  // Only the addresses matter here: no scanner is made.
  auto *one = reinterpret_cast<Scanner *>(0x10);
  auto *two = reinterpret_cast<Scanner *>(0x20);
  const int32_t last = kFirstDbAsyncWorkCpu + static_cast<int32_t>(kMaxDbAsyncWorkThreads) - 1;
  AddActiveScanner(last, one);
  AddActiveScanner(last, two);
  AddActiveScanner(last - 1, one);
  AddActiveScanner(last + 1, one);
  AddActiveScanner(kFirstDbAsyncWorkCpu - 1, one);
  EXPECT_EQ(ActiveScannerCount(last), 2u);
  EXPECT_EQ(ActiveScannerCount(last + 1), 0u);
  RemoveActiveScanner(last, one);
  EXPECT_EQ(ActiveScannerCount(last), 1u);
  EXPECT_EQ(ActiveScannerCount(last - 1), 1u);
  RemoveActiveScanner(last, two);
  RemoveActiveScanner(last - 1, one);
  RemoveActiveScanner(last - 1, one);
  EXPECT_EQ(ActiveScannerCount(last), 0u);
  EXPECT_EQ(ActiveScannerCount(last - 1), 0u);
}

}  // namespace
}  // namespace tesk
