/*
 * Hands out memory by advancing a pointer through the current block and turns to Fallback when the
 * request does not fit. Blocks in use hang on blocks_, and their sizes must add up to
 * blocksMemSz_; blocks kept by Rewind wait on spare_, outside that sum. While statistics are on,
 * block and arena counts are also booked in global atomics under the arena's tag.
 */
#include "platform/arena.h"

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <new>

#include "platform/check.h"

namespace tesk {
namespace {

// Must equal the length of blockSizeBuckets in ArenaTagStats, which is copied index by index.
constexpr int kBuckets = 31;

struct AtomicTagStats {
  std::atomic<int64_t> liveArenas{0}, arenasCreated{0}, liveBytes{0}, bytesAllocated{0},
      liveBlocks{0}, blocksAllocated{0};
  std::atomic<int64_t> blockSizeBuckets[kBuckets] = {};
};

std::atomic<bool> g_statistics_on{false};
// The extra slot is for TagMax, the tag of a released arena; GetArenaTagStats also maps larger
// tags to it.
AtomicTagStats g_stats[TagMax + 1];

bool StatisticsOn() { return g_statistics_on.load(std::memory_order_relaxed); }

// Rounds the base-2 logarithm down: 4096 is halved 12 times and lands in bucket 12. Sizes 0 and 1
// share bucket 0, and everything from 2^30 up shares bucket 30.
int SizeBucket(uint64_t size) {
  int k = 0;
  while (size > 1 && k < kBuckets - 1) {
    size >>= 1;
    ++k;
  }
  return k;
}

}  // namespace

void SetArenaMemoryStatistics(bool on) { g_statistics_on.store(on); }

ArenaTagStats GetArenaTagStats(ArenaTag tag) {
  const AtomicTagStats &s = g_stats[tag <= TagMax ? tag : TagMax];
  ArenaTagStats out{s.liveArenas.load(), s.arenasCreated.load(), s.liveBytes.load(),
                    s.bytesAllocated.load(), s.liveBlocks.load(), s.blocksAllocated.load(), {}};
  for (int k = 0; k < kBuckets; ++k) out.blockSizeBuckets[k] = s.blockSizeBuckets[k].load();
  return out;
}

Arena::Arena(ArenaTag tag) : tag_(tag) {
  if (StatisticsOn()) {
    g_stats[tag_].liveArenas++;
    g_stats[tag_].arenasCreated++;
  }
}

Arena::~Arena() {
  // TagMax means Release has already counted this arena out, so only blocks allocated since then
  // are freed.
  if (tag_ != TagMax) {
    Release();
  } else {
    FreeBlocks();
  }
}

void *Arena::Allocate(size_t n) {
  if (n == 0) return nullptr;
  const size_t misalign = reinterpret_cast<uintptr_t>(current_) % 8;
  // A current_ that is 5 past a multiple of 8 gets a gap of 3. The gap is charged to the block
  // along with the request.
  const size_t gap = misalign == 0 ? 0 : 8 - misalign;
  void *result;
  if (current_ != nullptr && gap + n <= remaining_) {
    result = current_ + gap;
    current_ += gap + n;
    remaining_ -= gap + n;
  } else {
    result = Fallback(n);
  }
  constexpr uintptr_t align = 8;
  TESK_CHECK_TEXT((reinterpret_cast<uintptr_t>(result) & (align - 1)) == 0,
                  "(reinterpret_cast<uintptr_t>(result) & (align-1)) == 0");
  return result;
}

void *Arena::AllocateUnaligned(size_t n) {
  if (n == 0) return nullptr;
  if (current_ != nullptr && n <= remaining_) {
    void *result = current_;
    current_ += n;
    remaining_ -= n;
    return result;
  }
  return Fallback(n);
}

// Heap blocks are aligned for any scalar, so a fresh block needs no gap.
void *Arena::Fallback(size_t n) {
  // A large request leaves current_ alone, so the rest of the current block goes on serving small
  // ones. A smaller request that reaches this point abandons that rest.
  if (n > kLargeRequest) return NewBlock(n);
  char *block = nullptr;
  if (Block *kept = spare_) {
    spare_ = kept->next;
    kept->next = blocks_;
    blocks_ = kept;
    // Rewind set the total to zero, so a reused block is added again. The live statistics stay as
    // they are, because they never stopped counting it.
    blocksMemSz_ += kBlockSize;
    block = kept->start;
  } else {
    block = NewBlock(kBlockSize);
  }
  if (block == nullptr) return nullptr;
  current_ = block + n;
  remaining_ = kBlockSize - n;
  return block;
}

char *Arena::NewBlock(size_t size) {
  // Block keeps its size in 32 bits.
  if (size > UINT32_MAX) return nullptr;
  char *start = static_cast<char *>(std::malloc(size));
  if (start == nullptr) return nullptr;
  Block *record = new (std::nothrow) Block{start, static_cast<uint32_t>(size), blocks_};
  if (record == nullptr) {
    std::free(start);
    return nullptr;
  }
  blocks_ = record;
  blocksMemSz_ += size;
  if (StatisticsOn()) {
    AtomicTagStats &s = g_stats[tag_];
    s.liveBytes += size;
    s.bytesAllocated += size;
    s.liveBlocks++;
    s.blocksAllocated++;
    s.blockSizeBuckets[SizeBucket(size)]++;
  }
  return start;
}

void Arena::FreeBlocks() {
  // Summed before anything is freed, so the check runs while the list is still intact.
  uint64_t listed = 0;
  for (Block *b = blocks_; b != nullptr; b = b->next) listed += b->size;
  TESK_CHECK_TEXT(listed == blocksMemSz_, "freedBytes == blocksMemSz_");
  // Counted apart because spare blocks are missing from blocksMemSz_ but still present in the live
  // statistics.
  uint64_t freedBytes = 0, freedSpare = 0;
  int64_t freedBlocks = 0;
  for (Block **list : {&blocks_, &spare_}) {
    while (*list != nullptr) {
      Block *b = *list;
      *list = b->next;
      (list == &blocks_ ? freedBytes : freedSpare) += b->size;
      ++freedBlocks;
      std::free(b->start);
      delete b;
    }
  }
  TESK_CHECK(freedBytes == blocksMemSz_);
  Emptied(freedBytes + freedSpare, freedBlocks);
}

void Arena::Emptied(uint64_t freedBytes, int64_t freedBlocks) {
  if (StatisticsOn()) {
    g_stats[tag_].liveBytes -= static_cast<int64_t>(freedBytes);
    g_stats[tag_].liveBlocks -= freedBlocks;
  }
  blocksMemSz_ = 0;
  current_ = nullptr;
  remaining_ = 0;
}

void Arena::Reset() { FreeBlocks(); }

void Arena::Rewind() {
  int64_t freedBlocks = 0;
  uint64_t freedBytes = 0;
  while (Block *b = blocks_) {
    blocks_ = b->next;
    // A single request of exactly 4096 bytes has a block of this size too, and is kept as well.
    if (b->size == kBlockSize) {
      b->next = spare_;
      spare_ = b;
      continue;
    }
    freedBytes += b->size;
    ++freedBlocks;
    std::free(b->start);
    delete b;
  }
  Emptied(freedBytes, freedBlocks);
}

void Arena::Adopt(Arena *from) {
  if (from == nullptr || from == this || from->blocks_ == nullptr) return;
  int64_t movedBlocks = 0;
  Block *last = from->blocks_;
  // Walks to the end of the other list to splice it in front of this one, so the cost grows with
  // the number of blocks moved. The spare blocks of `from` stay with it.
  for (++movedBlocks; last->next != nullptr; last = last->next) ++movedBlocks;
  last->next = blocks_;
  blocks_ = from->blocks_;
  blocksMemSz_ += from->blocksMemSz_;
  if (StatisticsOn()) {
    const auto movedBytes = static_cast<int64_t>(from->blocksMemSz_);
    g_stats[from->tag_].liveBytes -= movedBytes;
    g_stats[from->tag_].liveBlocks -= movedBlocks;
    g_stats[tag_].liveBytes += movedBytes;
    g_stats[tag_].liveBlocks += movedBlocks;
  }
  from->blocks_ = nullptr;
  from->blocksMemSz_ = 0;
  from->current_ = nullptr;
  from->remaining_ = 0;
}

void Arena::Release() {
  // Must precede the change of tag, since the freed bytes are booked under tag_.
  FreeBlocks();
  if (StatisticsOn()) g_stats[tag_].liveArenas--;
  tag_ = TagMax;
}

}  // namespace tesk
