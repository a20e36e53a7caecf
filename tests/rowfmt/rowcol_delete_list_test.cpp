// The delete list a merge of cell streams keeps per column: its order
// (time, then write stamp, else source rank), which cells and deletes it
// covers, the copy of the deletes that still matter, and the consistency
// checks that stop the process on a broken list.
#include <gtest/gtest.h>

#include <vector>

#include "rowfmt/rowcol_merge_deletes.h"

namespace tesk {
namespace {

// Fills delete lists with small hand-made times and checks how they sort, cover cells, absorb
// other deletes and get copied. AddDelete puts an entry in its place and drops an exact duplicate,
// whereas AppendDelete stores entries in the order given. The copy test therefore appends from a
// list already in order, and the death tests use appending to make the broken lists that
// CheckOrder and Validate must catch.
constexpr int kColumn = RowColDeleteList::kColumnDeletes;
constexpr int kVersion = RowColDeleteList::kVersionDeletes;

// A write time of 0 means there is none, and the source rank then decides between equal times.
CellTime At(int64_t time, int64_t writeTime = 0, uint32_t uniq = 0, int32_t rank = 0) {
  CellTime t;
  t.time = time;
  t.writeTime = writeTime;
  t.uniq = uniq;
  t.sourceRank = rank;
  t.isSet = true;
  return t;
}

// Write stamps are left out, so entries that differ only in stamp look alike here and need checks
// of their own.
std::vector<int64_t> Times(const RowColDeleteList &list, int which) {
  std::vector<int64_t> out;
  for (const CellTime &t : list.entries(which)) out.push_back(t.time);
  return out;
}

TEST(RowColDeleteListTest, KeepsEntriesInDescendingOrderWithoutDuplicates) {
  RowColDeleteList list;
  for (int64_t time : {5, 9, 7}) list.AddDelete(At(time, 100, 1), kColumn);
  EXPECT_EQ(Times(list, kColumn), (std::vector<int64_t>{9, 7, 5}));
  list.AddDelete(At(7, 100, 1), kColumn);
  EXPECT_EQ(list.count(kColumn), 3u);
  // Equal times: the later write first; without a write time, by rank.
  list.AddDelete(At(7, 200, 1), kColumn);
  list.AddDelete(At(7, 100, 2), kColumn);
  // The order is now 9, then 7 written at 200, 7 at 100 with uniq 2, 7 at 100 with uniq 1, and 5.
  ASSERT_EQ(list.count(kColumn), 5u);
  EXPECT_EQ(list.entries(kColumn)[1].writeTime, 200);
  EXPECT_EQ(list.entries(kColumn)[2].uniq, 2u);
  RowColDeleteList ranked;
  ranked.AddDelete(At(4, 0, 0, 1), kVersion);
  ranked.AddDelete(At(4, 0, 0, 2), kVersion);
  ranked.AddDelete(At(4, 0, 0, 2), kVersion);
  ASSERT_EQ(ranked.count(kVersion), 2u);
  EXPECT_EQ(ranked.entries(kVersion)[0].sourceRank, 2);
  list.CheckOrder();
  ranked.Validate();
}

TEST(RowColDeleteListTest, CoversOnlyCellsOlderThanTheDelete) {
  struct Case {
    const char *name;
    CellTime del;
    int list;
    CellTime cell;
    bool covered;
  };
  // Covering takes two conditions. The delete's time must reach the cell's: a column delete at 10
  // reaches 8 but one at 7 does not, and a version delete must match exactly. The delete must also
  // be the later write: 200 beats 100, uniq 4 beats 3 within the same millisecond, and an equal
  // stamp does not cover.
  const Case cases[] = {
      {"column delete at 10 written after a cell at 8", At(10, 200), kColumn, At(8, 100), true},
      {"the same delete at 7", At(7, 200), kColumn, At(8, 100), false},
      {"a cell written after the delete", At(10, 100), kColumn, At(8, 200), false},
      {"equal stamps: the delete's own write", At(10, 100, 3), kColumn, At(8, 100, 3), false},
      {"a later uniquifier of the same millisecond", At(10, 100, 4), kColumn, At(8, 100, 3),
       true},
      {"without write times: the higher rank", At(10, 0, 0, 0), kColumn, At(8, 0, 0, -1), true},
      {"without write times: a lower rank", At(10, 0, 0, -1), kColumn, At(8, 0, 0, 0), false},
      {"version delete at the cell's time", At(8, 200), kVersion, At(8, 100), true},
      {"version delete at another time", At(9, 200), kVersion, At(8, 100), false},
      {"version delete older than the cell", At(8, 100), kVersion, At(8, 200), false},
  };
  for (const Case &c : cases) {
    RowColDeleteList list;
    list.AddDelete(c.del, c.list);
    EXPECT_EQ(list.CoversCell(c.cell), c.covered) << c.name;
  }
}

TEST(RowColDeleteListTest, SubsumesDeletesThatAddNothing) {
  RowColDeleteList list;
  list.AddDelete(At(10, 100), kColumn);
  EXPECT_TRUE(list.SubsumesDelete(At(9, 0), DeleteTypeColumn)) << "no write time";
  EXPECT_TRUE(list.SubsumesDelete(At(9, 50), DeleteTypeColumn)) << "older";
  // An equal stamp is enough here, unlike in CoversCell, where a cell with the delete's own stamp
  // stays visible.
  EXPECT_TRUE(list.SubsumesDelete(At(10, 100), DeleteTypeColumn)) << "the same write";
  EXPECT_FALSE(list.SubsumesDelete(At(9, 150), DeleteTypeColumn)) << "newer";
  EXPECT_FALSE(list.SubsumesDelete(At(11, 50), DeleteTypeColumn)) << "a later time";
  RowColDeleteList versions;
  versions.AddDelete(At(8, 100), kVersion);
  EXPECT_TRUE(versions.SubsumesDelete(At(8, 50), DeleteTypeExact));
  // A version delete removes one time only, so it cannot stand in for a column delete, which also
  // reaches older cells.
  EXPECT_FALSE(versions.SubsumesDelete(At(8, 50), DeleteTypeColumn)) << "list 1 only when exact";
  EXPECT_FALSE(versions.SubsumesDelete(At(7, 50), DeleteTypeExact)) << "another version";
}

TEST(RowColDeleteListTest, CollectsTheDeletesThatStillMatter) {
  RowColDeleteList column;
  column.AddDelete(At(30, 300), kColumn);
  column.AddDelete(At(20, 350), kColumn);  // written after the one at 30
  column.AddDelete(At(5, 500), kColumn);
  column.AddDelete(At(25, 400), kVersion);
  column.AddDelete(At(12, 120), kVersion);  // older than the delete at 30
  struct Case {
    const char *name;
    const RowColDeleteList *other;
    int64_t minTime, minWriteTime;
    bool keepAll;
    std::vector<int64_t> columnDeletes, versionDeletes;
  };
  RowColDeleteList family;
  family.AddDelete(At(40, 400), kColumn);
  // A minTime of 10 drops the delete at 5. The version delete at 12 goes each time because the one
  // at 30 was written later, 300 against 120, while the one at 25, written at 400, outlives it.
  // The family delete at 40 absorbs 30 and 20 as older writes and 25 as an equal one; only 5,
  // written at 500, is newer.
  const Case cases[] = {
      {"after the TTL cut", nullptr, 10, 0, true, {30, 20}, {25}},
      {"at most one column delete without keepAll", nullptr, 10, 0, false, {30}, {25}},
      {"written after the purge time", nullptr, 0, 250, true, {30, 20, 5}, {25}},
      {"what a family delete does not cover", &family, 0, 0, true, {5}, {}},
  };
  for (const Case &c : cases) {
    RowColDeleteList out;
    out.AddDelete(At(99, 1), kColumn);  // emptied first
    column.CollectNewer(c.other, c.minTime, c.minWriteTime, c.keepAll, &out);
    EXPECT_EQ(Times(out, kColumn), c.columnDeletes) << c.name;
    EXPECT_EQ(Times(out, kVersion), c.versionDeletes) << c.name;
    out.Validate();
  }
  RowColDeleteList copy;
  for (const CellTime &t : column.entries(kColumn)) copy.AppendDelete(t, kColumn);
  for (const CellTime &t : column.entries(kVersion)) copy.AppendDelete(t, kVersion);
  EXPECT_TRUE(RowColDeleteList::Equals(copy, column));
  // Adding does not check for coverage: the column delete at 30 already subsumes this entry, yet
  // it is stored and makes the lists differ.
  copy.AddDelete(At(1, 1), kVersion);
  EXPECT_FALSE(RowColDeleteList::Equals(copy, column));
}

TEST(RowColDeleteListDeathTest, BrokenListsStopTheProcess) {
  RowColDeleteList rising;
  rising.AppendDelete(At(5, 100), kColumn);
  rising.AppendDelete(At(9, 100), kColumn);
  EXPECT_DEATH(rising.CheckOrder(), "cmp <= 0");
  RowColDeleteList twice;
  twice.AppendDelete(At(5, 100), kVersion);
  twice.AppendDelete(At(5, 100), kVersion);
  // Equal neighbours pass the descending check but fail the strict one, which is why the expected
  // message differs from the rising list's.
  EXPECT_DEATH(twice.CheckOrder(), "cmp < 0");
  RowColDeleteList covered;
  covered.AppendDelete(At(9, 200), kColumn);
  covered.AppendDelete(At(5, 100), kVersion);
  // Each list is in order by itself. The break lies between them: the column delete at 9, written
  // at 200, makes the version delete at 5, written at 100, redundant.
  EXPECT_DEATH(covered.Validate(), "SubsumesDelete");
}

}  // namespace
}  // namespace tesk
