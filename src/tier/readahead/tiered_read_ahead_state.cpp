#include "tier/readahead/tiered_read_ahead_state.h"

#include <cstddef>

namespace tesk {

namespace {

constexpr uint64_t kMiB = 1048576;

struct Window {
  uint32_t fromHits;
  uint64_t lookAheadMiB;
  uint64_t sizeMiB;
};

constexpr Window kTokenWindows[] = {
    {128, 256, 48}, {96, 128, 48}, {64, 64, 48}, {32, 32, 16},
    {16, 16, 8},    {8, 8, 4},     {4, 4, 2},    {0, 2, 1},
};
constexpr Window kAdviseWindows[] = {
    {256, 384, 48}, {128, 192, 24}, {96, 96, 12}, {64, 48, 6}, {32, 24, 4},
    {16, 18, 3},    {8, 12, 2},     {4, 6, 1},    {0, 2, 1},
};

template <size_t N>
void Pick(const Window (&table)[N], uint32_t seqHits, uint64_t *lookAheadMiB, uint64_t *size) {
  for (const Window &w : table) {
    if (seqHits >= w.fromHits) {
      *lookAheadMiB = w.lookAheadMiB;
      *size = w.sizeMiB * kMiB;
      return;
    }
  }
}

}  // namespace

void TieredReadAheadState::TokenWindow(uint32_t seqHits, uint64_t *lookAheadMiB, uint64_t *size) {
  Pick(kTokenWindows, seqHits, lookAheadMiB, size);
}

void TieredReadAheadState::AdviseWindow(uint32_t seqHits, uint64_t *lookAheadMiB,
                                        uint64_t *size) {
  Pick(kAdviseWindows, seqHits, lookAheadMiB, size);
}

void TieredReadAheadState::Update(uint64_t offset) {
  const uint64_t b = offset >> 20;
  const uint32_t k = static_cast<uint32_t>((offset >> 17) & 7);
  tokenDue = false;
  adviseDue = false;
  if (curMiB != 0 && b + 1 < curMiB) {
    // More than one MiB behind the tracked one.
    if (++misses > 3) Reset();
    return;
  }
  if (b == curMiB) {
    const uint64_t bit = 1ull << k;
    if (seenMask & bit) return;
    ++seqHits;
    seenMask |= bit;
    if (seqHits % 3 == 0 && misses > 0) --misses;
    tokenDue = adviseDue = true;
    uint64_t passed = 0;
    while ((seenMask & 0xff) == 0xff) {
      seenMask >>= 8;
      ++curMiB;
      ++passed;
    }
    if (passed > 1) {
      misses = 0;
      seqHits = seqHits - 8 + 8 * static_cast<uint32_t>(passed);
    }
  } else if (b + 1 == curMiB) {
    // The MiB just before the tracked one: due, but no block of a later
    // MiB is marked for it.
    tokenDue = adviseDue = true;
  } else if (b < curMiB + 4) {
    tokenDue = adviseDue = true;
    seenMask |= 1ull << ((b - curMiB) * 8 + k);
  } else {
    ++misses;
  }
  if (misses > 4) {
    Reset();
    curMiB = b + 1;
  }
}

}  // namespace tesk
