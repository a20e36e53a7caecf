#include "fs/data/page_cache.h"

#include <algorithm>

#include "fs/data/io_buffers.h"
#include "platform/trace.h"

namespace tesk {

PageCache::PageCache(int32_t numBuckets) : buckets_(std::max(numBuckets, 1)) {}

PageCache::~PageCache() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (CachePage *page : all_) {
    FreeIoBuffer(page->data);
    delete page;
  }
}

void PageCache::AddPage(CachePage *page) {
  std::lock_guard<std::mutex> lock(mutex_);
  all_.push_back(page);
  if (!page->onLru) {
    page->lru = lru_.insert(lru_.begin(), page);
    page->onLru = true;
    available_.notify_one();
  }
  buckets_[page->pageIndex % buckets_.size()].push_back(page);
}

CachePage *PageCache::FindPage(const PlainFid &fid, uint64_t index) {
  for (CachePage *page : buckets_[index % buckets_.size()]) {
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
  if (n > all_.size()) n = all_.size();
  if (wait) available_.wait(lock, [&] { return lru_.size() >= n; });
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
    const uint64_t index = (offset >> kPageShift) + k;
    if (CachePage *old = FindPage(fid, index)) old->state = CachePage::kInvalid;
    if (lru_.empty()) break;
    CachePage *page = lru_.back();
    lru_.pop_back();
    page->onLru = false;
    auto &oldChain = buckets_[page->pageIndex % buckets_.size()];
    oldChain.erase(std::remove(oldChain.begin(), oldChain.end(), page), oldChain.end());
    page->hasWaiters = false;
    page->error = 0;
    page->pageIndex = index;
    page->state = CachePage::kFilling;
    page->fid = fid;
    ++page->ref;
    buckets_[index % buckets_.size()].push_back(page);
    pages.push_back(page);
  }
  return pages;
}

bool PageCache::HasAvailPages(uint64_t offset, uint64_t length) const {
  return lru_.size() >= PagesCovering(offset, length);
}

void PageCache::InvalidateRange(const PlainFid &fid, uint64_t first, uint64_t last) {
  for (CachePage *page : lru_) {
    if (page->fid == fid && page->pageIndex >= first && page->pageIndex <= last) {
      page->state = CachePage::kInvalid;
    }
  }
}

CachePage *PageCache::LruRemove(CachePage *page) {
  if (page->onLru) {
    lru_.erase(page->lru);
    page->onLru = false;
  }
  return page;
}

void PageCache::LruPushFront(CachePage *page) {
  if (page->onLru) return;
  page->lru = lru_.insert(lru_.begin(), page);
  page->onLru = true;
  available_.notify_one();
  if (!asyncWaiters.empty()) AsyncWaiter::PostAll(&asyncWaiters, 0);
}

void PageCache::LruPushBack(CachePage *page) {
  if (page->onLru) return;
  page->lru = lru_.insert(lru_.end(), page);
  page->onLru = true;
  available_.notify_one();
  if (!asyncWaiters.empty()) AsyncWaiter::PostAll(&asyncWaiters, 0);
}

void PageCache::WaitWhileFilling(std::unique_lock<std::mutex> &lock, CachePage *page) {
  while (page->state == CachePage::kFilling) {
    page->hasWaiters = true;
    page->fillCond.wait(lock);
  }
}

void PageCache::WakePage(CachePage *page) {
  page->hasWaiters = false;
  page->fillCond.notify_all();
  if (!page->asyncWaiters.empty()) {
    AsyncWaiter::PostAll(&page->asyncWaiters, static_cast<int32_t>(page->error));
  }
}

}  // namespace tesk
