/*
 * Producers append entries to one linked list under lock_, and detached worker threads take them
 * from its head in order. A worker either flushes and releases an entry itself or, when the entry
 * has a completion, starts FlushAsync and leaves the release to FinishAsync. The count of waiting
 * entries drives throttling: Enqueue only reports a backlog, and the producer decides whether to
 * call WaitWhileBacklogged.
 */
#include "fs/data/flush_queue.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>

#include "fs/client/java_vm_link.h"
#include "fs/data/io_buffers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr uint32_t kStripes = 97;
std::atomic<int32_t> gPerFileLimit{160};

// One eighteenth of the pool, capped at 500: 1800 pages give 100 and 18000 give 500. A pool below
// 18 pages divides to 0, which also becomes 500, so the limit is never zero.
int32_t LimitForPool(int32_t pages) {
  const int32_t limit = pages / 18;
  return limit == 0 || limit > 500 ? 500 : limit;
}

}  // namespace

// Never deleted, because the detached workers may still be using the queue while the process
// exits.
FlushQueue &FlushQueue::Instance() {
  static FlushQueue *queue = new FlushQueue;
  return *queue;
}

void FlushQueue::StartFlusherThreadsOnce(int threads) {
  std::call_once(started_, [&] {
    const int n = std::max(1, std::min(threads, kMaxThreads));
    TESK_TRACE(Client, Debug, "Initializing %d number of writer/flusher threads", n);
    for (int i = 0; i < n; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, nullptr, Worker, this) == 0) {
        pthread_detach(thread);
        ++threads_;
      }
    }
    // Replaces the initial 160, and also a limit set through SetPerFileBufferLimit before the
    // first start.
    gPerFileLimit = LimitForPool(ShmPagePool::Instance().pageCount());
  });
}

bool FlushQueue::Enqueue(WriteBuffer *entry) {
  entry->next = nullptr;
  std::unique_lock<std::mutex> lock(lock_);
  if (tail_) {
    tail_->next = entry;
  } else {
    head_ = entry;
  }
  tail_ = entry;
  // The entry is queued in either case. The 1001st waiting entry is the first to yield true.
  const bool backlogged = ++queued_ > kBacklog;
  // With no idle worker no signal is needed: a busy one tests head_ before it sleeps. Once the
  // lock is released a worker may already have flushed and released the entry, so it is not
  // touched again.
  if (idle_ > 0) {
    work_.notify_one();
    lock.unlock();
    sched_yield();
  }
  ++queuedEntries_;
  return backlogged;
}

AsyncReqBuffer *FlushQueue::SubmitAsyncRequest(AsyncReqBuffer::Function function, void *data) {
  AsyncReqBuffer *request = new AsyncReqBuffer(function, data);
  Enqueue(request);
  // Still valid even if the worker has finished, because the submitter holds the second of the two
  // references.
  return request;
}

AsyncReqBuffer::AsyncReqBuffer(Function function, void *data) : function_(function), data_(data) {
  kind = kKind;
}

int32_t AsyncReqBuffer::Flush(void **env) {
  if (*env == nullptr) {
    int error = 0;
    *env = AttachThreadToJVM(&error);
  }
  function_(*env, data_, 0);
  {
    std::lock_guard<std::mutex> lock(doneLock_);
    done_ = true;
  }
  // Signalling after the unlock is possible because the worker's own reference keeps the object
  // alive until Release.
  doneCond_.notify_all();
  return 0;
}

void AsyncReqBuffer::WaitDone() {
  std::unique_lock<std::mutex> lock(doneLock_);
  doneCond_.wait(lock, [&] { return done_; });
}

void AsyncReqBuffer::Release(void *) {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(refLock_);
    last = --refs_ == 0;
  }
  // Deleted outside the block, since the lock guard must let go of refLock_ before that member is
  // destroyed.
  if (last) delete this;
}

bool FlushQueue::IsBacklogged() {
  std::lock_guard<std::mutex> lock(lock_);
  return queued_ > kBacklog;
}

void FlushQueue::WaitWhileBacklogged() {
  std::unique_lock<std::mutex> lock(lock_);
  ++throttled_;
  belowBacklog_.wait(lock, [&] { return queued_ <= kBacklog; });
  --throttled_;
}

void *FlushQueue::Worker(void *self) {
  FlushQueue *queue = static_cast<FlushQueue *>(self);
  void *env = nullptr;  // kept for every later entry once one attached
  for (;;) {
    WriteBuffer *entry = nullptr;
    {
      std::unique_lock<std::mutex> lock(queue->lock_);
      ++queue->idle_;
      queue->work_.wait(lock, [&] { return queue->head_ != nullptr; });
      --queue->idle_;
      entry = queue->head_;
      queue->head_ = entry->next;
      if (!queue->head_) queue->tail_ = nullptr;
      // Going from 1001 to 1000 meets the waiters' condition. The throttled_ count spares the
      // signal when no producer waits.
      if (--queue->queued_ <= kBacklog && queue->throttled_ > 0) {
        queue->belowBacklog_.notify_all();
      }
    }
    --queue->queuedEntries_;
    if (entry->completion != nullptr) {
      entry->FlushAsync(&env, FinishAsync, entry);
      // FinishAsync may already have released the entry, so it must not be used after FlushAsync.
      continue;
    }
    if (const int32_t status = entry->Flush(&env)) {
      TESK_TRACE(Client, Error, "WriteBuf null/err. %d", status);
    }
    entry->Release(env);
  }
  return nullptr;
}

void FlushQueue::FinishAsync(void *data, int32_t status) {
  WriteBuffer *entry = static_cast<WriteBuffer *>(data);
  if (status != 0) TESK_TRACE(Client, Error, "WriteBuf null/err. %d", status);
  // The completion runs before Release, which may free the entry that holds its data pointer.
  if (entry->completion != nullptr && entry->notify) {
    entry->completion(entry->completionData, status);
  }
  // Possibly another thread than the one that flushed: its own environment.
  int error = 0;
  entry->Release(AttachThreadToJVM(&error));
}

// Unrelated files can share a stripe: (1, 2, 3) and (1, 2, 100) sum to 21 and 118, both stripe 21.
// Holding one file's stripe while locking another's can therefore block on the same mutex.
WriteStripe &StripeOf(const PlainFid &fid) {
  static WriteStripe *stripes = new WriteStripe[kStripes];
  return stripes[(fid.cid * 16u + fid.cinum + fid.uniq) % kStripes];
}

int32_t PerFileBufferLimit() { return gPerFileLimit.load(); }
void SetPerFileBufferLimit(int32_t limit) { gPerFileLimit = limit; }

}  // namespace tesk
