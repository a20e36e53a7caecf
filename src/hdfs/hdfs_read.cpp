// Reads: hdfsRead through the file's page cache, hdfsPread straight
// through the data path into the caller's buffer cut at page boundaries,
// and the page operations of the asynchronous reads.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/client/thread_user.h"
#include "fs/data/io_buffers.h"
#include "fs/data/read_ahead.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_io_checks.h"
#include "hdfs/hdfs_lookup.h"
#include "platform/check.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"

namespace tesk {
namespace {

// Counted in whole seconds: a page filled at second 100 is used through second 103 and is stale
// from 104 on.
constexpr int64_t kPageTrustSeconds = 3;
// Bounds the pages of one read call, and with them the iovec array that FillPages keeps on its
// stack.
constexpr uint32_t kMaxRunPages = 64;

int64_t NowSeconds() { return LeasedRealtimeNanos() / 1000000000LL; }

}  // namespace

// Decides whether a cached page may still be served: it must be valid, young enough and not
// overtaken by a write. With the lowest modified offset at the start of page 5, pages 0 to 4 stay
// usable with an old stamp, while page 5 and later ones need the current modCount. State and stamp
// are changed under the cache mutex.
bool HdfsFileImpl::PageFresh(const CachePage *page) {
  if (page->state != CachePage::kValid) return false;
  if (NowSeconds() > page->fillTime + kPageTrustSeconds) return false;
  const uint64_t offset = page->pageIndex * kPageSize;
  return !(offset >= inode_->lowestModifiedOffset() && page->modStamp != inode_->modCount());
}

// Gives up this file's hold on its current page. A page goes on the LRU list once its count
// reaches 0, and the onLru test keeps it from being linked twice.
void HdfsFileImpl::ReleaseCurPage() {
  if (curPage_ == nullptr) return;
  std::lock_guard<std::mutex> lock(pageCache_->mutex());
  --curPage_->ref;
  TESK_CHECK_TEXT(curPage_->ref >= 0, "ref_ >= 0");
  if (curPage_->ref == 0 && !curPage_->onLru) pageCache_->LruPushBack(curPage_);
  curPage_ = nullptr;
}

// Trades the current page for the cached one at `offset`, in one locked step. It does not wait: a
// page that is absent, stale or still being filled gives false and leaves curPage_ null, and the
// caller then goes to GetPage.
bool HdfsFileImpl::SwapCurPage(uint64_t offset) {
  const PlainFid &fid = inode_->primaryFid();
  std::lock_guard<std::mutex> lock(pageCache_->mutex());
  if (curPage_ != nullptr) {
    --curPage_->ref;
    TESK_CHECK_TEXT(curPage_->ref >= 0, "ref_ >= 0");
    if (curPage_->ref == 0 && !curPage_->onLru) pageCache_->LruPushBack(curPage_);
    curPage_ = nullptr;
  }
  CachePage *found = pageCache_->FindPage(fid, offset / kPageSize);
  if (found == nullptr || found->state == CachePage::kFilling || !PageFresh(found)) return false;
  // The count is raised and the page taken off the LRU list under the same lock that found it, so
  // it cannot be reused in between.
  ++found->ref;
  pageCache_->LruRemove(found);
  curPage_ = found;
  return true;
}

// Hands out the page at `offset` with one count held for the caller, who must drop it. A fresh
// cached page is used as it is; otherwise pages for up to `length` bytes are allocated and read
// in. `*page` stays null when no pages could be had.
void HdfsFileImpl::GetPage(CachePage **page, uint64_t offset, uint64_t length, bool wait) {
  *page = nullptr;
  const PlainFid &fid = inode_->primaryFid();
  std::unique_lock<std::mutex> lock(pageCache_->mutex());
  const uint64_t index = offset / kPageSize;
  if (CachePage *found = pageCache_->FindPage(fid, index)) {
    // Counted before the wait, so that the page is not reused for another range while this thread
    // sleeps.
    ++found->ref;
    pageCache_->WaitWhileFilling(lock, found);
    if (PageFresh(found)) {
      pageCache_->LruRemove(found);
      *page = found;
      return;
    }
    if (--found->ref == 0 && !found->onLru) pageCache_->LruPushBack(found);
    // Marked while the lock is still held, so that the stale content is not taken for valid by a
    // later lookup.
    found->state = CachePage::kInvalid;
  }
  std::vector<CachePage *> pages = pageCache_->AllocPages(lock, offset, length, wait, fid);
  // FillPages takes this mutex itself and reads from the servers before that, so it must be
  // entered without the lock.
  lock.unlock();
  if (!pages.empty()) {
    FillPages(pages.data(), static_cast<int32_t>(pages.size()), index, page, false);
  }
}

// Sets the calling thread's user to the one who opened the file. A group of ~0U means none is
// known: the list is then null with count 0 and the group is -1.
void HdfsFileImpl::ReadAsOpener() {
  const uint32_t gid = openGid_;
  SetThreadLocalUserInfo(openUid_, gid != ~0U ? &gid : nullptr, gid != ~0U ? 1 : 0,
                         gid != ~0U ? static_cast<int32_t>(gid) : -1, nullptr, 0, 0);
}

// Reads the given pages run by run without the cache lock, then publishes the results in a single
// locked pass. The pages arrive with a count held. The wanted page keeps its count, which passes
// to the caller through `wanted`; the others drop theirs, and for a read-ahead that is every page.
void HdfsFileImpl::FillPages(CachePage **pages, int32_t count, uint64_t wantedIndex,
                             CachePage **wanted, bool fromReadAhead) {
  // Worker threads read as the opener.
  ReadAsOpener();
  DataPath &data = parts_->Data();
  // A run is read straight into its pages, one entry a page.
  iovec run[kMaxRunPages];
  // Taken before the data is read: a write that comes in during the read raises modCount, and the
  // older stamp then marks the affected pages stale.
  uint64_t stamp = inode_->modCount();
  int64_t error = 0;
  int32_t failedFrom = count;
  std::vector<int32_t> validBytes(count, 0);
  for (int32_t first = 0; first < count;) {
    int32_t last = first;
    // Extends the run while page indexes follow each other: pages 4, 5, 6 and 9 make the runs 4 to
    // 6 and 9, and 100 adjacent pages make runs of 64 and 36.
    while (last + 1 < count && last + 1 - first < static_cast<int32_t>(kMaxRunPages) &&
           pages[last + 1]->pageIndex == pages[last]->pageIndex + 1) {
      ++last;
    }
    const uint64_t start = pages[first]->pageIndex * kPageSize;
    const uint64_t bytes = static_cast<uint64_t>(last - first + 1) * kPageSize;
    data.CheckIfReadOverlapsWrite(inode_, start, start + bytes, &stamp);
    for (int32_t k = first; k <= last; ++k) run[k - first] = {pages[k]->data, kPageSize};
    bool eof = false;
    uint64_t local = 0;
    const int64_t n = data.ReadRPCWithRetry(inode_, start, static_cast<uint32_t>(bytes),
                                            start + bytes, last - first + 1, run, &eof, nullptr,
                                            &local, nullptr, nullptr, 0, nullptr, nullptr,
                                            nullptr, false, 0);
    if (n < 0) {
      if (last + 1 < count) {
        TESK_TRACE(LibHdfsApiSupport, Error, "StartOff %llu readSize %llu error - %lld",
                   static_cast<unsigned long long>(start), static_cast<unsigned long long>(bytes),
                   static_cast<long long>(n));
      } else {
        TESK_TRACE(LibHdfsApiSupport, Error, "StartOff %llu readSize %llu error %lld",
                   static_cast<unsigned long long>(start), static_cast<unsigned long long>(bytes),
                   static_cast<long long>(n));
      }
      error = n;
      // Runs read before this one keep their bytes. Pages from here on get the error, and the
      // later runs are not tried.
      failedFrom = first;
      break;
    }
    for (int32_t k = first; k <= last; ++k) {
      const uint64_t at = static_cast<uint64_t>(k - first) * kPageSize;
      // Spreads a short answer over the pages: for a run of 3 pages and an answer of one page plus
      // 100 bytes, the pages hold a full page, 100 and 0 valid bytes.
      const uint64_t have = static_cast<uint64_t>(n) > at ? static_cast<uint64_t>(n) - at : 0;
      validBytes[k] = static_cast<int32_t>(std::min<uint64_t>(have, kPageSize));
    }
    first = last + 1;
  }
  const int64_t now = NowSeconds();
  std::vector<CachePage *> woken;
  std::unique_lock<std::mutex> lock(pageCache_->mutex());
  for (int32_t k = 0; k < count; ++k) {
    CachePage *page = pages[k];
    page->validBytes = k < failedFrom ? validBytes[k] : 0;
    page->error = k < failedFrom ? 0 : error;
    // A failed page becomes valid too, with its error set and 0 bytes, so readers must test
    // `error` before `validBytes`. A page that was invalidated during the fill stays invalid.
    if (page->state != CachePage::kInvalid) page->state = CachePage::kValid;
    page->modStamp = stamp;
    page->fillTime = now;
    if (wanted != nullptr && !fromReadAhead && page->pageIndex == wantedIndex) {
      *wanted = page;
    } else if (--page->ref == 0 && !page->onLru) {
      pageCache_->LruPushFront(page);
    }
    // The wake-up itself waits until the mutex is released, so woken threads do not run straight
    // into a held lock.
    if (pageCache_->TakeWaiters(page)) woken.push_back(page);
  }
  lock.unlock();
  // Pages stay until the cache goes, which waits for every fill: a page
  // taken for another range meanwhile sees at most a spurious wake-up.
  for (CachePage *page : woken) page->fillCond.notify_all();
}

// Copies from cached pages one at a time, moving curPos_ by the bytes copied. posLock_ is held for
// the whole read, which makes reads that share the file position take turns. The result may be
// short: the end of the data or a page that cannot be had stops the loop without an error.
int64_t HdfsFileImpl::Read(void *buffer, uint64_t position, int64_t length) {
  FileOpScope op(this);
  if (!CheckUsable()) {
    errno = EBADF;
    return -1;
  }
  std::lock_guard<std::mutex> pos(posLock_);
  curPos_ = position;
  int64_t remaining = length;
  int64_t total = 0;
  int64_t result = 0;
  char *out = static_cast<char *>(buffer);
  while (remaining > 0) {
    if (curPage_ == nullptr || curPos_ / kPageSize != curPage_->pageIndex ||
        !PageFresh(curPage_)) {
      // The page step of a sequential reader: the read-ahead decision,
      // and the next page from the cache, filled when it is not there.
      const uint64_t fetch = std::min<uint64_t>(static_cast<uint64_t>(remaining),
                                                static_cast<uint64_t>(fetchSize_));
      // Drops the old page in either case. The read-ahead decision follows even when the next page
      // is already cached, and it comes before GetPage, which may block on a fill.
      const bool ready = SwapCurPage(curPos_);
      MaybeReadAhead();
      if (!ready) GetPage(&curPage_, curPos_, fetch, true);
    }
    if (curPage_ == nullptr) {
      TESK_TRACE(LibHdfsApiSupport, Debug, "Could not fetch page %llu of file %s\n",
                 static_cast<unsigned long long>(curPos_ / kPageSize), FileName().c_str());
      break;
    }
    if (curPage_->error < 0) {
      TESK_TRACE(LibHdfsApiSupport, Error, "Read on file %s for page %llu failed with error %lld",
                 FileName().c_str(), static_cast<unsigned long long>(curPos_ / kPageSize),
                 static_cast<long long>(-curPage_->error));
      errno = static_cast<int>(-curPage_->error);
      // An error outweighs what was already copied: the call returns -1 and not the partial count.
      result = -1;
      break;
    }
    const int64_t inPage = static_cast<int64_t>(curPos_ % kPageSize);
    // With 100 valid bytes, an offset of 40 in the page and 500 bytes wanted, this gives 60. The
    // next round stands at offset 100, gets 0 and ends the read with 60.
    const int64_t n = curPage_->validBytes - inPage;
    if (n <= 0) break;
    const int64_t take = std::min(n, remaining);
    memcpy(out + total, curPage_->data + inPage, static_cast<size_t>(take));
    curPos_ += static_cast<uint64_t>(take);
    total += take;
    remaining -= take;
  }
  // The page is held only during a read, so an idle open file keeps none from being reused.
  ReleaseCurPage();
  return result < 0 ? -1 : total;
}

// Cuts a contiguous buffer into entries that end at page boundaries of the file, and returns how
// many were used. With a page size of P, an offset of P - 100 and a length of P + 200 it gives
// entries of 100, P and 100 bytes. It also stops when `count` entries are full, so the caller must
// supply enough for the whole length.
int32_t fillIov(iovec *iovs, int32_t count, char *buffer, uint64_t offset, uint64_t length) {
  TESK_TRACE(LibHdfsApiSupport, Debug,
             "libhdfs fillIov: numIov: %lld, startOff: %llu, length: %lld",
             static_cast<long long>(count), static_cast<unsigned long long>(offset),
             static_cast<long long>(length));
  int32_t used = 0;
  while (used < count && length > 0) {
    const uint64_t take = std::min<uint64_t>(length, HdfsFileImpl::kPageSize -
                                                         offset % HdfsFileImpl::kPageSize);
    iovs[used++] = {buffer, static_cast<size_t>(take)};
    buffer += take;
    offset += take;
    length -= take;
  }
  return used;
}

// Reads straight into the caller's buffer, past the page cache and without touching curPos_ or
// posLock_. Each round takes at most kMaxPreadPiece bytes, and a short answer just moves the start
// of the next round.
int64_t HdfsFileImpl::Pread(void *buffer, uint64_t position, int64_t length) {
  FileOpScope op(this);
  const uint64_t start = position;
  if (!CheckUsable()) {
    TESK_TRACE(LibHdfsApiSupport, Debug,
               " -- Exit libhdfs read -- File %s, startOff: %llu, length: %llu, bytesRead: %d",
               "[unknown]", static_cast<unsigned long long>(start),
               static_cast<unsigned long long>(length), -1);
    errno = EBADF;
    return -1;
  }
  const std::string name = FileName();
  TESK_TRACE(LibHdfsApiSupport, Debug,
             " -- Enter libhdfs read -- File %s, startOff: %llu, length: %lld", name.c_str(),
             static_cast<unsigned long long>(position), static_cast<long long>(length));
  DataPath &data = parts_->Data();
  char *out = static_cast<char *>(buffer);
  int64_t remaining = length;
  int64_t total = 0;
  const uint64_t lastOffset = position + static_cast<uint64_t>(length) - 1;
  // One entry per file page a piece touches.
  constexpr int32_t kPieceEntries = static_cast<int32_t>(kMaxPreadPiece / kPageSize) + 1;
  // The one entry beyond the full pages is for a piece that starts inside a page: two pages' worth
  // of bytes from the middle of a page touches three.
  iovec iovs[kPieceEntries];
  bool flushedAll = false;
  while (remaining > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(remaining, kMaxPreadPiece));
    const int32_t entries = fillIov(iovs, kPieceEntries, out + total, position, piece);
    // Buffered writes that begin below the end of the piece go first.
    const uint64_t limit = position + piece;
    data.FlushBuffers(inode_, &limit, true);
    bool eof = false;
    uint64_t local = 0;
    const int64_t n = data.ReadRPCWithRetry(inode_, position, piece, lastOffset, entries, iovs,
                                            &eof, nullptr, &local, nullptr, nullptr, 0, nullptr,
                                            nullptr, nullptr, false, 0);
    if (n < 0) {
      TESK_TRACE(LibHdfsApiSupport, Error,
                 "Read failed for file %s, error: %s(%lld), startOff: %llu, length: %lld",
                 name.c_str(), ErrorText(static_cast<int>(-n)), static_cast<long long>(-n),
                 static_cast<unsigned long long>(start), static_cast<long long>(remaining));
      TESK_TRACE(LibHdfsApiSupport, Debug,
                 " -- Exit libhdfs read -- File %s, startOff: %llu, length: %llu, bytesRead: %d",
                 name.c_str(), static_cast<unsigned long long>(start),
                 static_cast<unsigned long long>(length), -1);
      errno = static_cast<int>(-n);
      // The bytes of earlier pieces are in the buffer by now, but the call still fails as a whole.
      return -1;
    }
    TESK_TRACE(LibHdfsApiSupport, Debug, "libhdfs read: File %s, bytesRead: %d", name.c_str(),
               static_cast<int>(n));
    localBytesRead_ += local;
    total += n;
    remaining -= n;
    position += static_cast<uint64_t>(n);
    if (eof || n == 0) {
      // The server's end lies before the cached size when writes of this
      // handle beyond the pieces read so far are still buffered: they are
      // sent once, and the rest is read again.
      if (flushedAll || position >= inode_->fileSize() ||
          data.FlushBuffers(inode_, nullptr, true) != 0) {
        break;
      }
      // Allows one such repeat only. Without it, a server that keeps answering 0 bytes below the
      // cached size would hold the loop forever.
      flushedAll = true;
    }
  }
  TESK_TRACE(LibHdfsApiSupport, Debug,
             " -- Exit libhdfs read -- File %s, startOff: %llu, length: %llu, bytesRead: %d",
             name.c_str(), static_cast<unsigned long long>(start),
             static_cast<unsigned long long>(length), static_cast<int>(total));
  return total;
}

