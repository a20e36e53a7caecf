// Gets and multi-tablet gets against the simulated table server: batches
// of at most 100 rows per tablet, rows across tablets, rows the server
// answers with a status (scripted per key), tablets that split or moved
// under the client, and multi-tablet gets whose rows carry different
// projections.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "platform/arena.h"
#include "platform/client_counters.h"
#include "table/common/result_arenas.h"
#include "table/filter/filter_string_parser.h"
#include "table/get/api_common_get.h"
#include "table/table_fixture.h"
#include "table/trace_capture.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;

// A projection of some families (none: all).
class FamilyConstraint : public ApiCommonRowConstraint {
 public:
  explicit FamilyConstraint(std::vector<int32_t> families) : families_(std::move(families)) {}
  void FillRowConstraint(fs::RowConstraint *message, bool, bool) override {
    for (int32_t id : families_) message->add_families()->set_familyid(id);
  }

 private:
  std::vector<int32_t> families_;
};

// A get of one key that keeps what it decoded: family id -> value.
class RecordingGet : public ApiCommonGet {
 public:
  RecordingGet(std::string key, std::vector<int32_t> families = {})
      : key_(std::move(key)), constraint_(std::move(families)) {}
  Arena *GetArena() override { return arena_; }
  void SetArena(Arena *arena) override { arena_ = arena; }
  ApiCommonRowConstraint *GetRowConstraint() override {
    ++taken;
    ++gotten;
    return &constraint_;
  }
  void ReleaseRowConstraint(ApiCommonRowConstraint *) override { --taken; }
  const void *GetFilter() override { return filter; }
  void ReleaseFilter(const void *) override {}
  KeyBytes *GetKey() override {
    ++taken;
    return new KeyBytes{reinterpret_cast<const uint8_t *>(key_.data()), key_.size()};
  }
  void ReleaseKey(KeyBytes *key) override {
    --taken;
    delete key;
  }
  int DecodeResult(const uint8_t *data, uint64_t length, const fs::GetResponse_Row &row, bool,
                   int64_t, Arena *) override {
    ++decoded;
    uint64_t offset = row.num2();
    for (const fs::FamilyValueIndex &index : row.familyindexes()) {
      if (offset + index.valuelen() > length) return -22;
      values[index.familyid()] =
          std::string(reinterpret_cast<const char *>(data) + offset, index.valuelen());
      offset += index.valuelen();
    }
    return 0;
  }
  void *GetContext() override { return nullptr; }

  std::map<int32_t, std::string> values;
  const fs::FilterMsg *filter = nullptr;  // borrowed
  int decoded = 0;
  int taken = 0;   // parts taken and not given back
  int gotten = 0;  // constraints ever taken

 private:
  std::string key_;
  FamilyConstraint constraint_;
  Arena *arena_ = nullptr;
};

class GetsTest : public TableTest {
 protected:
  void TearDown() override {
    for (auto &get : gets_) apiCommonFreeArenas(get->GetArena());
    gets_.clear();
    table_.reset();
    TableTest::TearDown();
  }
  std::vector<ApiCommonGet *> Gets(const std::vector<int> &rows,
                                   std::vector<int32_t> families = {}) {
    std::vector<ApiCommonGet *> list;
    for (int i : rows) {
      gets_.push_back(std::make_unique<RecordingGet>(RowKey(i), families));
      list.push_back(gets_.back().get());
    }
    return list;
  }
  RecordingGet *At(const std::vector<ApiCommonGet *> &list, size_t i) {
    return static_cast<RecordingGet *>(list[i]);
  }
  // Every get of `rows` in `list` holds its stored value.
  void ExpectValues(const std::vector<ApiCommonGet *> &list, const std::vector<int> &rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(At(list, i)->decoded, 1) << "row " << rows[i];
      EXPECT_EQ(At(list, i)->values[1], RowValue(rows[i], 100)) << "row " << rows[i];
      EXPECT_EQ(At(list, i)->taken, 0) << "row " << rows[i];
    }
  }

  std::vector<std::unique_ptr<RecordingGet>> gets_;
};

std::vector<int> Range(int first, int count) {
  std::vector<int> rows;
  for (int i = first; i < first + count; ++i) rows.push_back(i);
  return rows;
}

