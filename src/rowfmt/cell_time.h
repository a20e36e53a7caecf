// The time record of one cell of a rowcol cell stream, and its compact wire
// form: a code byte, then up to three little-endian fields relative to the
// stream's base time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

struct CellTime {
  int64_t writeTime = 0;  // stamp of the write that produced the cell; 0 when absent
  int64_t time = 0;       // the cell's version, in milliseconds
  uint32_t uniq = 0;      // uniquifier of the write
  // Tie-break rank of the stream the cell came from (higher wins). Never on
  // the wire; 32 bits so that every input of a merge has its own rank.
  int32_t sourceRank = 0;
  bool isSet = false;
};

// Largest compact form: the code byte and 8 + 8 + 4 field bytes.
constexpr size_t kMaxCompactTimeBytes = 21;
// The full form: the 8-byte `time`; INT64_MAX means no time was given.
constexpr size_t kFullTimeBytes = 8;
constexpr int64_t kNoCellTime = INT64_MAX;

// Field bytes that follow a code byte (the code byte not counted).
size_t CompactTimeSize(uint8_t code);

// Writes the shortest compact form of `cellTime` against `base` into `out`
// (room for kMaxCompactTimeBytes) and returns the bytes written, code byte
// included.
size_t EncodeCompactTime(const CellTime &cellTime, int64_t base, uint8_t *out);

// The inverse: `bytes` holds CompactTimeSize(code) field bytes. The record
// is marked set and takes `sourceRank`.
CellTime DecodeCompactTime(int64_t base, uint8_t code, const uint8_t *bytes, int32_t sourceRank);

// Little-endian reads and writes of the stream's numbers.
inline uint64_t LoadLittleEndian(const uint8_t *p, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = v << 8 | p[i];
  return v;
}
inline void StoreLittleEndian(uint64_t v, size_t width, uint8_t *p) {
  for (size_t i = 0; i < width; ++i, v >>= 8) p[i] = uint8_t(v);
}

}  // namespace tesk
