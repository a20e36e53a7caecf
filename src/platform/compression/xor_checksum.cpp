#include "platform/compression/xor_checksum.h"

#include <cstring>

namespace tesk {

namespace {

// Little-endian lanes: byte i of the stream lands in bits 8 * (i mod 4).
uint32_t ByteInLane(uint8_t byte, size_t position) {
  return static_cast<uint32_t>(byte) << (8 * (position & 3));
}

}  // namespace

uint32_t ComputeXorChecksum(const void *base, size_t start, size_t length) {
  const uint8_t *bytes = static_cast<const uint8_t *>(base);
  size_t i = start;
  const size_t end = start + length;
  uint32_t sum = 0;
  for (; i < end && (i & 7) != 0; ++i) sum ^= ByteInLane(bytes[i], i);
  // Eight bytes at a time from a position that is a multiple of 8: on a
  // little-endian machine both halves of the word are whole lanes.
  // Four words a turn: a loop of one word ran at full speed in one build
  // and at about half in another, by where the code happened to land.
  uint64_t wide = 0;
  for (; i + 32 <= end; i += 32) {
    uint64_t a, b, c, d;
    std::memcpy(&a, bytes + i, 8);
    std::memcpy(&b, bytes + i + 8, 8);
    std::memcpy(&c, bytes + i + 16, 8);
    std::memcpy(&d, bytes + i + 24, 8);
    wide ^= (a ^ b) ^ (c ^ d);
  }
  for (; i + 8 <= end; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    wide ^= word;
  }
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "ComputeXorChecksum expects a little-endian machine"
#endif
  sum ^= static_cast<uint32_t>(wide) ^ static_cast<uint32_t>(wide >> 32);
  for (; i < end; ++i) sum ^= ByteInLane(bytes[i], i);
  return sum;
}

}  // namespace tesk
