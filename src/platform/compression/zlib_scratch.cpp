/*
 * Serves zlib's allocation callbacks from a fixed arena, moving one pointer forward and counting
 * calls. Releases are only checked and counted; the space comes back at the next reset. The
 * counters let the codec confirm after ending a stream that the two sides match, and a broken rule
 * aborts the process.
 */
#include "platform/compression/zlib_scratch.h"

#include <cstdlib>

#include "platform/compression/compression_log.h"

namespace tesk {

namespace {

[[noreturn]] void ScratchBroken(const char *what) {
  CompressionLog("zlib scratch arena: %s\n", what);
  std::abort();
}

}  // namespace

// The header is built in the first bytes of the work area itself, so pointers from before the
// reset must no longer be used.
zlibscratch *ResetZlibScratch(CompressionWorkArea *area) {
  auto *scratch = reinterpret_cast<zlibscratch *>(area->bytes);
  scratch->scratch_ = area->bytes + kZlibArenaOffset;
  scratch->curr_ = scratch->scratch_;
  scratch->numAllocs_ = 0;
  scratch->numFrees_ = 0;
  scratch->capacity_ = static_cast<int32_t>(kZlibArenaSize);
  scratch->remaining_ = static_cast<int32_t>(kZlibArenaSize);
  return scratch;
}

// Three items of 5 bytes take 16, not 15. The product of two 32-bit numbers plus 7 fits in 64
// bits, so an oversized request cannot wrap into a small one; it gets null, which zlib reports as
// a memory error.
void *ZlibScratchAlloc(void *context, unsigned items, unsigned size) {
  auto *scratch = static_cast<zlibscratch *>(context);
  // Whole 8-byte units keep every block aligned for zlib's structures.
  const uint64_t wanted = (static_cast<uint64_t>(items) * size + 7) & ~7ull;
  if (wanted > static_cast<uint64_t>(scratch->remaining_)) return nullptr;
  void *block = scratch->curr_;
  scratch->curr_ += wanted;
  scratch->remaining_ -= static_cast<int32_t>(wanted);
  ++scratch->numAllocs_;
  return block;
}

void ZlibScratchFree(void *context, void *address) {
  auto *scratch = static_cast<zlibscratch *>(context);
  if (scratch->numFrees_ >= scratch->numAllocs_)
    ScratchBroken("more releases than allocations");
  auto *byte = static_cast<uint8_t *>(address);
  // Only the part handed out so far, from scratch_ up to curr_, counts as inside.
  if (byte < scratch->scratch_ || byte >= scratch->curr_)
    ScratchBroken("release outside the arena");
  ++scratch->numFrees_;
}

// Meaningful only after deflateEnd or inflateEnd, when zlib releases its state.
void CheckZlibScratchBalanced(const zlibscratch *scratch) {
  if (scratch->numAllocs_ != scratch->numFrees_)
    ScratchBroken("allocations left unreleased");
}

}  // namespace tesk
