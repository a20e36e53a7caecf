// A bump allocator for many small objects that die together. Requests of up
// to 1024 bytes are carved from 4096-byte blocks; larger ones get a block of
// their own. Nothing is freed one by one: Release or Reset frees every block.
// An arena belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/arena_tags.h"

namespace tesk {

class Arena {
 public:
  explicit Arena(ArenaTag tag);
  ~Arena();
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;

  // 8-byte aligned memory, or null for n = 0 or when the heap is exhausted.
  void *Allocate(size_t n);
  // As Allocate, without alignment.
  void *AllocateUnaligned(size_t n);

  // Frees every block; the arena is marked released (tag TagMax).
  void Release();
  // Frees every block; the arena stays usable under its tag.
  void Reset();
  // Forgets every allocation but keeps the standard-size blocks for the
  // ones that follow (a scratch arena reused without going to the heap);
  // larger blocks are freed.
  void Rewind();
  // Takes every block of `from`, which is left empty (and usable), so that
  // they are freed with this arena's own; the current block stays this
  // arena's.
  void Adopt(Arena *from);

  Arena *next() const { return next_; }
  void set_next(Arena *next) { next_ = next; }
  ArenaTag tag() const { return tag_; }
  // Total size of the blocks in use (kept spare blocks not counted).
  uint64_t blocks_mem_size() const { return blocksMemSz_; }
  // Bytes left in the current block.
  uint64_t bytes_left() const { return remaining_; }

  static constexpr size_t kBlockSize = 4096;
  static constexpr size_t kLargeRequest = 1024;

 private:
  struct Block {
    char *start;
    uint32_t size;
    Block *next;
  };
  char *NewBlock(size_t size);
  void *Fallback(size_t n);
  void FreeBlocks();
  // Counts blocks freed and leaves no block in use.
  void Emptied(uint64_t freedBytes, int64_t freedBlocks);

  Block *blocks_ = nullptr;
  Block *spare_ = nullptr;  // kept by Rewind, all of kBlockSize
  ArenaTag tag_;
  uint64_t blocksMemSz_ = 0;
  char *current_ = nullptr;
  uint64_t remaining_ = 0;
  Arena *next_ = nullptr;
};

// Per-tag memory statistics, kept only while switched on (off by default).
struct ArenaTagStats {
  int64_t liveArenas;
  int64_t arenasCreated;
  int64_t liveBytes;
  int64_t bytesAllocated;
  int64_t liveBlocks;
  int64_t blocksAllocated;
  // Bucket k counts blocks of 2^k to 2^(k+1) - 1 bytes.
  int64_t blockSizeBuckets[31];
};

void SetArenaMemoryStatistics(bool on);
ArenaTagStats GetArenaTagStats(ArenaTag tag);

}  // namespace tesk
