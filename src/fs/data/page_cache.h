// The page cache of one open file: a fixed set of 8 KiB pages found by page
// index through a hash table and recycled through an LRU list. Readers take
// references; a page being filled makes later readers wait. Every call but
// the constructor, AddPage and the destructor expects the cache mutex held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "async/async_waiter.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

struct CachePage {
  enum State : int32_t { kValid = 0, kInvalid = 1, kFilling = 2 };

  int32_t state = kInvalid;
  std::condition_variable fillCond;
  PlainFid fid;
  char *data = nullptr;  // 8192 bytes
  int32_t ref = 0;
  uint64_t pageIndex = 0;
  int32_t validBytes = 8192;
  bool hasWaiters = false;
  int64_t error = 0;
  int64_t fillTime = 0;
  uint64_t modStamp = 0;
  bool onLru = false;
  // Links of the page's hash chain and of the LRU list, so that moving a
  // page between them allocates nothing.
  CachePage *hashPrev = nullptr;
  CachePage *hashNext = nullptr;
  CachePage *lruPrev = nullptr;  // towards the end reused last
  CachePage *lruNext = nullptr;  // towards the end reused first
  // Asynchronous reads waiting for the fill to end: posted by WakePage
  // with the page's error.
  AsyncWaiterList asyncWaiters;
};

class PageCache {
 public:
  static constexpr uint64_t kPageShift = 13;

  explicit PageCache(int32_t numBuckets);
  ~PageCache();  // gives every page's buffer back
  PageCache(const PageCache &) = delete;
  PageCache &operator=(const PageCache &) = delete;

  // Takes the mutex itself.
  void AddPage(CachePage *page);
  std::mutex &mutex() { return mutex_; }

  CachePage *FindPage(const PlainFid &fid, uint64_t index);
  // The pages for [offset, offset + length) in state filling with one
  // reference each, in index order; fewer when the LRU list runs dry, none
  // when not one page can be had. With `wait`, waits for pages to come
  // back; a range larger than the whole cache is cut to the cache's size,
  // so that the wait ends.
  std::vector<CachePage *> AllocPages(std::unique_lock<std::mutex> &lock, uint64_t offset,
                                      uint64_t length, bool wait, const PlainFid &fid);
  // The same without waiting (the asynchronous reads, which ask
  // HasAvailPages first and else wait on `asyncWaiters`).
  std::vector<CachePage *> AllocPagesNoWait(const PlainFid &fid, uint64_t offset,
                                            uint64_t length);
  bool HasAvailPages(uint64_t offset, uint64_t length) const;
  void InvalidateRange(const PlainFid &fid, uint64_t first, uint64_t last);
  CachePage *LruRemove(CachePage *page);
  void LruPushFront(CachePage *page);  // reused last
  void LruPushBack(CachePage *page);   // reused first
  void WaitWhileFilling(std::unique_lock<std::mutex> &lock, CachePage *page);
  // Wakes the page's readers and posts its asynchronous waiters.
  void WakePage(CachePage *page);
  // WakePage in two steps: posts the asynchronous waiters and tells whether
  // readers wait on the page's fillCond, which the caller then wakes once
  // the mutex is released (a reader woken under it would only block on it).
  bool TakeWaiters(CachePage *page);

  int32_t availPages() const { return availPages_; }
  int32_t totalPages() const { return static_cast<int32_t>(all_.size()); }

  static uint64_t PagesCovering(uint64_t offset, uint64_t length) {
    return length == 0 ? 0 : ((offset + length - 1) >> kPageShift) - (offset >> kPageShift) + 1;
  }

  // Asynchronous reads waiting for free pages: posted (result 0) whenever
  // a page goes back on the LRU list.
  AsyncWaiterList asyncWaiters;

 private:
  // Up to n pages from index offset >> 13 on, taken from the LRU tail.
  std::vector<CachePage *> TakePages(uint64_t offset, uint64_t n, const PlainFid &fid);
  void ChainPage(CachePage *page);
  void UnchainPage(CachePage *page);
  // The page came onto the LRU list: a waiting allocation may go on.
  void PageAvailable(CachePage *page);

  std::vector<CachePage *> buckets_;  // hash chain heads
  std::vector<CachePage *> all_;
  CachePage *lruHead_ = nullptr;  // reused last
  CachePage *lruTail_ = nullptr;  // reused first
  int32_t availPages_ = 0;
  int32_t spaceWaiters_ = 0;  // allocations waiting on available_
  std::mutex mutex_;
  std::condition_variable available_;
};

}  // namespace tesk
