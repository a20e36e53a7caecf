/*
 * Packs a cell's write time, version time and uniquifier into one code byte plus 0 to 20 field
 * bytes, and unpacks them again. Times near the base time are stored as base minus value in two or
 * four bytes, so both directions must be given the same base. A reader takes the code byte, learns
 * from CompactTimeSize how many bytes follow, then hands those to DecodeCompactTime. The writer,
 * the size function and the decoder share the three width tables, which keeps them in step.
 */
#include "rowfmt/cell_time.h"

namespace tesk {
namespace {

// Indexed by the two-bit codes of the code byte: write time in bits 4-5, time in bits 2-3,
// uniquifier in bits 0-1. Width 0 means the code alone gives the value.
constexpr size_t kWriteTimeBytes[4] = {0, 0, 4, 8};
constexpr size_t kTimeBytes[4] = {0, 2, 4, 8};
constexpr size_t kUniqBytes[4] = {0, 1, 2, 4};

// base - value in two's complement; false when it does not fit 64 bits.
bool Difference(int64_t base, int64_t value, int64_t *out) {
  return !__builtin_sub_overflow(base, value, out);
}

// base - difference, wrapping as the writer's subtraction would: garbled
// input gives some time, never undefined arithmetic.
int64_t BaseMinus(int64_t base, int64_t difference) {
  return int64_t(uint64_t(base) - uint64_t(difference));
}

// Lifts the field's top bit to bit 63 and shifts back arithmetically. The width must be 1 to 8, as
// 0 would shift by 64.
int64_t SignExtend(uint64_t v, size_t width) {
  const unsigned shift = unsigned(64 - 8 * width);
  return int64_t(v << shift) >> shift;
}

}  // namespace

size_t CompactTimeSize(uint8_t code) {
  return kWriteTimeBytes[code >> 4 & 3] + kTimeBytes[code >> 2 & 3] + kUniqBytes[code & 3];
}

// With base 1000, a cell with writeTime 1000, time 900 and uniq 5 gets the codes 1, 1 and 1: code
// byte 0x15, then 64 00 for the difference 100, then 05.
size_t EncodeCompactTime(const CellTime &cellTime, int64_t base, uint8_t *out) {
  int64_t d = 0;
  unsigned writeCode;
  if (cellTime.writeTime == 0) {
    writeCode = 0;
  } else if (cellTime.writeTime == base) {
    writeCode = 1;
  } else if (Difference(base, cellTime.writeTime, &d) && d >= INT32_MIN && d <= INT32_MAX) {
    writeCode = 2;
  } else {
    writeCode = 3;
  }
  // Kept apart because d is overwritten when the time is measured below.
  const int64_t writeDifference = d;

  unsigned timeCode;
  if (cellTime.time == cellTime.writeTime) {
    timeCode = 0;
  } else if (!Difference(base, cellTime.time, &d) || d < INT32_MIN || d > INT32_MAX) {
    timeCode = 3;
  } else {
    timeCode = d >= INT16_MIN && d <= INT16_MAX ? 1 : 2;
  }

  unsigned uniqCode = cellTime.uniq == 0       ? 0
                      : cellTime.uniq < 256    ? 1
                      : cellTime.uniq <= 65535 ? 2
                                               : 3;

  uint8_t *p = out;
  *p++ = uint8_t(writeCode << 4 | timeCode << 2 | uniqCode);
  if (writeCode == 2) StoreLittleEndian(uint64_t(writeDifference), 4, p);
  if (writeCode == 3) StoreLittleEndian(uint64_t(cellTime.writeTime), 8, p);
  p += kWriteTimeBytes[writeCode];
  if (timeCode == 1 || timeCode == 2) StoreLittleEndian(uint64_t(d), kTimeBytes[timeCode], p);
  if (timeCode == 3) StoreLittleEndian(uint64_t(cellTime.time), 8, p);
  p += kTimeBytes[timeCode];
  StoreLittleEndian(cellTime.uniq, kUniqBytes[uniqCode], p);
  p += kUniqBytes[uniqCode];
  return size_t(p - out);
}

CellTime DecodeCompactTime(int64_t base, uint8_t code, const uint8_t *bytes, int32_t sourceRank) {
  CellTime t;
  const unsigned writeCode = code >> 4 & 3, timeCode = code >> 2 & 3, uniqCode = code & 3;
  const uint8_t *p = bytes;
  switch (writeCode) {
    case 0: t.writeTime = 0; break;
    case 1: t.writeTime = base; break;
    case 2: t.writeTime = BaseMinus(base, SignExtend(LoadLittleEndian(p, 4), 4)); break;
    default: t.writeTime = int64_t(LoadLittleEndian(p, 8)); break;
  }
  p += kWriteTimeBytes[writeCode];
  switch (timeCode) {
    // Code 0 copies the write time, so the write time has to be decoded first.
    case 0: t.time = t.writeTime; break;
    case 1:
    case 2:
      t.time = BaseMinus(
          base, SignExtend(LoadLittleEndian(p, kTimeBytes[timeCode]), kTimeBytes[timeCode]));
      break;
    default: t.time = int64_t(LoadLittleEndian(p, 8)); break;
  }
  p += kTimeBytes[timeCode];
  t.uniq = uint32_t(LoadLittleEndian(p, kUniqBytes[uniqCode]));
  t.sourceRank = sourceRank;
  t.isSet = true;
  return t;
}

}  // namespace tesk
