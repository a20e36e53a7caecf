// Merging cell streams: which versions survive, how deletes act and are
// carried, projection, the compact output and its base time, and the rank
// of inputs in ties whatever their number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "rowfmt/rowcol_cursor.h"
#include "rowfmt/rowcol_merge.h"
#include "stream_bytes.h"

namespace tesk {
namespace {

using rowfmt_test::StreamBytes;
using Bytes = std::vector<uint8_t>;

int Append(void *context, const uint8_t *bytes, size_t length) {
  auto *out = static_cast<Bytes *>(context);
  out->insert(out->end(), bytes, bytes + length);
  return 0;
}

// The merged stream read back, one line per qualifier or item:
// "q:<name>", "v<time>:<value>", "d<time>" (column or family delete),
// "vd<time>", with " last" for the last-cell flag.
std::vector<std::string> Lines(const Bytes &stream) {
  std::vector<std::string> lines;
  if (stream.empty()) return lines;  // nothing survived the merge
  RowColCursor cursor;
  cursor.Init(stream.data(), stream.size());
  for (;;) {
    if (cursor.Next() != 0) {
      lines.push_back("MALFORMED");
      return lines;
    }
    switch (cursor.state()) {
      case RowColCursor::kEnd:
        return lines;
      case RowColCursor::kBaseTimeRead:
        lines.push_back("base");
        break;
      case RowColCursor::kQualifierRead:
        lines.push_back("q:" + std::string(reinterpret_cast<const char *>(cursor.qualifier()),
                                           cursor.qualifierLength()));
        break;
      default: {
        const std::string t = std::to_string(cursor.cellTime().time);
        const std::string last = cursor.lastCell() ? " last" : "";
        switch (cursor.type()) {
          case kRowColColumnStart: break;
          case kRowColDelete: lines.push_back("d" + t + last); break;
          case kRowColVersionDelete: lines.push_back("vd" + t + last); break;
          default:
            lines.push_back("v" + t + ":" +
                            std::string(reinterpret_cast<const char *>(cursor.value()),
                                        cursor.valueLength()) + last);
        }
      }
    }
  }
}

class MergeTest : public ::testing::Test {
 protected:
  MergeTest() {
    options_.Init(0, 0, INT64_MAX, 0, 0, 0, INT32_MAX, 0, nullptr, nullptr, false, false);
  }
  int Merge(const std::vector<Bytes> &inputs, const CellTime *defaults = nullptr) {
    std::vector<const uint8_t *> buffers;
    std::vector<size_t> lengths;
    for (const Bytes &b : inputs) {
      buffers.push_back(b.empty() ? nullptr : b.data());
      lengths.push_back(b.size());
    }
    out_.clear();
    return MergeRowColStreams(options_, inputs.size(), buffers.data(), lengths.data(), defaults,
                              status_, Append, &out_);
  }
  RowColMergeOptions options_;
  uint8_t status_[2] = {0, 0};
  Bytes out_;
};

TEST_F(MergeTest, ColumnsInterleaveByQualifierAndVersionsByTime) {
  const Bytes a = StreamBytes().ColumnStart().Qualifier("a").Value(false, 30, "a30")
                      .Value(true, 10, "a10").Qualifier("c").Value(true, 5, "c5");
  const Bytes b = StreamBytes().ColumnStart().Qualifier("a").Value(true, 20, "a20")
                      .Qualifier("b").Value(true, 7, "b7");
  ASSERT_EQ(Merge({a, b}), 0);
  EXPECT_EQ(Lines(out_), (std::vector<std::string>{"q:a", "v30:a30", "v20:a20", "v10:a10 last",
                                                   "q:b", "v7:b7 last", "q:c", "v5:c5 last"}));
}

TEST_F(MergeTest, TiesOfTimeKeepOneCell) {
  struct Case {
    const char *name;
    Bytes a, b;
    const char *survivor;
  };
  auto column = [](int64_t time, const char *value) {
    return Bytes(StreamBytes().ColumnStart().Qualifier("q").Value(true, time, value));
  };
  const std::vector<Case> cases = {
      {"no write times: the first input wins", column(9, "first"), column(9, "second"), "first"},
      {"order of the inputs decides, not their bytes", column(9, "aaa"), column(9, "zzz"), "aaa"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(Merge({c.a, c.b}), 0) << c.name;
    EXPECT_EQ(Lines(out_),
              (std::vector<std::string>{"q:q", "v9:" + std::string(c.survivor) + " last"}))
        << c.name;
  }
  // With write times on both sides the later write wins, whatever the rank.
  const Bytes one = column(9, "old"), two = column(9, "new");
  CellTime defaults[2];
  defaults[0].writeTime = 100;
  defaults[0].time = INT64_MAX;
  defaults[0].isSet = true;
  defaults[1] = defaults[0];
  defaults[1].writeTime = 200;
  ASSERT_EQ(Merge({one, two}, defaults), 0);
  EXPECT_EQ(Lines(out_), (std::vector<std::string>{"q:q", "v9:new last"}));
}

// The rank of an input must not wrap: with 8 bits, input 129 would rank
// above input 0 and take its cell.
TEST_F(MergeTest, FirstInputWinsTiesAmongManyInputs) {
  for (size_t count : {2u, 128u, 129u, 130u, 300u}) {
    std::vector<Bytes> inputs(
        count, Bytes(StreamBytes().ColumnStart().Qualifier("q").Value(true, 9, "other")));
    inputs.front() = StreamBytes().ColumnStart().Qualifier("q").Value(true, 9, "first");
    ASSERT_EQ(Merge(inputs), 0) << count;
    EXPECT_EQ(Lines(out_), (std::vector<std::string>{"q:q", "v9:first last"})) << count;
  }
}

TEST_F(MergeTest, VersionLimitsAndTimeBounds) {
  const Bytes in = StreamBytes().ColumnStart().Qualifier("q").Value(false, 40, "40")
                       .Value(false, 30, "30").Value(false, 20, "20").Value(true, 10, "10");
  struct Case {
    const char *name;
    int32_t minVersions, maxVersions;
    int64_t ttlCutoff, maxTime, minTime;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"newest only", 0, 1, 0, INT64_MAX, 0, {"q:q", "v40:40 last"}},
      {"two newest", 0, 2, 0, INT64_MAX, 0, {"q:q", "v40:40", "v30:30 last"}},
      {"max time drops newer", 0, INT32_MAX, 0, 30, 0, {"q:q", "v20:20", "v10:10 last"}},
      {"old versions expire", 0, INT32_MAX, 25, INT64_MAX, 0, {"q:q", "v40:40", "v30:30 last"}},
      {"minimum versions survive expiry", 3, INT32_MAX, 25, INT64_MAX, 0,
       {"q:q", "v40:40", "v30:30", "v20:20 last"}},
      {"min time counts but hides", 0, 3, 0, INT64_MAX, 35, {"q:q", "v40:40 last"}},
      {"nothing survives", 0, 0, 0, INT64_MAX, 0, {}},
  };
  for (const Case &c : cases) {
    options_.Init(0, c.ttlCutoff, c.maxTime, c.minTime, 0, c.minVersions, c.maxVersions, 0,
                  nullptr, nullptr, false, false);
    ASSERT_EQ(Merge({in}), 0) << c.name;
    EXPECT_EQ(Lines(out_), c.lines) << c.name;
  }
}

TEST_F(MergeTest, DeletesRemoveWhatTheyCover) {
  struct Case {
    const char *name;
    Bytes deletes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"version delete removes only its exact time",
       StreamBytes().ColumnStart().Qualifier("q").VersionDelete(true, 20),
       {"q:q", "v40:40", "v30:30", "v10:10 last"}},
      {"column delete removes versions at or before it",
       StreamBytes().ColumnStart().Qualifier("q").Delete(true, 20),
       {"q:q", "v40:40", "v30:30 last"}},
      {"family delete removes every column at or before it", StreamBytes().Delete(true, 30),
       {"q:q", "v40:40 last"}},
  };
  // The deletes come from the first input, so they rank above the cells.
  const Bytes cells = StreamBytes().ColumnStart().Qualifier("q").Value(false, 40, "40")
                          .Value(false, 30, "30").Value(false, 20, "20").Value(true, 10, "10");
  for (const Case &c : cases) {
    ASSERT_EQ(Merge({c.deletes, cells}), 0) << c.name;
    EXPECT_EQ(Lines(out_), c.lines) << c.name;
  }
  // A delete of a lower ranked input does not cover the cells.
  ASSERT_EQ(Merge({cells, StreamBytes().ColumnStart().Qualifier("q").Delete(true, 50)}), 0);
  EXPECT_EQ(Lines(out_).size(), 5u);
}

TEST_F(MergeTest, KeptDeletesAreWrittenAndFlagged) {
  options_.Init(0, 0, INT64_MAX, 0, 0, 0, INT32_MAX, 0, nullptr, nullptr, true, false);
  const Bytes deletes = StreamBytes().Delete(false, 5).ColumnStart().Qualifier("q")
                            .Delete(false, 20).VersionDelete(true, 25);
  const Bytes cells = StreamBytes().ColumnStart().Qualifier("q").Value(false, 30, "30")
                          .Value(true, 10, "10");
  int64_t range[2] = {INT64_MAX, INT64_MIN};
  options_.timeRange = range;
  ASSERT_EQ(Merge({deletes, cells}), 0);
  EXPECT_EQ(Lines(out_), (std::vector<std::string>{"d5", "q:q", "d20", "vd25", "v30:30 last"}));
  EXPECT_EQ(status_[0], 0);
  EXPECT_EQ(status_[1], 1);
  EXPECT_EQ(range[0], 5);
  EXPECT_EQ(range[1], 30);

  // Only family deletes survive: the newest one ends the stream itself.
  ASSERT_EQ(Merge({StreamBytes().Delete(false, 8).Delete(true, 6)}), 0);
  EXPECT_EQ(Lines(out_), (std::vector<std::string>{"d8 last"}));
}

TEST_F(MergeTest, ProjectionReadsOnlyTheProjectedColumns) {
  const uint8_t *qualifiers[] = {reinterpret_cast<const uint8_t *>("b"),
                                 reinterpret_cast<const uint8_t *>("d")};
  const uint64_t lengths[] = {1, 1};
  options_.Init(0, 0, INT64_MAX, 0, 0, 0, INT32_MAX, 2, qualifiers, lengths, false, false);
  // The stream is cut short after column "d": columns after the last
  // projected qualifier are never read.
  Bytes in = StreamBytes().ColumnStart().Qualifier("a").Value(true, 1, "a").Qualifier("b")
                 .Value(true, 2, "b").Qualifier("c").Value(true, 3, "c").Qualifier("e")
                 .Value(true, 4, "e").Qualifier("f").Value(false, 5, "f");
  ASSERT_EQ(Merge({in}), 0);
  EXPECT_EQ(Lines(out_), (std::vector<std::string>{"q:b", "v2:b last"}));
}

TEST_F(MergeTest, CompactOutputTakesItsBaseTime) {
  options_.Init(0, 0, INT64_MAX, 0, 0, 0, INT32_MAX, 0, nullptr, nullptr, false, true);
  const Bytes in = StreamBytes().ColumnStart().Qualifier("q").Value(true, 1'234'000, "v");
  ManualClock clock(1'700'000'000'123'456'789);
  ScopedClockOverride use(clock);

  ASSERT_EQ(Merge({in}), 0);
  EXPECT_EQ(status_[0], 1);
  EXPECT_EQ(Lines(out_), (std::vector<std::string>{"base", "q:q", "v1234000:v last"}));
  RowColCursor cursor;
  cursor.Init(out_.data(), out_.size());
  ASSERT_EQ(cursor.Next(), 0);
  EXPECT_EQ(cursor.baseTime(), 1'700'000'000'000);  // whole seconds of the clock

  // An input's default write time comes first.
  CellTime defaults;
  defaults.writeTime = 5'000;
  defaults.time = INT64_MAX;
  defaults.isSet = true;
  ASSERT_EQ(Merge({in}, &defaults), 0);
  cursor.Init(out_.data(), out_.size());
  ASSERT_EQ(cursor.Next(), 0);
  EXPECT_EQ(cursor.baseTime(), 5'000);
}

TEST_F(MergeTest, NewestStampAndFilter) {
  WriteStamp newest;
  options_.newestStamp = &newest;
  options_.filter = [](void *context, const FilterKeyValue &view) {
    ++*static_cast<int *>(context);
    return std::string(reinterpret_cast<const char *>(view.value), view.valueLength) == "drop";
  };
  int calls = 0;
  options_.filterContext = &calls;
  const Bytes in = StreamBytes().ColumnStart().Qualifier("q").Value(false, 30, "drop")
                       .Value(true, 20, "keep");
  ASSERT_EQ(Merge({in}), 0);
  EXPECT_EQ(Lines(out_), (std::vector<std::string>{"q:q", "v20:keep last"}));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(newest.time, 30);
}

TEST_F(MergeTest, MalformedInputsFail) {
  const std::vector<Bytes> bad = {
      {},
      StreamBytes().ColumnStart().Qualifier("q"),
      StreamBytes().ColumnStart().Qualifier("q").Value(false, 1, "v"),
      StreamBytes().Value(false, 1, "v").ColumnStart().Qualifier("q").Value(true, 1, "v"),
  };
  const Bytes good = StreamBytes().ColumnStart().Qualifier("q").Value(true, 1, "v");
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(Merge({good, bad[i]}), -1) << i;
  }
}

}  // namespace
}  // namespace tesk
