// Where a block lies: offset and size, encoded as two little-endian 32-bit
// words, offset first.
#pragma once

#include <cstdint>
#include <string>

namespace tesk {
namespace bulkload {

struct BlockHandle {
  static constexpr uint32_t kEncodedLength = 8;
  uint32_t offset = 0;
  uint32_t size = 0;

  // Appends the 8 bytes; the size must not be 0.
  void EncodeTo(std::string *out) const;
  // Reads the 8 bytes at `p`.
  void DecodeFrom(const char *p);
};

}  // namespace bulkload
}  // namespace tesk
