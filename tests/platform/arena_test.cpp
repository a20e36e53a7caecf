/*
 * Checks the arena allocator by the addresses it returns, its own byte counts and the per-tag
 * statistics. An arena carves requests from a current 4096-byte block; a request above 1024 bytes
 * that does not fit gets a block of exactly its size, while a smaller one starts a new standard
 * block. The tests go on to releasing, resetting, adopting another arena's blocks and rewinding
 * for reuse. The statistics are shared by all arenas of a tag and count only while switched on, so
 * tests take a snapshot first and compare differences.
 */
#include "platform/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tesk {
namespace {

// Selects Allocate, whose results are 8-byte aligned, or AllocateUnaligned, which packs requests
// without gaps.
enum class Op { Aligned, Unaligned };

struct Step {
  Op op;
  size_t n;
  // The result must lie `distance` bytes after the result of step
  // `relative_to` (-1: not checked); arena state afterwards.
  int relative_to;
  int64_t distance;
  // Counts whole blocks, not the bytes handed out: one byte allocated gives 4096 here and 4095
  // left.
  uint64_t blocks_mem_size;
  uint64_t bytes_left;
};

struct ArenaCase {
  const char *name;
  std::vector<Step> steps;
};

TEST(Arena, AllocationTable) {
  // The limit of 1024 shows in two cases that both have 96 bytes left. A request for 1025 adds its
  // own block, giving 5121 in total, and the next 8 bytes still come from the 96, leaving 88. A
  // request for 1024 gives up the 96 and opens a new block, giving 8192 in total and 3072 left.
  const std::vector<ArenaCase> cases = {
      {"aligned request after one byte skips a gap of 7",
       {{Op::Aligned, 1, -1, 0, 4096, 4095}, {Op::Aligned, 8, 0, 8, 4096, 4080}}},
      {"unaligned requests are packed",
       {{Op::Unaligned, 1, -1, 0, 4096, 4095}, {Op::Unaligned, 3, 0, 1, 4096, 4092},
        {Op::Aligned, 8, 0, 8, 4096, 4080}}},
      {"a large request that does not fit gets its own block; the current block stays",
       {{Op::Aligned, 1000, -1, 0, 4096, 3096}, {Op::Aligned, 1000, 0, 1000, 4096, 2096},
        {Op::Aligned, 1000, 1, 1000, 4096, 1096}, {Op::Aligned, 1000, 2, 1000, 4096, 96},
        {Op::Aligned, 1025, -1, 0, 4096 + 1025, 96}, {Op::Aligned, 8, 3, 1000, 4096 + 1025, 88}}},
      {"a large request that fits is carved from the current block",
       {{Op::Aligned, 8, -1, 0, 4096, 4088}, {Op::Aligned, 1025, 0, 8, 4096, 3063}}},
      {"a large first request gets a block of exactly its size",
       {{Op::Aligned, 3500, -1, 0, 3500, 0}, {Op::Aligned, 8, -1, 0, 3500 + 4096, 4088}}},
      {"a 1024-byte request that does not fit starts a new block",
       {{Op::Aligned, 1000, -1, 0, 4096, 3096}, {Op::Aligned, 1000, 0, 1000, 4096, 2096},
        {Op::Aligned, 1000, 1, 1000, 4096, 1096}, {Op::Aligned, 1000, 2, 1000, 4096, 96},
        {Op::Aligned, 1024, -1, 0, 8192, 3072}, {Op::Aligned, 8, 4, 1024, 8192, 3064}}},
      {"a request that exactly uses the rest stays in the block",
       {{Op::Unaligned, 1000, -1, 0, 4096, 3096}, {Op::Unaligned, 1000, 0, 1000, 4096, 2096},
        {Op::Unaligned, 1000, 1, 1000, 4096, 1096}, {Op::Unaligned, 1000, 2, 1000, 4096, 96},
        {Op::Unaligned, 96, 3, 1000, 4096, 0}, {Op::Unaligned, 1, -1, 0, 8192, 4095}}},
      {"zero bytes touch nothing",
       {{Op::Aligned, 0, -1, 0, 0, 0}, {Op::Unaligned, 0, -1, 0, 0, 0}}},
  };
  for (const ArenaCase &c : cases) {
    Arena arena(TagMisc);
    std::vector<char *> results;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &s = c.steps[i];
      char *p = static_cast<char *>(s.op == Op::Aligned ? arena.Allocate(s.n)
                                                        : arena.AllocateUnaligned(s.n));
      // A request for zero bytes returns null and allocates no block, so it has neither alignment
      // nor distance to check.
      if (s.n == 0) {
        EXPECT_EQ(p, nullptr) << c.name;
      } else {
        ASSERT_NE(p, nullptr) << c.name;
        if (s.op == Op::Aligned) {
          EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << c.name;
        }
        if (s.relative_to >= 0) {
          // Distances are only given between results in the same block; a step that opens a new
          // block uses -1, as its address cannot be predicted.
          EXPECT_EQ(p - results[s.relative_to], s.distance) << c.name << " step " << i;
        }
      }
      // Null results are stored too, so that an index in `results` stays equal to the step number
      // `relative_to` refers to.
      results.push_back(p);
      EXPECT_EQ(arena.blocks_mem_size(), s.blocks_mem_size) << c.name << " step " << i;
      EXPECT_EQ(arena.bytes_left(), s.bytes_left) << c.name << " step " << i;
    }
  }
}

