// Reading rowcol streams: the cursor's items and qualifiers, the parser's
// callbacks, the row decoder's entries, and the refusal of every malformed
// or cut-short stream without reading past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rowfmt/row_decoder.h"
#include "rowfmt/row_parser.h"
#include "rowfmt/rowcol_cursor.h"
#include "stream_bytes.h"

namespace tesk {
namespace {

using rowfmt_test::StreamBytes;

// Every callback as one line of text.
struct Trace {
  std::vector<std::string> lines;
  static Trace &Of(void *c) { return *static_cast<Trace *>(c); }
};

const RowParserCallbacks kTraceCallbacks = {
    [](void *c, const uint8_t *b, size_t n) {
      Trace::Of(c).lines.push_back("q:" + std::string(reinterpret_cast<const char *>(b), n));
    },
    [](void *c, const CellTime &t, bool last) {
      Trace::Of(c).lines.push_back("t:" + std::to_string(t.writeTime) + "/" +
                                   std::to_string(t.time) + "/" + std::to_string(t.uniq) +
                                   (last ? " last" : ""));
    },
    [](void *c) { Trace::Of(c).lines.push_back("delete"); },
    [](void *c, uint32_t a, uint32_t b, uint32_t d) {
      Trace::Of(c).lines.push_back("triple:" + std::to_string(a) + "," + std::to_string(b) +
                                   "," + std::to_string(d));
    },
    [](void *c, const uint8_t *b, size_t n) {
      Trace::Of(c).lines.push_back("v:" + std::string(reinterpret_cast<const char *>(b), n));
    },
    [](void *c) { Trace::Of(c).lines.push_back("vdelete"); },
    [](void *c, const uint8_t *, size_t n) {
      Trace::Of(c).lines.push_back("doc:" + std::to_string(n));
      return 7;
    },
};

int ParseToTrace(const std::vector<uint8_t> &bytes, Trace *trace, bool documentMode = false) {
  RowParser parser;
  parser.SetCallbacks(&kTraceCallbacks, documentMode);
  // A copy of exactly the stream's size, so that a read past its end is
  // caught by the address sanitizer.
  std::vector<uint8_t> exact(bytes);
  return parser.Parse(exact.empty() ? nullptr : exact.data(), exact.size(), trace);
}

std::vector<uint8_t> TwoColumns() {
  return StreamBytes()
      .Delete(false, 50)
      .ColumnStart()
      .Qualifier("a")
      .Value(false, 20, "x")
      .Byte(0x11).Le(10, 8).Le(3, 2).Text("yyy")    // two-byte length
      .Byte(0x12).Le(9, 8).Le(1, 4).Text("z")       // four-byte length
      .VersionDelete(true, 8)
      .Qualifier("bb")
      .Delete(true, 30);
}

TEST(RowColReader, ReportsEveryItemInOrder) {
  Trace trace;
  ASSERT_EQ(ParseToTrace(TwoColumns(), &trace), 0);
  const std::vector<std::string> expected = {
      "t:0/50/0", "delete", "q:a", "t:0/20/0", "v:x", "t:0/10/0", "v:yyy",
      "t:0/9/0",  "v:z",    "t:0/8/0 last", "vdelete", "q:bb", "t:0/30/0 last", "delete"};
  EXPECT_EQ(trace.lines, expected);
}

TEST(RowColReader, BaseTimeSwitchesToCompactTimes) {
  const int64_t B = 1'000'000;
  std::vector<uint8_t> bytes = StreamBytes()
                                   .Byte(22).Le(B, 8)
                                   .ColumnStart()
                                   .Qualifier("q")
                                   .Bytes({0x10, 0x04, 0x05, 0x00, 0x01}).Text("a")
                                   .Bytes({0x90, 0x12, 0x2c, 0x01, 0x01}).Text("b");
  Trace trace;
  ASSERT_EQ(ParseToTrace(bytes, &trace), 0);
  const std::vector<std::string> expected = {
      "q:q", "t:0/" + std::to_string(B - 5) + "/0", "v:a",
      "t:" + std::to_string(B) + "/" + std::to_string(B) + "/300 last", "v:b"};
  EXPECT_EQ(trace.lines, expected);
}

TEST(RowColReader, MissingTimeTakesTheDefault) {
  const std::vector<uint8_t> bytes = StreamBytes().Delete(true, INT64_MAX);
  RowColCursor cursor;
  cursor.Init(bytes.data(), bytes.size());
  ASSERT_EQ(cursor.Next(), 0);
  EXPECT_EQ(cursor.cellTime().time, INT64_MAX);
  CellTime defaults;
  defaults.writeTime = 44;
  defaults.time = 1234;
  defaults.uniq = 6;
  defaults.sourceRank = -2;
  cursor.InitWithDefaults(bytes.data(), bytes.size(), &defaults);
  ASSERT_EQ(cursor.Next(), 0);
  EXPECT_EQ(cursor.cellTime().time, 1234);
  EXPECT_EQ(cursor.cellTime().writeTime, 44);
  EXPECT_EQ(cursor.cellTime().uniq, 6u);
  EXPECT_EQ(cursor.cellTime().sourceRank, -2);
  ASSERT_EQ(cursor.Next(), 0);
  EXPECT_EQ(cursor.state(), RowColCursor::kEnd);
  EXPECT_EQ(cursor.Next(), -1);  // nothing after the end
}

TEST(RowColReader, ColumnStartWithoutFlagIsReportedToNoCallback) {
  Trace trace;
  ASSERT_EQ(ParseToTrace(StreamBytes().Byte(0x04).ColumnStart().Qualifier("q").Value(true, 1, "v"),
                         &trace), 0);
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"q:q", "t:0/1/0 last", "v:v"}));
}

