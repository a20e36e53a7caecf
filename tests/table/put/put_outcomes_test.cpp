// What a flush does with the row statuses the table server answers: rows
// written (read back from the server's model), only the refused rows sent
// again in runs, the back-off slept, resends for as long as rows are
// refused, and the error heard by the rows' completions and by the next
// put or flush of the table.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/backoff_clock.h"
#include "table/c/c_key_value.h"
#include "table/c/c_put.h"
#include "table/prepared_rows.h"
#include "table/put/table_puts.h"
#include "table/rpc/row_checksum.h"
#include "table/put/heard_row.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

constexpr int kTable = 35;
constexpr uint16_t kPutProc = 1;
constexpr int64_t kMs = 1'000'000;

class PutOutcomesTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    puts_ = table_->puts();
    // The connection exists before a clock that moves only by itself.
    ASSERT_EQ(puts_->PutRow(client_, rows_.Make(RowKey(900), "warm"), 20, false, nullptr,
                            nullptr, true),
              0);
    ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
    cluster_->switchboard().Reset();
  }
  void TearDown() override {
    table_.reset();
    TableTest::TearDown();
  }
  // A plain put of one cell of the default family under RowKey(i).
  TeskCPut *Plain(int i) {
    keys_.push_back(RowKey(i));
    const std::string &key = keys_.back();
    auto *put = new TeskCPut(TYPE_PUT_ROW, reinterpret_cast<const uint8_t *>(key.data()),
                             key.size(), false, false, false, 0, 0);
    put->familyList->AddColumn("default", 7, nullptr, 0, true, 1, nullptr, 0)
        ->AddCell("q", 1, key.data(), key.size(), 0, 0, 7, false);
    return put;
  }
  bool Stored(int i) {
    bool found = false;
    cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      found = t.rows.count(RowKey(i)) != 0;
    });
    return found;
  }
  // The rows of each put request sent, in order.
  std::vector<int> RowsPerRequest() {
    std::vector<int> rows;
    for (const auto &request : cluster_->switchboard().Requests(kTable, kPutProc)) {
      fs::PutRequest sent;
      EXPECT_TRUE(sent.ParseFromString(request.message));
      rows.push_back(sent.rows_size());
    }
    return rows;
  }

  TablePuts *puts_ = nullptr;
  PreparedRows rows_;
  std::deque<std::string> keys_;
};

TEST_F(PutOutcomesTest, ScriptedStatusesDecideWhatIsWrittenAndWhatIsSentAgain) {
  struct Case {
    const char *name;
    std::vector<std::vector<int32_t>> replies;
    int result;                    // of the flush, as FlushPutBuffers reports it
    std::vector<int> rowsPerRequest;
    std::vector<bool> written;     // rows 1 to 5
    int64_t slept;                 // back-off on the library clock, ms
  } cases[] = {
      {"all written", {{0, 0, 0, 0, 0}}, 0, {5}, {1, 1, 1, 1, 1}, 0},
      // Rows 1-2 go as one run to the tablet looked up again, row 4 as one
      // run to the same tablet; rows 0 and 3 are not sent again.
      {"mixed", {{0, 34, 34, 0, 11}, {0, 0}, {0}}, 0, {5, 2, 1}, {1, 1, 1, 1, 1}, 100},
      {"busy, then written", {{11, 11, 11, 11, 11}, {19, 19, 19, 19, 19}, {0, 0, 0, 0, 0}},
       0, {5, 5, 5}, {1, 1, 1, 1, 1}, 300},
      {"moved, then written", {{34, 34, 34, 34, 34}, {0, 0, 0, 0, 0}}, 0, {5, 5},
       {1, 1, 1, 1, 1}, 100},
      // A refused row ends the flush; what the server wrote stays.
      {"invalid row", {{0, 22, 0, 0, 0}}, 22, {5}, {1, 0, 1, 1, 1}, 0},
      {"permission", {{0, 0, 13, 0, 0}}, 13, {5}, {1, 1, 0, 1, 1}, 0},
      {"unknown status", {{0, 0, 0, 95, 0}}, 22, {5}, {1, 1, 1, 0, 1}, 0},
      {"a status short", {{0, 0, 0, 0}}, -22, {5}, {1, 1, 1, 1, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cluster_->switchboard().Reset();
    cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) { t.rows.clear(); });
    // The library's own clock: the back-offs here are short, and a manual
    // clock that skips sleeps would also be moved on by every other
    // sleeper of the process (the periodic flusher).
    const int64_t before = CurrentClock().MonotonicNanos();
    cluster_->tables().ScriptPutStatuses(c.replies);
    for (int i = 1; i <= 5; ++i) {
      ASSERT_EQ(puts_->PutRow(client_, Plain(i), 60, false, nullptr, nullptr, true), 0);
    }
    EXPECT_EQ(puts_->FlushPutBuffers(client_), c.result);
    EXPECT_EQ(RowsPerRequest(), c.rowsPerRequest);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(Stored(i), c.written[i - 1]) << "row " << i;
    // At least the flush's back-off.
    EXPECT_GE((CurrentClock().MonotonicNanos() - before) / kMs, c.slept);
    // The table's error was reported by the flush: the next put goes in.
    EXPECT_EQ(puts_->PutRow(client_, Plain(6), 60, false, nullptr, nullptr, true), 0);
    EXPECT_EQ(puts_->FlushPutBuffers(client_), 0);
  }
}