TEST_F(GetsTest, RowsComeBackInBatchesAcrossTablets) {
  ASSERT_EQ(PutRows(0, 300), 0);
  ASSERT_EQ(PutRows(500, 20), 0);
  std::vector<int> alternating;
  for (int i = 0; i < 10; ++i) {
    alternating.push_back(i);
    alternating.push_back(500 + i);
  }
  struct Case {
    const char *name;
    std::vector<int> rows;
  } cases[] = {
      {"one row", {7}},
      {"250 rows of one tablet", Range(0, 250)},
      {"rows alternating between two tablets", alternating},
      {"both tablets in order", Range(290, 10)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ApiCommonGet *> list = Gets(c.rows);
    // Each row answered counts in the client counters, on either road.
    std::atomic<int64_t> &received = GetClientCounters().getRowsReceived;
    int64_t before = received.load();
    ASSERT_EQ(apiCommonGet(list, false, table_.get(), client_, nullptr, false, true), 0);
    ExpectValues(list, c.rows);
    EXPECT_NE(list[0]->GetArena(), nullptr);
    EXPECT_EQ(LiveGetBatches(), 0);
    EXPECT_EQ(received.load() - before, static_cast<int64_t>(c.rows.size()));
    std::vector<ApiCommonGet *> again = Gets(c.rows);
    before = received.load();
    ASSERT_EQ(apiCommonMultiTabletGetRPC(again, false, table_.get(), client_, nullptr), 0);
    ExpectValues(again, c.rows);
    EXPECT_EQ(received.load() - before, static_cast<int64_t>(c.rows.size()));
  }
  // A row that is not stored is answered without values.
  std::vector<ApiCommonGet *> absent = Gets({400});
  ASSERT_EQ(apiCommonGet(absent, false, table_.get(), client_, nullptr, false, true), 0);
  EXPECT_EQ(At(absent, 0)->decoded, 1);
  EXPECT_TRUE(At(absent, 0)->values.empty());
  // An empty list sends nothing.
  EXPECT_EQ(apiCommonGet({}, false, table_.get(), client_, nullptr, false, true), 0);
}

TEST_F(GetsTest, RowStatusesEitherGoAgainOrFailTheGet) {
  ASSERT_EQ(PutRows(0, 30), 0);
  struct Case {
    const char *name;
    std::map<int, std::vector<int32_t>> scripted;  // row -> its next statuses
    int result;
  } cases[] = {
      {"too big for the reply: fetched again", {{3, {27}}, {4, {27}}}, 0},
      {"container moved: fetched again", {{5, {19}}}, 0},
      {"wrong tablet: looked up again", {{6, {34}}, {20, {34}}}, 0},
      {"fetched again twice", {{7, {27, 19}}}, 0},
      {"no such entry", {{8, {2}}}, -2},
      {"invalid", {{9, {22}}}, -22},
      {"another status", {{10, {5}}}, -5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &[row, statuses] : c.scripted) {
      cluster_->tables().ScriptGetStatuses(RowKey(row), statuses);
    }
    const std::vector<int> rows = Range(0, 30);
    std::vector<ApiCommonGet *> list = Gets(rows);
    ASSERT_EQ(apiCommonGet(list, false, table_.get(), client_, nullptr, false, true), c.result);
    if (c.result == 0) {
      ExpectValues(list, rows);
    } else {
      EXPECT_EQ(list[0]->GetArena(), nullptr);  // freed, not handed over
    }
    EXPECT_EQ(LiveGetBatches(), 0);
    for (const auto &[row, statuses] : c.scripted) {
      EXPECT_EQ(cluster_->tables().TakeGetStatus(RowKey(row)), 0) << "unused script";
    }
  }
  // Every row of a reply too big: the get cannot be served.
  for (int row : {0, 1}) cluster_->tables().ScriptGetStatuses(RowKey(row), {27});
  std::vector<ApiCommonGet *> big = Gets({0, 1});
  EXPECT_EQ(apiCommonGet(big, false, table_.get(), client_, nullptr, false, true), -27);
}

// A tablet that cannot be found while the rows are batched ends the get
// with the lookup's error: no batch is run, the one already closed
// included, so none writes that it met an error.
TEST_F(GetsTest, ATabletLookupThatFailsRunsNoBatch) {
  ASSERT_EQ(PutRows(0, 50), 0);
  std::vector<ApiCommonGet *> warm = Gets({0});
  ASSERT_EQ(apiCommonGet(warm, false, table_.get(), client_, nullptr, false, true), 0);
  const size_t sent = cluster_->switchboard().Count(kTableProgram, 3);
  // The first 50 rows lie in the tablet found before; row 500's lookup fails.
  cluster_->switchboard().Script(kTableProgram, 21, {Outcome::Status(13)});
  std::vector<int> rows = Range(0, 50);
  rows.push_back(500);
  std::vector<ApiCommonGet *> list = Gets(rows);
  int result = 0;
  const std::string text = TableTraceOf([&] {
    result = apiCommonGet(list, false, table_.get(), client_, nullptr, false, true);
  });
  EXPECT_EQ(result, 13);
  EXPECT_FALSE(Has(text, "Some BatchedGetOp thread hit an error")) << text;
  EXPECT_EQ(cluster_->switchboard().Count(kTableProgram, 3), sent) << "a batch was sent";
  EXPECT_EQ(list[0]->GetArena(), nullptr);
  EXPECT_EQ(LiveGetBatches(), 0);
}

TEST_F(GetsTest, TabletsThatSplitOrMovedUnderTheClient) {
  ASSERT_EQ(PutRows(100, 300), 0);
  const std::vector<int> rows = Range(100, 300);
  struct Case {
    const char *name;
    void (*change)(testcluster::TableModel &model, const testcluster::SimFid &table);
  } cases[] = {
      {"split", [](auto &model, auto &fid) { model.Split(fid, RowKey(250)); }},
      {"moved", [](auto &model, auto &fid) { model.Move(fid, RowKey(150), kOtherCid); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ApiCommonGet *> warm = Gets({100});
    ASSERT_EQ(apiCommonGet(warm, false, table_.get(), client_, nullptr, false, true), 0);
    c.change(cluster_->tables(), tableFid_);
    std::vector<ApiCommonGet *> list = Gets(rows);
    ASSERT_EQ(apiCommonGet(list, false, table_.get(), client_, nullptr, false, true), 0);
    ExpectValues(list, rows);
  }
}

TEST_F(GetsTest, MultiTabletGetsSendEachRowUnderItsOwnProjection) {
  ASSERT_EQ(PutRows(0, 10), 0);
  ASSERT_EQ(PutRows(500, 10), 0);
  // A second family on some rows.
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    for (int i : {1, 2, 501}) t.rows[RowKey(i)][2] = "second-" + std::to_string(i);
  });
  // Rows of one server, one after another, projecting different families:
  // none may be read under another row's projection.
  std::vector<ApiCommonGet *> list;
  const struct {
    int row;
    std::vector<int32_t> families;
    std::map<int32_t, std::string> expected;
  } rows[] = {
      {1, {1}, {{1, RowValue(1, 100)}}},
      {2, {2}, {{2, "second-2"}}},
      {3, {1}, {{1, RowValue(3, 100)}}},
      {501, {}, {{1, RowValue(501, 100)}, {2, "second-501"}}},
      {502, {2}, {}},
  };
  for (const auto &r : rows) {
    gets_.push_back(std::make_unique<RecordingGet>(RowKey(r.row), r.families));
    list.push_back(gets_.back().get());
  }
  ASSERT_EQ(apiCommonMultiTabletGetRPC(list, false, table_.get(), client_, nullptr), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(At(list, i)->values, rows[i].expected) << "row " << rows[i].row;
    EXPECT_EQ(At(list, i)->taken, 0) << "row " << rows[i].row;
  }
  EXPECT_EQ(LiveMultiTabletGetNodes(), 0);
}

TEST_F(GetsTest, MultiTabletGetsSendEachRowUnderItsOwnFilter) {
  ASSERT_EQ(PutRows(0, 10), 0);
  // Each row passes only its own prefix: read under another row's filter
  // it would come back empty.
  std::deque<std::string> texts;  // outlive their parsers
  std::vector<std::unique_ptr<FilterStringParser>> parsers;
  std::vector<ApiCommonGet *> list;
  for (int i : {1, 2, 3}) {
    texts.push_back("PrefixFilter('" + RowKey(i) + "')");
    const std::string &text = texts.back();
    parsers.push_back(std::make_unique<FilterStringParser>(text.c_str(),
                                                           static_cast<uint32_t>(text.size())));
    const fs::FilterMsg *filter = parsers.back()->Parse();
    ASSERT_NE(filter, nullptr) << text;
    gets_.push_back(std::make_unique<RecordingGet>(RowKey(i)));
    gets_.back()->filter = filter;
    list.push_back(gets_.back().get());
  }
  ASSERT_EQ(apiCommonMultiTabletGetRPC(list, false, table_.get(), client_, nullptr), 0);
  for (size_t k = 0; k < list.size(); ++k) {
    EXPECT_EQ(At(list, k)->values[1], RowValue(static_cast<int>(k) + 1, 100)) << k;
  }
}

TEST_F(GetsTest, MultiTabletGetsTurnAServersAddressesFromTheSpreadOffset) {
  ASSERT_EQ(PutRows(0, 10), 0);
  // The table's server answers at two addresses (node 0, node 1): a
  // request goes to address (container + offset + 1) mod 2.
  locations_->serversAtBothNodes = true;
  const struct {
    uint32_t offset;
    size_t node;
  } cases[] = {{0, (kTableCid + 1) % 2}, {1, kTableCid % 2}, {2, (kTableCid + 1) % 2},
               {255, kTableCid % 2}};
  for (const auto &c : cases) {
    locations_->spreadOffset = c.offset;
    std::vector<ApiCommonGet *> list = Gets({1, 2, 3});
    ASSERT_EQ(apiCommonMultiTabletGetRPC(list, false, table_.get(), client_, nullptr), 0);
    ExpectValues(list, {1, 2, 3});
    const auto requests = cluster_->switchboard().Requests(kTableProgram, 10);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().node, cluster_->node(c.node).config().name) << c.offset;
  }
}

