/*
 * Sizes, fills and queries a bloom filter over row keys. SizeBloom picks the byte length and the
 * probe count, and BloomAdd and BloomMayContain must both be given those same two numbers for one
 * filter. Both walk the same probe sequence built from Hashes, so a key that was added is found
 * again.
 */
#include "bulkload/spill/bloom_filter.h"

#include <algorithm>

#include "bulkload/spill/spill_format.h"
#include "rpc/runtime/murmur_hash.h"

namespace tesk {
namespace bulkload {

namespace {

void Hashes(std::string_view key, uint64_t *h1, uint64_t *h2) {
  *h1 = MurmurHash64A(key.data(), static_cast<int32_t>(key.size()), kBloomSeed);
  unsigned char le[8];
  // Taking the bytes by shifts keeps h2 the same on big-endian hosts.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(*h1 >> (8 * i));
  *h2 = MurmurHash64A(le, 8, kBloomSeed);
}

}  // namespace

uint32_t BloomProbes(uint32_t bitsPerKey) {
  // Truncates: 7 bits a key give 4.83, so 4 probes. The clamp lifts 0 to 1, as a filter without
  // probes would match any key.
  const auto k = static_cast<uint32_t>(bitsPerKey * 0.69);
  return std::clamp<uint32_t>(k, 1, 30);
}

BloomSizing SizeBloom(uint64_t rows, bool inFile) {
  BloomSizing s;
  if (inFile) {
    s.bitsPerKey = 7;
    s.length =
        static_cast<uint32_t>(std::clamp<uint64_t>(rows * 7 / 8, kBloomInEntry, kMaxBloomLen));
  } else {
    // 100 rows get 80 bits each, and the probe count then stops at 30; max() avoids dividing by 0
    // rows.
    s.bitsPerKey = static_cast<uint32_t>(8000 / std::max<uint64_t>(rows, 1));
    s.length = kBloomInEntry;
  }
  s.probes = BloomProbes(s.bitsPerKey);
  return s;
}

void BloomAdd(char *bits, uint32_t length, uint32_t probes, std::string_view key) {
  uint64_t h1, h2;
  Hashes(key, &h1, &h2);
  const uint64_t nbits = 8ULL * length;
  for (uint32_t i = 0; i < probes; ++i) {
    const uint64_t bit = (h1 + i * h2) % nbits;
    bits[bit / 8] = static_cast<char>(bits[bit / 8] | (1 << (bit % 8)));
  }
}

bool BloomMayContain(const char *bits, uint32_t length, uint32_t probes, std::string_view key) {
  // An empty filter holds no key, and the modulo below needs nbits above 0.
  if (length == 0) return false;
  uint64_t h1, h2;
  Hashes(key, &h1, &h2);
  const uint64_t nbits = 8ULL * length;
  for (uint32_t i = 0; i < probes; ++i) {
    const uint64_t bit = (h1 + i * h2) % nbits;
    if ((bits[bit / 8] & (1 << (bit % 8))) == 0) return false;
  }
  return true;
}

}  // namespace bulkload
}  // namespace tesk