// Reads at a position through the page cache. It holds its own page and leaves curPage_, curPos_
// and posLock_ alone, so the file's sequential position does not move.
int64_t HdfsFileImpl::PreadPages(void *buffer, uint64_t position, int64_t length) {
  FileOpScope op(this);
  if (!CheckUsable()) {
    errno = EBADF;
    return -1;
  }
  char *out = static_cast<char *>(buffer);
  int64_t total = 0;
  CachePage *page = nullptr;
  // Drops the count that GetPage left on the page. It does nothing on null, so it can run at the
  // top of each round and again on the way out.
  auto release = [&] {
    if (page == nullptr) return;
    std::lock_guard<std::mutex> lock(pageCache_->mutex());
    if (--page->ref == 0 && !page->onLru) pageCache_->LruPushBack(page);
    page = nullptr;
  };
  while (total < length) {
    release();
    const uint64_t at = position + static_cast<uint64_t>(total);
    // Asks for no more than raSize_ bytes at a time, however long the read is.
    GetPage(&page, at, std::min<uint64_t>(static_cast<uint64_t>(length - total), raSize_), true);
    if (page == nullptr) {
      TESK_TRACE(LibHdfsApiSupport, Error, "Could not fetch page %llu of file %s\n",
                 static_cast<unsigned long long>(at / kPageSize), FileName().c_str());
      break;
    }
    if (page->error < 0) {
      TESK_TRACE(LibHdfsApiSupport, Error, "Read on file %s for page %llu failed with error %lld",
                 FileName().c_str(), static_cast<unsigned long long>(at / kPageSize),
                 static_cast<long long>(-page->error));
      errno = static_cast<int>(-page->error);
      release();
      return -1;
    }
    const int64_t inPage = static_cast<int64_t>(at % kPageSize);
    const int64_t have = page->validBytes - inPage;
    // The page ends at or before this position, which is the end of the data; what was copied so
    // far is returned.
    if (have <= 0) break;
    const int64_t take = std::min(have, length - total);
    memcpy(out + total, page->data + inPage, static_cast<size_t>(take));
    total += take;
  }
  release();
  return total;
}

