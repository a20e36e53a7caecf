// Item types and flags of the rowcol cell stream: the cells of one column
// family of one row. A stream is a sequence of items (type byte, cell time,
// body); after an item with the last-cell flag comes either the end or the
// next column's qualifier (16-bit length and bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

enum RowColItemType : uint8_t {
  kRowColDelete = 1,         // column delete, or family delete before any qualifier
  kRowColColumnStart = 4,    // no time, no body; 0x84 comes before the first qualifier
  kRowColTriple = 8,         // three 32-bit numbers
  kRowColValue8 = 16,        // 1-byte length, value
  kRowColValue16 = 17,       // 2-byte length, value
  kRowColValue32 = 18,       // 4-byte length, value
  kRowColVersionDelete = 20, // deletes the version at the cell's time
  kRowColBaseTime = 22,      // 8-byte base time > 0; compact cell times follow
};

constexpr uint8_t kRowColLastCell = 0x80;
constexpr uint8_t kRowColTypeMask = 0x7f;
constexpr size_t kRowColMaxQualifier = 65535;
constexpr uint64_t kRowColMaxValue = 4294967295u;

// Output of the stream writers. The result is the writer's to pass on or
// ignore.
using RowColOutput = int (*)(void *context, const uint8_t *bytes, size_t length);

}  // namespace tesk
