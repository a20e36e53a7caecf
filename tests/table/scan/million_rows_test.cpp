// A million rows over four tablets read by one scanner, blocking and
// through the asynchronous model: every row once and in order.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "table/scan/scanner.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

constexpr int kRows = 1'000'000;

// Checks rows against the keys 0, 1, 2, ... as they come.
struct OrderCheck {
  // Stops at the first row that is not the expected one and leaves next on it, so a failure
  // message can name that row. Lost, repeated and swapped rows fail here; rows missing at the end
  // show only when the caller compares next with kRows.
  bool Take(const ScannedRow *rows, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      char key[32];
      // Row 42 is expected as row00000042, 11 bytes.
      const int length = std::snprintf(key, sizeof key, "row%08d", next);
      if (rows[i].keyLength != static_cast<uint64_t>(length) ||
          std::memcmp(rows[i].buffer, key, static_cast<size_t>(length)) != 0 ||
          rows[i].dataLength != 16) {
        return false;
      }
      ++next;
    }
    return true;
  }
  int next = 0;
};

class MillionRowsTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // The fixture's table splits at row 500; two more splits make four.
    ASSERT_TRUE(cluster_->tables().Split(tableFid_, RowKey(250'000)));
    ASSERT_TRUE(cluster_->tables().Split(tableFid_, RowKey(750'000)));
    // The tablets now cover rows 0-499, 500-249999, 250000-749999 and 750000 onwards.
    cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
      // The zero-padded keys rise with i, so end() is the right hint for every insert.
      for (int i = 0; i < kRows; ++i) t.rows.emplace_hint(t.rows.end(), RowKey(i), SimRowOf(i));
    });
    // Null keys of length 0 leave both ends of the range open.
    ASSERT_EQ(scanner_.Init(client_, table_.get(), nullptr, 0, nullptr, 0, fs::RowConstraint(),
                            false, false, false),
              0);
  }
  void TearDown() override {
    // Closed before the base TearDown, because the scanner was opened on the fixture's client_ and
    // table_.
    scanner_.Close();
    TableTest::TearDown();
  }
  static testcluster::SimRow SimRowOf(int i) { return {{1, RowValue(i, 16)}}; }

  Scanner scanner_;
};

TEST_F(MillionRowsTest, BlockingReadsSeeEveryRowOnceInOrder) {
  std::vector<ScannedRow> rows(1000);
  OrderCheck check;
  for (;;) {
    int32_t got = 0;
    ASSERT_EQ(scanner_.Next(1000, rows.data(), &got), 0);
    if (got == 0) break;
    ASSERT_TRUE(check.Take(rows.data(), got)) << "after row " << check.next;
  }
  EXPECT_EQ(check.next, kRows);
}

TEST_F(MillionRowsTest, AsynchronousReadsSeeEveryRowOnceInOrder) {
  struct Reader {
    // Checks its batch before asking for the next one, since the next read reuses rows, got and
    // step. Only the last completion, at the end of the table or on a failure, takes the mutex and
    // wakes the test.
    static void Done(void *user, int error) {
      auto *self = static_cast<Reader *>(user);
      const bool ok = error == 0 && self->check.Take(self->rows.data(), self->got);
      if (ok && self->got > 0) return self->Read();
      std::lock_guard<std::mutex> lock(self->mutex);
      // -1 marks wrong rows where the scanner itself reported no error.
      self->error = ok ? 0 : (error != 0 ? error : -1);
      self->done = true;
      // Notifying under the mutex keeps the reader, a local of the test, from being destroyed
      // while notify_all still uses cond.
      self->cond.notify_all();
    }
    void Read() {
      scanner->NextAsync(1000, rows.data(), &got, nullptr, &Reader::Done, this, &step);
    }
    Scanner *scanner = nullptr;
    std::vector<ScannedRow> rows = std::vector<ScannedRow>(1000);
    int32_t got = 0;
    ScannerStep step;
    OrderCheck check;
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    int error = -1;
  } reader;
  reader.scanner = &scanner_;
  reader.Read();
  std::unique_lock<std::mutex> lock(reader.mutex);
  reader.cond.wait(lock, [&] { return reader.done; });
  EXPECT_EQ(reader.error, 0) << "after row " << reader.check.next;
  EXPECT_EQ(reader.check.next, kRows);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