TEST(RowColReader, DocumentModeHandsOverTheWholeBuffer) {
  Trace trace;
  EXPECT_EQ(ParseToTrace({1, 2, 3}, &trace, true), 7);
  EXPECT_EQ(trace.lines, std::vector<std::string>{"doc:3"});
}

TEST(RowColReader, MalformedStreamsAreRefused) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"ends after an item without the last-cell flag", StreamBytes().Delete(false, 1)},
      {"ends after a qualifier", StreamBytes().ColumnStart().Qualifier("q")},
      {"ends after a base time", StreamBytes().Byte(22).Le(5, 8)},
      {"one byte of a qualifier length", StreamBytes().Delete(true, 1).Byte(1)},
      {"qualifier longer than the rest", StreamBytes().ColumnStart().Le(9, 2).Text("abc")},
      {"unknown type", StreamBytes().Byte(0x83).Le(1, 8)},
      {"type 0", StreamBytes().Byte(0x80).Le(1, 8)},
      {"zero base time", StreamBytes().Byte(22).Le(0, 8).Delete(true, 1)},
      {"negative base time", StreamBytes().Byte(22).Le(uint64_t(-5), 8).Delete(true, 1)},
      {"value longer than the rest", StreamBytes().Byte(0x90).Le(1, 8).Le(200, 1).Text("x")},
      {"4-byte length near 2^32", StreamBytes().Byte(0x92).Le(1, 8).Le(0xffffffff, 4).Text("x")},
      {"compact code needing more bytes",
       StreamBytes().Byte(22).Le(5, 8).Byte(0x81).Byte(0x3f).Le(0, 4)},
      {"compact item without its code", StreamBytes().Byte(22).Le(5, 8).Byte(0x81)},
      {"triple cut short", StreamBytes().Byte(0x88).Le(1, 8).Le(1, 4)},
  };
  for (const Case &c : cases) {
    Trace trace;
    EXPECT_EQ(ParseToTrace(c.bytes, &trace), -1) << c.name;
  }
}

// A valid stream cut anywhere is refused, and no byte past the cut is ever
// read; the only cuts that make whole streams are those right after an item
// with the last-cell flag (the column start at 10, the first column's last
// cell at 61).
TEST(RowColReader, EveryCutOfAValidStreamIsRefused) {
  const std::vector<uint8_t> whole = TwoColumns();
  ASSERT_EQ(whole.size(), 74u);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Trace trace;
    const int expected = cut == 10 || cut == 61 ? 0 : -1;
    EXPECT_EQ(ParseToTrace(std::vector<uint8_t>(whole.begin(), whole.begin() + cut), &trace),
              expected)
        << cut;
  }
}

TEST(RowDecoderEntries, ColumnsAndCellsPointIntoTheRow) {
  // The family's stream sits behind 5 bytes of row key in the row buffer.
  std::vector<uint8_t> row = {'k', 'e', 'y', '1', '2'};
  const std::vector<uint8_t> stream = TwoColumns();
  row.insert(row.end(), stream.begin(), stream.end());
  RowDecoder decoder;
  decoder.Reset(row.data());
  RowParser parser;
  parser.SetCallbacks(&kRowDecoderCallbacks, false);
  ASSERT_EQ(parser.Parse(row.data() + 5, stream.size(), &decoder), 0);

  ASSERT_EQ(decoder.columns.size(), 3u);
  // The family delete is a column of its own with an empty qualifier.
  EXPECT_EQ(decoder.columns[0].qualifierLength, 0u);
  EXPECT_EQ(decoder.columns[0].cellCount, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&row[decoder.columns[1].qualifierOffset]),
                        decoder.columns[1].qualifierLength), "a");
  EXPECT_EQ(decoder.columns[1].cellCount, 4u);
  EXPECT_EQ(decoder.columns[2].cellCount, 1u);

  ASSERT_EQ(decoder.cells.size(), 6u);
  const RowDecoder::Cell &yyy = decoder.cells[2];
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&row[yyy.valueOffset]), yyy.valueLength),
            "yyy");
  EXPECT_EQ(yyy.time, 10);
  EXPECT_EQ(decoder.cells[0].deleted, 1u);
  EXPECT_EQ(decoder.cells[4].versionDeleted, 1u);
  EXPECT_EQ(decoder.cells[5].deleted, 1u);
}

TEST(RowDecoderEntries, TwoFamilyDeletesGiveTwoEmptyColumns) {
  const std::vector<uint8_t> stream = StreamBytes().Delete(false, 9).Delete(true, 4);
  RowDecoder decoder;
  decoder.Reset(stream.data());
  RowParser parser;
  parser.SetCallbacks(&kRowDecoderCallbacks, false);
  ASSERT_EQ(parser.Parse(stream.data(), stream.size(), &decoder), 0);
  ASSERT_EQ(decoder.columns.size(), 2u);
  for (const RowDecoder::Column &c : decoder.columns) {
    EXPECT_EQ(c.qualifierLength, 0u);
    EXPECT_EQ(c.cellCount, 1u);
  }
}

}  // namespace
}  // namespace tesk