TEST_F(PutOutcomesTest, TheRowsSentCarryTheirLengthsAndChecksums) {
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(puts_->PutRow(client_, Plain(i), 60, false, nullptr, nullptr, true), 0);
  }
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  const auto requests = cluster_->switchboard().Requests(kTable, kPutProc);
  ASSERT_EQ(requests.size(), 1u);
  fs::PutRequest sent;
  ASSERT_TRUE(sent.ParseFromString(requests[0].message));
  ASSERT_EQ(sent.rows_size(), 3);
  uint64_t total = 0;
  for (const fs::CompressedRow &row : sent.rows()) {
    EXPECT_TRUE(row.has_rowchecksum());
    uint64_t families = 0;
    for (const fs::FamilyValueIndex &f : row.familyindexes()) families += f.valuelen();
    EXPECT_EQ(row.rowlen(), row.keylen() + families);
    total += row.rowlen();
  }
  EXPECT_EQ(requests[0].bulk_bytes, total);
  // The server checked every checksum with its own code and wrote them.
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Stored(i));
}

// Busy rows are sent again for as long as the server refuses them: past a
// minute of refusals they are written once it takes them.
TEST_F(PutOutcomesTest, BusyRowsAreSentAgainUntilTheServerTakesThem) {
  // The pauses between resends (100 ms and more) are skipped on whichever
  // thread flushes; shorter waits, and the replies, keep real time.
  testing::BackoffClock clock;
  clock.RecordLongSleeps(100'000'000);
  ScopedClockOverride use(clock);
  constexpr size_t kRefusals = 80;
  std::vector<std::vector<int32_t>> busy(kRefusals, std::vector<int32_t>{11, 11});
  cluster_->tables().ScriptPutStatuses(busy);
  const int64_t before = clock.MonotonicNanos();
  std::vector<Heard> heard(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(puts_->PutRow(client_, rows_.Make(RowKey(i), "v", HearRow, &heard[i]), 20, false,
                            nullptr, nullptr, true),
              0);
  }
  EXPECT_EQ(puts_->FlushPutBuffers(client_), 0);
  for (const Heard &h : heard) {
    EXPECT_EQ(h.calls.load(), 1);
    EXPECT_EQ(h.error.load(), 0);
  }
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Stored(i)) << i;
  EXPECT_EQ(cluster_->switchboard().Count(kTable, kPutProc), kRefusals + 1);
  // 100 ms, 200 ms, ... 1 s, then every second: 75.5 s of back-off at least.
  EXPECT_GE(clock.MonotonicNanos() - before, 75'500 * kMs);
}

TEST_F(PutOutcomesTest, APlainRowsFailureIsReportedOnceToTheNextPut) {
  cluster_->tables().ScriptPutStatuses({{22, 22}});
  ASSERT_EQ(puts_->PutRow(client_, Plain(1), 60, false, nullptr, nullptr, true), 0);
  FlushSet set;
  FlushWaiter waiter;
  ASSERT_EQ(puts_->PutRow(client_, Plain(2), 60, false, &waiter, &set, true), 0);
  EXPECT_EQ(puts_->FlushSpecificPutBuffers(client_, &set, &waiter, true), 22);
  TeskCPut *refused = Plain(3);
  EXPECT_EQ(puts_->PutRow(client_, refused, 60, false, nullptr, nullptr, true),
            TablePuts::kEarlierFlushFailed);
  delete refused;
  ASSERT_EQ(puts_->PutRow(client_, Plain(4), 60, false, nullptr, nullptr, true), 0);
  EXPECT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_TRUE(Stored(4));
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
