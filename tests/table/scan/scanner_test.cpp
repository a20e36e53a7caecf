// The Scanner against the simulated table server: key ranges read whole,
// once and in order across tablets (also one row per reply and over an
// empty tablet); what each request carries; the server's errors after the
// rows already fetched; moved tablets retried with growing pauses; stale
// tablets; scan-ahead and closing; and the process's scanner ids.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbserver.pb.h"
#include "platform/client_counters.h"
#include "platform/clock_lease.h"
#include "table/filter/filter_type_ids.h"
#include "table/filter/filter_wrap.h"
#include "table/scan/scanner.h"
#include "table/scanner_id.h"
#include "table/table_fixture.h"
#include "table/tablet_cache.h"
#include "table/trace_capture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;

constexpr int kTable = 35;
constexpr uint16_t kScanProc = 2;

// The system's time; sleeps of the thread that made it are recorded and
// skipped.
class PauseRecorder : public Clock {
 public:
  ~PauseRecorder() override { WaitForClockLeases(this); }
  int64_t MonotonicNanos() override { return SystemClock().MonotonicNanos(); }
  int64_t RealtimeNanos() override { return SystemClock().RealtimeNanos(); }
  void SleepNanos(int64_t nanos) override {
    if (std::this_thread::get_id() != owner_) return SystemClock().SleepNanos(nanos);
    std::lock_guard<std::mutex> lock(mutex_);
    pausesMs_.push_back(nanos / 1000000);
  }
  std::vector<int64_t> pausesMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pausesMs_;
  }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::vector<int64_t> pausesMs_;
};

class ScannerTest : public TableTest {
 protected:
  // Rows 0..count-1 straight into the table model, `valueSize` bytes each.
  void FillRows(int count, size_t valueSize = 100) {
    cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      for (int i = 0; i < count; ++i) t.rows[RowKey(i)][1] = RowValue(i, valueSize);
    });
  }
  int Open(Scanner *scanner, const std::string &start, const std::string &stop,
           const fs::RowConstraint &constraint = fs::RowConstraint()) {
    return scanner->Init(client_, table_.get(), reinterpret_cast<const uint8_t *>(start.data()),
                         static_cast<int64_t>(start.size()),
                         reinterpret_cast<const uint8_t *>(stop.data()),
                         static_cast<int64_t>(stop.size()), constraint, false, false, false);
  }
  // Reads until the end or an error, `perCall` rows at a time; the keys,
  // each value checked against the row it belongs to.
  int ReadAll(Scanner *scanner, std::vector<std::string> *keys, int64_t perCall = 300) {
    std::vector<ScannedRow> rows(static_cast<size_t>(perCall));
    for (;;) {
      int32_t got = -1;
      const int error = scanner->Next(perCall, rows.data(), &got);
      if (error != 0) return error;
      if (got == 0) return 0;
      for (int32_t i = 0; i < got; ++i) {
        const ScannedRow &row = rows[i];
        const std::string key(reinterpret_cast<const char *>(row.buffer), row.keyLength);
        EXPECT_EQ(row.familyCount, 1);
        const std::string value(reinterpret_cast<const char *>(row.buffer) + row.keyLength,
                                row.dataLength);
        EXPECT_EQ(value, RowValue(std::stoi(key.substr(3)), value.size())) << key;
        keys->push_back(key);
      }
    }
  }
  std::vector<fs::ScanRequest> SentScans() {
    std::vector<fs::ScanRequest> sent;
    for (const auto &record : cluster_->switchboard().Requests(kTable, kScanProc)) {
      sent.emplace_back();
      EXPECT_TRUE(sent.back().ParseFromString(record.message));
    }
    return sent;
  }
  static std::vector<std::string> Keys(int first, int end) {
    std::vector<std::string> keys;
    for (int i = first; i < end; ++i) keys.push_back(RowKey(i));
    return keys;
  }
};

