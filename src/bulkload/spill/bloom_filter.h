// The bloom filter over a spill's row keys: probe i of a key sets bit
// (h1 + i * h2) mod (8 * length), with h1 the key's MurmurHash64A and h2
// the hash of h1's 8 little-endian bytes, both seeded 0xdeadf00d.
#pragma once

#include <cstdint>
#include <string_view>

namespace tesk {
namespace bulkload {

struct BloomSizing {
  uint32_t bitsPerKey = 0;
  uint32_t length = 0;  // bytes
  uint32_t probes = 0;
};

// Sizing for `rows` keys: 7 bits a key in a filter of rows * 7 / 8 bytes
// (1000 to 512 KiB) when the filter is stored in the file, else 8000 bits
// shared by the rows in 1000 bytes.
BloomSizing SizeBloom(uint64_t rows, bool inFile);
// bits per key * 0.69, clamped to 1..30.
uint32_t BloomProbes(uint32_t bitsPerKey);
void BloomAdd(char *bits, uint32_t length, uint32_t probes, std::string_view key);
bool BloomMayContain(const char *bits, uint32_t length, uint32_t probes, std::string_view key);

}  // namespace bulkload
}  // namespace tesk
