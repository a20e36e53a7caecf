/*
 * Recycles a fixed stock of pages through two intrusive structures: hash chains that find a page
 * by its index, and an LRU list of the pages free for reuse. An allocation takes pages from the
 * LRU tail, moves each to the chain of its new index and hands it out as filling with a reference.
 * A page stays on its hash chain whether or not it is on the LRU list, so a lookup can find it in
 * both cases. Pushing a page back on the list raises availPages_ and signals waiting allocations,
 * while the end of a fill is announced through the page's own condition variable and waiter list.
 */
#include "fs/data/page_cache.h"

#include <algorithm>

#include "fs/data/io_buffers.h"
#include "platform/trace.h"

namespace tesk {

// At least one bucket is made, since every lookup takes the index modulo the bucket count.
PageCache::PageCache(int32_t numBuckets) : buckets_(std::max(numBuckets, 1), nullptr) {}

PageCache::~PageCache() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (CachePage *page : all_) {
    FreeIoBuffer(page->data);
    delete page;
  }
}

// A page still at its defaults (index 0, invalid) lands in bucket 0, where FindPage passes over
// it. It must be chained all the same, because TakePages unchains every page it reuses.
void PageCache::AddPage(CachePage *page) {
  std::lock_guard<std::mutex> lock(mutex_);
  all_.push_back(page);
  LruPushFront(page);
  ChainPage(page);
}

void PageCache::ChainPage(CachePage *page) {
  CachePage *&head = buckets_[page->pageIndex % buckets_.size()];
  page->hashPrev = nullptr;
  page->hashNext = head;
  if (head != nullptr) head->hashPrev = page;
  head = page;
}

// The page must be on a chain: a null hashPrev is taken to mean that it heads its bucket. The
// bucket comes from pageIndex, so the index may change only after this call.
void PageCache::UnchainPage(CachePage *page) {
  if (page->hashPrev != nullptr) {
    page->hashPrev->hashNext = page->hashNext;
  } else {
    buckets_[page->pageIndex % buckets_.size()] = page->hashNext;
  }
  if (page->hashNext != nullptr) page->hashNext->hashPrev = page->hashPrev;
  page->hashPrev = page->hashNext = nullptr;
}

CachePage *PageCache::FindPage(const PlainFid &fid, uint64_t index) {
  for (CachePage *page = buckets_[index % buckets_.size()]; page != nullptr;
       page = page->hashNext) {
    if (page->pageIndex == index && page->fid == fid && page->state != CachePage::kInvalid) {
      return page;
    }
  }
  return nullptr;
}

std::vector<CachePage *> PageCache::AllocPages(std::unique_lock<std::mutex> &lock,
                                               uint64_t offset, uint64_t length, bool wait,
                                               const PlainFid &fid) {
  uint64_t n = PagesCovering(offset, length);
  // The cut comes before the wait, as availPages_ can never exceed the number of pages owned.
  if (n > all_.size()) n = all_.size();
  if (wait && static_cast<uint64_t>(availPages_) < n) {
    ++spaceWaiters_;
    available_.wait(lock, [&] { return static_cast<uint64_t>(availPages_) >= n; });
    --spaceWaiters_;
  }
  std::vector<CachePage *> pages = TakePages(offset, n, fid);
  if (pages.empty()) {
    TESK_TRACE(ReadAhead, Debug,
               "PageCache alloc Failed for %u.%u.%u, totalPages %d, availPages %d, numPages %d",
               fid.cid, fid.cinum, fid.uniq, totalPages(), availPages(), static_cast<int>(n));
  } else {
    TESK_TRACE(ReadAhead, Debug,
               "Page Cache allocated for %u.%u.%u, total pages %d, avail pages %d, num pages %d",
               fid.cid, fid.cinum, fid.uniq, totalPages(), availPages(), static_cast<int>(n));
  }
  return pages;
}

std::vector<CachePage *> PageCache::AllocPagesNoWait(const PlainFid &fid, uint64_t offset,
                                                     uint64_t length) {
  // No cut to the cache size is needed here, because TakePages stops when the LRU list is empty.
  const uint64_t n = PagesCovering(offset, length);
  std::vector<CachePage *> pages = TakePages(offset, n, fid);
  if (pages.empty()) {
    TESK_TRACE(ReadAhead, Debug,
               "PageCache Alloc Failed for %u.%u.%u, totalPages %d, availPages %d,  num pages %d",
               fid.cid, fid.cinum, fid.uniq, totalPages(), availPages(), static_cast<int>(n));
  } else {
    TESK_TRACE(ReadAhead, Debug,
               "Page Cache allocated for %u.%u.%u, total pages %d, avail pages %d, num pages %d",
               fid.cid, fid.cinum, fid.uniq, totalPages(), availPages(), static_cast<int>(n));
  }
  return pages;
}

