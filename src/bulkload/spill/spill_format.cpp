/*
 * Writes the spill header lowest byte first at fixed positions and reads it back from the same
 * positions.
 */
#include "bulkload/spill/spill_format.h"

#include <cstring>

#include "bulkload/blocks/coding.h"

namespace tesk {
namespace bulkload {

void SpillHeader::EncodeTo(char out[kSpillHeaderLen]) const {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>(magic >> (8 * i));
    out[4 + i] = static_cast<char>(keyIndexLen >> (8 * i));
  }
  out[8] = static_cast<char>(spillId);
  // A length of 2016 (0x7E0) is stored as 0xE0, 0x07.
  out[9] = static_cast<char>(mapEntryLen);
  out[10] = static_cast<char>(mapEntryLen >> 8);
  out[11] = 0;
}

// The fields are overwritten even when the magic is wrong, so use them only after true.
bool SpillHeader::DecodeFrom(const char in[kSpillHeaderLen]) {
  magic = DecodeFixed32(in);
  keyIndexLen = DecodeFixed32(in + 4);
  spillId = static_cast<uint8_t>(in[8]);
  mapEntryLen = DecodeFixed16(in + 9);
  return magic == kSpillMagic;
}

}  // namespace bulkload
}  // namespace tesk