TEST_F(ScannerTest, KeyRangesAreReadWholeOnceAndInOrderAcrossTablets) {
  FillRows(1000);  // the table splits at row 500
  struct Case {
    const char *name;
    std::string start, stop;
    uint64_t prefetch;  // 0: the default
    int first, end;     // the rows expected
  } cases[] = {
      {"whole table", "", "", 0, 0, 1000},
      {"one row per reply", "", "", 1, 0, 1000},
      {"start inclusive, stop exclusive", RowKey(2), RowKey(5), 0, 2, 5},
      {"start equal to stop reads that row", RowKey(7), RowKey(7), 0, 7, 8},
      {"across the split", RowKey(480), RowKey(520), 1, 480, 520},
      {"stop at the split", RowKey(490), RowKey(500), 0, 490, 500},
      {"from the second tablet to the end", RowKey(990), "", 0, 990, 1000},
      {"beyond the last row", "zzz", "", 0, 0, 0},
      {"start between keys", RowKey(10) + "x", RowKey(13), 0, 11, 13},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    client_->set_scanPrefetchBytes(c.prefetch);
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, c.start, c.stop), 0);
    std::vector<std::string> keys;
    EXPECT_EQ(ReadAll(&scanner, &keys), 0);
    EXPECT_EQ(keys, Keys(c.first, c.end));
    // The end stays the end.
    int32_t got = -1;
    ScannedRow row;
    EXPECT_EQ(scanner.Next(1, &row, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(scanner.Close(), 0);
    EXPECT_EQ(scanner.Close(), 0);
  }
}

TEST_F(ScannerTest, AnEmptyTabletIsCrossedWithinOneFetch) {
  FillRows(1000);
  cluster_->tables().Split(tableFid_, RowKey(600));
  cluster_->tables().Split(tableFid_, RowKey(700));
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    t.rows.erase(t.rows.lower_bound(RowKey(600)), t.rows.lower_bound(RowKey(700)));
  });
  Scanner scanner;
  ASSERT_EQ(Open(&scanner, RowKey(590), ""), 0);
  std::vector<std::string> keys;
  ASSERT_EQ(ReadAll(&scanner, &keys), 0);
  std::vector<std::string> expected = Keys(590, 600);
  for (const std::string &k : Keys(700, 1000)) expected.push_back(k);
  EXPECT_EQ(keys, expected);
  // Three replies (rows, none with the next tablet's key, rows): two
  // fetches, the empty reply sent again from within the first.
  EXPECT_EQ(SentScans().size(), 3u);
  EXPECT_EQ(scanner.fetchCount(), 2);
}

TEST_F(ScannerTest, RequestsCarryTheScanAndThePrefetchGrowsOnceOnTheFourthFetch) {
  FillRows(1000, 1000);  // about 16 fetches of 64 KiB
  struct Case {
    const char *name;
    uint64_t configured;
    std::vector<uint32_t> firstFive;
  } cases[] = {
      {"default", 0, {65536, 65536, 65536, 131072, 131072}},
      {"configured", 20000, {20000, 20000, 20000, 20000, 20000}},
  };
  fs::RowConstraint constraint;
  constraint.set_minstamp(5);
  // A prefix every row has.
  fs::PrefixFilterProto prefix;
  prefix.set_prefix("row");
  const fs::FilterMsg filter = WrapFilter(filter_type::kPrefixFilter, prefix);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    client_->set_scanPrefetchBytes(c.configured);
    const size_t before = SentScans().size();
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, "", "", constraint), 0);
    scanner.SetFilter(filter);
    EXPECT_EQ(scanner.prefetchBytes(), c.configured ? int64_t(c.configured) : 65536);
    std::vector<std::string> keys;
    ASSERT_EQ(ReadAll(&scanner, &keys, 50), 0);
    EXPECT_EQ(keys.size(), 1000u);
    const uint64_t id = scanner.scannerId();
    EXPECT_EQ(scanner.Close(), 0);
    std::vector<fs::ScanRequest> sent = SentScans();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    ASSERT_GE(sent.size(), 5u);
    for (size_t i = 0; i < sent.size(); ++i) {
      if (i < 5) {
        EXPECT_EQ(sent[i].prefetchbytes(), c.firstFive[i]) << i;
      }
      EXPECT_EQ(sent[i].scannerid(), id) << i;
      EXPECT_EQ(sent[i].num16(), 0) << i;
      EXPECT_EQ(sent[i].constraint().minstamp(), 5) << i;
      EXPECT_EQ(sent[i].filter().SerializeAsString(), filter.SerializeAsString()) << i;
      EXPECT_FALSE(sent[i].has_maxrows()) << i;
      EXPECT_TRUE(sent[i].has_creds()) << i;
      // Each fetch starts where the previous reply stopped.
      if (i > 0) {
        EXPECT_LT(sent[i - 1].startrow(), sent[i].startrow()) << i;
      }
    }
  }
}

