// The write buffers' road through the asynchronous layer, taken while the
// process's data path is switched to it: hand-offs start asynchronous
// flushes (queued ones on the writer/flusher threads, inline ones on the
// writer's behalf), a flush's write request is the layer's, a stale chunk
// id is looked up again asynchronously once, and a failure is kept on the
// file exactly as the synchronous flush keeps it, for the next write, sync
// or close to report.
#include "async/data/async_data_path.h"
#include "fs/client/client_settings.h"
#include "fs/data/data_path.h"
#include "fs/data/flush_waiter.h"
#include "fs/data_request_fill.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// The queue's worker flushes an entry asynchronously when it has a
// completion; a queued flush tells nobody but the file.
void QueuedFlushDone(void *, int32_t) {}

void EndFlush(FennClntWriteBuffer *buffer, int32_t status) {
  buffer->retriedOnStale = false;
  buffer->path_->FinishFlush(buffer, status);
  WriteBuffer::Completion done = buffer->flushDone;
  void *data = buffer->flushDoneData;
  // The last touch of the buffer here: the completion may release it.
  done(data, status);
}

void RefetchDone(void *data, int32_t error) {
  auto *buffer = static_cast<FennClntWriteBuffer *>(data);
  if (error != 0) {
    EndFlush(buffer, error);
    return;
  }
  buffer->path_->FlushWriteAsync(buffer, buffer->flushDone, buffer->flushDoneData);
}

void DoWriteRPCDone(void *data, int32_t result) {
  auto *buffer = static_cast<FennClntWriteBuffer *>(data);
  const int32_t status = result < 0 ? -result : result;
  DataPath *path = buffer->path_;
  if (status == kStale && !buffer->retriedOnStale) {
    buffer->retriedOnStale = true;
    path->fidMap().ClearEntryForOffset(buffer->inode_, buffer->startPosition);
    path->AsyncTwin()->GetFidForOffset(buffer->inode_, buffer->startPosition, true,
                                       &buffer->fid, nullptr, &buffer->creds, RefetchDone,
                                       buffer, GetFidForOffsetWAOf(buffer));
    return;
  }
  if (status != 0) {
    TESK_TRACE(Client, Error, "%s %d err %d retriedOnEstale %d",
               "tesk::fs::FennClntWriteBuffer::DoWriteRPCDone", 569, status,
               buffer->retriedOnStale ? 1 : 0);
  }
  EndFlush(buffer, status);
}

// The end of an inline flush: the writer's completion, then the buffer
// goes back.
void InlineFlushDone(void *data, int32_t status) {
  auto *buffer = static_cast<FennClntWriteBuffer *>(data);
  TESK_TRACE(Client, Debug, "Exit EnqueueFlush %s, ret = %lld inline %d",
             buffer->inode_->Name().c_str(),
             static_cast<long long>(status), 1);
  const char *exitText =
      "*>WBUF Exit AddClustersToBuffer:  File %s, wreq offset %lld fid %llu.%llu.%llu";
  const auto cid = static_cast<unsigned long long>(buffer->fid.cid());
  const auto cinum = static_cast<unsigned long long>(buffer->fid.cinum());
  const auto uniq = static_cast<unsigned long long>(buffer->fid.uniq());
  const auto offset = static_cast<long long>(buffer->chunkOffset);
  if (status == 0 || status == kSymlinkLoop || status == kTieredFileMoved ||
      status == kTieredFile) {
    TESK_TRACE(Client, Debug, exitText, buffer->inode_->Name().c_str(), offset, cid, cinum, uniq);
  } else {
    TESK_TRACE(Client, Error, exitText, buffer->inode_->Name().c_str(), offset, cid, cinum, uniq);
  }
  WriteBuffer::Completion done = buffer->completion;
  void *doneData = buffer->completionData;
  buffer->Release();
  done(doneData, status);
}

}  // namespace

AsyncDataPath *DataPath::AsyncTwin() {
  if (!Settings().asyncDataPath) return nullptr;
  std::call_once(twinOnce_, [this] { twin_ = std::make_unique<AsyncDataPath>(this); });
  return twin_.get();
}

void FennClntWriteBuffer::FlushAsync(void **, Completion done, void *data) {
  path_->FlushWriteAsync(this, done, data);
}

void DataPath::FlushWriteAsync(FennClntWriteBuffer *buffer, WriteBuffer::Completion done,
                               void *data) {
  buffer->flushDone = done;
  buffer->flushDoneData = data;
  AsyncDataPath *twin = AsyncTwin();
  int32_t status = WriteError(buffer->inode_);
  // Switched off while the buffer waited: the synchronous write.
  if (status == 0 && twin == nullptr) status = DoWrite(buffer);
  if (status != 0 || twin == nullptr) {
    // A file with a recorded error sends nothing more.
    EndFlush(buffer, status);
    return;
  }
  TESK_TRACE(Client, Debug,
             "FlushWrite begin: File: %s, %lld, len: %lld, fid: %u.%u.%u, off: %lld, wirelen: "
             "%lld, niov %lld",
             buffer->inode_->Name().c_str(), static_cast<long long>(buffer->startPosition),
             static_cast<long long>(buffer->dataBytes()), buffer->fid.cid(), buffer->fid.cinum(),
             buffer->fid.uniq(), static_cast<long long>(buffer->chunkOffset),
             static_cast<long long>(buffer->wirelen_), static_cast<long long>(buffer->nsendiov_));
  twin->DoWriteRPC(buffer, DoWriteRPCDone, buffer, FennClientWriteWAOf(buffer));
}

bool DataPath::EnqueueFlushAsync(std::unique_lock<std::mutex> &lock, FennClntWriteBuffer *buffer,
                                 bool inlineFlush, WriteBuffer::Completion done,
                                 void *doneData) {
  if (!inlineFlush) {
    buffer->completion = QueuedFlushDone;
    buffer->completionData = nullptr;
    buffer->notify = false;
    return FlushQueue::Instance().Enqueue(buffer);
  }
  FlushWaiter waiter;
  buffer->completion = done != nullptr ? done : FlushWaiter::Done;
  buffer->completionData = done != nullptr ? doneData : &waiter;
  buffer->notify = true;
  lock.unlock();
  FlushWriteAsync(buffer, InlineFlushDone, buffer);
  if (done == nullptr) waiter.Wait();
  lock.lock();
  return false;
}

void DataPath::AddClustersToBufferAsync(Inode *inode, const fs::FidMsg &fid, uint64_t fileOffset,
                                        uint64_t chunkOffset, const iovec *entries, int count,
                                        uint32_t length, const WriteCallerValues &caller,
                                        const fs::CredentialsMsg *creds,
                                        WriteBuffer::Completion done, void *doneData) {
  int error = 0;
  if (AddToBufferSteps(inode, fid, fileOffset, chunkOffset, entries, count, length, caller,
                       creds, done, doneData, &error)) {
    return;  // the inline flush's end tells `done`
  }
  done(doneData, error);
}

}  // namespace tesk
