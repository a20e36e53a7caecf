// The common layer's scans against the simulated table server: a C scan
// object opened into a scanner (range, projection and filter message on
// the wire), rows decoded into C results blocking and asynchronously, in
// batches below and above the records kept without allocation, a decoder
// failure part way, and the retry status of JSON tables.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "table/c/hb_cell.h"
#include "rowfmt/stream_bytes.h"
#include "table/c/c_put.h"
#include "table/c/c_result.h"
#include "table/c/c_scan.h"
#include "table/filter/filter_type_ids.h"
#include "table/filter/filter_wrap.h"
#include "table/put/api_common_writes.h"
#include "table/scan/api_common_scan.h"
#include "table/table_fixture.h"
#include "table/trace_capture.h"

namespace tesk {
namespace testing_table {
namespace {

using rowfmt_test::StreamBytes;
using testcluster::Outcome;

constexpr int kTable = 35;
// Together with kTable this selects scan calls on the switchboard, for scripting answers, counting
// requests and reading them back as ScanRequest.
constexpr uint16_t kScanProc = 2;

std::string CellValue(int i) { return "v" + std::to_string(i); }

// Encodes a column family with the single cell q, holding for example v7 when i is 7.
// Results::Decoded looks for that same cell, so the qualifier must match in both places.
std::string RowcolFamily(int i) {
  const std::vector<uint8_t> bytes =
      StreamBytes().ColumnStart().Qualifier("q").Value(true, 4, CellValue(i)).bytes();
  return std::string(bytes.begin(), bytes.end());
}

// A filter message built elsewhere, handed over as the C side does.
class PrebuiltFilter : public TeskCFilterHolder {
 public:
  explicit PrebuiltFilter(fs::FilterMsg message) : message_(std::move(message)) {}
  // Each build makes a new copy from message_, so the holder can be built again after a release.
  // The returned pointer is valid until the next build or DeleteFilterMessage.
  const void *BuildFilterMessage() override {
    built_ = std::make_unique<fs::FilterMsg>(message_);
    return built_.get();
  }
  // Null before a build and after a delete, which lets a test see that the message has been
  // released.
  const void *BuiltFilterMessage() const override { return built_.get(); }
  void DeleteFilterMessage() override { built_.reset(); }

