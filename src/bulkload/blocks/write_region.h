// One piece of a file that a writer state machine hands to its caller:
// where it goes, how long it is, which memory holds it and how to store it.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

namespace tesk {
namespace bulkload {

struct WriteRegion {
  static constexpr uint8_t kCompress = 1 << 0;      // store compressed with `compressionType`
  static constexpr uint8_t kUncompressed = 1 << 1;  // store as it is
  static constexpr uint8_t kFlush = 1 << 2;         // write out what was gathered so far
  static constexpr uint8_t kDone = 1 << 3;          // the file is complete
  static constexpr uint8_t kWriterBits = 0x0f;

  uint64_t offset = 0;
  uint32_t length = 0;  // 0: nothing to write in this step
  uint32_t padLen = 0;  // gap to the next region (after compressed regions)
  std::vector<iovec> chunks;  // lengths add up to `length`
  uint8_t flags = 0;
  uint8_t compressionType = 0;

  // Clears the data and the writer's flag bits; bits 4-7 stay the caller's.
  void Clear() {
    offset = 0;
    length = 0;
    padLen = 0;
    chunks.clear();
    flags &= static_cast<uint8_t>(~kWriterBits);
    compressionType = 0;
  }
  bool Has(uint8_t bit) const { return (flags & bit) != 0; }
};

}  // namespace bulkload
}  // namespace tesk
