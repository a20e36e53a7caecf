/*
 * Mixes a byte string into 64 bits eight bytes at a time, then the remaining bytes, then a final
 * scramble. The text hash and the strcmp test serve together as the hash and equality of a table
 * keyed by C strings.
 */
#include "rpc/runtime/murmur_hash.h"

#include <cstring>

namespace tesk {

uint64_t MurmurHash64A(const void *data, int32_t length, uint64_t seed) {
  constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
  constexpr int r = 47;
  // The length is sign-extended before the multiplication.
  uint64_t h = seed ^ (static_cast<uint64_t>(static_cast<int64_t>(length)) * m);
  const auto *bytes = static_cast<const uint8_t *>(data);
  // A negative length reads no bytes, though it still alters the start value above.
  const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  const size_t blocks = count / 8;
  for (size_t i = 0; i < blocks; ++i) {
    uint64_t k = 0;
    // Building the word from byte 7 down gives the little-endian value on any host and needs no
    // alignment of the data.
    for (int b = 7; b >= 0; --b) k = (k << 8) | bytes[i * 8 + b];
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  const uint8_t *tail = bytes + blocks * 8;
  const size_t rest = count & 7;
  if (rest != 0) {
    for (size_t i = 0; i < rest; ++i) h ^= static_cast<uint64_t>(tail[i]) << (8 * i);
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

uint64_t HashCString(const char *text) {
  uint64_t h = MurmurHash64A(text, static_cast<int32_t>(strlen(text)), 0x7fffffff);
  // The old low byte is xored into the top one: 0x01000000000000ff becomes 0xfe00000000000000.
  h = (h & ~0xffULL) ^ (h << 56);
  // The folding itself can give 0, as 0x0100000000000001 does; such a hash becomes 1.
  return h == 0 ? 1 : h;
}

bool EqualCString(const char *a, const char *b) { return strcmp(a, b) == 0; }

}  // namespace tesk