// A large request must not take space that a later small request receives.
TEST(Arena, AllocationsNeverOverlap) {
  Arena arena(TagMisc);
  // The sizes lie on both sides of the 1024 limit and go up to a full 4096, mixing separate blocks
  // with small requests from the current one.
  const size_t sizes[] = {1, 7, 8, 1025, 3, 1024, 2000, 9, 4096, 1000, 1000, 1000, 5, 17};
  std::vector<std::pair<unsigned char *, size_t>> blocks;
  unsigned char fill = 1;
  for (size_t n : sizes) {
    auto *p = static_cast<unsigned char *>(arena.Allocate(n));
    ASSERT_NE(p, nullptr);
    std::memset(p, fill++, n);
    blocks.emplace_back(p, n);
  }
  // The contents are compared only after all the writes, since an overlap shows up when a later
  // fill overwrites an earlier one. Each allocation holds its own number, 1 for the first.
  fill = 1;
  for (const auto &[p, n] : blocks) {
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], fill) << "allocation " << int(fill);
    ++fill;
  }
}

TEST(Arena, ReleaseAndResetFreeEverything) {
  Arena released(TagSpill);
  released.Allocate(100);
  released.Allocate(5000);
  released.Release();
  EXPECT_EQ(released.blocks_mem_size(), 0u);
  EXPECT_EQ(released.bytes_left(), 0u);
  // Release also gives up the tag, leaving TagMax, while Reset below frees the blocks but keeps
  // the tag. Either way the arena can allocate again.
  EXPECT_EQ(released.tag(), TagMax);
  EXPECT_NE(released.Allocate(8), nullptr);
  EXPECT_EQ(released.blocks_mem_size(), 4096u);

  Arena reset(TagStack);
  reset.Allocate(100);
  reset.Reset();
  EXPECT_EQ(reset.blocks_mem_size(), 0u);
  EXPECT_EQ(reset.tag(), TagStack);
  EXPECT_NE(reset.Allocate(8), nullptr);
}

TEST(Arena, ChainLink) {
  Arena first(TagMisc), second(TagFPTree);
  EXPECT_EQ(first.next(), nullptr);
  first.set_next(&second);
  EXPECT_EQ(first.next(), &second);
}

// Blocks handed to an arena are freed with its own: none stays live after
// it is released, under its tag or under the giver's.
TEST(Arena, AdoptedBlocksAreFreedWithTheArena) {
  const ArenaTagStats ownBefore = GetArenaTagStats(TagOLTStats);
  const ArenaTagStats giverBefore = GetArenaTagStats(TagDDMFilter);
  SetArenaMemoryStatistics(true);
  {
    // The inner scope destroys the arena while statistics are still on, so its end is counted like
    // its start.
    Arena arena(TagOLTStats);
    char *first = static_cast<char *>(arena.Allocate(8));
    auto *giver = new Arena(TagDDMFilter);
    giver->Allocate(3000);  // a block of its own
    giver->Allocate(100);   // a 4096-byte block
    // Adopt takes over the blocks but not the Arena object: the giver is left empty and the test
    // still has to delete it.
    arena.Adopt(giver);
    EXPECT_EQ(arena.blocks_mem_size(), 4096u + 3000 + 4096);
    EXPECT_EQ(giver->blocks_mem_size(), 0u);
    EXPECT_EQ(giver->bytes_left(), 0u);
    // The arena goes on carving its own current block.
    EXPECT_EQ(static_cast<char *>(arena.Allocate(8)), first + 8);
    // The arena's own block and the two adopted ones now count under its tag, and the giver's tag
    // is back at its earlier byte count.
    EXPECT_EQ(GetArenaTagStats(TagOLTStats).liveBlocks - ownBefore.liveBlocks, 3);
    EXPECT_EQ(GetArenaTagStats(TagDDMFilter).liveBytes, giverBefore.liveBytes);
    // The emptied giver stays usable and owns only what it takes next.
    EXPECT_NE(giver->Allocate(8), nullptr);
    EXPECT_EQ(giver->blocks_mem_size(), 4096u);
    arena.Adopt(nullptr);
    // Adopting null or the arena itself changes nothing, as the unchanged total of 11192 bytes
    // shows.
    arena.Adopt(&arena);
    EXPECT_EQ(arena.blocks_mem_size(), 4096u + 3000 + 4096);
    giver->Release();
    delete giver;
    arena.Release();
  }
  SetArenaMemoryStatistics(false);
  for (const auto &[tag, before] :
       {std::make_pair(TagOLTStats, ownBefore), std::make_pair(TagDDMFilter, giverBefore)}) {
    const ArenaTagStats after = GetArenaTagStats(tag);
    EXPECT_EQ(after.liveBytes, before.liveBytes) << tag;
    EXPECT_EQ(after.liveBlocks, before.liveBlocks) << tag;
    EXPECT_EQ(after.liveArenas, before.liveArenas) << tag;
  }
}

