// Byte-string hashes used for hash-table keys.
#pragma once

#include <cstdint>

namespace tesk {

// The 64-bit MurmurHash2 variant (MurmurHash64A).
uint64_t MurmurHash64A(const void *data, int32_t length, uint64_t seed);

// Hash of a zero-terminated text for tables keyed by texts: MurmurHash64A
// with seed 0x7fffffff, low byte moved into the top byte; never 0.
uint64_t HashCString(const char *text);
bool EqualCString(const char *a, const char *b);

}  // namespace tesk
