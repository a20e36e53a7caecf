// Handing put buffers over to the flush queue, and the explicit flushes of
// a table, of one key's range and of the buffers of one call.
#include <cerrno>

#include "platform/check.h"
#include "platform/trace.h"
#include "table/put/put_lock.h"
#include "table/put/table_puts.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

constexpr int kBusy = EBUSY;
constexpr int kDefaultFlusherThreads = 8;

bool RestartsWalk(int result) { return result == kBusy; }

}  // namespace

int TablePuts::FlushPutBuffer(FennClient *client, DbClntPutBuffer *buffer, bool *mustWait,
                              bool periodic) {
  *mustWait = false;
  if (!buffer->valid) {
    TESK_TRACE(Client, Debug, "pbuf invalid, cannot enqueue for flush");
    return 0;
  }
  if (buffer->isFlushed) {
    TESK_TRACE(Client, Debug, "Flush in progress by another thread, valid (%d), flushed (%d)",
               (int)buffer->valid, (int)buffer->isFlushed);
    return kBusy;
  }
  if (PutKeyRange *range = FindRange(buffer->startKey, buffer->startKey)) {
    auto it = range->byUser.find(buffer->creds.uid());
    if (it != range->byUser.end() && it->second == buffer) range->byUser.erase(it);
  }
  UnlinkFromClient(buffer);
  buffer->pbPrev = inFlightTail_;
  buffer->pbNext = nullptr;
  if (inFlightTail_ != nullptr) {
    inFlightTail_->pbNext = buffer;
  } else {
    inFlightHead_ = buffer;
  }
  inFlightTail_ = buffer;
  ++putBuffersInFlight_;
  RemoveFromSizeBucket(buffer);
  bufferedPutBytes_ -= buffer->bytesUsed;
  flushedPutBytes_ += buffer->bytesUsed;
  TESK_TRACE(Client, Debug, " -- Enter EnqueueFlush -- table %s, periodicFlush = %lld",
             table_->pathText(), (long long)periodic);
  buffer->client = client;
  buffer->isFlushed = true;
  FlushQueue &queue = FlushQueue::Instance();
  queue.StartFlusherThreadsOnce(kDefaultFlusherThreads);
  *mustWait = queue.Enqueue(buffer);
  return 0;
}

void TablePuts::MarkPutBufferClean(DbClntPutBuffer *buffer) {
  std::lock_guard<std::mutex> stripe(stripe_.mutex);
  --putBuffersInFlight_;
  if (buffer->pbPrev != nullptr) {
    buffer->pbPrev->pbNext = buffer->pbNext;
  } else {
    inFlightHead_ = buffer->pbNext;
  }
  if (buffer->pbNext != nullptr) {
    buffer->pbNext->pbPrev = buffer->pbPrev;
  } else {
    inFlightTail_ = buffer->pbPrev;
  }
  flushedPutBytes_ -= buffer->bytesUsed;
  if (putBufferWaiters_ > 0) putCond_.notify_all();
  if (flushAllWaiters_ > 0 && putBuffersInFlight_ <= 0) stripe_.cond.notify_all();
  std::lock_guard<std::mutex> lock(buffer->mutex);
  for (FlushWaiter *waiter : buffer->flushWaiters) {
    if (--waiter->count <= 0) waiter->cond.notify_all();
  }
  const int32_t error = buffer->flushError;
  buffer->Reset();
  buffer->flushError = error;
}

int TablePuts::FlushKeyRange(PutKeyRange *range, FennClient *client) {
  int result = 0;
  while (!range->byUser.empty()) {
    DbClntPutBuffer *buffer = range->byUser.begin()->second;
    std::lock_guard<std::mutex> lock(buffer->mutex);
    bool mustWait = false;
    const int rc = FlushPutBuffer(client, buffer, &mustWait, false);
    // A buffer already handed over is no longer this range's.
    if (rc == kBusy) range->byUser.erase(range->byUser.begin());
    if (result == 0) result = rc;
  }
  return result;
}

int TablePuts::FlushAllKeyRanges(FennClient *client) {
  int result = 0;
  for (auto it = index_.begin(); it != index_.end();) {
    PutKeyRange *range = it->second;
    ++it;
    const int rc = FlushKeyRange(range, client);
    DeleteKeyRange(range);
    if (RestartsWalk(rc)) {
      it = index_.begin();
    } else if (result == 0) {
      result = rc;
    }
  }
  return result;
}