// With `free` set, the buffers and page objects are destroyed without the lock and without a look
// at their counts, so this is only for pages that nobody else can reach. Otherwise one count per
// page goes back to the cache. Entries that are null are skipped in both cases.
void HdfsFileImpl::ReleasePages(CachePage **pages, int32_t count, bool free) {
  if (free) {
    for (int32_t i = 0; i < count; ++i) {
      if (pages[i] == nullptr) continue;
      // The buffer goes first, since the pointer to it is in the page object.
      FreeIoBuffer(pages[i]->data);
      delete pages[i];
      pages[i] = nullptr;
    }
    return;
  }
  std::lock_guard<std::mutex> lock(pageCache_->mutex());
  for (int32_t i = 0; i < count; ++i) {
    CachePage *page = pages[i];
    if (page == nullptr) continue;
    if (--page->ref == 0 && !page->onLru) pageCache_->LruPushBack(page);
    // Cleared so that a second call with the same array does not drop a count twice.
    pages[i] = nullptr;
  }
  // Posted after the whole batch, still under the lock, since pages these waiters need may just
  // have become free.
  AsyncWaiter::PostAll(&pageCache_->asyncWaiters, 0);
}

}  // namespace tesk

using namespace tesk;

namespace {

// The checks of both reads: the file's object, or null with errno 22.
HdfsFileImpl *ReadableImpl(hdfsFS fs, hdfsFile file, const void *buffer, tSize length) {
  // A null from here has its errno set already; the checks below share the single EINVAL at the
  // end.
  HdfsFileImpl *impl = CheckedImpl(fs, file);
  if (impl == nullptr) return nullptr;
  if ((impl->type() & INPUT_STREAM) == 0) {
    TESK_TRACE(LibHdfsApi, Error, "For a read operation, file->type should be INPUT_STREAM");
  } else if (buffer == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "NULL buffer");
  } else if (length < 0) {
    TESK_TRACE(LibHdfsApi, Error, "length cannot be negative");
  } else {
    return impl;
  }
  errno = EINVAL;
  return nullptr;
}

