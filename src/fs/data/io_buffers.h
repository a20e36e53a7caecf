// 8 KiB data pages of the data path: heap I/O buffers kept in one
// process-wide cache, and the shared-memory page pool, which hands out
// pages all or nothing (and none when the process has no shared region).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace tesk {

constexpr size_t kDataPageSize = 8192;
// Buffers the cache may keep allocated before returns go to the heap.
constexpr int64_t kIoBufferCacheLimit = 8192;

void *AllocIoBuffer();
// Gives back an 8192-byte buffer of AllocIoBuffer(s); a smaller buffer
// of AllocIoBuffersOfSize goes to the heap, never into the cache.
void FreeIoBuffer(void *buffer);
// Cached buffers first, the rest from the heap.
void AllocIoBuffers(iovec *vector, int count);
// Every buffer of the vector goes to the heap when more than the cache
// limit are allocated, else into the cache; the entries are cleared.
void FreeIoBuffers(iovec *vector, int count);
// Entries of `size` bytes (at most 8192): cached buffers first, then new
// buffers of exactly that size.
void AllocIoBuffersOfSize(iovec *vector, int count, size_t size);
void SetIovPageLengths(iovec *vector, int count);

int64_t IoBuffersAllocated();
int64_t IoBuffersCached();

// The pages of the client's shared-memory region. No region exists in
// this build's deployments: every request is refused and callers take
// I/O buffers instead.
class ShmPagePool {
 public:
  static ShmPagePool &Instance();
  // `count`, or 0 when fewer pages than that are free (none taken).
  int AllocPages(iovec *vector, int count);
  void FreePages(iovec *vector, int count);
  int32_t pageCount() const { return 0; }
  // Identifies the region to a file server on this host, and its first
  // byte (offsets sent for pool pages count from there).
  int32_t regionId() const { return 0; }
  const char *regionBase() const { return nullptr; }
  bool Contains(const void *address) const;
};

}  // namespace tesk
