// Plain threads that run the steps of the asynchronous layer that must
// block (opens and closes through the synchronous client, lookups by path,
// cache updates after a container assignment). Items are taken first in,
// first out; the pool never allocates, copies or frees an item.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "rpc/runtime/dispatch.h"

namespace tesk {

// One job: callback(context, argument). Embedded in its owner (as a rule
// the work area); the worker that takes it hands it back to the callback.
struct PoolWorkItem {
  int32_t argument = 0;
  void *context = nullptr;
  WorkItemCallback callback = nullptr;
};

constexpr int kAsyncWorkerPoolMaxThreads = 32;
constexpr int kAsyncWorkerPoolDefaultThreads = 10;

class AsyncWorkerPool {
 public:
  // Starts min(threads, 32) workers (none for 0 or less). A thread that
  // fails to start is reported on standard error; its error number becomes
  // the start error and no further thread is started.
  explicit AsyncWorkerPool(int threads);
  // Pools of the process are never destroyed; a pool made by a test stops
  // and joins its workers (items still queued never run).
  ~AsyncWorkerPool();
  AsyncWorkerPool(const AsyncWorkerPool &) = delete;
  AsyncWorkerPool &operator=(const AsyncWorkerPool &) = delete;

  // The process's pool: created with `threads` by the first call; later
  // calls change nothing. Returns the pool's start error.
  static int Init(int threads);
  // The process's pool, created with 10 threads when there is none; null
  // when its start failed.
  static AsyncWorkerPool *Get();
  // Queues `item` on the process's pool: 0, or -1 when there is no pool
  // (the item never runs).
  static int Submit(PoolWorkItem *item);
  // A WorkItemCallback whose context is a PoolWorkItem: stores `result` as
  // the item's argument and queues it on the process's pool (which must
  // exist). Given as the completion of a request whose continuation must
  // run on a pool thread.
  static void SubmitWithResult(void *item, int32_t result);

  // Appends the item, counts it and wakes one worker. 0.
  int Enqueue(PoolWorkItem *item);
  // Blocks until an item is queued and takes it (null only once the pool
  // stops).
  PoolWorkItem *WaitAndPop();

  uint64_t QueuedCount();
  uint64_t TakenCount();
  uint64_t PendingCount();
  int32_t ThreadCount();
  int32_t start_error() const { return start_error_; }

 private:
  static void *WorkerMain(void *pool);

  std::vector<pthread_t> threads_;
  std::deque<PoolWorkItem *> queue_;
  std::mutex mutex_;
  std::condition_variable not_empty_;
  uint64_t taken_ = 0;
  uint64_t queued_ = 0;
  int32_t start_error_ = 0;
  int32_t thread_count_ = 0;
  bool stopping_ = false;
};

}  // namespace tesk