 private:
  fs::FilterMsg message_;
  std::unique_ptr<fs::FilterMsg> built_;
};

// Result objects for one call, and what they decoded.
struct Results {
  explicit Results(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // Results start with no row key and no families, so one that was never decoded can be
      // recognised later by its null rowKey.
      owned.push_back(std::make_unique<TeskCResult>(nullptr, 0, nullptr, 0, nullptr, 0, 0, true,
                                                    false));
      objects.push_back(owned.back().get());
    }
  }
  // "key=value" of the first `count` results ("key=?" without the cell).
  std::vector<std::string> Decoded(int32_t count) const {
    std::vector<std::string> out;
    // The count must not exceed the number of results made by the constructor, since owned is
    // indexed without a range check.
    for (int32_t i = 0; i < count; ++i) {
      const TeskCResult &r = *owned[i];
      std::string text(reinterpret_cast<const char *>(r.rowKey), r.rowKeyLength);
      hb_cell_t cell;
      // The family count is tested first, so columnFamilies[0] is read only when there is a
      // family. FindCell returns 0 when it finds the cell.
      if (r.GetFamilyCount() == 1 && r.columnFamilies[0]->FindCell("q", 1, &cell) == 0) {
        text += "=" + std::string(reinterpret_cast<const char *>(cell.value), cell.valueLength);
      } else {
        text += "=?";
      }
      out.push_back(text);
    }
    return out;
  }
  std::vector<std::unique_ptr<TeskCResult>> owned;
  // Borrowed pointers in the same order as owned, in the form the scan calls take. What is decoded
  // through objects[i] is read back through owned[i].
  std::vector<ApiCommonResult *> objects;
};

class ApiCommonScanTest : public TableTest {
 protected:
  // Writes family 1 of each row straight into the simulated table, without going through the
  // client's put path or its buffers.
  void FillRows(int count) {
    cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      for (int i = 0; i < count; ++i) t.rows[RowKey(i)][1] = RowcolFamily(i);
    });
  }
  // Fills the shared scan object and opens a scanner from it. The caller must check the scanner
  // for null and hand it to CloseAndFree when done.
  Scanner *OpenScan(const std::string &start, const std::string &stop,
                    TeskCFilterHolder *filter = nullptr) {
    // The scan object takes raw pointers, so the bounds are first copied into members; callers
    // pass temporaries such as RowKey(490), which are gone after the call.
    start_ = start;
    stop_ = stop;
    scan_.startRow = reinterpret_cast<const uint8_t *>(start_.data());
    scan_.startRowLength = start_.size();
    scan_.stopRow = reinterpret_cast<const uint8_t *>(stop_.data());
    scan_.stopRowLength = stop_.size();
    scan_.filterHolder = filter;
    Scanner *scanner = apiCommonGetScanner(&scan_, table_.get(), client_);
    scan_.filterHolder = nullptr;  // the test owns it
    return scanner;
  }
  // The range is half open: Expected(0, 3) lists rows 0, 1 and 2.
  static std::vector<std::string> Expected(int first, int end) {
    std::vector<std::string> out;
    for (int i = first; i < end; ++i) out.push_back(RowKey(i) + "=" + CellValue(i));
    return out;
  }
  // Every row through apiCommonScanNext, `n` results per call.
  int ScanAll(Scanner *scanner, size_t n, std::vector<std::string> *decoded) {
    for (;;) {
      // New results for each call, so nothing decoded earlier can be mistaken for this batch.
      Results results(n);
      int32_t count = -1;
      const int status = apiCommonScanNext(&results.objects, table_.get(), scanner, &count);
      // After a failure the count can be larger than the number of rows decoded, so none of that
      // batch is read.
      for (const std::string &d : results.Decoded(status == 0 ? count : 0)) decoded->push_back(d);
      // A successful call with no rows marks the end of the scan; a short batch does not.
      if (status != 0 || count == 0) return status;
    }
  }
  static void CloseAndFree(Scanner *scanner) {
    scanner->Close();
    delete scanner;
  }

  TeskCScan scan_;
  std::string start_, stop_;
};

