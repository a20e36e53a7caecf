#include "table/rpc/row_checksum.h"

namespace tesk {

void RowChecksum::Add(const void *data, size_t len) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < len; ++i, ++offset_) {
    value_ ^= static_cast<uint32_t>(bytes[i]) << (8 * (offset_ % 4));
  }
}

uint32_t ComputeRowChecksum(const void *data, size_t len,
                            uint64_t start_offset) {
  RowChecksum sum(start_offset);
  sum.Add(data, len);
  return sum.Value();
}

}  // namespace tesk
