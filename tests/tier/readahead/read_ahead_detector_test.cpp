// The sequential-read detector of a tiered chunk and its windows.
#include <gtest/gtest.h>

#include "tier/readahead/tiered_read_ahead_state.h"

namespace tesk {
namespace {

constexpr uint64_t kKiB = 1024, kMiB = 1048576;

TEST(TieredReadAheadDetector, SequentialBlocksCountOnceAndMoveTheTrackedMiB) {
  TieredReadAheadState ra;
  ra.Update(0);
  EXPECT_TRUE(ra.tokenDue && ra.adviseDue);
  EXPECT_EQ(ra.seqHits, 1u);
  ra.Update(0);  // the same 128 KiB block
  EXPECT_FALSE(ra.tokenDue || ra.adviseDue);
  EXPECT_EQ(ra.seqHits, 1u);
  for (uint64_t at = 128 * kKiB; at < 2 * kMiB; at += 128 * kKiB) ra.Update(at);
  EXPECT_EQ(ra.curMiB, 2u);
  EXPECT_EQ(ra.seqHits, 16u);
  EXPECT_EQ(ra.seenMask, 0u);
}

// Reads larger than a block count every block they cover: sequential
// readers of any read size move the tracked MiB and stay out of misses.
TEST(TieredReadAheadDetector, EveryBlockOfALargerReadCounts) {
  const uint64_t sizes[] = {64 * kKiB, 128 * kKiB, 200 * kKiB, 256 * kKiB, kMiB, 3 * kMiB};
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    TieredReadAheadState ra;
    bool alwaysDue = true;
    for (uint64_t at = 0; at + size <= 12 * kMiB; at += size) {
      ra.Update(at, size);
      alwaysDue &= ra.tokenDue && ra.adviseDue;
    }
    const uint64_t read = 12 * kMiB / size * size;
    const uint64_t blocks = (read + 128 * kKiB - 1) / (128 * kKiB);  // touched
    EXPECT_EQ(ra.seqHits, blocks);
    EXPECT_EQ(ra.curMiB, blocks / 8);
    EXPECT_EQ(ra.misses, 0u);
    EXPECT_EQ(alwaysDue, size >= 128 * kKiB) << "a 64 KiB read inside a seen block is not";
  }
}

TEST(TieredReadAheadDetector, ALargeReadCountsOneMissAndMarksOnlyWithinTheTrackedMiBs) {
  TieredReadAheadState ra;
  ra.Update(0, 128 * kKiB);
  ra.Update(10 * kMiB, 8 * kMiB);  // far ahead: one miss, nothing marked
  EXPECT_EQ(ra.misses, 1u);
  EXPECT_EQ(ra.seenMask, 1u);
  EXPECT_FALSE(ra.tokenDue);
  // Starting two MiBs ahead, with blocks of the tracked MiB still unread:
  // marked up to the third MiB after the tracked one, not beyond.
  ra.Update(2 * kMiB, 8 * kMiB);
  EXPECT_TRUE(ra.tokenDue && ra.adviseDue);
  EXPECT_EQ(ra.curMiB, 0u);
  EXPECT_EQ(ra.seenMask, 0xffff0001ull);
  // The rest of the tracked MiB and MiB 1 in one read: all four are passed
  // together, and every later block of the read is read in sequence.
  ra.Update(128 * kKiB, 6 * kMiB - 128 * kKiB);
  EXPECT_EQ(ra.curMiB, 6u);
  EXPECT_EQ(ra.seenMask, 0u);
  EXPECT_EQ(ra.misses, 0u);
}

TEST(TieredReadAheadDetector, BlocksAheadArePassedTogether) {
  TieredReadAheadState ra;
  // Blocks of MiB 1 first, then MiB 0 completes: both MiBs are passed.
  for (uint64_t at = kMiB; at < 2 * kMiB; at += 128 * kKiB) ra.Update(at);
  for (uint64_t at = 0; at < kMiB; at += 128 * kKiB) ra.Update(at);
  EXPECT_EQ(ra.curMiB, 2u);
  EXPECT_EQ(ra.misses, 0u);
}

TEST(TieredReadAheadDetector, MissesBehindAndFarAheadResetTheState) {
  TieredReadAheadState behind;
  for (uint64_t at = 0; at < 5 * kMiB; at += 128 * kKiB) behind.Update(at);
  ASSERT_EQ(behind.curMiB, 5u);
  for (int i = 0; i < 3; ++i) behind.Update(kMiB);
  EXPECT_EQ(behind.misses, 3u);
  behind.Update(kMiB);
  EXPECT_EQ(behind.curMiB, 0u);
  EXPECT_EQ(behind.seqHits, 0u);

  TieredReadAheadState ahead;
  for (int i = 0; i < 5; ++i) ahead.Update(100 * kMiB);
  EXPECT_EQ(ahead.curMiB, 101u);
  EXPECT_EQ(ahead.misses, 0u);
  EXPECT_FALSE(ahead.tokenDue);
}

TEST(TieredReadAheadDetector, TheMiBBeforeTheTrackedOneMarksNoLaterBlock) {
  TieredReadAheadState ra;
  for (uint64_t at = 0; at < 3 * kMiB; at += 128 * kKiB) ra.Update(at);
  ASSERT_EQ(ra.curMiB, 3u);
  ra.Update(2 * kMiB + 128 * kKiB);
  EXPECT_TRUE(ra.tokenDue);
  EXPECT_EQ(ra.seenMask, 0u);
}

TEST(TieredReadAheadDetector, WindowsGrowWithTheHistory) {
  struct Case {
    uint32_t hits;
    uint64_t tokenL, tokenS, adviseL, adviseS;
  };
  const Case cases[] = {
      {0, 2, 1, 2, 1},      {5, 4, 2, 6, 1},      {8, 8, 4, 12, 2},     {20, 16, 8, 18, 3},
      {40, 32, 16, 24, 4},  {70, 64, 48, 48, 6},  {100, 128, 48, 96, 12},
      {200, 256, 48, 192, 24}, {300, 256, 48, 384, 48},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hits);
    uint64_t l = 0, s = 0;
    TieredReadAheadState::TokenWindow(c.hits, &l, &s);
    EXPECT_EQ(l, c.tokenL);
    EXPECT_EQ(s, c.tokenS * kMiB);
    TieredReadAheadState::AdviseWindow(c.hits, &l, &s);
    EXPECT_EQ(l, c.adviseL);
    EXPECT_EQ(s, c.adviseS * kMiB);
  }
}

}  // namespace
}  // namespace tesk