// Every request carries the scan's filter state, the empty one for a scan
// without a filter; the rows of each reply and its processed-rows figure
// go to the client counters.
TEST_F(ScannerTest, RequestsCarryTheFilterStateAndRepliesAreCounted) {
  FillRows(300, 1000);
  ClientCounters &counters = GetClientCounters();
  const int64_t rowsBefore = counters.scanRowsReceived.load();
  const int64_t processedBefore = counters.scanRowsProcessed.load();
  const size_t sentBefore = SentScans().size();
  Scanner scanner;
  ASSERT_EQ(Open(&scanner, "", ""), 0);
  std::vector<std::string> keys;
  ASSERT_EQ(ReadAll(&scanner, &keys, 50), 0);
  EXPECT_EQ(keys.size(), 300u);
  EXPECT_EQ(scanner.Close(), 0);
  std::vector<fs::ScanRequest> sent = SentScans();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(sentBefore));
  ASSERT_GT(sent.size(), 1u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_TRUE(sent[i].has_filter()) << i;
    EXPECT_EQ(sent[i].filter().ByteSizeLong(), 0u) << i;
  }
  EXPECT_EQ(counters.scanRowsReceived.load() - rowsBefore, 300);
  // The simulated server counts the rows it looked at: each row once.
  EXPECT_EQ(counters.scanRowsProcessed.load() - processedBefore, 300);
}

TEST_F(ScannerTest, ServerErrorsEndTheScanOnceTheRowsFetchedAreDelivered) {
  FillRows(1000);
  const char *const failed = "Failed scanner initialization for table";
  struct Case {
    int32_t status;
    int expected;
    const char *line;  // the failure's error line (null: none)
  } cases[] = {{22, -22, "Invalid Scan Request for table"},
               {27, -27, nullptr},
               {13, -13, failed},
               {130, -130, "Scanner initialization failed since bulkload attribute is set"},
               {5, 5, failed},
               {28, 28, failed}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    // The first tablet's rows, then the failure on the second.
    cluster_->switchboard().Script(kTable, kScanProc,
                                   {Outcome::Answer(), Outcome::Status(c.status)});
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, "", ""), 0);
    std::vector<std::string> keys;
    const std::string trace =
        TableTraceOf([&] { EXPECT_EQ(ReadAll(&scanner, &keys), c.expected); });
    for (const char *line : {failed, "Invalid Scan Request for table",
                             "Scanner initialization failed since bulkload"}) {
      const bool wanted = c.line != nullptr && std::string(c.line).rfind(line, 0) == 0;
      EXPECT_EQ(Has(trace, line), wanted) << line;
    }
    EXPECT_EQ(keys, Keys(0, 500));
    ScannedRow row;
    int32_t got = -1;
    EXPECT_EQ(scanner.Next(1, &row, &got), c.expected);  // and again
    EXPECT_EQ(got, 0);
    // A fetch turned away from the ended scan keeps the error.
    scanner.FetchDataInternal();
    EXPECT_EQ(scanner.Next(1, &row, &got), c.expected);
    EXPECT_EQ(scanner.Close(), 0);
  }
}

