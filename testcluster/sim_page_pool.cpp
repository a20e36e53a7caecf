#include "testcluster/sim_page_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tesk {
namespace testcluster {

namespace {

// An extent aligned to its size (huge pages need it), from an anonymous
// mapping, so its memory starts as zeros.
char *MapExtent(size_t bytes) {
  const size_t span = 2 * bytes;
  void *mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  char *start = static_cast<char *>(mapped);
  const uintptr_t at = reinterpret_cast<uintptr_t>(start);
  char *aligned = start + ((bytes - at % bytes) % bytes);
  if (aligned > start) munmap(start, aligned - start);
  char *end = start + span;
  if (aligned + bytes < end) munmap(aligned + bytes, end - (aligned + bytes));
  madvise(aligned, bytes, MADV_HUGEPAGE);  // advice only: no huge pages is fine
  return aligned;
}

}  // namespace

SimPagePool::~SimPagePool() {
  for (char *extent : extents_) munmap(extent, kExtentBytes);
}

char *SimPagePool::Take() {
  if (!free_.empty()) {
    char *slot = free_.back();
    free_.pop_back();
    memset(slot, 0, kSlotBytes);
    return slot;
  }
  if (usedOfLast_ == kExtentBytes) {
    extents_.push_back(MapExtent(kExtentBytes));
    usedOfLast_ = 0;
  }
  char *slot = extents_.back() + usedOfLast_;
  usedOfLast_ += kSlotBytes;
  return slot;
}

void SimPagePool::Give(char *slot) {
  if (slot) free_.push_back(slot);
}

}  // namespace testcluster
}  // namespace tesk