int TablePuts::FlushPutBuffers(FennClient *client) {
  TESK_TRACE(Client, Debug, " -- Enter FlushPutBuffers -- table %s, numPutBuffers = %lld",
             table_->pathText(), (long long)putBuffersInFlight_);
  stripe_.mutex.lock();
  FlushAllKeyRanges(client);
  if (putBuffersInFlight_ != 0) {
    ++flushAllWaiters_;
    WaitLocked(stripe_.cond, stripe_.mutex, [this] { return putBuffersInFlight_ <= 0; });
    --flushAllWaiters_;
  }
  stripe_.mutex.unlock();
  const int result = table_->CheckBackgroundError();
  TESK_TRACE(Client, Debug, " -- Exit FlushPutBuffers -- table %s", table_->pathText());
  return result;
}

int TablePuts::FlushRange(FennClient *client, std::string_view key) {
  TESK_TRACE(Client, Debug, " -- Enter FlushRange -- table %s", table_->pathText());
  stripe_.mutex.lock();
  if (PutKeyRange *range = FindRange(key, key)) {
    FlushKeyRange(range, client);
    DeleteKeyRange(range);
  }
  FlushWaiter waiter;
  for (DbClntPutBuffer *b = inFlightHead_; b != nullptr; b = b->pbNext) {
    if (CompareKeys(key, b->startKey) >= 0 &&
        (b->endKey.empty() || CompareKeys(key, b->endKey) < 0)) {
      std::lock_guard<std::mutex> lock(b->mutex);
      ++waiter.count;
      b->flushWaiters.push_back(&waiter);
    }
  }
  WaitLocked(waiter.cond, stripe_.mutex, [&waiter] { return waiter.count <= 0; });
  stripe_.mutex.unlock();
  TESK_TRACE(Client, Debug, " -- Exit FlushRange -- table %s", table_->pathText());
  return 0;
}

int TablePuts::FlushSpecificPutBuffers(FennClient *client, FlushSet *set, FlushWaiter *waiter,
                                       bool block) {
  TESK_TRACE(Client, Debug, " -- Enter FlushSpecificPutBuffers -- table %s, count = %lld",
             table_->pathText(), (long long)set->buffers.size());
  int result = 0;
  stripe_.mutex.lock();
  for (DbClntPutBuffer *buffer : set->buffers) {
    buffer->mutex.lock();
    if (!block) buffer->ref.fetch_sub(1);
    if (buffer->valid) {
      if (!buffer->isFlushed) {
        bool mustWait = false;
        const int rc = FlushPutBuffer(client, buffer, &mustWait, false);
        if (result == 0 && rc != 0 && rc != kBusy) result = rc;
      }
      buffer->mutex.unlock();
    } else if (block) {
      buffer->mutex.unlock();
    } else {
      buffer->UnlockAndInternalFree();
    }
  }
  if (block) {
    if (waiter != nullptr) {
      WaitLocked(waiter->cond, stripe_.mutex, [waiter] { return waiter->count <= 0; });
    }
    for (DbClntPutBuffer *buffer : set->buffers) {
      if (result == 0) result = buffer->flushError;
      buffer->Free();
    }
  }
  set->buffers.clear();
  stripe_.mutex.unlock();
  TESK_TRACE(Client, Debug, " -- Exit FlushSpecificPutBuffers -- table %s, err %u",
             table_->pathText(), (unsigned)result);
  return result;
}

void TablePuts::FlushRangeBuffers(FennClient *client, std::string_view start,
                                  std::string_view end) {
  auto position = [&] {
    PutKeyRange *holder = FindRange(start, start);
    return holder != nullptr ? index_.find(holder->start) : index_.upper_bound(std::string(start));
  };
  for (auto it = position(); it != index_.end();) {
    PutKeyRange *range = it->second;
    ++it;
    if (!end.empty() && !range->start.empty() && CompareKeys(range->start, end) >= 0) break;
    const int rc = FlushKeyRange(range, client);
    DeleteKeyRange(range);
    if (RestartsWalk(rc)) it = position();
  }
}

void TablePuts::FlushAged(DbClntPutBuffer *buffer) {
  bool mustWait = false;
  FlushPutBuffer(buffer->client, buffer, &mustWait, true);
}

TablePuts::~TablePuts() {
  stripe_.mutex.lock();
  // Whatever is still buffered goes out with the client that made it.
  for (auto it = index_.begin(); it != index_.end();) {
    PutKeyRange *range = it->second;
    ++it;
    while (!range->byUser.empty()) {
      DbClntPutBuffer *buffer = range->byUser.begin()->second;
      FennClient *client = buffer->client;
      FlushKeyRange(range, client);
    }
    DeleteKeyRange(range);
  }
  ++flushAllWaiters_;
  WaitLocked(stripe_.cond, stripe_.mutex, [this] { return putBuffersInFlight_ <= 0; });
  --flushAllWaiters_;
  stripe_.mutex.unlock();
}

}  // namespace tesk