TEST_F(GetsTest, MultiTabletRowsThatFailGoThroughThePlainGet) {
  ASSERT_EQ(PutRows(0, 150), 0);
  ASSERT_EQ(PutRows(500, 50), 0);
  std::vector<int> rows = Range(0, 150);
  for (int i = 500; i < 550; ++i) rows.push_back(i);
  // Failures on the multi-tablet road: a status the plain get can serve,
  // a tablet split under the client.
  cluster_->tables().ScriptGetStatuses(RowKey(40), {34});
  cluster_->tables().ScriptGetStatuses(RowKey(510), {27});
  std::vector<ApiCommonGet *> warm = Gets({0});
  ASSERT_EQ(apiCommonGet(warm, false, table_.get(), client_, nullptr, false, true), 0);
  cluster_->tables().Split(tableFid_, RowKey(120));
  std::vector<ApiCommonGet *> list = Gets(rows);
  ASSERT_EQ(apiCommonMultiTabletGetRPC(list, false, table_.get(), client_, nullptr), 0);
  ExpectValues(list, rows);
  // A row the plain get cannot serve either fails the whole.
  cluster_->tables().ScriptGetStatuses(RowKey(7), {5, 5});
  std::vector<ApiCommonGet *> failing = Gets({6, 7});
  EXPECT_EQ(apiCommonMultiTabletGetRPC(failing, false, table_.get(), client_, nullptr), -5);
  EXPECT_EQ(failing[0]->GetArena(), nullptr);
  EXPECT_EQ(LiveMultiTabletGetNodes(), 0);
  EXPECT_EQ(LiveGetBatches(), 0);
}

