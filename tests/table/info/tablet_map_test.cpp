// The full tablet map of a table: fetched a thousand tablets at a time,
// served by bisection within its lifetime on the library clock, renewed
// without a rebuild when the server still has its version, fetched again
// when the version moves between two pages, and refused when the client's
// table-cache budget is at its maximum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/client/client_settings.h"
#include "platform/clock.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::TableQuirk;

constexpr int kTable = 35;
constexpr uint16_t kLookupProc = 21;

struct Range {
  std::string start, end;
};

std::vector<Range> RangesOf(const fs::TabletLookupResponse &response) {
  std::vector<Range> ranges;
  for (const fs::TabletDesc &desc : response.tablets()) {
    ranges.push_back(Range{desc.startkey(), desc.endkey()});
  }
  return ranges;
}

bool operator==(const Range &a, const Range &b) { return a.start == b.start && a.end == b.end; }

// A budget that says what it was told.
class RecordingBudget : public TableCacheBudget {
 public:
  bool AtMaximum() override { return full; }
  void Change(int64_t bytes) override { counted += bytes; }
  void ChangeIndexBytes(int64_t bytes) override { indexCounted += bytes; }
  void Trim() override { ++trims; }
  bool full = false;
  int64_t counted = 0;
  int64_t indexCounted = 0;
  int trims = 0;
};

class TabletMapTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    tableFid_ = cluster_->tables().CreateTable({kTableCid, 16, 2}, "map", kTableCid, {"g", "p"});
    table_ = std::make_unique<TableHandle>(Plain(tableFid_), "/vol/tables/map");
    table_->info().SetBudget(&budget_);
  }
  void TearDown() override {
    table_.reset();
    TableTest::TearDown();
  }
  size_t Lookups() { return cluster_->switchboard().Count(kTable, kLookupProc); }
  RecordingBudget budget_;
};

TEST_F(TabletMapTest, RangesComeFromTheCachedMap) {
  struct Case {
    std::string start, end;
    std::vector<Range> ranges;
  } cases[] = {
      {"h", "q", {{"g", "p"}, {"p", ""}}},
      {"", "", {{"", "g"}, {"g", "p"}, {"p", ""}}},
      {"", "g", {{"", "g"}, {"g", "p"}}},  // an end equal to a start includes it
      {"p", "p", {{"p", ""}}},
      {"a", "b", {{"", "g"}}},
  };
  for (const Case &c : cases) {
    fs::TabletLookupResponse response;
    ASSERT_EQ(table_->info().GetFullTabletMap(client_, c.start, c.end, &response), 0);
    EXPECT_EQ(RangesOf(response), c.ranges) << c.start << ".." << c.end;
    EXPECT_EQ(response.totaltablets(), 3u);
  }
  EXPECT_EQ(Lookups(), 1u);  // fetched once, served after
  EXPECT_GT(budget_.counted, 0);
}

TEST_F(TabletMapTest, AnOldMapIsRenewedWhenTheServerStillHasItsVersion) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  fs::TabletLookupResponse response;
  ASSERT_EQ(table_->info().GetFullTabletMap(client_, "", "", &response), 0);
  const int64_t counted = budget_.counted;
  clock.Advance(int64_t(Settings().tabletMapTtlMs) * 1'000'000 + 1'000'000);
  ASSERT_EQ(table_->info().GetFullTabletMap(client_, "", "", &response), 0);
  EXPECT_EQ(Lookups(), 2u);
  EXPECT_EQ(budget_.counted, counted);  // same entries: nothing counted again
  ASSERT_EQ(table_->info().GetFullTabletMap(client_, "", "", &response), 0);
  EXPECT_EQ(Lookups(), 2u);  // renewed
  // A split moves the version: the map is built again.
  cluster_->tables().Split(tableFid_, "k");
  clock.Advance(int64_t(Settings().tabletMapTtlMs) * 1'000'000 + 1'000'000);
  ASSERT_EQ(table_->info().GetFullTabletMap(client_, "", "", &response), 0);
  EXPECT_EQ(response.tablets_size(), 4);
  EXPECT_EQ(response.tabletmapversion(), table_->info().tabletMapVersion());
}

