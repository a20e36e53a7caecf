// The asynchronous fill of an open file's pages: runs of contiguous pages
// are read one after the other by the asynchronous data path on the file's
// dispatcher slot (a tiered file's run on a pool thread, through the tiered
// read), and the pages are finished as the synchronous fill finishes them.
#include <algorithm>
#include <cstring>

#include "async/data/async_data_path.h"
#include "async/data/read_pages_wa.h"
#include "fs/client/thread_user.h"
#include "hdfs/hdfs_handles.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"

namespace tesk {
namespace {

// Bounds the run buffer: 64 pages of 8192 bytes are 524288 bytes.
constexpr int32_t kMaxRunPages = 64;
constexpr uint64_t kPage = HdfsFileImpl::kPageSize;

// Declared ahead because the two call each other in turn: NextRun starts a read, whose end reaches
// RunPlaced, which calls NextRun until no page is left.
void NextRun(ReadPagesWA *wa);

// The pages take what the runs brought; waiters are woken and the
// completion is called.
void FinishFill(ReadPagesWA *wa) {
  HdfsFileImpl *file = wa->file;
  PageCache *cache = file->pageCache();
  const int64_t now = LeasedRealtimeNanos() / 1000000000LL;
  const int32_t count = static_cast<int32_t>(wa->pages.size());
  {
    std::lock_guard<std::mutex> lock(cache->mutex());
    for (int32_t k = 0; k < count; ++k) {
      CachePage *page = wa->pages[k];
      // Pages before failedFrom keep what their runs brought. With 100 pages and a failure at page
      // 64, pages 0 to 63 are good and 64 to 99 get no bytes and the error.
      page->validBytes = k < wa->failedFrom ? wa->validBytes[k] : 0;
      page->error = k < wa->failedFrom ? 0 : wa->error;
      // A page invalidated while it was being filled stays invalid, so its old data is not brought
      // back to use.
      if (page->state != CachePage::kInvalid) page->state = CachePage::kValid;
      // This is the stamp set up before the first read, not the present count, so changes made
      // during the fill are not passed off as included.
      page->modStamp = wa->stamp;
      page->fillTime = now;
      // The wanted page keeps its reference, which passes to the caller. The other pages lose
      // theirs, and a page nobody else holds goes onto the LRU list.
      if (wa->wanted != nullptr && !wa->fromReadAhead && page->pageIndex == wa->wantedIndex) {
        *wa->wanted = page;
      } else if (--page->ref == 0 && !page->onLru) {
        cache->LruPushFront(page);
      }
      cache->WakePage(page);
    }
  }
  // Called without the cache lock. wa->error is 0 or negative, so the completion gets 0 or a
  // positive error. Nothing here touches `wa` afterwards.
  wa->completion(wa->argument, static_cast<int32_t>(-wa->error));
}

// Takes a negative error and ends the whole fill: later runs are not started, while earlier ones
// keep their data.
void RunFailed(ReadPagesWA *wa, int64_t error) {
  TESK_TRACE(LibHdfsApiSupport, Error, "StartOff %llu readSize %llu error %lld",
             static_cast<unsigned long long>(wa->pages[wa->next]->pageIndex * kPage),
             static_cast<unsigned long long>((wa->runEnd - wa->next) * kPage),
             static_cast<long long>(error));
  wa->error = error;
  wa->failedFrom = wa->next;
  FinishFill(wa);
}

// The run in flight brought `n` bytes (its pages beyond them get none).
void RunPlaced(ReadPagesWA *wa, int64_t n) {
  // Spreads the bytes over the run's pages: 20000 bytes over four pages give 8192, 8192, 3616 and
  // 0.
  for (int32_t k = wa->next; k < wa->runEnd; ++k) {
    const uint64_t at = static_cast<uint64_t>(k - wa->next) * kPage;
    const uint64_t have = static_cast<uint64_t>(n) > at ? static_cast<uint64_t>(n) - at : 0;
    wa->validBytes[k] = static_cast<int32_t>(std::min<uint64_t>(have, kPage));
    if (wa->validBytes[k] > 0) memcpy(wa->pages[k]->data, wa->run.data() + at, wa->validBytes[k]);
  }
  // The run buffer is free again only now that its bytes are copied; NextRun reuses it.
  wa->next = wa->runEnd;
  NextRun(wa);
}

// A tiered file's run: the data path's read, which goes to the tiering
// gateway, on a pool thread as the opener.
void TieredRun(void *data, int32_t) {
  auto *wa = static_cast<ReadPagesWA *>(data);
  TESK_STAMP_STEP(&wa->header, kAsyncProcSource);
  HdfsFileImpl *file = wa->file;
  const uint32_t gid = file->openGid_;
  // The pool thread does not carry the opener's user, so it is set before the read. Without a
  // recorded group an empty group list and -1 are passed.
  SetThreadLocalUserInfo(file->openUid_, gid != ~0U ? &gid : nullptr, gid != ~0U ? 1 : 0,
                         gid != ~0U ? static_cast<int32_t>(gid) : -1, nullptr, 0, 0);
  const uint64_t start = wa->pages[wa->next]->pageIndex * kPage;
  bool eof = false;
  const int64_t n = file->parts()->Data().ReadRPCWithRetry(
      file->inode(), start, static_cast<uint32_t>(wa->run.size()), wa->run.data(), &eof);
  // `n` is a byte count or a negative error, the sign RunFailed expects.
  if (n < 0) {
    RunFailed(wa, n);
    return;
  }
  RunPlaced(wa, n);
}

// The completion of ReadRange. Its error is positive and is negated for RunFailed; kTieredFile is
// no failure but the sign to read this run on the pool.
void RunRead(void *data, int32_t error) {
  auto *wa = static_cast<ReadPagesWA *>(data);
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  if (error == DataPath::kTieredFile) {
    wa->job.context = wa;
    wa->job.callback = TieredRun;
    AsyncWorkerPool *pool = AsyncWorkerPool::Get();
    // Once queued, the work area belongs to the pool thread and must not be touched here. If there
    // is no pool or it refuses the job, the run fails below, so that waiters are still woken and
    // the completion is called.
    if (pool != nullptr && pool->Enqueue(&wa->job) == 0) return;
  }
  if (error != 0) {
    RunFailed(wa, -static_cast<int64_t>(error));
    return;
  }
  RunPlaced(wa, wa->read.total);
}

// Only one run is in flight at a time, as all runs share wa->run and wa->read. Pages 10, 11, 12
// and 20 make two runs: the entries 0 to 2, then entry 3.
void NextRun(ReadPagesWA *wa) {
  const int32_t count = static_cast<int32_t>(wa->pages.size());
  if (wa->next >= count) {
    FinishFill(wa);
    return;
  }
  int32_t last = wa->next;
  while (last + 1 < count && last + 1 - wa->next < kMaxRunPages &&
         wa->pages[last + 1]->pageIndex == wa->pages[last]->pageIndex + 1) {
    ++last;
  }
  wa->runEnd = last + 1;
  const uint64_t start = wa->pages[wa->next]->pageIndex * kPage;
  const uint64_t bytes = static_cast<uint64_t>(wa->runEnd - wa->next) * kPage;
  // The buffer is sized before its address is handed out and must not be resized until the read
  // has ended.
  wa->run.resize(bytes);
  HdfsFileImpl *file = wa->file;
  AsyncDataPath *twin = file->parts()->Data().AsyncTwin();
  twin->ReadRange(file->inode(), start, static_cast<uint32_t>(bytes), wa->run.data(), wa->creds,
                  RunRead, wa, &wa->read);
}

}  // namespace

// `wa` and `wanted` must stay valid until the completion is called, which can happen before this
// returns. The pages must come in ascending file order, since the range checked against writes is
// taken from the first and the last.
void HdfsFileImpl::FillPagesAsync(CachePage **pages, int32_t count, uint64_t wantedIndex,
                                  CachePage **wanted, bool fromReadAhead,
                                  const fs::CredentialsMsg *creds,
                                  void (*completion)(void *, int32_t), void *argument,
                                  ReadPagesWA *wa) {
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  DataPath &data = parts_->Data();
  AsyncDataPath *twin = data.AsyncTwin();
  if (twin == nullptr || count <= 0) {
    // Without the asynchronous twin the pages are filled on this thread. FillPages returns
    // nothing, so the completion gets 0.
    if (count > 0) FillPages(pages, count, wantedIndex, wanted, fromReadAhead);
    completion(argument, 0);
    return;
  }
  wa->file = this;
  // The pointers are copied, so the caller's array is not needed after the call.
  wa->pages.assign(pages, pages + count);
  wa->validBytes.assign(static_cast<size_t>(count), 0);
  wa->next = 0;
  wa->runEnd = 0;
  wa->wantedIndex = wantedIndex;
  wa->wanted = wanted;
  wa->fromReadAhead = fromReadAhead;
  wa->error = 0;
  // A value of `count` means that no page has failed.
  wa->failedFrom = count;
  wa->completion = completion;
  wa->argument = argument;
  wa->userData = argument;
  wa->creds.Clear();
  int error = 0;
  if (creds != nullptr && creds->ByteSizeLong() != 0) {
    wa->creds = *creds;
  } else {
    // Read as the opener, as the synchronous fill does.
    const uint32_t gid = openGid_;
    // Changes the calling thread's user, which is not put back here.
    SetThreadLocalUserInfo(openUid_, gid != ~0U ? &gid : nullptr, gid != ~0U ? 1 : 0,
                           gid != ~0U ? static_cast<int32_t>(gid) : -1, nullptr, 0, 0);
    error = parts_->client->AddCredentials(&wa->creds, nullptr, nullptr, nullptr);
  }
  data.CheckAndUpdateAtime(inode_);
  // Writes the pages must show are waited for here, before any slot runs.
  wa->stamp = inode_->modCount();
  // The range ends after the last page: pages 10 to 12 give 81920 up to 106496. Gaps between the
  // pages are covered too.
  const uint64_t start = pages[0]->pageIndex * kPageSize;
  const uint64_t end = (pages[count - 1]->pageIndex + 1) * kPageSize;
  data.CheckIfReadOverlapsWrite(inode_, start, end, &wa->stamp);
  // The pages are already referenced and in state filling, so a credentials failure also ends
  // through FinishFill, with failedFrom 0 marking every page.
  if (error != 0) {
    wa->error = -error;
    wa->failedFrom = 0;
    FinishFill(wa);
    return;
  }
  NextRun(wa);
}

// True means the hook has taken the request over and brings it back through ReadAheadRequeue;
// false lets the worker go on at once.
bool HdfsFileImpl::StartFillHook(ReadAheadRequest *request) {
  if (raHooks_.beforeAsyncFill == nullptr) return false;
  raHooks_.beforeAsyncFill(raHookData_, ReadAheadRequeue, request, request->hookContext);
  return true;
}

// Read-ahead wants no page for itself, so every reference is given back when the fill ends.
// request->asyncReadWork must already hold a ReadPagesWA.
void HdfsFileImpl::FillPagesAsync(ReadAheadRequest *request) {
  FillPagesAsync(request->pages.data(), static_cast<int32_t>(request->pages.size()), 0, nullptr,
                 true, request->creds.ByteSizeLong() != 0 ? &request->creds : nullptr,
                 ReadAheadRequeue, request, static_cast<ReadPagesWA *>(request->asyncReadWork));
}

void HdfsFileImpl::AsyncFillDone(ReadAheadRequest *request) {
  if (raHooks_.afterAsyncFill != nullptr) {
    raHooks_.afterAsyncFill(raHookData_, request->pages.data(),
                            static_cast<int32_t>(request->pages.size()));
  }
}

// The read-ahead side knows the work area only as void *, so it is freed here, where its type is
// known.
void HdfsFileImpl::FreeAsyncReadWork(void *work) {
  FreeReadPagesWA(static_cast<ReadPagesWA *>(work));
}

}  // namespace tesk
