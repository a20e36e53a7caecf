// Buffers of 128 KiB cut from the large-page area of the client's
// shared-memory region (the area behind its main 8 KiB pages). One pool per
// process; free buffers are chained through their own first 8 bytes.
#pragma once

#include <cstdint>
#include <mutex>

#include "rpc/runtime/dispatch.h"

namespace tesk {

constexpr int64_t kLargePageBytes = 131072;
constexpr int64_t kSmallPageBytes = 8192;

// The shared-memory region the pool carves from: `start` null when the
// process has none.
struct SharedRegion {
  uint8_t *start = nullptr;
  int64_t main_pages = 0;  // 8 KiB pages of the main area, before the pool
  int32_t length = 0;      // bytes of the whole region
};

class LargePagePool {
 public:
  // Sizes the pool for `pages` 8 KiB pages (one buffer per 16) and carves the
  // buffers once. Buffers that would not lie wholly inside the region are
  // not carved: without a region the pool stays without buffers.
  void Init(int64_t pages, const SharedRegion &region);
  // Takes up to n buffers into `buffers` (first element first) and stores
  // the number taken in *obtained; then calls completion(user data, 0).
  // With no free buffer it calls completion(user data, 12) and leaves
  // *obtained untouched. The completion runs on the calling thread.
  void Alloc(int32_t n, uint8_t **buffers, int32_t *obtained, WorkItemCallback completion,
             void *user_data);
  // Puts n buffers that Alloc handed out back on the free list.
  void Free(int32_t n, uint8_t *const *buffers);
  // Start and size of the carved area (without the lock: they change only in
  // Init).
  void GetRegion(uint8_t **start, int64_t *bytes) const;

  int32_t buffer_count();
  int32_t free_buffer_count();

 private:
  std::mutex mutex_;
  int32_t buffer_count_ = 0;
  int32_t free_buffer_count_ = 0;
  uint8_t *free_buffers_ = nullptr;
  uint8_t *region_start_ = nullptr;
  uint8_t *region_end_ = nullptr;
  uint8_t *buffer_area_start_ = nullptr;
  int64_t buffer_area_bytes_ = 0;
  bool carved_ = false;
};

// The pool of the process.
LargePagePool &ProcessLargePagePool();

// The library start's pool of `pages` 8 KiB pages (nothing for 0). No host
// gives this process a shared-memory region, so the pool's region is a
// private anonymous mapping of that size, made once; later calls size the
// pool again without carving anew. 0, or the mapping's error.
int InitProcessLargePagePool(int64_t pages);

}  // namespace tesk
