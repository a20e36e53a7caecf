// Conditional updates of JSON rows against the simulated table server:
// the outcome table of scripted replies (row statuses, condition codes,
// retries that run out), the records and condition that reach the server,
// and the refusals made before any request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/deferred_sleeps.h"
#include "table/c/c_get.h"
#include "table/filter/filter_type_ids.h"
#include "table/filter/filter_wrap.h"
#include "table/table_fixture.h"
#include "table/update/cond_update.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testing_table {
namespace {

using Answer = testcluster::TableModel::UpdateAnswer;

CondBytes Bytes(const std::string &text) {
  return CondBytes{reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

class CondUpdateTest : public TableTest {
 protected:
  void TearDown() override {
    table_.reset();
    TableTest::TearDown();
  }
  // One record for family 1 and a condition, on RowKey(`row`).
  // `families` 0 sends no record at all.
  int Update(TeskCUpdateAndGet *outcome, int row, const std::string &record,
             const std::string &condition, const std::string &constraint = "",
             int families = 1) {
    key_ = RowKey(row);
    const CondBytes records[] = {Bytes(record)};
    const int32_t ids[] = {1};
    return apiCommonCondUpdateRPC(outcome, table_.get(), client_, true,
                                  KeyBytes{reinterpret_cast<const uint8_t *>(key_.data()),
                                           key_.size()},
                                  records, ids, families, Bytes(constraint), Bytes(condition),
                                  false, true, false);
  }
  std::string key_;
};

TEST_F(CondUpdateTest, OutcomesOfTheScriptedReplies) {
  const std::vector<Answer> elevenTimes16(16, Answer{0, {{0, 11}}});
  struct Case {
    const char *name;
    std::vector<Answer> answers;
    int result;
    int conditionFailed;
    int64_t backOffMs;  // slept in all
  } cases[] = {
      {"done", {{0, {{0, 0}}}}, 0, 0, 0},
      {"condition did not hold", {{0, {{1, 0}}}}, 0, 22, 0},
      {"retried, then done", {{0, {{0, 11}}}, {0, {{0, 0}}}}, 0, 0, 100},
      {"out of range, then done", {{0, {{0, 34}}}, {0, {{0, 0}}}}, 0, 0, 100},
      // 100 ms growing by 100 ms to 1 s: 5.5 s, then six more seconds.
      {"retries run out", elevenTimes16, 22, 0, 11500},
      {"access refused", {{0, {{0, 13}}}}, 13, 0, 0},
      {"invalid row", {{0, {{0, 22}}}}, 22, 0, 0},
      {"unknown row status", {{0, {{0, 99}}}}, 22, 0, 0},
      {"no rows", {{0, {}}}, 22, 0, 0},
      {"reply status", {{5, {}}}, 5, 0, 0},
      // The reply policy asks once more on a stale tablet by itself.
      {"stale on the same tablet", {{116, {}}, {116, {}}}, 116, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cluster_->tables().ScriptUpdateAnswers(c.answers);
    TeskCUpdateAndGet outcome(0);
    // The back-offs of this thread are counted, not slept.
    DeferredSleeps backOffs;
    EXPECT_EQ(Update(&outcome, 7, "record", "cond"), c.result);
    EXPECT_EQ(backOffs.deferred_nanos(), c.backOffMs * 1000000);
    EXPECT_EQ(outcome.rowResult, c.result);
    EXPECT_EQ(outcome.conditionFailed, c.conditionFailed);
    testcluster::TableModel::UpdateAnswer left;
    EXPECT_FALSE(cluster_->tables().TakeUpdateAnswer(&left)) << "answers left over";
  }
}

TEST_F(CondUpdateTest, RecordsReachTheRowAndRefusalsSendNothing) {
  TeskCUpdateAndGet outcome(0);
  // Key, record and condition (the row is absent) across a page boundary.
  const std::string record(9000, 'r');
  fs::FilterComparatorProto absent;
  *absent.mutable_comparator() =
      WrapComparator(filter_type::kNullComparator, fs::NullComparatorProto());
  absent.set_compareop(fs::EQUAL);
  fs::RowFilterProto rowFilter;
  *rowFilter.mutable_filtercomparator() = absent;
  const std::string condition =
      WrapFilter(filter_type::kRowFilter, rowFilter).SerializeAsString();
  ASSERT_EQ(Update(&outcome, 8, record, condition), 0);
  EXPECT_EQ(outcome.conditionFailed, 0);
  cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
    ASSERT_EQ(t.rows.count(RowKey(8)), 1u);
    EXPECT_EQ(t.rows[RowKey(8)][1], record);
  });
  // The row is there now: the same write is not applied again.
  TeskCUpdateAndGet second(0);
  ASSERT_EQ(Update(&second, 8, "other", condition), 0);
  EXPECT_NE(second.conditionFailed, 0);
  cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
    EXPECT_EQ(t.rows[RowKey(8)][1], record);
  });
  // Neither records nor condition; an unreadable row constraint.
  cluster_->tables().ScriptUpdateAnswers({Answer{0, {{0, 0}}}});
  TeskCUpdateAndGet empty(0);
  EXPECT_EQ(Update(&empty, 9, "", "", "", 0), 22);
  EXPECT_EQ(empty.rowResult, 22);
  TeskCUpdateAndGet badConstraint(0);
  EXPECT_EQ(Update(&badConstraint, 9, "x", "c", std::string("\xff\xff\xff", 3)), 22);
  testcluster::TableModel::UpdateAnswer unused;
  EXPECT_TRUE(cluster_->tables().TakeUpdateAnswer(&unused)) << "a request was sent";
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