// An empty reply whose next key is where the fetch started would be sent
// again for ever: the scan ends with -22 instead, after one request.
TEST_F(ScannerTest, AnEmptyReplyThatDoesNotMoveTheScanEndsIt) {
  FillRows(200);
  cluster_->tables().AddQuirk(testcluster::TableQuirk::kStuckScan);
  const size_t before = SentScans().size();
  Scanner scanner;
  ASSERT_EQ(Open(&scanner, RowKey(100), ""), 0);
  std::vector<std::string> keys;
  const std::string trace = TableTraceOf([&] { EXPECT_EQ(ReadAll(&scanner, &keys), -22); });
  EXPECT_TRUE(Has(trace, "Invalid Scan Request for table")) << trace;
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(SentScans().size(), before + 1);
  ScannedRow row;
  int32_t got = -1;
  EXPECT_EQ(scanner.Next(1, &row, &got), -22);  // and again, without a request
  EXPECT_EQ(SentScans().size(), before + 1);
  EXPECT_EQ(scanner.Close(), 0);
}

// On a stream table a tablet whose time range ends before the scan's
// minimum time stamp is passed by without a request, unless it is the last
// tablet: moving the start key to its empty end would start the table over.
TEST_F(ScannerTest, StreamTabletsOlderThanTheScanAreSkipped) {
  FillRows(1000);
  fs::TableAttr attr;
  attr.set_istolvan(true);
  table_->info().SetTableAttr(attr);
  fs::RowConstraint constraint;
  constraint.set_minstamp(200);
  struct Case {
    const char *name;
    int64_t firstMax, lastMax;  // the two tablets' newest time stamps
    std::vector<std::string> startRows;  // of the requests sent
  } cases[] = {
      {"the first tablet is older", 100, 1000, {RowKey(500)}},
      {"the last tablet is older", 1000, 100, {"", RowKey(500)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      ASSERT_EQ(t.tablets.size(), 2u);
      for (size_t i = 0; i < 2; ++i) {
        t.tablets[i].hasTimeRange = true;
        t.tablets[i].minStamp = 0;
        t.tablets[i].maxStamp = i == 0 ? c.firstMax : c.lastMax;
      }
    });
    TabletCache::Clear(table_.get());
    const size_t before = SentScans().size();
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, "", "", constraint), 0);
    std::vector<std::string> keys;
    EXPECT_EQ(ReadAll(&scanner, &keys), 0);
    EXPECT_EQ(scanner.Close(), 0);
    std::vector<fs::ScanRequest> sent = SentScans();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    std::vector<std::string> startRows;
    for (const fs::ScanRequest &request : sent) {
      startRows.push_back(request.startrow());
      EXPECT_TRUE(request.tolvantable());
    }
    EXPECT_EQ(startRows, c.startRows);
  }
}

TEST_F(ScannerTest, MovedTabletsAreRetriedWithGrowingPausesCappedAtOneSecond) {
  FillRows(100);
  struct Case {
    int moves;
    std::vector<int64_t> pausesMs;
  } cases[] = {
      {1, {100}},
      {3, {100, 200, 300}},
      {12, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1000, 1000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.moves);
    PauseRecorder clock;
    ScopedClockOverride use(clock);
    cluster_->switchboard().Script(kTable, kScanProc,
                                   std::vector<Outcome>(c.moves, Outcome::Status(34)));
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, "", ""), 0);
    std::vector<std::string> keys;
    EXPECT_EQ(ReadAll(&scanner, &keys), 0);
    EXPECT_EQ(keys, Keys(0, 100));
    EXPECT_EQ(clock.pausesMs(), c.pausesMs);
    EXPECT_EQ(scanner.Close(), 0);
  }
}

