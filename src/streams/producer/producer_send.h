// The partition of a keyed record: a 32-bit MurmurHash2 of the key (seed
// 0x9747b28c) whose right shifts copy the sign bit, masked to 31 bits.
// Keyed records of existing topics are spread by this exact function.
#pragma once

#include <cstdint>

namespace tesk {

int32_t Murmur2Partition(const uint8_t *key, int32_t length);

}  // namespace tesk
