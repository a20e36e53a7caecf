// The Scanner read through its asynchronous model against the simulated
// table server: each read asked for from the completion of the one before
// (on the RPC threads, so scan-ahead runs as dispatcher steps), key ranges
// read whole and in order, errors after the fetched rows, moved tablets,
// a next-row key that skips buffered rows and is sent once, and closing
// while a refill is in flight.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "table/scan/scanner.h"
#include "table/table_fixture.h"
#include "table/trace_capture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;

constexpr int kTable = 35;
constexpr uint16_t kScanProc = 2;

// Reads a scanner to its end with NextAsync, each read started by the
// completion of the previous one; `onRows` may act between reads.
struct AsyncReader {
  explicit AsyncReader(Scanner *scanner, int64_t perCall = 100)
      : scanner(scanner), rows(static_cast<size_t>(perCall)) {}

  int ReadAll() {
    Read();
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return done; });
    return error;
  }
  void Read() {
    scanner->NextAsync(static_cast<int64_t>(rows.size()), rows.data(), &got, nullptr,
                       &AsyncReader::Completed, this, &step);
  }
  static void Completed(void *user, int error) {
    auto *self = static_cast<AsyncReader *>(user);
    const WorkItemHeader &header = self->step.item;
    self->stamps.push_back(std::string(header.file != nullptr ? header.file : "(none)") + ":" +
                           std::to_string(header.line > 0));
    if (error == 0 && self->got > 0) {
      for (int32_t i = 0; i < self->got; ++i) {
        self->keys.emplace_back(reinterpret_cast<const char *>(self->rows[i].buffer),
                                self->rows[i].keyLength);
      }
      if (!self->onRows || self->onRows(self)) return self->Read();
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->error = error;
    self->done = true;
    self->cond.notify_all();
  }

  Scanner *scanner;
  std::vector<ScannedRow> rows;
  int32_t got = 0;
  ScannerStep step;
  std::vector<std::string> keys;
  // The step record's header as each completion found it.
  std::vector<std::string> stamps;
  // False: stop reading (the reader reports 0).
  std::function<bool(AsyncReader *)> onRows;
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  int error = -1;
};

// Waits for the callback of an asynchronous close.
struct CloseWait {
  static void Closed(void *user, int error) {
    auto *self = static_cast<CloseWait *>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->error = error;
    self->done = true;
    self->cond.notify_all();
  }
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return done; });
    return error;
  }
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  int error = -1;
};

class AsyncScannerTest : public TableTest {
 protected:
  void FillRows(int count, size_t valueSize = 100) {
    cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      for (int i = 0; i < count; ++i) t.rows[RowKey(i)][1] = RowValue(i, valueSize);
    });
  }
  int Open(Scanner *scanner, const std::string &start, const std::string &stop) {
    return scanner->Init(client_, table_.get(), reinterpret_cast<const uint8_t *>(start.data()),
                         static_cast<int64_t>(start.size()),
                         reinterpret_cast<const uint8_t *>(stop.data()),
                         static_cast<int64_t>(stop.size()), fs::RowConstraint(), false, false,
                         false);
  }
  static std::vector<std::string> Keys(int first, int end) {
    std::vector<std::string> keys;
    for (int i = first; i < end; ++i) keys.push_back(RowKey(i));
    return keys;
  }
  static int Close(Scanner *scanner) {
    CloseWait wait;
    scanner->CloseAsync(&CloseWait::Closed, &wait);
    return wait.Wait();
  }
};

TEST_F(AsyncScannerTest, KeyRangesAreReadWholeOnceAndInOrder) {
  FillRows(1000, 2000);  // about 30 fetches: refills run ahead
  struct Case {
    const char *name;
    std::string start, stop;
    int64_t perCall;
    int first, end;
  } cases[] = {
      {"whole table", "", "", 100, 0, 1000},
      {"one row per read", RowKey(495), RowKey(505), 1, 495, 505},
      {"start equal to stop", RowKey(42), RowKey(42), 10, 42, 43},
      {"beyond the last row", "zzz", "", 10, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, c.start, c.stop), 0);
    AsyncReader reader(&scanner, c.perCall);
    EXPECT_EQ(reader.ReadAll(), 0);
    EXPECT_EQ(reader.keys, Keys(c.first, c.end));
    EXPECT_EQ(Close(&scanner), 0);
    EXPECT_EQ(Close(&scanner), 0);  // closed already
  }
}

