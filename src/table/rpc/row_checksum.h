// Checksum of a row's bytes in a put's bulk data: the exclusive-or of the
// bytes read as little-endian 32-bit words from the row's first byte, the
// last word padded with zero bytes. A row may span several buffers; the
// offsets count on across them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

class RowChecksum {
 public:
  // start_offset: the offset of the first byte added, counted from the
  // row's first byte (the cells of a check-and-put start at the key length).
  explicit RowChecksum(uint64_t start_offset = 0) : offset_(start_offset) {}

  void Add(const void *data, size_t len);
  uint32_t Value() const { return value_; }

 private:
  uint64_t offset_;
  uint32_t value_ = 0;
};

uint32_t ComputeRowChecksum(const void *data, size_t len,
                            uint64_t start_offset = 0);

}  // namespace tesk
