/*
 * Hands out I/O buffers from a process-wide free list, falling back to malloc, and takes them back
 * either into the list or to the heap. Full pages are recycled; smaller buffers are remembered in
 * a set so that a free can tell them apart and keep them out of the list. The lock guards the list
 * and the set, while the counters are atomic and can be read without it. The shared-memory pool at
 * the end refuses its requests.
 */
#include "fs/data/io_buffers.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace tesk {

namespace {

struct BufferCache {
  std::mutex lock;
  // Linked through the buffers themselves: the first word of a cached buffer holds the address of
  // the next one.
  void *freeList = nullptr;
  std::unordered_set<void *> smallBuffers;  // buffers of less than a page
  // Counts buffers in callers' hands as well as those in the free list, so moving a buffer between
  // the two leaves it unchanged.
  std::atomic<int64_t> allocated{0};
  std::atomic<int64_t> cached{0};
};

BufferCache &Cache() {
  static BufferCache *cache = new BufferCache;
  return *cache;
}

// The caller holds cache.lock. The returned buffer still has the old link in its first word and is
// not zeroed.
void *PopLocked(BufferCache &cache) {
  void *buffer = cache.freeList;
  if (buffer != nullptr) {
    cache.freeList = *static_cast<void **>(buffer);
    --cache.cached;
  }
  return buffer;
}

void *NewPage() {
  ++Cache().allocated;
  return malloc(kDataPageSize);
}

// True when `buffer` is a small one (then freed to the heap here).
bool FreeIfSmall(BufferCache &cache, void *buffer) {
  {
    std::lock_guard<std::mutex> lock(cache.lock);
    // The erase is both test and removal. The address must leave the set before free, or malloc
    // could reuse it for a full page that would then pass for a small buffer.
    if (cache.smallBuffers.erase(buffer) == 0) return false;
  }
  --cache.allocated;
  free(buffer);
  return true;
}

void PushLocked(BufferCache &cache, void *buffer) {
  *static_cast<void **>(buffer) = cache.freeList;
  cache.freeList = buffer;
  ++cache.cached;
}

// Cached buffers first, then `size`-byte ones from the heap.
void AllocEntries(iovec *vector, int count, size_t size) {
  BufferCache &cache = Cache();
  int i = 0;
  {
    std::lock_guard<std::mutex> lock(cache.lock);
    for (; i < count; ++i) {
      void *buffer = PopLocked(cache);
      if (buffer == nullptr) break;
      // A cached buffer is a full page even when a shorter length is recorded. It is not in
      // smallBuffers, so it later returns to the cache.
      vector[i] = {buffer, size};
    }
  }
  for (; i < count; ++i) {
    if (size >= kDataPageSize) {
      vector[i] = {NewPage(), kDataPageSize};
      continue;
    }
    ++cache.allocated;
    // A zero size still gets one byte, giving the set a distinct address to track, while the
    // recorded length stays 0.
    void *buffer = malloc(size == 0 ? 1 : size);
    {
      std::lock_guard<std::mutex> lock(cache.lock);
      cache.smallBuffers.insert(buffer);
    }
    vector[i] = {buffer, size};
  }
}

}  // namespace

void *AllocIoBuffer() {
  BufferCache &cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.lock);
    if (void *buffer = PopLocked(cache)) return buffer;
  }
  return NewPage();
}

void FreeIoBuffer(void *buffer) {
  if (buffer == nullptr) return;
  BufferCache &cache = Cache();
  if (FreeIfSmall(cache, buffer)) return;
  // Compares all allocated buffers, not just the cached ones: at 8192 the page is cached, at 8193
  // it is freed.
  if (cache.allocated.load() > kIoBufferCacheLimit) {
    --cache.allocated;
    free(buffer);
    return;
  }
  std::lock_guard<std::mutex> lock(cache.lock);
  PushLocked(cache, buffer);
}

void AllocIoBuffers(iovec *vector, int count) { AllocEntries(vector, count, kDataPageSize); }

// One look at the allocated count decides for the whole vector.
void FreeIoBuffers(iovec *vector, int count) {
  BufferCache &cache = Cache();
  // With 8200 allocated, freeing 64 pages sends all 64 to the heap and leaves 8136. Single frees
  // would stop at 8192 and cache the other 56.
  const bool toHeap = cache.allocated.load() > kIoBufferCacheLimit;
  for (int i = 0; i < count; ++i) {
    void *buffer = vector[i].iov_base;
    if (buffer == nullptr) continue;
    // Cleared so that a second call with the same vector skips the entry.
    vector[i] = {nullptr, 0};
    if (FreeIfSmall(cache, buffer)) continue;
    if (toHeap) {
      --cache.allocated;
      free(buffer);
      continue;
    }
    std::lock_guard<std::mutex> lock(cache.lock);
    PushLocked(cache, buffer);
  }
}

void AllocIoBuffersOfSize(iovec *vector, int count, size_t size) {
  AllocEntries(vector, count, std::min(size, kDataPageSize));
}

void SetIovPageLengths(iovec *vector, int count) {
  // Only for entries backed by full pages; a smaller buffer would be given a length past its end.
  for (int i = 0; i < count; ++i) vector[i].iov_len = kDataPageSize;
}

int64_t IoBuffersAllocated() { return Cache().allocated.load(); }
int64_t IoBuffersCached() { return Cache().cached.load(); }

ShmPagePool &ShmPagePool::Instance() {
  static ShmPagePool pool;
  return pool;
}

int ShmPagePool::AllocPages(iovec *vector, int count) {
  // Entries are cleared even on refusal, so the vector can go to a free call without stale
  // pointers.
  for (int i = 0; i < count; ++i) vector[i] = {nullptr, 0};
  return 0;
}

void ShmPagePool::FreePages(iovec *vector, int count) {
  for (int i = 0; i < count; ++i) vector[i] = {nullptr, 0};
}

bool ShmPagePool::Contains(const void *) const { return false; }

}  // namespace tesk