TEST_F(ApiCommonScanTest, RowsAreDecodedIntoResultsInBatchesOfAnySize) {
  FillRows(2200);
  // The fields first and end give the expected rows as a half-open range. The stop row is
  // excluded, so 490 to 510 yields 20 rows in calls of at most 7. Equal start and stop are the
  // exception and return that one row, hence 3 to 4. Batch sizes 1024 and 1025 lie on either side
  // of the limit for records kept inline.
  struct Case {
    const char *name;
    std::string start, stop;
    size_t n;
    int first, end;
  } cases[] = {
      {"small batches over the split", RowKey(490), RowKey(510), 7, 490, 510},
      {"records kept inline", "", RowKey(1024), 1024, 0, 1024},
      {"records from the heap", "", "", 1025, 0, 2200},
      {"start equal to stop", RowKey(3), RowKey(3), 4, 3, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scanner *scanner = OpenScan(c.start, c.stop);
    ASSERT_NE(scanner, nullptr);
    std::vector<std::string> decoded;
    EXPECT_EQ(ScanAll(scanner, c.n, &decoded), 0);
    EXPECT_EQ(decoded, Expected(c.first, c.end));
    CloseAndFree(scanner);
  }
  // An empty result vector asks for no rows.
  Scanner *scanner = OpenScan("", "");
  ASSERT_NE(scanner, nullptr);
  std::vector<ApiCommonResult *> none;
  // Starting at -1 shows that the call itself writes the 0.
  int32_t count = -1;
  EXPECT_EQ(apiCommonScanNext(&none, table_.get(), scanner, &count), 0);
  EXPECT_EQ(count, 0);
  CloseAndFree(scanner);
}

TEST_F(ApiCommonScanTest, TheScanObjectsFilterMessageGoesWithEveryRequest) {
  FillRows(10);
  fs::PrefixFilterProto prefix;
  prefix.set_prefix("row");
  PrebuiltFilter filter(WrapFilter(filter_type::kPrefixFilter, prefix));
  // A baseline, so that just the requests sent by this scan are examined below.
  const size_t before = cluster_->switchboard().Count(kTable, kScanProc);
  Scanner *scanner = OpenScan("", "", &filter);
  ASSERT_NE(scanner, nullptr);
  EXPECT_EQ(filter.BuiltFilterMessage(), nullptr);  // given back at once
  std::vector<std::string> decoded;
  EXPECT_EQ(ScanAll(scanner, 100, &decoded), 0);
  EXPECT_EQ(decoded, Expected(0, 10));
  CloseAndFree(scanner);
  // Both tablets were asked (the second has no rows), under the filter.
  const auto sent = cluster_->switchboard().Requests(kTable, kScanProc);
  ASSERT_EQ(sent.size(), before + 2);
  for (size_t i = before; i < sent.size(); ++i) {
    fs::ScanRequest request;
    ASSERT_TRUE(request.ParseFromString(sent[i].message));
    // Protobuf messages have no equality operator, so the serialized bytes are compared.
    EXPECT_EQ(request.filter().SerializeAsString(),
              WrapFilter(filter_type::kPrefixFilter, prefix).SerializeAsString());
  }
}

TEST_F(ApiCommonScanTest, ADecoderFailureStopsDecodingAndReportsItsError) {
  FillRows(10);
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    t.rows[RowKey(3)][1] = "\x84\x05";  // a qualifier longer than the family
  });
  Scanner *scanner = OpenScan("", "");
  ASSERT_NE(scanner, nullptr);
  // Room for all 10 rows, so that the damaged row 3 falls in the middle of a single batch.
  Results results(10);
  int32_t count = -1;
  EXPECT_EQ(apiCommonScanNext(&results.objects, table_.get(), scanner, &count), -22);
  EXPECT_EQ(count, 10);  // what the scanner delivered
  // Rows 0 to 2 come before the damaged one and stay readable. Result 3 is left unexamined, and
  // result 4 shows that decoding did not resume after the error.
  EXPECT_EQ(results.Decoded(3), Expected(0, 3));
  EXPECT_EQ(results.owned[4]->rowKey, nullptr);  // not decoded
  CloseAndFree(scanner);
}

TEST_F(ApiCommonScanTest, JsonTablesReportAnInvalidScanAsRetry) {
  FillRows(10);
  for (bool json : {false, true}) {
    SCOPED_TRACE(json);
    cluster_->tables().WithTable(tableFid_, [json](testcluster::SimTable &t) { t.json = json; });
    // The flag was changed on the server, so the handle is reset and its schema read again. The
    // assertion on isJson makes sure the new value arrived before anything depends on it.
    table_->ResetTable();
    ASSERT_EQ(table_->info().UpdateSchema(client_), 0);
    ASSERT_EQ(table_->info().Flags().isJson, json);
    // Scripted anew in each pass, because the scan of that pass uses it up.
    cluster_->switchboard().Script(kTable, kScanProc, {Outcome::Status(22)});
    Scanner *scanner = OpenScan("", "");
    ASSERT_NE(scanner, nullptr);
    Results results(5);
    int32_t count = -1;
    // The same server status 22 comes out as -22 for an ordinary table and as a positive 11 for a
    // JSON table, so a caller that looks for negative values alone would miss the second.
    EXPECT_EQ(apiCommonScanNext(&results.objects, table_.get(), scanner, &count),
              json ? 11 : -22);
    EXPECT_EQ(count, 0);
    CloseAndFree(scanner);
  }
}

