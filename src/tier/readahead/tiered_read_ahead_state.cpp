#include "tier/readahead/tiered_read_ahead_state.h"

#include <cstddef>

namespace tesk {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kBlock = 131072;  // the detector's unit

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

void TieredReadAheadState::Mark(uint64_t offset) {
  const uint64_t b = offset >> 20;
  const uint32_t k = static_cast<uint32_t>((offset >> 17) & 7);
  if (b != curMiB) {
    // One of the three MiBs after the tracked one.
    tokenDue = adviseDue = true;
    seenMask |= 1ull << ((b - curMiB) * 8 + k);
    return;
  }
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
}

void TieredReadAheadState::Update(uint64_t offset, uint64_t length) {
  const uint64_t b = offset >> 20;
  tokenDue = false;
  adviseDue = false;
  if (curMiB != 0 && b + 1 < curMiB) {
    // More than one MiB behind the tracked one.
    if (++misses > 3) Reset();
    return;
  }
  if (b >= curMiB + 4) {
    if (++misses > 4) {
      Reset();
      curMiB = b + 1;
    }
    return;
  }
  // The MiB just before the tracked one is due but marks nothing (none of
  // its blocks is a block of a later MiB). Every block the read covers
  // from the tracked MiB on is marked, up to the last MiB tracked ahead.
  if (b + 1 == curMiB) tokenDue = adviseDue = true;
  const uint64_t end = offset + (length == 0 ? 1 : length);
  for (uint64_t at = offset & ~(kBlock - 1); at < end; at += kBlock) {
    if ((at >> 20) < curMiB) continue;
    if ((at >> 20) >= curMiB + 4) break;
    Mark(at);
  }
}

}  // namespace tesk