TEST_F(GetsTest, StreamAndJsonTablesChangeTheAnswer) {
  ASSERT_EQ(PutRows(0, 5), 0);
  // A JSON table: a row refused as invalid may be tried again (11).
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    t.json = true;
    ++t.schemaVersion;
  });
  ASSERT_EQ(table_->info().UpdateSchema(client_), 0);
  ASSERT_TRUE(table_->info().Flags().isJson);
  cluster_->tables().ScriptGetStatuses(RowKey(2), {22});
  std::vector<ApiCommonGet *> json = Gets({1, 2, 3});
  EXPECT_EQ(apiCommonGet(json, false, table_.get(), client_, nullptr, false, true), 11);
  // A stream table has no multi-tablet gets: nothing is taken or sent.
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    t.json = false;
    t.stream = true;
    ++t.schemaVersion;
  });
  ASSERT_EQ(table_->info().UpdateSchema(client_), 0);
  ASSERT_TRUE(table_->info().Flags().isStream);
  std::vector<ApiCommonGet *> stream = Gets({1, 2});
  EXPECT_EQ(apiCommonMultiTabletGetRPC(stream, false, table_.get(), client_, nullptr), -130);
  for (size_t i = 0; i < stream.size(); ++i) {
    EXPECT_EQ(At(stream, i)->decoded, 0);
    EXPECT_EQ(At(stream, i)->taken, 0);
    EXPECT_EQ(At(stream, i)->gotten, 0);
  }
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
