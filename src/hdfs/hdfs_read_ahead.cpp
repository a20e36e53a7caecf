// Read-ahead of the C API's open files: the decision a sequential reader
// makes at each page step, and the worker's side of a queued window.
#include "hdfs/hdfs_read_ahead.h"

#include "async/data/read_pages_wa.h"
#include "config/client_init_params.h"
#include "fs/data/read_ahead.h"
#include "hdfs/hdfs_handles.h"
#include "platform/trace.h"

namespace tesk {

// Queues windows of an open file for reading before its reader gets there. A page step that looks
// sequential, or an explicit range, takes pages from the page cache, puts them in a request and
// hands that to the process-wide queue. FillPages loads a list of pages between two optional
// hooks, and ReadAheadDone lowers pendingRa_, which was raised before the request was queued.
ReadAheadQueue *HdfsReadAheadQueue() {
  // Without workers a window would be read on the reader's own thread:
  // files then read ahead nothing.
  ReadAheadQueue &queue = ReadAheadQueue::Instance(ProcessClientInitParams()->numRaThreads);
  return queue.workers() > 0 ? &queue : nullptr;
}

bool HdfsFileImpl::MaybeReadAhead() {
  if (!raEnabled_ || raQueue_ == nullptr) return false;
  const uint64_t page = curPos_ / kPageSize;
  // Only a step to the very next page counts, so further reads within one page leave the count as
  // it is.
  if (page == lastPage_ + 1) ++seqCount_;
  lastPage_ = page;
  if (seqCount_ < 3 || curPos_ % static_cast<uint64_t>(fetchSize_) != 0) return false;
  const uint64_t window = static_cast<uint64_t>(raSize_);
  if (seqCount_ > 10) {
    // The signed difference makes a mark just behind the reader negative, so only one too far
    // ahead is pulled back: with 1 MiB windows and depth 2, a mark 3 MiB ahead is reset.
    if (static_cast<int32_t>(raPos_ - curPos_) > raSize_ * raDepth_) {
      raPos_ = curPos_;
    } else if (seqCount_ > 65535) {
      seqCount_ = 3;
    }
  }
  if (chunkSize_ != 0 && curPos_ % chunkSize_ == 0) {
    raPos_ = curPos_;
    return false;
  }
  // raPos_ is the start of the last queued window. With depth 2 and window W, a reader at 2W
  // queues 3W and 4W, and the next batch waits until it reaches 4W.
  if (raPos_ > curPos_) return false;
  const uint64_t inChunk = chunkSize_ != 0 ? curPos_ % chunkSize_ : curPos_;
  if (inChunk < static_cast<uint64_t>(raDepth_) * window) return false;
  const PlainFid &fid = inode_->primaryFid();
  for (int32_t i = 1; i <= raDepth_; ++i) {
    const uint64_t start = curPos_ + static_cast<uint64_t>(i) * window;
    // Windows never cross or touch the end of the reader's chunk.
    if (chunkSize_ != 0 && (start / chunkSize_ != curPos_ / chunkSize_ ||
                            (start + window) / chunkSize_ != curPos_ / chunkSize_)) {
      // With 256 MiB chunks, a 1 MiB window at 255 MiB ends at 256 MiB, which already divides to 1
      // instead of 0, so it is skipped.
      continue;
    }
    auto *request = new ReadAheadRequest;
    {
      std::unique_lock<std::mutex> lock(pageCache_->mutex());
      TESK_TRACE(LibHdfsApiSupport, Debug, "curPos_ %llu raPos_  %llu size  %lld",
                 static_cast<unsigned long long>(curPos_), static_cast<unsigned long long>(start),
                 static_cast<long long>(raSize_));
      request->pages = pageCache_->AllocPages(lock, start, window, false, fid);
    }
    if (request->pages.empty()) {
      delete request;
      continue;
    }
    raPos_ = start;
    request->start = start;
    request->length = window;
    request->file = this;
    if (parts_->Data().AsyncTwin() != nullptr) {
      // Filled on the asynchronous layer as the reader.
      request->asyncReadWork = AllocReadPagesWA();
      if (parts_->client->AddCredentials(&request->creds, nullptr, nullptr, nullptr) != 0) {
        request->creds.Clear();
      }
    }
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      // Counted before Enqueue, since a worker may finish the request before this thread goes on.
      ++pendingRa_;
    }
    raQueue_->Enqueue(request);
  }
  return false;
}

void HdfsFileImpl::ReadAheadRange(uint64_t start, uint64_t end, uint64_t size,
                                  const fs::CredentialsMsg *creds) {
  if (raQueue_ == nullptr || pageCache_ == nullptr || size == 0 || end < start) return;
  const PlainFid &fid = inode_->primaryFid();
  // end is inclusive and a partial last window is dropped: 0 to 299 with size 100 gives 3 windows,
  // 0 to 298 gives 2.
  const uint64_t windows = (end - start + 1) / size;
  for (uint64_t window = 0; window < windows; ++window) {
    auto *request = new ReadAheadRequest;
    {
      std::unique_lock<std::mutex> lock(pageCache_->mutex());
      request->pages = pageCache_->AllocPages(lock, start, size, false, fid);
    }
    if (request->pages.empty()) {
      // The same start is tried for the next window.
      delete request;
      continue;
    }
    request->start = start;
    request->length = size;
    request->file = this;
    if (parts_->Data().AsyncTwin() != nullptr) {
      request->asyncReadWork = AllocReadPagesWA();
      if (creds != nullptr) {
        request->creds = *creds;
      } else if (parts_->client->AddCredentials(&request->creds, nullptr, nullptr, nullptr) != 0) {
        request->creds.Clear();
      }
    }
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      ++pendingRa_;
    }
    raQueue_->Enqueue(request);
    start += size;
  }
}

void HdfsFileImpl::FillPages(const std::vector<CachePage *> &pages) {
  // The hook and the fill take a mutable array, so they get a copy and the caller's list stays
  // unchanged.
  std::vector<CachePage *> list = pages;
  const int32_t count = static_cast<int32_t>(list.size());
  if (raHooks_.beforeFill != nullptr) raHooks_.beforeFill(raHookData_, list.data(), count);
  FillPages(list.data(), count, 0, nullptr, true);
  if (raHooks_.afterFill != nullptr) raHooks_.afterFill(raHookData_);
}

void HdfsFileImpl::ReadAheadDone() {
  // Code that needs both locks must take raWaitLock_ first, as here, or two threads can block each
  // other.
  std::lock_guard<std::mutex> wait(raWaitLock_);
  std::lock_guard<std::mutex> lock(stateLock_);
  if (--pendingRa_ == 0) raDrained_.notify_all();
}

}  // namespace tesk
