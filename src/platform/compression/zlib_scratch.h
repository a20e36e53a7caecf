// Bump allocator for zlib inside the compression work area: bytes 0..31 hold
// this header, the arena follows, and nothing is freed until the next reset.
#pragma once

#include <cstdint>

#include "platform/compression/work_area.h"

namespace tesk {

constexpr size_t kZlibArenaOffset = 32;
constexpr size_t kZlibArenaSize = 71680;
constexpr size_t kZlibStagingOffset = kZlibArenaOffset + kZlibArenaSize;
constexpr size_t kZlibStagingSize = kCompressionWorkAreaSize - kZlibStagingOffset;

struct zlibscratch {
  uint8_t *scratch_;
  uint8_t *curr_;
  int32_t numAllocs_;
  int32_t numFrees_;
  int32_t capacity_;
  int32_t remaining_;
};
static_assert(sizeof(zlibscratch) <= kZlibArenaOffset, "header fits");

// Empties the arena of `area` and returns its header, the context of the
// two functions below.
zlibscratch *ResetZlibScratch(CompressionWorkArea *area);

void *ZlibScratchAlloc(void *context, unsigned items, unsigned size);
void ZlibScratchFree(void *context, void *address);

// Stops the process when zlib left an allocation unreleased.
void CheckZlibScratchBalanced(const zlibscratch *scratch);

}  // namespace tesk