// After a read of 0 below the cached end: buffered writes are sent, every
// cached page goes stale and the caller reads once more.
bool ShouldRetryEmptyRead(HdfsFileImpl *impl, uint64_t position) {
  // At or past the cached size an empty read is a real end of file and is not repeated.
  if (impl->inode() == nullptr || position >= impl->inode()->fileSize()) return false;
  if (impl->FlushWrites() != 0) return false;
  // Without this the second read could be served from the same cached page, still fresh, and come
  // back empty again.
  impl->NoteModification(0);
  return true;
}

}  // namespace

tSize hdfsRead(hdfsFS fs, hdfsFile file, void *buffer, tSize length) {
  HdfsFileImpl *impl = ReadableImpl(fs, file, buffer, length);
  if (impl == nullptr) return -1;
  // Answered here, so that an empty request is not mistaken for an empty read and does not cause a
  // flush.
  if (length == 0) return 0;
  // Kept for both attempts, so the repeat starts from the same place as the first one.
  const uint64_t position = impl->GetPosition();
  int64_t n = impl->Read(buffer, position, length);
  if (n == 0 && ShouldRetryEmptyRead(impl, position)) n = impl->Read(buffer, position, length);
  return static_cast<tSize>(n);
}

tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void *buffer, tSize length) {
  HdfsFileImpl *impl = ReadableImpl(fs, file, buffer, length);
  if (impl == nullptr) return -1;
  if (position < 0) {
    TESK_TRACE(LibHdfsApi, Error, "position cannot be negative");
    errno = EINVAL;
    return -1;
  }
  const uint64_t at = static_cast<uint64_t>(position);
  // Works on the given position alone; the one hdfsTell reports is not moved. As in hdfsRead, an
  // empty result below the cached size is tried once more.
  int64_t n = impl->Pread(buffer, at, length);
  if (n == 0 && ShouldRetryEmptyRead(impl, at)) n = impl->Pread(buffer, at, length);
  return static_cast<tSize>(n);
}
