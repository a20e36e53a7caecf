#include "fs/data/cached_reader.h"

#include <algorithm>
#include <cstring>

#include "fs/data/data_path.h"
#include "fs/data/io_buffers.h"
#include "fs/data/read_ahead.h"
#include "platform/clock_lease.h"

namespace tesk {

namespace {

constexpr uint64_t kPage = 8192;
// A page is trusted this long; the file may change at the server meanwhile
// (another client), which only a fresh read can show.
constexpr int64_t kPageTrustSeconds = 3;

int64_t WallSeconds() { return LeasedRealtimeNanos() / 1'000'000'000; }

}  // namespace

bool CachedFileReader::PageFresh(const CachePage *page) {
  if (page->state != CachePage::kValid) return false;
  if (WallSeconds() > page->fillTime + kPageTrustSeconds) return false;
  // Written through this client since it was filled, at or before its
  // last byte (a write into the middle of the page counts).
  return !(page->pageIndex * kPage + kPage - 1 >= inode_->lowestModifiedOffset() &&
           page->modStamp != inode_->modCount());
}

CachedFileReader::CachedFileReader(DataPath *path, Inode *inode, ReadAheadQueue *queue,
                                   int32_t pages)
    : path_(path), inode_(inode), queue_(queue), cache_(pages) {
  for (int32_t i = 0; i < pages; ++i) {
    CachePage *page = new CachePage;
    page->data = static_cast<char *>(AllocIoBuffer());
    page->pageIndex = ~0ULL - i;
    cache_.AddPage(page);
  }
}

CachedFileReader::~CachedFileReader() { Close(); }

void CachedFileReader::Close() {
  std::unique_lock<std::mutex> lock(stateLock_);
  closed_ = true;
  raDrained_.wait(lock, [&] { return pendingRa_ == 0; });
}

void CachedFileReader::ReadAheadDone() {
  std::lock_guard<std::mutex> lock(stateLock_);
  if (--pendingRa_ == 0) raDrained_.notify_all();
}

void CachedFileReader::FillPages(const std::vector<CachePage *> &pages) {
  if (pages.empty()) return;
  const uint64_t start = pages.front()->pageIndex * kPage;
  const uint64_t length = pages.size() * kPage;
  std::vector<char> bytes(length);
  bool eof = false;
  uint64_t stamp = 0;
  path_->CheckIfReadOverlapsWrite(inode_, start, start + length, &stamp);
  const int64_t got = path_->ReadRPCWithRetry(inode_, start, static_cast<uint32_t>(length),
                                              bytes.data(), &eof);
  const int64_t now = WallSeconds();
  std::unique_lock<std::mutex> lock(cache_.mutex());
  for (size_t i = 0; i < pages.size(); ++i) {
    CachePage *page = pages[i];
    const int64_t at = static_cast<int64_t>(i * kPage);
    if (got < 0) {
      page->error = got;
      page->validBytes = 0;
    } else {
      page->error = 0;
      page->validBytes = static_cast<int32_t>(std::clamp<int64_t>(got - at, 0, kPage));
      memcpy(page->data, bytes.data() + at, page->validBytes);
    }
    page->fillTime = now;
    page->modStamp = stamp;
    // A page replaced while it was filling stays invalid.
    if (page->state == CachePage::kFilling) page->state = CachePage::kValid;
    cache_.WakePage(page);
    if (--page->ref == 0) cache_.LruPushFront(page);
  }
}

void CachedFileReader::QueueReadAhead(uint64_t offset) {
  if (queue_ == nullptr || offset >= inode_->fileSize()) return;
  const PlainFid fid = inode_->primaryFid();
  ReadAheadRequest *request = new ReadAheadRequest;
  {
    std::unique_lock<std::mutex> lock(cache_.mutex());
    // Only pages not cached yet, and only while pages are free: read-ahead
    // never waits.
    uint64_t first = offset / kPage;
    const uint64_t end = first + kWindowPages;
    while (first < end && cache_.FindPage(fid, first)) ++first;
    uint64_t last = first;
    while (last < end && !cache_.FindPage(fid, last)) ++last;
    if (last > first && cache_.HasAvailPages(first * kPage, (last - first) * kPage)) {
      request->pages =
          cache_.AllocPages(lock, first * kPage, (last - first) * kPage, false, fid);
    }
  }
  if (request->pages.empty()) {
    delete request;
    return;
  }
  request->file = this;
  request->start = request->pages.front()->pageIndex * kPage;
  request->length = request->pages.size() * kPage;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    ++pendingRa_;
    ++readAheadsQueued_;
  }
  queue_->Enqueue(request);
}

int64_t CachedFileReader::Read(void *buffer, uint32_t length) {
  char *out = static_cast<char *>(buffer);
  const uint64_t size = inode_->fileSize();
  const uint64_t end = std::min<uint64_t>(size, position_ + length);
  const PlainFid fid = inode_->primaryFid();
  int64_t done = 0;
  while (position_ < end) {
    const uint64_t index = position_ / kPage;
    CachePage *page = nullptr;
    {
      std::unique_lock<std::mutex> lock(cache_.mutex());
      page = cache_.FindPage(fid, index);
      if (page) {
        cache_.LruRemove(page);
        ++page->ref;
        cache_.WaitWhileFilling(lock, page);
        if (!PageFresh(page)) {
          // Read again; the stale page is reused first.
          page->state = CachePage::kInvalid;
          if (--page->ref == 0) cache_.LruPushBack(page);
          page = nullptr;
        }
      }
    }
    if (page == nullptr) {
      std::vector<CachePage *> pages;
      {
        std::unique_lock<std::mutex> lock(cache_.mutex());
        pages = cache_.AllocPages(lock, position_, end - position_, true, fid);
      }
      FillPages(pages);
      continue;  // found in the cache on the next turn
    }
    const uint64_t inPage = position_ % kPage;
    int64_t error = 0;
    uint64_t take = 0;
    {
      std::lock_guard<std::mutex> lock(cache_.mutex());
      error = page->error;
      if (error == 0 && static_cast<uint64_t>(page->validBytes) > inPage) {
        take = std::min<uint64_t>(page->validBytes - inPage, end - position_);
        memcpy(out + done, page->data + inPage, take);
      }
      if (--page->ref == 0) cache_.LruPushFront(page);
    }
    if (error != 0) return done ? done : error;
    if (take == 0) break;
    done += static_cast<int64_t>(take);
    position_ += take;
  }
  QueueReadAhead((position_ + kPage - 1) / kPage * kPage);
  return done;
}

}  // namespace tesk
