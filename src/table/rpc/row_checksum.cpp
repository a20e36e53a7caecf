#include "table/rpc/row_checksum.h"

#include <algorithm>
#include <cstring>

namespace tesk {

namespace {

// Byte by byte: each byte goes to the place its offset gives in a word.
void AddBytes(const uint8_t *bytes, size_t len, uint64_t *offset, uint32_t *value) {
  for (size_t i = 0; i < len; ++i, ++*offset) {
    *value ^= static_cast<uint32_t>(bytes[i]) << (8 * (*offset % 4));
  }
}

}  // namespace

void RowChecksum::Add(const void *data, size_t len) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  // Up to the next word boundary of the row, then eight bytes at a time:
  // their exclusive-or, read little-endian, holds two words whose halves
  // fold into one.
  const size_t head = std::min<size_t>(len, (4 - offset_ % 4) % 4);
  AddBytes(bytes, head, &offset_, &value_);
  size_t at = head;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t words = 0;
  for (; at + 8 <= len; at += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, bytes + at, sizeof chunk);
    words ^= chunk;
  }
  value_ ^= static_cast<uint32_t>(words) ^ static_cast<uint32_t>(words >> 32);
  offset_ += at - head;
#endif
  AddBytes(bytes + at, len - at, &offset_, &value_);
}

uint32_t ComputeRowChecksum(const void *data, size_t len,
                            uint64_t start_offset) {
  RowChecksum sum(start_offset);
  sum.Add(data, len);
  return sum.Value();
}

}  // namespace tesk