// A table in bulk-load mode: opening its scanner asks nothing of the
// server and succeeds; the first fetch is refused and ends the scan.
TEST_F(ApiCommonScanTest, ABulkLoadTableIsRefusedAtTheFirstFetch) {
  FillRows(3);
  // The scripted answer waits until a scan request arrives. Finding it still pending after the
  // open proves that the open sent none.
  cluster_->switchboard().Script(kTable, kScanProc, {Outcome::Status(130)});
  Scanner *scanner = nullptr;
  std::string text = TableTraceOf([&] { scanner = OpenScan("", ""); });
  ASSERT_NE(scanner, nullptr) << text;
  EXPECT_FALSE(Has(text, "Failed to init scanner")) << text;
  EXPECT_EQ(cluster_->switchboard().Pending(kTable, kScanProc), 1u) << "asked at the open";
  Results results(5);
  int32_t count = -1;
  int status = 0;
  text = TableTraceOf(
      [&] { status = apiCommonScanNext(&results.objects, table_.get(), scanner, &count); });
  // The server's 130 reaches the caller negated, as 22 does for tables that are not JSON.
  EXPECT_EQ(status, -130);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(
      Has(text, "Scanner initialization failed since bulkload attribute is set on the table"))
      << text;
  CloseAndFree(scanner);
}

// One asynchronous next at a time, each started by the previous callback.
struct AsyncScan {
  // The completion callback, static so that it can be passed as a plain function pointer; user
  // carries the object. It records the header, decodes the batch, then either starts the next
  // fetch or ends the run on an error or an empty batch.
  static void Done(void *user, int status) {
    auto *self = static_cast<AsyncScan *>(user);
    // The completion stamps the step header as a step of its own.
    const WorkItemHeader &header = self->context.header;
    // Joins the file, the low three bits of the state and whether a line was set, as in
    // "file:1:1". The line number itself is left out, so moving code does not change the expected
    // text.
    self->stamps.push_back(std::string(header.file != nullptr ? header.file : "(none)") + ":" +
                           std::to_string(header.state & 7u) + ":" +
                           std::to_string(header.line > 0));
    if (status == 0) {
      // Must happen before Next, which replaces the results and reuses count.
      for (const std::string &d : self->results->Decoded(self->count)) self->decoded.push_back(d);
    }
    if (status == 0 && self->count > 0) return self->Next();
    // Run reads status and done under the same mutex. Notifying while it is held keeps Run from
    // returning, and the object from being destroyed, while notify_all is still using cond.
    std::lock_guard<std::mutex> lock(self->mutex);
    self->status = status;
    self->done = true;
    self->cond.notify_all();
  }
  // The results, count and context are members because the fetch can finish after this function
  // has returned. They are shared by all fetches, so a new one may start only once the previous
  // one has completed.
  void Next() {
    results = std::make_unique<Results>(n);
    apiCommonScanNextAsync(&results->objects, table, scanner, &count, &AsyncScan::Done, this,
                           &context);
  }
  int Run() {
    // Called before the mutex is taken, because Done locks it too and would block if it ran inside
    // this call.
    Next();
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a scan that finished before the wait began, when the notification has
    // already passed, and also spurious wakeups.
    cond.wait(lock, [this] { return done; });
    return status;
  }
  TableHandle *table;
  Scanner *scanner;
  size_t n;
  std::unique_ptr<Results> results;
  int32_t count = 0;
  ScanNextAsyncContext context;
  std::vector<std::string> decoded;
  std::vector<std::string> stamps;  // the header at each completion
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  int status = -1;
};