// The first page of a renewal tells the version: when the server still has
// the cached map, its other pages are not asked for.
TEST_F(TabletMapTest, ARenewalAsksForOnePageWhileTheServerHasTheCachedVersion) {
  std::vector<std::string> splits;
  for (int i = 1; i < 2500; ++i) splits.push_back(RowKey(i));
  tableFid_ = cluster_->tables().CreateTable({kTableCid, 16, 2}, "paged", kTableCid, splits);
  TableHandle paged(Plain(tableFid_), "/vol/tables/paged");
  ManualClock clock;
  ScopedClockOverride use(clock);
  fs::TabletLookupResponse response;
  ASSERT_EQ(paged.info().GetFullTabletMap(client_, "", "", &response), 0);
  EXPECT_EQ(Lookups(), 3u);
  clock.Advance(int64_t(Settings().tabletMapTtlMs) * 1'000'000 + 1'000'000);
  ASSERT_EQ(paged.info().GetFullTabletMap(client_, RowKey(2000), RowKey(2001), &response), 0);
  EXPECT_EQ(Lookups(), 4u);
  ASSERT_EQ(response.tablets_size(), 2);
  EXPECT_EQ(response.tablets(0).startkey(), RowKey(2000));
  EXPECT_EQ(response.totaltablets(), 2500u);
}

TEST_F(TabletMapTest, AMapThatChangesBetweenPagesIsFetchedAgain) {
  std::vector<std::string> splits;
  for (int i = 1; i < 2500; ++i) splits.push_back(RowKey(i));
  tableFid_ = cluster_->tables().CreateTable({kTableCid, 16, 2}, "big", kTableCid, splits);
  TableHandle big(Plain(tableFid_), "/vol/tables/big");
  cluster_->tables().AddQuirk(TableQuirk::kMapVersionBump);
  fs::TabletLookupResponse response;
  ASSERT_EQ(big.info().GetFullTabletMap(client_, "", "", &response), 0);
  EXPECT_EQ(response.tablets_size(), 2500);
  // Three pages, the second of another version; then three again.
  EXPECT_EQ(Lookups(), 5u);
  EXPECT_EQ(response.tablets(2499).startkey(), RowKey(2499));
  EXPECT_EQ(response.tablets(2499).endkey(), "");
  uint32_t count = 0;
  ASSERT_EQ(big.info().CountTabletsInRange(client_, RowKey(100), RowKey(1200), &count), 0);
  EXPECT_EQ(count, 1101u);
}

TEST_F(TabletMapTest, AFullBudgetRefusesTheMapAndEmptiesIt) {
  fs::TabletLookupResponse response;
  ASSERT_EQ(table_->info().GetFullTabletMap(client_, "", "", &response), 0);
  budget_.full = true;
  ManualClock clock;
  ScopedClockOverride use(clock);
  clock.Advance(int64_t(Settings().tabletMapTtlMs) * 1'000'000 + 1'000'000);
  EXPECT_EQ(table_->info().GetFullTabletMap(client_, "", "", &response), 12);
  EXPECT_EQ(response.tablets_size(), 0);
  EXPECT_EQ(budget_.counted, 0);  // what the map held was given back
  budget_.full = false;
  ASSERT_EQ(table_->info().GetFullTabletMap(client_, "", "", &response), 0);
  EXPECT_EQ(response.tablets_size(), 3);
  EXPECT_GE(budget_.trims, 3);
}

TEST_F(TabletMapTest, AReportedMapVersionDiscardsAnOlderCachedMap) {
  fs::TabletLookupResponse response;
  ASSERT_EQ(table_->info().GetFullTabletMap(client_, "", "", &response), 0);
  ASSERT_EQ(table_->info().UpdateSchema(client_), 0);
  EXPECT_EQ(table_->info().tabletMapVersion(), 1u);  // the server has the same
  cluster_->tables().Split(tableFid_, "k");
  ASSERT_EQ(table_->info().UpdateSchema(client_), 0);
  EXPECT_EQ(table_->info().tabletMapVersion(), 0u);  // emptied
  EXPECT_EQ(budget_.counted, 0);
  ASSERT_EQ(table_->info().GetFullTabletMap(client_, "", "", &response), 0);
  EXPECT_EQ(response.tablets_size(), 4);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
