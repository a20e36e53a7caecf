// Positional XOR checksum of compressed data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

// XOR over positions i = start .. start + length - 1 of
// (base[i] << 8 * (i mod 4)); positions are counted from `base`. A piece that
// continues an earlier one is passed with its base moved back by the earlier
// length and start = that length, which gives the checksum of the
// concatenated bytes.
uint32_t ComputeXorChecksum(const void *base, size_t start, size_t length);

}  // namespace tesk