TEST_F(ScannerTest, AStaleTabletEndsTheScanUnlessTheMapNamesAnotherTablet) {
  FillRows(100);
  {
    // The same tablet again: the error stays (the call itself tries twice).
    cluster_->switchboard().Script(kTable, kScanProc, {Outcome::Status(116), Outcome::Status(116)});
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, "", ""), 0);
    std::vector<std::string> keys;
    EXPECT_EQ(ReadAll(&scanner, &keys), 116);
    EXPECT_TRUE(keys.empty());
  }
  {
    // The tablet split under the scanner: the new one is scanned.
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, "", ""), 0);
    TabletEntry cached;
    ASSERT_EQ(TabletCache::GetTablet(table_.get(), client_, "", &cached, false), 0);
    cluster_->tables().Split(tableFid_, RowKey(50));
    std::vector<std::string> keys;
    EXPECT_EQ(ReadAll(&scanner, &keys), 0);
    EXPECT_EQ(keys, Keys(0, 100));
  }
}

TEST_F(ScannerTest, ScanAheadKeepsOrderAndCloseWaitsForIt) {
  FillRows(1000, 2000);  // about 30 fetches
  for (bool closeEarly : {false, true}) {
    SCOPED_TRACE(closeEarly);
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, "", ""), 0);
    std::vector<ScannedRow> rows(40);
    std::vector<std::string> keys;
    for (;;) {
      int32_t got = 0;
      ASSERT_EQ(scanner.Next(40, rows.data(), &got), 0);
      if (got == 0) break;
      for (int32_t i = 0; i < got; ++i) {
        keys.emplace_back(reinterpret_cast<const char *>(rows[i].buffer), rows[i].keyLength);
      }
      // Past three fetches a refill may be running while the scanner closes.
      if (closeEarly && scanner.fetchCount() > 5) break;
    }
    EXPECT_EQ(scanner.Close(), 0);
    if (!closeEarly) {
      EXPECT_EQ(keys, Keys(0, 1000));
    } else {
      EXPECT_EQ(keys, Keys(0, static_cast<int>(keys.size())));
    }
  }
}

TEST_F(ScannerTest, PollingAndFetchesWithAFullQueue) {
  FillRows(1000);
  Scanner scanner;
  ASSERT_EQ(Open(&scanner, "", ""), 0);
  const ScannedRow *row = nullptr;
  EXPECT_EQ(scanner.GetRowFromBuffer(&row, nullptr, nullptr), 0);
  EXPECT_EQ(row, nullptr);  // nothing fetched yet
  scanner.FetchDataInternal();
  EXPECT_FALSE(scanner.NeedsRefill());
  // The queue holds its one buffer: a second fetch sends nothing.
  bool needsRefill = true;
  int32_t added = -1;
  ScanFetchHooks hooks;
  hooks.needsRefill = &needsRefill;
  hooks.memoryAdded = &added;
  scanner.FetchDataInternal(hooks);
  EXPECT_EQ(SentScans().size(), 1u);
  EXPECT_FALSE(needsRefill);
  EXPECT_EQ(added, 0);
  EXPECT_GT(scanner.BufferedMemory(), 500 * 100);
  // Polling takes the queued buffer and never advances by itself.
  int32_t released = -1;
  ScanBuffer *used = nullptr;
  std::vector<std::string> keys;
  for (;;) {
    ASSERT_EQ(scanner.GetRowFromBuffer(&row, &released, &used), 0);
    if (row == nullptr) break;
    EXPECT_EQ(released, 0);
    keys.emplace_back(reinterpret_cast<const char *>(row->buffer), row->keyLength);
    const ScannedRow *again = nullptr;
    ASSERT_EQ(scanner.GetRowFromBuffer(&again, nullptr, &used), 0);
    EXPECT_EQ(again, row);
    ++scanner.rowIterator;
  }
  EXPECT_EQ(keys, Keys(0, 500));
  // The used-up buffer went to the caller's list when nothing followed it.
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(used->rows.size(), 500u);
  EXPECT_EQ(released, static_cast<int32_t>(used->memory));
  // Once fetched, the second tablet's rows are polled.
  scanner.FetchDataInternal();
  ASSERT_EQ(scanner.GetRowFromBuffer(&row, &released, &used), 0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(row->buffer), row->keyLength), RowKey(500));
  EXPECT_EQ(released, 0);
  EXPECT_EQ(used->next, nullptr);
  FreeScanBuffers(used);
  EXPECT_EQ(scanner.Close(), 0);
}

