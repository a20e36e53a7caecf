// Compact cell times: the shortest code for each field, and the way back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rowfmt/cell_time.h"
#include "stream_bytes.h"

namespace tesk {
namespace {

using rowfmt_test::Hex;

// Checks that a cell time packs into one code byte plus the fewest field bytes, and unpacks to the
// same values with the same base. Bits 4-5 of the code describe the write time (0 zero, 1 equal to
// the base, 2 four bytes, 3 eight), bits 2-3 the time (0 equal to the write time, then two, four
// or eight bytes) and bits 0-1 uniq (0 for zero, then one, two or four bytes). The short time
// forms hold base minus value in little-endian order, the eight-byte form holds the value itself.
struct CompactCase {
  const char *name;
  int64_t base, writeTime, time;
  uint32_t uniq;
  const char *bytes;  // code byte and fields, in hex
};

TEST(CompactCellTime, ShortestFormOfEachField) {
  // The base lies far above 32 bits, so a small absolute time such as 5 is too distant for a
  // difference and needs the eight-byte form.
  const int64_t B = 1'700'000'000'000;
  const std::vector<CompactCase> cases = {
      {"no write time, time 5 before the base", B, 0, B - 5, 0, "04 0500"},
      {"write time and time at the base, uniq 300", B, B, B, 300, "12 2c01"},
      {"everything absent", B, 0, 0, 0, "00"},
      {"time at the base, no write time", B, 0, B, 0, "04 0000"},
      {"time after the base", B, 0, B + 7, 0, "04 f9ff"},
      {"16-bit edge of time", B, 0, B - 32767, 0, "04 ff7f"},
      {"just past 16 bits", B, 0, B - 32768, 0, "08 00800000"},
      {"negative 16-bit edge", B, 0, B + 32768, 0, "04 0080"},
      {"32-bit time", B, 0, B - 100000, 0, "08 a0860100"},
      {"full time", B, 0, 5, 0, "0c 0500000000000000"},
      {"write time 32-bit, time equal", B, B - 10, B - 10, 0, "20 0a000000"},
      {"write time full", B, 3, 3, 0, "30 0300000000000000"},
      {"uniq 255 is one byte", B, B, B, 255, "11 ff"},
      {"uniq 256 takes two", B, B, B, 256, "12 0001"},
      {"uniq 65535", B, B, B, 65535, "12 ffff"},
      {"uniq 65536 takes four", B, B, B, 65536, "13 00000100"},
      {"all fields full", 1, INT64_MIN, INT64_MAX, 0xffffffffu,
       "3f 0000000000000080 ffffffffffffff7f ffffffff"},
  };
  for (const CompactCase &c : cases) {
    SCOPED_TRACE(c.name);
    CellTime t;
    t.writeTime = c.writeTime;
    t.time = c.time;
    t.uniq = c.uniq;
    uint8_t out[kMaxCompactTimeBytes];
    const size_t n = EncodeCompactTime(t, c.base, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), Hex(c.bytes));
    // The size counts only the bytes after the code byte. A mismatch stops the test here, before
    // the decoder reads fields of the wrong width.
    ASSERT_EQ(CompactTimeSize(out[0]), n - 1);
    const CellTime back = DecodeCompactTime(c.base, out[0], out + 1, -3);
    EXPECT_EQ(back.writeTime, c.writeTime);
    EXPECT_EQ(back.time, c.time);
    EXPECT_EQ(back.uniq, c.uniq);
    EXPECT_EQ(back.sourceRank, -3);
    EXPECT_TRUE(back.isSet);
  }
}

// Differences that overflow 64 bits are never taken for small ones.
TEST(CompactCellTime, ExtremeBasesRoundTrip) {
  const std::vector<int64_t> values = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT32_MAX,
                                       int64_t(INT32_MAX) + 1, INT64_MAX - 1, INT64_MAX};
  // With base INT64_MAX and value INT64_MIN the true difference is 2^64 - 1, which wraps to -1 in
  // 64 bits and would look like a two-byte difference.
  for (int64_t base : {int64_t(1), int64_t(INT32_MAX), INT64_MAX}) {
    for (int64_t w : values) {
      for (int64_t t : values) {
        CellTime in;
        in.writeTime = w;
        in.time = t;
        in.uniq = 9;
        uint8_t out[kMaxCompactTimeBytes];
        const size_t n = EncodeCompactTime(in, base, out);
        ASSERT_EQ(CompactTimeSize(out[0]) + 1, n);
        const CellTime back = DecodeCompactTime(base, out[0], out + 1, 0);
        EXPECT_EQ(back.writeTime, w) << base << " " << w << " " << t;
        EXPECT_EQ(back.time, t) << base << " " << w << " " << t;
      }
    }
  }
}

TEST(CompactCellTime, FieldBytesFollowFromTheCode) {
  for (int code = 0; code < 64; ++code) {
    // Write-time codes 0 and 1 add no bytes, as zero and the base need no field. For code 0x3f the
    // three terms are 8 + 8 + 4 = 20.
    const size_t expected = size_t((code >> 4 & 3) == 2 ? 4 : (code >> 4 & 3) == 3 ? 8 : 0) +
                            size_t((code >> 2 & 3) == 0 ? 0 : 1 << (code >> 2 & 3)) +
                            size_t((code & 3) == 0 ? 0 : 1 << ((code & 3) - 1));
    EXPECT_EQ(CompactTimeSize(uint8_t(code)), expected) << code;
  }
}

}  // namespace
}  // namespace tesk