TEST_F(AsyncScannerTest, ErrorsFollowTheFetchedRowsAndMovedTabletsAreRetried) {
  FillRows(1000);
  struct Case {
    const char *name;
    std::vector<Outcome> outcomes;
    int error;
    int rows;
  } cases[] = {
      {"invalid", {Outcome::Answer(), Outcome::Status(22)}, -22, 500},
      {"other error", {Outcome::Answer(), Outcome::Status(5)}, 5, 500},
      {"moved twice", {Outcome::Status(34), Outcome::Answer(), Outcome::Status(34)}, 0, 1000},
      {"stale, same tablet", {Outcome::Status(116), Outcome::Status(116)}, 116, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cluster_->switchboard().Script(kTable, kScanProc, c.outcomes);
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, "", ""), 0);
    AsyncReader reader(&scanner);
    EXPECT_EQ(reader.ReadAll(), c.error);
    EXPECT_EQ(reader.keys, Keys(0, c.rows));
    EXPECT_EQ(Close(&scanner), 0);
  }
}

TEST_F(AsyncScannerTest, ANextRowKeySkipsBufferedRowsAndIsSentOnce) {
  FillRows(1000);
  Scanner scanner;
  ASSERT_EQ(Open(&scanner, "", ""), 0);
  AsyncReader reader(&scanner, 10);
  const std::string jump = RowKey(700);
  reader.onRows = [&](AsyncReader *r) {
    if (r->keys.size() == 10) scanner.SetNextRow(reinterpret_cast<const uint8_t *>(jump.data()),
                                                 static_cast<int64_t>(jump.size()));
    return true;
  };
  ASSERT_EQ(reader.ReadAll(), 0);
  std::vector<std::string> expected = Keys(0, 10);
  for (const std::string &k : Keys(700, 1000)) expected.push_back(k);
  EXPECT_EQ(reader.keys, expected);
  int sentFromKey = 0;
  for (const auto &record : cluster_->switchboard().Requests(kTable, kScanProc)) {
    fs::ScanRequest request;
    ASSERT_TRUE(request.ParseFromString(record.message));
    sentFromKey += request.startrow() == jump;
  }
  EXPECT_EQ(sentFromKey, 1);
  EXPECT_EQ(Close(&scanner), 0);
}

TEST_F(AsyncScannerTest, CloseWaitsForARefillInFlight) {
  FillRows(1000, 2000);
  for (int readsBeforeClose : {5, 12, 20}) {
    SCOPED_TRACE(readsBeforeClose);
    Scanner scanner;
    ASSERT_EQ(Open(&scanner, "", ""), 0);
    AsyncReader reader(&scanner, 25);
    int reads = 0;
    reader.onRows = [&](AsyncReader *) { return ++reads < readsBeforeClose; };
    ASSERT_EQ(reader.ReadAll(), 0);
    EXPECT_EQ(reader.keys, Keys(0, static_cast<int>(reader.keys.size())));
    EXPECT_EQ(Close(&scanner), 0);
    EXPECT_FALSE(scanner.initialised());
  }
}

// Each step of a read, and of a close, names itself (source and line) in
// the caller's step record.
TEST_F(AsyncScannerTest, EveryStepNamesItselfInTheCallersRecord) {
  FillRows(300, 2000);
  Scanner scanner;
  ASSERT_EQ(Open(&scanner, "", ""), 0);
  AsyncReader reader(&scanner, 40);
  int read = -1;
  const std::string text = TableTraceOf([&] { read = reader.ReadAll(); });
  ASSERT_EQ(read, 0);
  ASSERT_EQ(reader.keys, Keys(0, 300));
  // A fetch names itself with its queue's state at each pass.
  EXPECT_TRUE(Has(text, " -- Enter Scanner FetchData -- table ")) << text;
  EXPECT_TRUE(Has(text, "Buffers 0 - 1")) << text;
  ASSERT_FALSE(reader.stamps.empty());
  for (const std::string &stamp : reader.stamps) {
    EXPECT_EQ(stamp, "fs/client/fileclient/cc/scanner:1");
  }
  CloseWait wait;
  scanner.CloseAsync(&CloseWait::Closed, &wait, &reader.step);
  EXPECT_EQ(wait.Wait(), 0);
  EXPECT_STREQ(reader.step.item.file, "fs/client/fileclient/cc/scanner");
  EXPECT_TRUE(reader.step.item.line == 1511 || reader.step.item.line == 1531)
      << reader.step.item.line;
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
