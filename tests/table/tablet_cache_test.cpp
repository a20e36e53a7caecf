// The tablet cache on its own, with a lookup that answers from a list of
// tablets the test holds.
#include <gtest/gtest.h>

#include <cerrno>

#include "fs/client/client_settings.h"
#include "platform/clock.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/tablet_cache.h"
#include "table/trace_capture.h"

namespace tesk {
namespace {

struct Tablet {
  std::string start, end;
  uint32_t cinum;
};

class FakeTablets {
 public:
  explicit FakeTablets(std::vector<Tablet> tablets) : tablets_(std::move(tablets)) {}
  TabletLookup Lookup() {
    return [this](TableHandle *, std::string_view key, TabletEntry *entry, bool partitions) {
      ++lookups;
      if (error != 0) return error;
      for (const Tablet &t : tablets_) {
        TabletEntry e;
        e.startKey = t.start;
        e.endKey = t.end;
        e.fid = PlainFid{2049, t.cinum, 1};
        if (!e.Holds(key)) continue;
        if (partitions) e.splitKeys = {"p1", "p2"};
        *entry = e;
        return 0;
      }
      return 2;
    };
  }
  void Set(std::vector<Tablet> tablets) { tablets_ = std::move(tablets); }
  int lookups = 0;
  int error = 0;

