/*
 * Cuts one region into 128 KiB buffers and keeps the free ones in a singly linked list whose links
 * lie inside the buffers. InitProcessLargePagePool maps the region and hands it to Init, which
 * must run before Alloc can find any buffer. The list and its counters are guarded by mutex_.
 */
#include "async/large_page_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/trace.h"

namespace tesk {

namespace {

// How many whole buffers fit in the region behind its main pages.
int64_t BuffersThatFit(const SharedRegion &region) {
  if (region.start == nullptr || region.length <= 0 || region.main_pages < 0) return 0;
  // For a region of 1 MiB with 16 main pages, 1048576 - 131072 leaves 917504 bytes, which is 7
  // buffers.
  const int64_t behind = int64_t(region.length) - region.main_pages * kSmallPageBytes;
  return behind > 0 ? behind / kLargePageBytes : 0;
}

}  // namespace

void LargePagePool::Init(int64_t pages, const SharedRegion &region) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rounds down to whole buffers: 20 pages are 163840 bytes, which gives 1 buffer.
  int64_t count = pages > 0 ? pages * kSmallPageBytes / kLargePageBytes : 0;
  const int64_t fit = BuffersThatFit(region);
  if (count > fit) {
    TESK_TRACE(Shmem, Error, "LargePagePool: %lld buffers asked, the region holds %lld",
               static_cast<long long>(count), static_cast<long long>(fit));
    count = fit;
  }
  buffer_count_ = static_cast<int32_t>(count);
  buffer_area_start_ =
      region.start != nullptr ? region.start + region.main_pages * kSmallPageBytes : nullptr;
  buffer_area_bytes_ = count * kLargePageBytes;
  // Carving again would put buffers that callers still hold back on the list and overwrite their
  // first bytes.
  if (!carved_) {
    carved_ = true;
    free_buffers_ = nullptr;
    free_buffer_count_ = 0;
    for (int64_t i = 0; i < count; ++i) {
      uint8_t *buffer = buffer_area_start_ + i * kLargePageBytes;
      // Stores the old list head in the buffer's first bytes. The first buffer carved gets null
      // and so ends the chain; the last one carved is handed out first.
      memcpy(buffer, &free_buffers_, sizeof free_buffers_);
      free_buffers_ = buffer;
      ++free_buffer_count_;
    }
  }
  region_start_ = region.start;
  region_end_ = region.start != nullptr ? region.start + region.length : nullptr;
}

void LargePagePool::Alloc(int32_t n, uint8_t **buffers, int32_t *obtained,
                          WorkItemCallback completion, void *user_data) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (free_buffer_count_ == 0) {
    // The completion runs without the lock, so it may call Alloc or Free itself without a
    // deadlock.
    lock.unlock();
    completion(user_data, 12);
    return;
  }
  int32_t taken = 0;
  // A partial result is a success: asking for 4 with 3 free stores 3 in *obtained.
  while (taken < n && free_buffer_count_ > 0) {
    uint8_t *buffer = free_buffers_;
    memcpy(&free_buffers_, buffer, sizeof free_buffers_);
    buffers[taken++] = buffer;
    --free_buffer_count_;
  }
  *obtained = taken;
  lock.unlock();
  completion(user_data, 0);
}

void LargePagePool::Free(int32_t n, uint8_t *const *buffers) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int32_t i = 0; i < n; ++i) {
    // The link overwrites the start of the buffer, so its contents are gone once it is freed.
    memcpy(buffers[i], &free_buffers_, sizeof free_buffers_);
    free_buffers_ = buffers[i];
    ++free_buffer_count_;
  }
}

void LargePagePool::GetRegion(uint8_t **start, int64_t *bytes) const {
  *start = buffer_area_start_;
  *bytes = buffer_area_bytes_;
}

int32_t LargePagePool::buffer_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffer_count_;
}

int32_t LargePagePool::free_buffer_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return free_buffer_count_;
}

LargePagePool &ProcessLargePagePool() {
  // Never deleted, so the pool stays usable while static objects are destroyed at exit.
  static LargePagePool *pool = new LargePagePool();
  return *pool;
}

int InitProcessLargePagePool(int64_t pages) {
  static std::mutex lock;
  static SharedRegion region;
  std::lock_guard<std::mutex> guard(lock);
  if (pages <= 0) return 0;
  if (region.start == nullptr) {
    // The pool's region holds whole buffers and stays within what the
    // region's 32-bit length can say.
    const int64_t buffers =
        std::min<int64_t>(pages * kSmallPageBytes, INT32_MAX) / kLargePageBytes;
    // Fewer than 16 pages make no buffer. The region stays unset, so a later, larger call can
    // still map it.
    if (buffers == 0) return 0;
    const size_t bytes = static_cast<size_t>(buffers * kLargePageBytes);
    void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
      // Saved first, because tracing may change errno.
      const int error = errno;
      TESK_TRACE(Shmem, Error, "LargePagePool: no region of %lld bytes, error %d",
                 static_cast<long long>(bytes), error);
      return error;
    }
    region.start = static_cast<uint8_t *>(mapped);
    region.main_pages = 0;
    region.length = static_cast<int32_t>(bytes);
  }
  ProcessLargePagePool().Init(pages, region);
  return 0;
}

}  // namespace tesk