TEST_F(ApiCommonScanTest, AsynchronousNextsDecodeOnTheScannersCompletion) {
  FillRows(2200);
  // The sizes lie on either side of the 1024 records kept inline. The 2200 rows need at least 44
  // fetches of 50 or 2 of 1500, plus the empty one that ends the scan.
  for (size_t n : {size_t(50), size_t(1500)}) {
    SCOPED_TRACE(n);
    Scanner *scanner = OpenScan("", "");
    ASSERT_NE(scanner, nullptr);
    auto scan = std::make_unique<AsyncScan>();
    scan->table = table_.get();
    scan->scanner = scanner;
    scan->n = n;
    EXPECT_EQ(scan->Run(), 0);
    EXPECT_EQ(scan->decoded, Expected(0, 2200));
    // Without this check the loop below would pass even if no completion had been recorded.
    ASSERT_FALSE(scan->stamps.empty());
    for (const std::string &stamp : scan->stamps) {
      EXPECT_EQ(stamp, "fs/client/fileclient/cc/api_common:1:1");
    }
    CloseAndFree(scanner);
  }
}

TEST_F(ApiCommonScanTest, BufferedPutsAreFlushedBeforeTheFirstFetch) {
  // The puts are given raw pointers into these strings. Appending to a deque leaves existing
  // elements where they are, whereas a growing vector would move short strings along with their
  // bytes.
  std::deque<std::string> keys, values;
  // Rows first..first+2 put through the table's put buffers, not sent yet.
  const auto bufferRows = [&](int first) {
    std::vector<ApiCommonPut *> puts;
    for (int i = first; i < first + 3; ++i) {
      keys.push_back(RowKey(i));
      values.push_back(CellValue(i));
      auto *put = new TeskCPut(TYPE_PUT_ROW, reinterpret_cast<const uint8_t *>(keys.back().data()),
                               keys.back().size(), false, false, false, 0, 0);
      // Uses the same qualifier and values as RowcolFamily, so Expected describes these rows too.
      put->familyList->AddColumn("default", 7, nullptr, 0, true, 1, nullptr, 0)
          ->AddCell("q", 1, values.back().data(), values.back().size(), 0, 0, 7, false);
      puts.push_back(put);
    }
    size_t taken = 0;
    ASSERT_EQ(apiCommonPutOrDeleteRPC(puts, table_.get(), client_, false, false, false, &taken),
              0);
  };
  bufferRows(0);
  // The puts succeeded, yet the server has no rows, which proves they are still buffered.
  // Otherwise the scans below could find them without any flush.
  ASSERT_EQ(cluster_->tables().RowCount(tableFid_), 0u);
  {
    // A scanner told not to flush sees none of them.
    Scanner scanner;
    ASSERT_EQ(scanner.Init(client_, table_.get(), nullptr, 0, nullptr, 0, fs::RowConstraint(),
                           false, false, false),
              0);
    ScannedRow row;
    int32_t got = -1;
    EXPECT_EQ(scanner.Next(1, &row, &got), 0);
    // Success with no rows: the buffered puts stay invisible and unsent, ready for the first pass
    // of the loop below.
    EXPECT_EQ(got, 0);
  }
  // The C scan asks for the flush, blocking and asynchronous alike.
  std::vector<std::string> expected = Expected(0, 3);
  for (bool async : {false, true}) {
    SCOPED_TRACE(async);
    if (async) {
      // The blocking pass has already flushed rows 0 to 2, so the asynchronous one needs unsent
      // puts of its own. The count of 3 confirms that rows 10 to 12 are still held back.
      bufferRows(10);
      ASSERT_EQ(cluster_->tables().RowCount(tableFid_), 3u);
      // The earlier rows remain in the table, so the second pass must return six rows, the old
      // three followed by the new.
      for (const std::string &e : Expected(10, 13)) expected.push_back(e);
    }
    Scanner *scanner = OpenScan("", "");
    ASSERT_NE(scanner, nullptr);
    std::vector<std::string> decoded;
    if (async) {
      auto scan = std::make_unique<AsyncScan>();
      scan->table = table_.get();
      scan->scanner = scanner;
      scan->n = 10;
      EXPECT_EQ(scan->Run(), 0);
      decoded = scan->decoded;
    } else {
      EXPECT_EQ(ScanAll(scanner, 10, &decoded), 0);
    }
    EXPECT_EQ(decoded, expected);
    CloseAndFree(scanner);
  }
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
