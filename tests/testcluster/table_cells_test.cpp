// The simulated table server's cell store, against what a wide-column
// server keeps: puts merge by column and version, deletes of every kind
// cover the cells of their time or older written before them (never a
// cell written after them), the family's max versions, min versions and
// TTL count the cells no delete covers, reads take families, columns and
// a time range, appends and increments write a new version. The server's
// clock stands still here, so the order of the writes alone tells which
// is newer. Streams are written byte by byte here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rowfmt/stream_bytes.h"
#include "testcluster/table_cell_compaction.h"
#include "testcluster/table_cells.h"

namespace tesk {
namespace testcluster {
namespace {

using rowfmt_test::StreamBytes;

constexpr int64_t kNow = 1000;
// Stands for "no time given" in a cell or a delete: the cell {kNone, "now"} reads back at the
// clock's 1000, and a version delete with it covers the column's newest version.
constexpr int64_t kNone = INT64_MAX;

std::string Bytes(const StreamBytes &stream) {
  return std::string(stream.bytes().begin(), stream.bytes().end());
}

// One column's versions, each {time, value}.
std::string Column(const std::string &qualifier,
                   const std::vector<std::pair<int64_t, std::string>> &versions) {
  StreamBytes s;
  s.ColumnStart().Qualifier(qualifier);
  for (size_t i = 0; i < versions.size(); ++i) {
    // Only the final version carries the last flag, and a stream that ends on a cell without it is
    // refused with 22. An empty list would write no flag at all, so callers pass at least one
    // version.
    s.Value(i + 1 == versions.size(), versions[i].first, versions[i].second);
  }
  return Bytes(s);
}
std::string ColumnDelete(const std::string &qualifier, int64_t time) {
  return Bytes(StreamBytes().ColumnStart().Qualifier(qualifier).Delete(true, time));
}
std::string VersionDelete(const std::string &qualifier, int64_t time) {
  return Bytes(StreamBytes().ColumnStart().Qualifier(qualifier).VersionDelete(true, time));
}
// The same Delete call as in ColumnDelete, but no column is started before it, which makes the
// marker cover the whole family.
std::string FamilyDelete(int64_t time) { return Bytes(StreamBytes().Delete(true, time)); }

// "family:qualifier@time=value" for each cell, in order.
std::string Shown(const SimCells &cells) {
  std::string out;
  for (const SimCell &cell : cells) {
    if (!out.empty()) out += " ";
    out += std::to_string(cell.family) + ":" + cell.qualifier + "@" + std::to_string(cell.time) +
           "=" + cell.value;
  }
  return out;
}

// A bound of 0 means no bound: the cases with 0 keep every version. The bounds go to the first
// family alone; the second, id 2, has none set.
SimTableSchema Schema(int32_t maxVersions, int64_t ttlMillis, int32_t minVersions = 0) {
  SimTableSchema schema;
  schema.families[0].mutable_schfamily()->set_maxversions(maxVersions);
  schema.families[0].mutable_schfamily()->set_ttl(ttlMillis);
  schema.families[0].mutable_schfamily()->set_minversions(minVersions);
  fs::SchemaFamily *second = schema.families.emplace_back().mutable_schfamily();
  second->set_id(2);
  second->set_name("g");
  return schema;
}

// Three versions of 1:a, one of 1:b and one of 2:c.
SimRow Filled(const TableCells &cells) {
  // The versions of 1:a come from two puts, so each test that starts from this row relies on puts
  // merging. The checks are EXPECT because gtest's ASSERT macros need a function that returns
  // void.
  SimRow row;
  EXPECT_EQ(cells.Put(&row, 1, Column("a", {{300, "a3"}, {200, "a2"}})), 0);
  EXPECT_EQ(cells.Put(&row, 1, Column("a", {{100, "a1"}})), 0);
  EXPECT_EQ(cells.Put(&row, 1, Column("b", {{100, "b1"}})), 0);
  EXPECT_EQ(cells.Put(&row, 2, Column("c", {{100, "c1"}})), 0);
  return row;
}

TEST(TableCellsTest, PutsMergeByColumnAndVersionUnderTheFamilysBounds) {
  struct Case {
    const char *name;
    int32_t maxVersions;
    int64_t ttl;
    std::vector<std::pair<int32_t, std::string>> puts;
    const char *shown;
    int32_t minVersions;
  };
  // With a TTL of 500 at clock 1000, time 600 stays and 499 goes; min versions 1 saves the newer
  // of 499 and 400. With max versions 2, the times 300, 100, 200 and 50 leave 300 and 200.
  // Qualifier bytes must compare as unsigned: as a signed char, \x90 would be negative and sort
  // before "a".
  const Case cases[] = {
      {"separate puts add up",
       0,
       0,
       {{1, Column("a", {{100, "x"}})},
        {1, Column("a", {{200, "y"}})},
        {1, Column("b", {{100, "z"}})},
        {2, Column("c", {{100, "w"}})}},
       "1:a@200=y 1:a@100=x 1:b@100=z 2:c@100=w",
       0},
      {"qualifiers in byte order, the shorter first",
       0,
       0,
       {{1, Column("ab", {{1, "2"}})},
        {1, Column("\x90", {{1, "3"}})},
        {1, Column("a", {{1, "1"}})}},
       "1:a@1=1 1:ab@1=2 1:\x90@1=3",
       0},
      {"a cell without a time takes the server's",
       0,
       0,
       {{1, Column("a", {{kNone, "now"}, {5, "old"}})}},
       "1:a@1000=now 1:a@5=old",
       0},
      {"the same time again replaces the value",
       0,
       0,
       {{1, Column("a", {{7, "first"}})}, {1, Column("a", {{7, "second"}})}},
       "1:a@7=second",
       0},
      {"max versions keeps the newest",
       2,
       0,
       {{1, Column("a", {{300, "3"}, {100, "1"}})},
        {1, Column("a", {{200, "2"}})},
        {1, Column("a", {{50, "late but old"}})}},
       "1:a@300=3 1:a@200=2",
       0},
      {"the TTL drops what is older",
       0,
       500,
       {{1, Column("a", {{600, "young"}, {499, "old"}})}},
       "1:a@600=young",
       0},
      {"the TTL keeps min versions",
       0,
       500,
       {{1, Column("a", {{499, "old"}, {400, "older"}})}},
       "1:a@499=old",
       1},
      {"an empty value is a value", 0, 0, {{1, Column("a", {{9, ""}})}}, "1:a@9=", 0},
  };
  for (const Case &c : cases) {
    const SimTableSchema schema = Schema(c.maxVersions, c.ttl, c.minVersions);
    const TableCells cells(schema, kNow);
    SimRow row;
    for (const auto &[family, stream] : c.puts) EXPECT_EQ(cells.Put(&row, family, stream), 0);
    EXPECT_EQ(Shown(cells.Read(row, SimCellSelection())), c.shown) << c.name;
  }
}

TEST(TableCellsTest, EveryDeleteKindHidesWhatItCovers) {
  struct Case {
    const char *name;
    int32_t family;
    std::string stream;  // empty: a row delete at `rowTime`
    int64_t rowTime;
    const char *shown;
  };
  // Family delete at 200 takes 1:b@100 along with 1:a@200 and 1:a@100 but leaves family 2 alone,
  // while the row delete at 150 reaches into both families. Deleting the absent version 250 must
  // not fall back to the next older one, 200.
  const Case cases[] = {
      {"a column's latest version", 1, VersionDelete("a", kNone), 0,
       "1:a@200=a2 1:a@100=a1 1:b@100=b1 2:c@100=c1"},
      {"a column's versions up to a time", 1, ColumnDelete("a", 200), 0,
       "1:a@300=a3 1:b@100=b1 2:c@100=c1"},
      {"a column's every version", 1, ColumnDelete("a", kNone), 0, "1:b@100=b1 2:c@100=c1"},
      {"one exact version", 1, VersionDelete("a", 200), 0,
       "1:a@300=a3 1:a@100=a1 1:b@100=b1 2:c@100=c1"},
      {"an exact version that is not there", 1, VersionDelete("a", 250), 0,
       "1:a@300=a3 1:a@200=a2 1:a@100=a1 1:b@100=b1 2:c@100=c1"},
      {"a family", 1, FamilyDelete(kNone), 0, "2:c@100=c1"},
      {"a family's versions up to a time", 1, FamilyDelete(200), 0, "1:a@300=a3 2:c@100=c1"},
      {"a row", 0, "", kNone, ""},
      {"a row up to a time", 0, "", 150, "1:a@300=a3 1:a@200=a2"},
  };
  const SimTableSchema schema = Schema(0, 0);
  // One TableCells serves every case because the cells live in the SimRow passed to each call, and
  // that row is filled anew per case.
  const TableCells cells(schema, kNow);
  for (const Case &c : cases) {
    SimRow row = Filled(cells);
    // An empty stream could not go through Put, which refuses it with 22, so it is free to mean a
    // row delete here.
    if (c.stream.empty()) {
      cells.DeleteRow(&row, c.rowTime);
    } else {
      ASSERT_EQ(cells.Put(&row, c.family, c.stream), 0) << c.name;
    }
    EXPECT_EQ(Shown(cells.Read(row, SimCellSelection())), c.shown) << c.name;
  }
}

TEST(TableCellsTest, DeletesCoverOnlyCellsWrittenBeforeThem) {
  struct Case {
    const char *name;
    std::string marker;
    bool rowDelete;
    std::string laterPut;
    const char *shown;
  };
  // In each case at least one later cell has a time its marker covers, so times alone would hide
  // it: the column delete at 200 covers 150, yet 150 shows because it was put afterwards.
  const Case cases[] = {
      {"column delete", ColumnDelete("a", 200), false,
       Column("a", {{250, "above"}, {150, "below"}}), "1:a@250=above 1:a@150=below"},
      {"column delete at the server's time", ColumnDelete("a", kNone), false,
       Column("a", {{100, "older"}}), "1:a@100=older"},
      {"version delete", VersionDelete("a", 150), false,
       Column("a", {{150, "same"}, {140, "other"}}), "1:a@150=same 1:a@140=other"},
      {"family delete", FamilyDelete(200), false, Column("b", {{200, "at"}, {201, "after"}}),
       "1:b@201=after 1:b@200=at"},
      {"row delete", "", true, Column("b", {{kNone, "at the delete's time"}}),
       "1:b@1000=at the delete's time"},
      // A delete and a cell of one write share its stamp: the cell stays.
      {"a delete in the cell's own write", "", false,
       Bytes(StreamBytes().ColumnStart().Qualifier("a").Delete(false, 200).Value(true, 150, "v")),
       "1:a@150=v"},
  };
  const SimTableSchema schema = Schema(0, 0);
  const TableCells cells(schema, kNow);
  for (const Case &c : cases) {
    SimRow row;
    // The case of a delete in the cell's own write has neither the flag nor a marker, so it skips
    // both branches and its single put carries delete and cell together.
    if (c.rowDelete) {
      // kNone puts the row delete at the clock, 1000, and the later cell takes 1000 as well: with
      // equal times, only the order of the writes can keep the cell visible.
      cells.DeleteRow(&row, kNone);
    } else if (!c.marker.empty()) {
      ASSERT_EQ(cells.Put(&row, 1, c.marker), 0) << c.name;
    }
    ASSERT_EQ(cells.Put(&row, 1, c.laterPut), 0) << c.name;
    EXPECT_EQ(Shown(cells.Read(row, SimCellSelection())), c.shown) << c.name;
  }
}

// Versions are counted after the deletes: a delete of the newest version
// brings the next older one back.
TEST(TableCellsTest, MaxVersionsCountTheCellsNoDeleteCovers) {
  const SimTableSchema schema = Schema(2, 0);
  const TableCells cells(schema, kNow);
  SimRow row;
  ASSERT_EQ(cells.Put(&row, 1, Column("a", {{100, "1"}})), 0);
  ASSERT_EQ(cells.Put(&row, 1, Column("a", {{200, "2"}})), 0);
  ASSERT_EQ(cells.Put(&row, 1, Column("a", {{300, "3"}})), 0);
  EXPECT_EQ(Shown(cells.Read(row, SimCellSelection())), "1:a@300=3 1:a@200=2");
  // Time 100 was outside the two versions served but is still stored. If puts trimmed to max
  // versions at once, only 200 would be left to show.
  ASSERT_EQ(cells.Put(&row, 1, VersionDelete("a", 300)), 0);
  EXPECT_EQ(Shown(cells.Read(row, SimCellSelection())), "1:a@200=2 1:a@100=1");
  // The uncovered versions are now 250, 200, 150 and 100, and the newest two are served; the
  // deleted 300 takes up no place.
  ASSERT_EQ(cells.Put(&row, 1, Column("a", {{250, "25"}, {150, "15"}})), 0);
  EXPECT_EQ(Shown(cells.Read(row, SimCellSelection())), "1:a@250=25 1:a@200=2");
}

// A write keeps kSimSpareVersions versions beyond max versions, no more.
TEST(TableCellsTest, WritesKeepSpareVersionsBeyondMaxVersions) {
  const SimTableSchema schema = Schema(1, 0);
  const TableCells cells(schema, kNow);
  SimRow row;
  // The store keeps max versions, here 1, plus the spares, which is one fewer than is written, so
  // time 1 falls out. If the spare count were 3, times 1 to 5 would be written and 2 to 5 kept.
  const int64_t versions = kSimSpareVersions + 2;
  for (int64_t time = 1; time <= versions; ++time) {
    ASSERT_EQ(cells.Put(&row, 1, Column("a", {{time, "v"}})), 0);
  }
  for (int64_t time = versions; time > 2; --time) {
    // Each kNone delete must find the newest version not yet covered; hitting the same one twice
    // would leave a version above 2 showing. The loop runs once per spare version.
    ASSERT_EQ(cells.Put(&row, 1, VersionDelete("a", kNone)), 0);
  }
  EXPECT_EQ(Shown(cells.Read(row, SimCellSelection())), "1:a@2=v");
  ASSERT_EQ(cells.Put(&row, 1, VersionDelete("a", kNone)), 0);
  EXPECT_EQ(Shown(cells.Read(row, SimCellSelection())), "");
}

TEST(TableCellsTest, ReadsTakeFamiliesColumnsAndATimeRange) {
  struct Case {
    const char *name;
    // An empty map selects every family, and an empty set every column of its family, so {{2, {}}}
    // reads all of family 2.
    std::map<int32_t, std::set<std::string>> columns;
    int64_t minTime, maxTime;
    const char *shown;
  };
  const Case cases[] = {
      {"everything", {}, INT64_MIN, INT64_MAX,
       "1:a@300=a3 1:a@200=a2 1:a@100=a1 1:b@100=b1 2:c@100=c1"},
      {"one family", {{2, {}}}, INT64_MIN, INT64_MAX, "2:c@100=c1"},
      {"one column", {{1, {"b"}}}, INT64_MIN, INT64_MAX, "1:b@100=b1"},
      {"a column that is not there", {{1, {"zz"}}}, INT64_MIN, INT64_MAX, ""},
      {"a time range is half open", {}, 100, 300, "1:a@200=a2 1:a@100=a1 1:b@100=b1 2:c@100=c1"},
      {"one time stamp", {{1, {"a"}}}, 200, 201, "1:a@200=a2"},
      {"a range before every cell", {}, 0, 100, ""},
  };
  const SimTableSchema schema = Schema(0, 0);
  const TableCells cells(schema, kNow);
  const SimRow row = Filled(cells);
  for (const Case &c : cases) {
    SimCellSelection selection;
    selection.columns = c.columns;
    selection.minTime = c.minTime;
    selection.maxTime = c.maxTime;
    EXPECT_EQ(Shown(cells.Read(row, selection)), c.shown) << c.name;
  }
  SimCells all = cells.Read(row, SimCellSelection());
  // Trims the cells already read, in place and per column: 1:a loses 200 and 100, while 1:b and
  // 2:c keep their single version.
  LimitVersions(&all, 1);
  EXPECT_EQ(Shown(all), "1:a@300=a3 1:b@100=b1 2:c@100=c1");
}

TEST(TableCellsTest, AppendsAndIncrementsWriteTheNewestVersion) {
  const SimTableSchema schema = Schema(0, 0);
  const TableCells cells(schema, kNow);
  SimRow row = Filled(cells);
  std::string value;
  // The value handed back is the whole joined one, not just the part added. A column without a
  // cell counts as empty, so "new" yields "x".
  ASSERT_EQ(cells.Append(&row, 1, "a", "+", &value), 0);
  EXPECT_EQ(value, "a3+");
  ASSERT_EQ(cells.Append(&row, 1, "new", "x", &value), 0);
  EXPECT_EQ(value, "x");
  SimCellSelection a;
  a.columns[1] = {"a", "new"};
  EXPECT_EQ(Shown(cells.Read(row, a)),
            "1:a@1000=a3+ 1:a@300=a3 1:a@200=a2 1:a@100=a1 1:new@1000=x");
  // Each append is a new version, the newest: within one millisecond, or
  // over a version stamped in the future, just after the newest.
  ASSERT_EQ(cells.Append(&row, 1, "a", "!", &value), 0);
  // The newest version of 1:a already sits at the clock's 1000, so this append lands on 1001, and
  // the one over time 5000 lands on 5001. Stamped 1000, the latter would sort behind the version
  // it extends.
  EXPECT_EQ(value, "a3+!");
  ASSERT_EQ(cells.Put(&row, 1, Column("f", {{5000, "future"}})), 0);
  ASSERT_EQ(cells.Append(&row, 1, "f", "+", &value), 0);
  a.columns[1] = {"a", "f"};
  a.maxTime = INT64_MAX;
  EXPECT_EQ(Shown(cells.Read(row, a)),
            "1:a@1001=a3+! 1:a@1000=a3+ 1:a@300=a3 1:a@200=a2 1:a@100=a1 1:f@5001=future+ "
            "1:f@5000=future");

  struct Case {
    const char *name;
    std::string stored;  // empty: no cell
    int64_t delta;
    int32_t status;
    int64_t sum;
  };
  // The stored bytes 01 02 are 0x0102 = 258, and 258 + 1 = 259. The explicit length 8 is needed
  // because the leading NUL bytes would otherwise end the string at once.
  const Case cases[] = {
      {"no cell counts from 0", "", 5, 0, 5},
      {"8 bytes, big-endian", std::string("\0\0\0\0\0\0\x01\x02", 8), 1, 0, 259},
      {"below zero", std::string("\0\0\0\0\0\0\0\x01", 8), -3, 0, -2},
      {"not 8 bytes", "abc", 1, 22, 0},
  };
  for (const Case &c : cases) {
    SimRow counters;
    if (!c.stored.empty()) {
      ASSERT_EQ(cells.Put(&counters, 2, Column("n", {{10, c.stored}})), 0);
    }
    int64_t sum = 0;
    EXPECT_EQ(cells.Increment(&counters, 2, "n", c.delta, &sum), c.status) << c.name;
    if (c.status != 0) {
      EXPECT_EQ(Shown(cells.Read(counters, SimCellSelection())), "2:n@10=abc") << c.name;
      continue;
    }
    EXPECT_EQ(sum, c.sum) << c.name;
    SimCells read = cells.Read(counters, SimCellSelection());
    ASSERT_FALSE(read.empty()) << c.name;
    // The increment adds a version at 1000 above the stored one at 10, and cells are read newest
    // first, so index 0 holds the sum.
    EXPECT_EQ(read[0].time, kNow) << c.name;
    ASSERT_EQ(read[0].value.size(), 8u) << c.name;
    int64_t back = 0;
    // The cast keeps bytes of 0x80 and above from sign-extending over the bits gathered so far;
    // the sum -2 is seven FF bytes followed by FE.
    for (char byte : read[0].value) back = back << 8 | static_cast<uint8_t>(byte);
    EXPECT_EQ(back, c.sum) << c.name;
  }
}

TEST(TableCellsTest, StreamsThatDoNotReadAreRefusedAndStoredBytesServedAsTheyAre) {
  const SimTableSchema schema = Schema(0, 0);
  const TableCells cells(schema, kNow);
  const std::string good = Column("a", {{5, "v"}});
  const std::vector<std::pair<const char *, std::string>> broken = {
      {"empty", ""},
      {"ends inside a time", good.substr(0, good.size() - 4)},
      {"ends after a cell that is not the last",
       Bytes(StreamBytes().ColumnStart().Qualifier("a").Value(false, 5, "v"))},
      {"unknown type", Bytes(StreamBytes().ColumnStart().Qualifier("a").Byte(0x85).Le(5, 8))},
      {"a value before any qualifier", Bytes(StreamBytes().Value(true, 5, "v"))},
      {"a base time that is not positive", Bytes(StreamBytes().Byte(22).Le(0, 8).Delete(true, 5))},
      {"a qualifier longer than the rest", Bytes(StreamBytes().ColumnStart().Le(9, 2).Text("ab"))},
  };
  for (const auto &[name, stream] : broken) {
    SimRow row;
    // A good cell goes in first, so that the read after the refusal can show the row still holds
    // it.
    ASSERT_EQ(cells.Put(&row, 1, good), 0);
    EXPECT_EQ(cells.Put(&row, 1, stream), 22) << name;
    EXPECT_EQ(Shown(cells.Read(row, SimCellSelection())), "1:a@5=v") << name;
  }
  // Compact times after a base time B: code 0x04 is B minus a 16-bit
  // difference; 0x0c a full time.
  const std::string compact = Bytes(StreamBytes()
                                        .Byte(22)
                                        .Le(2000, 8)
                                        .ColumnStart()
                                        .Qualifier("a")
                                        .Byte(16)
                                        .Byte(0x04)
                                        .Le(5, 2)
                                        .Le(1, 1)
                                        .Text("x")
                                        .Byte(0x90)
                                        .Byte(0x0c)
                                        .Le(7, 8)
                                        .Le(1, 1)
                                        .Text("y"));
  SimRow row;
  ASSERT_EQ(cells.Put(&row, 1, compact), 0);
  EXPECT_EQ(Shown(cells.Read(row, SimCellSelection())), "1:a@1995=x 1:a@7=y");
  // A family's bytes that are no cells (a document) come back whole.
  row[2] = "not a cell stream";
  // The bytes were set in the row directly, without Put, so Read meets a family it cannot split
  // into cells: it yields one cell marked whole after the two of 1:a.
  const SimCells read = cells.Read(row, SimCellSelection());
  ASSERT_EQ(read.size(), 3u);
  EXPECT_TRUE(read[2].whole);
  EXPECT_EQ(read[2].value, "not a cell stream");
  // What a read serves is written in the stream format and reads back.
  std::vector<SimStreamItem> items;
  // Only cells 0 and 1 are written, which leaves the whole one out. Item 1 is the older version,
  // and it must come back with its own qualifier and time.
  ASSERT_TRUE(ReadCellStream(WriteCellStream(read, 0, 2), &items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].qualifier, "a");
  EXPECT_EQ(items[1].time, 7);
  EXPECT_EQ(items[1].value, "y");
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