 private:
  std::vector<Tablet> tablets_;
};

class TabletCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { savedLimit_ = Settings().tabletCacheLimit; }
  void TearDown() override { Settings().tabletCacheLimit = savedLimit_; }
  // The tablet `key` gets from the cache: its cinum, or -error.
  long Get(TableHandle &table, FakeTablets &fake, const std::string &key, bool parts = false) {
    TabletEntry out;
    const int error = TabletCache::GetTablet(&table, fake.Lookup(), key, &out, parts);
    return error != 0 ? -error : static_cast<long>(out.fid.cinum);
  }
  int32_t savedLimit_ = 0;
};

TEST_F(TabletCacheTest, KeysFindTheirTabletAndOnlyMissesAskTheServer) {
  TableHandle table(PlainFid{2049, 100, 1}, "/t");
  FakeTablets fake({{"", "m", 1}, {"m", "", 2}});
  ASSERT_EQ(Get(table, fake, "a"), 1);
  ASSERT_EQ(Get(table, fake, "m"), 2);
  EXPECT_EQ(fake.lookups, 2);
  struct Case {
    std::string key;
    long tablet;
  } cases[] = {{"a", 1}, {"", 1}, {"l\xff", 1}, {"m", 2}, {"zzz", 2}, {std::string("m\0", 2), 2}};
  for (const Case &c : cases) EXPECT_EQ(Get(table, fake, c.key), c.tablet) << c.key;
  EXPECT_EQ(fake.lookups, 2);
}

TEST_F(TabletCacheTest, KeysOutsideTheOnlyCachedTabletMiss) {
  TableHandle table(PlainFid{2049, 101, 1}, "/t");
  FakeTablets fake({{"c", "f", 7}});
  ASSERT_EQ(Get(table, fake, "d"), 7);
  EXPECT_EQ(Get(table, fake, "a"), -2);  // starts after the key
  EXPECT_EQ(Get(table, fake, "f"), -2);  // end keys are exclusive
  EXPECT_EQ(fake.lookups, 3);
  EXPECT_EQ(table.tablets.size(), 1u);  // failed lookups cache nothing
}

TEST_F(TabletCacheTest, AMergedTabletReplacesTheOverlappedOnes) {
  TableHandle table(PlainFid{2049, 102, 1}, "/t");
  FakeTablets fake({{"a", "m", 1}, {"m", "z", 2}});
  Get(table, fake, "b");
  Get(table, fake, "n");
  ASSERT_EQ(table.tablets.size(), 2u);
  fake.Set({{"a", "z", 3}});
  TabletEntry merged;
  TabletCache::RemoveTablet(&table, merged);  // an unknown entry changes nothing
  ASSERT_EQ(table.tablets.size(), 2u);
  auto *node = new TabletCacheNode(&table);
  node->entry.startKey = "a";
  node->entry.endKey = "z";
  node->entry.fid = PlainFid{2049, 3, 1};
  TabletCache::AddTablet(&table, node);
  ASSERT_EQ(table.tablets.size(), 1u);
  EXPECT_EQ(Get(table, fake, "b"), 3);
  EXPECT_EQ(Get(table, fake, "y"), 3);

  // The same tablet again keeps the cached node.
  TabletCacheNode *cached = *table.tablets.begin();
  auto *same = new TabletCacheNode(&table);
  same->entry = cached->entry;
  TabletCache::AddTablet(&table, same);
  EXPECT_EQ(*table.tablets.begin(), cached);
}

TEST_F(TabletCacheTest, RemoveDropsOnlyTheEqualTablet) {
  TableHandle table(PlainFid{2049, 103, 1}, "/t");
  FakeTablets fake({{"", "m", 1}});
  TabletEntry old;
  ASSERT_EQ(TabletCache::GetTablet(&table, fake.Lookup(), "a", &old, false), 0);
  TabletEntry other = old;
  other.fid.cinum = 99;  // a newer tablet over the same range
  TabletCache::RemoveTablet(&table, other);
  EXPECT_EQ(table.tablets.size(), 1u);
  TabletCache::RemoveTablet(&table, old);
  EXPECT_EQ(table.tablets.size(), 0u);
}

TEST_F(TabletCacheTest, TheLeastRecentlyUsedTabletOfAnyTableGoesAtTheLimit) {
  TableHandle first(PlainFid{2049, 104, 1}, "/t1");
  TableHandle second(PlainFid{2049, 105, 1}, "/t2");
  const uint64_t before = TabletCache::Count();
  Settings().tabletCacheLimit = static_cast<int32_t>(before + 4);
  FakeTablets fake({{"", "b", 1}, {"b", "c", 2}, {"c", "d", 3}, {"d", "", 4}});
  Get(first, fake, "a");
  Get(second, fake, "b");
  Get(first, fake, "c");
  Get(first, fake, "a");  // "a" becomes the most recent
  EXPECT_EQ(TabletCache::Count(), before + 3);
  Get(second, fake, "d");  // reaches the limit: "b" of the second table goes
  EXPECT_EQ(TabletCache::Count(), before + 3);
  const int lookups = fake.lookups;
  EXPECT_EQ(Get(second, fake, "d"), 4);  // the one just added stays
  EXPECT_EQ(Get(first, fake, "a"), 1);
  EXPECT_EQ(fake.lookups, lookups);
  EXPECT_EQ(Get(second, fake, "b"), 2);
  EXPECT_EQ(fake.lookups, lookups + 1);
}

TEST_F(TabletCacheTest, PartitionsAreAskedForOnlyOnAMiss) {
  TableHandle table(PlainFid{2049, 106, 1}, "/t");
  FakeTablets fake({{"", "", 1}});
  TabletEntry out;
  ASSERT_EQ(TabletCache::GetTablet(&table, fake.Lookup(), "k", &out, false), 0);
  ASSERT_EQ(TabletCache::GetTablet(&table, fake.Lookup(), "k", &out, true), 0);
  EXPECT_TRUE(out.splitKeys.empty());
  TabletCache::Clear(&table);
  ASSERT_EQ(TabletCache::GetTablet(&table, fake.Lookup(), "k", &out, true), 0);
  EXPECT_EQ(out.splitKeys, (std::vector<std::string>{"p1", "p2"}));
}

TEST_F(TabletCacheTest, ClearEmptiesTheTableAndTheCount) {
  TableHandle table(PlainFid{2049, 107, 1}, "/t");
  FakeTablets fake({{"", "m", 1}, {"m", "", 2}});
  const uint64_t before = TabletCache::Count();
  Get(table, fake, "a");
  Get(table, fake, "z");
  EXPECT_EQ(TabletCache::Count(), before + 2);
  TabletCache::Clear(&table);
  EXPECT_EQ(TabletCache::Count(), before);
  EXPECT_TRUE(table.tablets.empty());
}

// A lookup reply's range must hold a key: an end at or below its start is
// refused (the open ends excepted) and nothing is cached.
TEST_F(TabletCacheTest, RangesThatHoldNoKeyAreRefusedAndNotCached) {
  const struct {
    const char *name;
    bool named;
    std::string start, end;
    int result;
  } cases[] = {
      {"ordered", true, "a", "b", 0},
      {"open start", true, "", "b", 0},
      {"open end", true, "a", "", 0},
      {"whole table", true, "", "", 0},
      {"one byte longer", true, "a", std::string("a\0", 2), 0},
      {"empty", true, "m", "m", 22},
      {"inverted", true, "q", "c", 22},
      {"inverted by length", true, "ab", "a", 22},
      {"no tablet", false, "", "", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::TabletLookupResponse reply;
    if (c.named) {
      fs::TabletDesc *desc = reply.add_tablets();
      desc->set_startkey(c.start);
      desc->set_endkey(c.end);
      desc->mutable_fid()->set_cid(2049);
    }
    TabletEntry read;
    ASSERT_EQ(ReadTabletLookupReply(reply, &read), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(read.startKey, c.start);
    EXPECT_EQ(read.endKey, c.end);
  }
  TableHandle table(PlainFid{2049, 110, 1}, "/t");
  const uint64_t before = TabletCache::Count();
  for (const auto &range : {std::pair<std::string, std::string>{"m", "m"}, {"q", "c"}}) {
    TabletEntry out;
    const TabletLookup bad = [&range](TableHandle *, std::string_view, TabletEntry *entry, bool) {
      entry->startKey = range.first;
      entry->endKey = range.second;
      return 0;
    };
    EXPECT_EQ(TabletCache::GetTablet(&table, bad, "d", &out, false), EINVAL);
  }
  EXPECT_TRUE(table.tablets.empty());
  EXPECT_EQ(TabletCache::Count(), before);
}

// The trim removes the least recently used node from its table's set by
// identity: a node whose range breaks the order is never destroyed while
// the set still holds it.
TEST_F(TabletCacheTest, TheTrimDestroysOnlyTheNodeItTookOut) {
  TableHandle table(PlainFid{2049, 111, 1}, "/t");
  const auto holds = [&table](const TabletCacheNode *node) {
    for (const TabletCacheNode *at : table.tablets) {
      if (at == node) return true;
    }
    return false;
  };
  auto *broken = new TabletCacheNode(&table);
  broken->entry.startKey = "q";
  broken->entry.endKey = "c";
  TabletCache::AddTablet(&table, broken);
  auto *good = new TabletCacheNode(&table);
  good->entry.startKey = "x";
  good->entry.endKey = "y";
  TabletCache::AddTablet(&table, good);
  ASSERT_TRUE(holds(broken));
  Settings().tabletCacheLimit = 1;
  // The broken node is older than the good one: trims reach it first.
  for (int guard = 0; holds(broken) && TabletCache::Count() > 0 && guard < 100000; ++guard) {
    TabletCache::TrimLru();
  }
  EXPECT_FALSE(holds(broken));
  EXPECT_EQ(table.tablets.size(), holds(good) ? 1u : 0u);
}

// With a slow-call threshold, a lookup that took that long writes one line,
// a hit as well as a miss; a failed lookup writes none.
TEST_F(TabletCacheTest, LookupsAtTheSlowThresholdAreLogged) {
  ManualClock clock;
  ScopedClockOverride useClock(clock);
  const int32_t savedThreshold = Settings().slowOpsThresholdMs.load();
  Settings().slowOpsThresholdMs = 5;
  TableHandle table(PlainFid{2049, 112, 1}, "/slow");
  FakeTablets fake({{"", "", 9}});
  const TabletLookup slow = [&](TableHandle *t, std::string_view k, TabletEntry *e, bool p) {
    clock.Advance(6'000'000);
    return fake.Lookup()(t, k, e, p);
  };
  const std::string line =
      "GetTableEntry for table /slow with fid 2049.112.1, tablet 2049.9.1 took 6 ms";
  TabletEntry out;
  std::string trace = testing_table::TableTraceOf(
      [&] { ASSERT_EQ(TabletCache::GetTablet(&table, slow, "k", &out, false), 0); });
  EXPECT_TRUE(testing_table::Has(trace, line)) << trace;
  trace = testing_table::TableTraceOf(
      [&] { ASSERT_EQ(TabletCache::GetTablet(&table, slow, "k", &out, false), 0); });
  EXPECT_FALSE(testing_table::Has(trace, "GetTableEntry")) << "a quick hit: " << trace;
  TabletCache::Clear(&table);
  fake.error = 5;
  trace = testing_table::TableTraceOf(
      [&] { ASSERT_EQ(TabletCache::GetTablet(&table, slow, "k", &out, false), 5); });
  EXPECT_FALSE(testing_table::Has(trace, "GetTableEntry")) << trace;
  Settings().slowOpsThresholdMs = savedThreshold;
}

TEST(TableBackgroundError, IsReportedOnce) {
  TableHandle table(PlainFid{2049, 108, 1}, "/t");
  EXPECT_EQ(table.CheckBackgroundError(), 0);
  table.SetBackgroundError(5);
  EXPECT_EQ(table.CheckBackgroundError(), 5);
  EXPECT_EQ(table.CheckBackgroundError(), 0);
}

TEST(TableHandlePath, IsCutAt254Characters) {
  const std::string path(300, 'p');
  TableHandle table(PlainFid{2049, 109, 1}, path);
  EXPECT_EQ(std::string(table.pathText()).size(), 254u);
}

}  // namespace
}  // namespace tesk