TEST(Arena, PerTagStatisticsWhileSwitchedOn) {
  const ArenaTagStats before = GetArenaTagStats(TagOLTStats);
  SetArenaMemoryStatistics(true);
  {
    Arena arena(TagOLTStats);
    // The bucket is the power of two at or below the block size: 2000 lies between 1024 and 2048
    // and so falls in bucket 10, while 4096 is exactly 2 to the 12th.
    arena.Allocate(2000);  // its own block: bucket 10
    arena.Allocate(8);     // one 4096-byte block: bucket 12
    const ArenaTagStats live = GetArenaTagStats(TagOLTStats);
    EXPECT_EQ(live.liveArenas - before.liveArenas, 1);
    EXPECT_EQ(live.arenasCreated - before.arenasCreated, 1);
    EXPECT_EQ(live.liveBytes - before.liveBytes, 4096 + 2000);
    EXPECT_EQ(live.liveBlocks - before.liveBlocks, 2);
    EXPECT_EQ(live.blockSizeBuckets[12] - before.blockSizeBuckets[12], 1);
    EXPECT_EQ(live.blockSizeBuckets[10] - before.blockSizeBuckets[10], 1);
    arena.Release();
  }
  SetArenaMemoryStatistics(false);
  const ArenaTagStats after = GetArenaTagStats(TagOLTStats);
  EXPECT_EQ(after.liveArenas, before.liveArenas);
  EXPECT_EQ(after.liveBytes, before.liveBytes);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  // The live counts return to their start after the release, but the allocated totals only grow:
  // 6096 bytes in two blocks stay on record.
  EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, 4096 + 2000);
  EXPECT_EQ(after.blocksAllocated - before.blocksAllocated, 2);

  Arena unseen(TagOLTStats);
  unseen.Allocate(8);
  // An arena created and used while statistics are off leaves the totals as they were.
  EXPECT_EQ(GetArenaTagStats(TagOLTStats).bytesAllocated, after.bytesAllocated);
}

// A rewound arena serves its next allocations from the standard blocks it
// kept, in place of new ones; larger blocks are freed at once, the kept
// ones with the arena.
TEST(Arena, RewindKeepsStandardBlocksForReuse) {
  const ArenaTagStats before = GetArenaTagStats(TagKDeleteGroups);
  SetArenaMemoryStatistics(true);
  {
    Arena arena(TagKDeleteGroups);
    // Four 1000-byte requests fill a block; the fifth starts the next.
    auto fillTwoBlocks = [&arena] {
      std::vector<unsigned char *> starts;
      for (int i = 0; i < 8; ++i) {
        auto *p = static_cast<unsigned char *>(arena.Allocate(1000));
        std::memset(p, i, 1000);
        // Requests 0 and 4 open the two blocks, since four requests use 4000 bytes and the 96 left
        // cannot hold a fifth.
        if (i % 4 == 0) starts.push_back(p);
      }
      return starts;
    };
    const std::vector<unsigned char *> first = fillTwoBlocks();
    arena.Allocate(5000);  // a block of its own
    EXPECT_EQ(GetArenaTagStats(TagKDeleteGroups).blocksAllocated - before.blocksAllocated, 3);
    arena.Rewind();
    // After a rewind the arena's own size is 0 because it counts only blocks in use, while the
    // tag's live bytes still include the two kept blocks, 8192 in all.
    EXPECT_EQ(arena.blocks_mem_size(), 0u);
    EXPECT_EQ(arena.bytes_left(), 0u);
    EXPECT_EQ(GetArenaTagStats(TagKDeleteGroups).liveBytes - before.liveBytes, 2 * 4096);
    // The kept blocks come back in the order they were first made, then a
    // new one follows.
    EXPECT_EQ(fillTwoBlocks(), first);
    EXPECT_EQ(arena.blocks_mem_size(), 2u * 4096);
    // Taking a kept block back is not a new allocation, so the count stays at 3 until both are
    // full and the next request raises it to 4.
    EXPECT_EQ(GetArenaTagStats(TagKDeleteGroups).blocksAllocated - before.blocksAllocated, 3);
    arena.Allocate(1000);
    EXPECT_EQ(arena.blocks_mem_size(), 3u * 4096);
    EXPECT_EQ(GetArenaTagStats(TagKDeleteGroups).blocksAllocated - before.blocksAllocated, 4);
    arena.Rewind();
    // Leaves the arena with one block in use and others kept, so its destruction has to free both
    // kinds for the live counts to match again.
    arena.Allocate(8);
  }
  const ArenaTagStats after = GetArenaTagStats(TagKDeleteGroups);
  SetArenaMemoryStatistics(false);
  EXPECT_EQ(after.liveBytes, before.liveBytes);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

}  // namespace
}  // namespace tesk