// Tails like a stream consumer: the key after the last row received.
int KeyAfter(const uint8_t *last, uint64_t length, uint8_t **key, uint64_t *keyLength) {
  *key = new uint8_t[length + 1];
  std::memcpy(*key, last, length);
  (*key)[length] = 0;
  *keyLength = length + 1;
  return 0;
}

// Marks rows whose key ends in an odd digit, and counts the calls.
int32_t OddRows(TableHandle *, Arena *, ScannedRow *row, void *calls) {
  ++*static_cast<int *>(calls);
  return (row->buffer[row->keyLength - 1] - '0') % 2 == 1 ? 7 : 0;
}

TEST_F(ScannerTest, ATailingScanGoesOnAfterItsLastRowWithEachRowDecoded) {
  FillRows(10);
  Scanner scanner;
  ASSERT_EQ(Open(&scanner, "", ""), 0);
  int decoded = 0;
  ScanFetchHooks hooks;
  hooks.nextKey = KeyAfter;
  hooks.decoder = OddRows;
  hooks.decoderArg = &decoded;
  // Polls every queued row: "key:status".
  const auto poll = [&scanner] {
    std::vector<std::string> seen;
    const ScannedRow *row = nullptr;
    while (scanner.GetRowFromBuffer(&row, nullptr, nullptr) == 0 && row != nullptr) {
      seen.push_back(std::string(reinterpret_cast<const char *>(row->buffer), row->keyLength) +
                     ":" + std::to_string(row->decodeStatus));
      ++scanner.rowIterator;
    }
    return seen;
  };
  const auto expect = [](int first, int end) {
    std::vector<std::string> out;
    for (int i = first; i < end; ++i) out.push_back(RowKey(i) + ":" + (i % 2 ? "7" : "0"));
    return out;
  };
  scanner.FetchDataInternal(hooks);
  EXPECT_EQ(poll(), expect(0, 10));
  EXPECT_EQ(decoded, 10);
  // The end of the table does not end a tailing scan.
  scanner.FetchDataInternal(hooks);
  EXPECT_EQ(poll(), std::vector<std::string>());
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    for (int i = 600; i < 603; ++i) t.rows[RowKey(i)][1] = RowValue(i, 10);
  });
  scanner.FetchDataInternal(hooks);
  EXPECT_EQ(poll(), expect(600, 603));
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    t.rows[RowKey(603)][1] = RowValue(603, 10);
  });
  scanner.FetchDataInternal(hooks);
  EXPECT_EQ(poll(), expect(603, 604));  // after the last row, not from its tablet's start
  EXPECT_EQ(scanner.lastError(), 0);
  EXPECT_EQ(scanner.Close(), 0);
}

TEST(ScannerIds, AddressAndProcessInTheUpperBitsAndNoIdHeldTwice) {
  EXPECT_EQ(ScannerIdBase(0x7f000001u, 0x12345), 0x7f00000123450000ULL);
  ScannerIdSource source(ScannerIdBase(0x0a000002u, 77));
  std::vector<uint64_t> held;
  for (int i = 0; i < 0x10000; ++i) held.push_back(source.Next());
  std::sort(held.begin(), held.end());
  EXPECT_EQ(std::unique(held.begin(), held.end()), held.end());
  // Every id is held: the one given back is the one handed out next,
  // though the counter has moved on.
  const uint64_t freed = held[1234];
  source.Release(freed);
  EXPECT_EQ(source.Next(), freed);
}

TEST_F(ScannerTest, OpenScannersHoldDistinctIds) {
  Scanner a, b;
  ASSERT_EQ(Open(&a, "", ""), 0);
  ASSERT_EQ(Open(&b, "", ""), 0);
  EXPECT_NE(a.scannerId(), b.scannerId());
  EXPECT_EQ(a.scannerId() >> 16, b.scannerId() >> 16);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
