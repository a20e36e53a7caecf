// Scratch block of one compression or decompression at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk {

constexpr size_t kCompressionWorkAreaSize = 80928;

struct alignas(16) CompressionWorkArea {
  uint8_t bytes[kCompressionWorkAreaSize];
};

// The calling thread's work area, created on first use and released when the
// thread ends.
CompressionWorkArea *GetCompressionWorkArea();

}  // namespace tesk