std::vector<CachePage *> PageCache::TakePages(uint64_t offset, uint64_t n,
                                              const PlainFid &fid) {
  std::vector<CachePage *> pages;
  for (uint64_t k = 0; k < n; ++k) {
    // With 8 KiB pages, offset 20000 and length 10000 cover bytes 20000 to 29999, so n is 2 and
    // the indexes are 2 and 3.
    const uint64_t index = (offset >> kPageShift) + k;
    // The old copy is invalidated before the check for a free page, so an index that then gets no
    // page has lost its cached copy too. Without this step two live pages could answer for one
    // index.
    if (CachePage *old = FindPage(fid, index)) old->state = CachePage::kInvalid;
    if (lruTail_ == nullptr) break;
    CachePage *page = LruRemove(lruTail_);
    // Unchaining has to precede the new pageIndex, and chaining has to follow it, or the page
    // would be sought in the wrong bucket.
    UnchainPage(page);
    page->hasWaiters = false;
    page->error = 0;
    page->pageIndex = index;
    page->state = CachePage::kFilling;
    page->fid = fid;
    ++page->ref;
    ChainPage(page);
    pages.push_back(page);
  }
  return pages;
}

bool PageCache::HasAvailPages(uint64_t offset, uint64_t length) const {
  return static_cast<uint64_t>(availPages_) >= PagesCovering(offset, length);
}

void PageCache::InvalidateRange(const PlainFid &fid, uint64_t first, uint64_t last) {
  // Only pages on the LRU list are visited; a page taken off it keeps its state.
  for (CachePage *page = lruHead_; page != nullptr; page = page->lruNext) {
    if (page->fid == fid && page->pageIndex >= first && page->pageIndex <= last) {
      page->state = CachePage::kInvalid;
    }
  }
}

CachePage *PageCache::LruRemove(CachePage *page) {
  // Removing a page that is already off the list changes nothing, so availPages_ drops once per
  // page that really leaves.
  if (!page->onLru) return page;
  if (page->lruPrev != nullptr) {
    page->lruPrev->lruNext = page->lruNext;
  } else {
    lruHead_ = page->lruNext;
  }
  if (page->lruNext != nullptr) {
    page->lruNext->lruPrev = page->lruPrev;
  } else {
    lruTail_ = page->lruPrev;
  }
  page->lruPrev = page->lruNext = nullptr;
  page->onLru = false;
  --availPages_;
  return page;
}

void PageCache::LruPushFront(CachePage *page) {
  if (page->onLru) return;
  page->lruPrev = nullptr;
  page->lruNext = lruHead_;
  if (lruHead_ != nullptr) {
    lruHead_->lruPrev = page;
  } else {
    lruTail_ = page;
  }
  lruHead_ = page;
  PageAvailable(page);
}

void PageCache::LruPushBack(CachePage *page) {
  if (page->onLru) return;
  page->lruNext = nullptr;
  page->lruPrev = lruTail_;
  if (lruTail_ != nullptr) {
    lruTail_->lruNext = page;
  } else {
    lruHead_ = page;
  }
  lruTail_ = page;
  PageAvailable(page);
}

// Both push methods end here after linking the page, which keeps onLru and availPages_ in step
// with the list.
void PageCache::PageAvailable(CachePage *page) {
  page->onLru = true;
  ++availPages_;
  if (spaceWaiters_ > 0) available_.notify_one();
  if (!asyncWaiters.empty()) AsyncWaiter::PostAll(&asyncWaiters, 0);
}

void PageCache::WaitWhileFilling(std::unique_lock<std::mutex> &lock, CachePage *page) {
  // The flag is set again on each round, since TakeWaiters clears it, and the state is tested
  // again because a wakeup alone does not prove that the fill ended.
  while (page->state == CachePage::kFilling) {
    page->hasWaiters = true;
    page->fillCond.wait(lock);
  }
}

void PageCache::WakePage(CachePage *page) {
  TakeWaiters(page);
  page->fillCond.notify_all();
}

bool PageCache::TakeWaiters(CachePage *page) {
  const bool waiting = page->hasWaiters;
  page->hasWaiters = false;
  if (!page->asyncWaiters.empty()) {
    AsyncWaiter::PostAll(&page->asyncWaiters, static_cast<int32_t>(page->error));
  }
  return waiting;
}

}  // namespace tesk
