// The rowcol writer: the byte sequences it produces, its choice of value
// form by length, and what it refuses in each state.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rowfmt/rowcol_writer.h"
#include "stream_bytes.h"

namespace tesk {
namespace {

using rowfmt_test::StreamBytes;

struct Sink {
  static int Append(void *context, const uint8_t *bytes, size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    out->insert(out->end(), bytes, bytes + length);
    return 0;
  }
};

class RowColWriterTest : public ::testing::Test {
 protected:
  RowColWriterTest() { writer_.Init(Sink::Append, &out_, 0, false, false, false, nullptr); }
  RowColWriter writer_;
  std::vector<uint8_t> out_;
};

TEST_F(RowColWriterTest, OneColumnWithTwoVersions) {
  ASSERT_EQ(writer_.AddQualifier("q", 1), 0);
  ASSERT_EQ(writer_.SetCellTime(200, false), 0);
  ASSERT_EQ(writer_.AddValue("a", 1), 0);
  ASSERT_EQ(writer_.SetCellTime(100, true), 0);
  ASSERT_EQ(writer_.AddValue("b", 1), 0);
  EXPECT_EQ(writer_.state(), RowColWriter::kBetweenColumns);
  std::vector<uint8_t> expected =
      StreamBytes().ColumnStart().Qualifier("q").Value(false, 200, "a").Value(true, 100, "b");
  EXPECT_EQ(out_, expected);
  EXPECT_EQ(out_[0], 0x84);
  EXPECT_EQ(out_[4], 0x10);
}

TEST_F(RowColWriterTest, FamilyDeleteAndColumnDelete) {
  ASSERT_EQ(writer_.AddFamilyDelete(77), 0);
  EXPECT_EQ(out_, std::vector<uint8_t>(StreamBytes().Delete(true, 77)));
  EXPECT_EQ(writer_.AddQualifier("q", 1), -1);  // nothing may follow a family delete

  out_.clear();
  writer_.Reset();
  ASSERT_EQ(writer_.AddQualifier("q", 1), 0);
  ASSERT_EQ(writer_.SetCellTime(77, true), 0);
  ASSERT_EQ(writer_.AddColumnDelete(), 0);
  EXPECT_EQ(out_,
            std::vector<uint8_t>(StreamBytes().ColumnStart().Qualifier("q").Delete(true, 77)));
}

TEST_F(RowColWriterTest, VersionDeleteAndTriple) {
  ASSERT_EQ(writer_.AddQualifier("", 0), 0);
  ASSERT_EQ(writer_.SetCellTime(5, false), 0);
  ASSERT_EQ(writer_.AddVersionDelete(), 0);
  ASSERT_EQ(writer_.SetCellTime(4, true), 0);
  ASSERT_EQ(writer_.AddTriple(1, 0x01020304, 0xffffffff), 0);
  std::vector<uint8_t> expected = StreamBytes()
                                      .ColumnStart()
                                      .Qualifier("")
                                      .VersionDelete(false, 5)
                                      .Byte(0x88)
                                      .Le(4, 8)
                                      .Le(1, 4)
                                      .Le(0x01020304, 4)
                                      .Le(0xffffffff, 4);
  EXPECT_EQ(out_, expected);
}

TEST_F(RowColWriterTest, ValueFormFollowsTheLength) {
  struct Case {
    size_t length;
    uint8_t type;
    int prefix;
  };
  for (const Case &c : {Case{0, 16, 1}, Case{255, 16, 1}, Case{256, 17, 2}, Case{65535, 17, 2},
                        Case{65536, 18, 4}}) {
    out_.clear();
    writer_.Reset();
    const std::string value(c.length, 'v');
    ASSERT_EQ(writer_.AddQualifier("q", 1), 0);
    ASSERT_EQ(writer_.SetCellTime(1, true), 0);
    ASSERT_EQ(writer_.AddValue(value.data(), value.size()), 0);
    ASSERT_EQ(out_.size(), 4u + 1 + 8 + c.prefix + c.length) << c.length;
    EXPECT_EQ(out_[4], 0x80 | c.type) << c.length;
    uint64_t stored = 0;
    for (int i = c.prefix - 1; i >= 0; --i) stored = stored << 8 | out_[13 + i];
    EXPECT_EQ(stored, c.length);
  }
}

TEST_F(RowColWriterTest, QualifierLengths) {
  const std::string longest(65535, 'q');
  ASSERT_EQ(writer_.AddQualifier(longest.data(), longest.size()), 0);
  EXPECT_EQ(out_.size(), 1u + 2 + 65535);

  // Too long a first qualifier leaves the column-start item behind.
  out_.clear();
  writer_.Reset();
  const std::string tooLong(65536, 'q');
  EXPECT_EQ(writer_.AddQualifier(tooLong.data(), tooLong.size()), -1);
  EXPECT_EQ(out_, std::vector<uint8_t>{0x84});
  EXPECT_EQ(writer_.state(), RowColWriter::kBetweenColumns);
}

TEST_F(RowColWriterTest, RefusedOperationsWriteNothing) {
  // Cells need a column; times need a column.
  EXPECT_EQ(writer_.SetCellTime(1, true), -1);
  EXPECT_EQ(writer_.AddValue("x", 1), -1);
  EXPECT_EQ(writer_.AddColumnDelete(), -1);
  EXPECT_EQ(writer_.AddVersionDelete(), -1);
  EXPECT_EQ(writer_.AddTriple(1, 2, 3), -1);
  EXPECT_TRUE(out_.empty());
  ASSERT_EQ(writer_.AddQualifier("q", 1), 0);
  const size_t before = out_.size();
  EXPECT_EQ(writer_.AddQualifier("r", 1), -1);  // the column has no cell yet
  EXPECT_EQ(writer_.AddFamilyDelete(3), -1);
  EXPECT_EQ(writer_.AddValue("x", uint64_t(1) << 32), -1);
  EXPECT_EQ(out_.size(), before);
}

TEST_F(RowColWriterTest, CompactTimesAndRawPieces) {
  const int64_t base = 1'000'000;
  writer_.Init(Sink::Append, &out_, base, true, false, false, nullptr);
  // The caller frames the base-time item itself.
  writer_.WriteTypeByte(22, false);
  writer_.WriteUint64(uint64_t(base));
  ASSERT_EQ(writer_.AddQualifier("q", 1), 0);
  CellTime t;
  t.writeTime = base;
  t.time = base;
  t.uniq = 300;
  ASSERT_EQ(writer_.SetCellTimeRecord(t, true), 0);
  ASSERT_EQ(writer_.AddValue("z", 1), 0);
  std::vector<uint8_t> expected = StreamBytes()
                                      .Byte(22)
                                      .Le(uint64_t(base), 8)
                                      .ColumnStart()
                                      .Qualifier("q")
                                      .Bytes({0x90, 0x12, 0x2c, 0x01, 0x01})
                                      .Text("z");
  EXPECT_EQ(out_, expected);
}

TEST_F(RowColWriterTest, ResetKeepsOnlyTheJsonBit) {
  writer_.Init(Sink::Append, &out_, 5, true, true, true, nullptr);
  EXPECT_EQ(writer_.mode(), RowColWriter::kModeJson | RowColWriter::kModeExplicitTimes);
  writer_.Reset();
  EXPECT_EQ(writer_.mode(), RowColWriter::kModeJson);
  EXPECT_EQ(writer_.state(), RowColWriter::kInitial);
}

}  // namespace
}  // namespace tesk
