// Update-and-get of a binary table against the simulated table server:
// the outcome table of scripted replies (condition held or not, a reply or
// row status that refuses the update, 40 from a server without the
// procedure), rows written when no reply is scripted, and no puts.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fs/client/reply_policy.h"
#include "platform/deferred_sleeps.h"
#include "table/c/c_put.h"
#include "table/table_fixture.h"
#include "table/update/update_and_get.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testing_table {
namespace {

// A put that remembers the status it was given.
class StatusPut : public TeskCPut {
 public:
  StatusPut(const std::string &key, const std::string &value)
      : TeskCPut(TYPE_PUT_ROW, reinterpret_cast<const uint8_t *>(key.data()), key.size(), false,
                 false, false, 0, 0) {
    familyList->AddColumn("default", 7, nullptr, 0, true, 1, nullptr, 0)
        ->AddCell("q", 1, value.data(), value.size(), 0, 0, 7, false);
  }
  void SetStatus(int status) override {
    heard = status;
    ++calls;
  }
  int heard = -1;
  int calls = 0;
};

class UpdateAndGetTest : public TableTest {
 protected:
  void TearDown() override {
    table_.reset();
    TableTest::TearDown();
  }
  std::deque<std::string> texts_;
  const std::string &Keep(std::string text) {
    texts_.push_back(std::move(text));
    return texts_.back();
  }
};

TEST_F(UpdateAndGetTest, TheAnswerComesFromTheReplyAndTheRowStatus) {
  using Answer = testcluster::TableModel::UpdateAnswer;
  struct Case {
    const char *name;
    std::vector<Answer> answers;
    int result;
    int held;
  } cases[] = {
      {"condition held", {{0, {{1, 0}}}}, 0, 1},
      {"condition did not hold", {{0, {{0, 0}}}}, 0, 0},
      {"no rows in the reply", {{0, {}}}, 0, 0},
      {"the row refused", {{0, {{1, 22}}}}, 22, 0},
      {"the reply refused", {{13, {}}}, 13, 0},
      // The reply policy asks again by itself before it gives up.
      {"server without the procedure",
       std::vector<Answer>(kMaxUncountedRetries + 1, Answer{40, {}}), 40, 0},
      {"bulk-load table", {{130, {}}}, 130, 0},
  };
  const std::string &key = Keep(RowKey(42));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cluster_->tables().ScriptUpdateAnswers(c.answers);
    StatusPut put(key, Keep("v"));
    const KeyBytes rowKey{reinterpret_cast<const uint8_t *>(key.data()), key.size()};
    EXPECT_EQ(apiCommonUpdateAndGetRPC({&put}, table_.get(), client_, false, rowKey, false,
                                       nullptr, nullptr, false),
              c.result);
    EXPECT_EQ(put.calls, 1);
    EXPECT_EQ(put.heard, c.held);
    Answer left;
    EXPECT_FALSE(cluster_->tables().TakeUpdateAnswer(&left)) << "answers left over";
  }
}

TEST_F(UpdateAndGetTest, RowsAreWrittenAlsoAfterTheTabletSplit) {
  ASSERT_EQ(PutRows(100, 1), 0);
  const std::string &key = Keep(RowKey(300));
  StatusPut first(key, Keep("before"));
  const KeyBytes rowKey{reinterpret_cast<const uint8_t *>(key.data()), key.size()};
  ASSERT_EQ(apiCommonUpdateAndGetRPC({&first}, table_.get(), client_, true, rowKey, false, nullptr,
                                     nullptr, true),
            0);
  cluster_->tables().Split(tableFid_, RowKey(250));
  StatusPut second(key, Keep("after"));
  DeferredSleeps backOffs;  // counted, not slept
  ASSERT_EQ(apiCommonUpdateAndGetRPC({&second}, table_.get(), client_, true, rowKey, false,
                                     nullptr, nullptr, false),
            0);
  cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
    ASSERT_EQ(t.rows.count(key), 1u);
    const std::string &stored = t.rows[key][1];
    EXPECT_NE(stored.find("after"), std::string::npos);
  });
  // No puts: 22 and nothing sent.
  EXPECT_EQ(apiCommonUpdateAndGetRPC({}, table_.get(), client_, false, rowKey, false, nullptr,
                                     nullptr, false),
            22);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
