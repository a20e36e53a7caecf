/*
 * Runs queued work items on a fixed set of pthreads, with one pool for the process that is made on
 * demand and kept in g_pool. Init and Get both create it through CreateOnce, while Submit and
 * SubmitWithResult just load the pointer, so one of the first two must have run before them.
 * Enqueue and WaitAndPop share the queue and its counters under mutex_; callbacks run with that
 * lock released.
 */
#include "async/async_worker_pool.h"

#include <atomic>
#include <cstdio>

#include "platform/errno_text.h"
#include "platform/thread_start.h"

namespace tesk {

namespace {

std::atomic<AsyncWorkerPool *> g_pool{nullptr};
std::mutex g_creation;

AsyncWorkerPool *CreateOnce(int threads) {
  AsyncWorkerPool *pool = g_pool.load(std::memory_order_acquire);
  if (pool != nullptr) return pool;
  std::lock_guard<std::mutex> lock(g_creation);
  // Loaded again under the lock, as another thread may have made the pool between the first load
  // and the lock.
  pool = g_pool.load(std::memory_order_acquire);
  if (pool == nullptr) {
    pool = new AsyncWorkerPool(threads);
    // The release store pairs with the acquire loads: whoever sees the pointer also sees the
    // constructed pool.
    g_pool.store(pool, std::memory_order_release);
  }
  return pool;
}

}  // namespace

AsyncWorkerPool::AsyncWorkerPool(int threads) {
  thread_count_ = threads < kAsyncWorkerPoolMaxThreads ? threads : kAsyncWorkerPoolMaxThreads;
  for (int i = 0; i < thread_count_; ++i) {
    pthread_t thread;
    const int error = StartThread(&thread, WorkerMain, this);
    if (error != 0) {
      fprintf(stderr, "Error Initializing Thread Pool: %s(%d)\n", ErrnoToString(error), error);
      start_error_ = error;
      break;
    }
    // Holds started threads alone, so the destructor joins no handle that was never filled.
    threads_.push_back(thread);
  }
}

AsyncWorkerPool::~AsyncWorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a worker cannot test the flag, miss the notification and then sleep
    // for good.
    stopping_ = true;
  }
  not_empty_.notify_all();
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
}

// A failed start is lasting: the pool stays in g_pool, and each later call returns the same error.
int AsyncWorkerPool::Init(int threads) { return CreateOnce(threads)->start_error_; }

AsyncWorkerPool *AsyncWorkerPool::Get() {
  AsyncWorkerPool *pool = CreateOnce(kAsyncWorkerPoolDefaultThreads);
  return pool->start_error_ == 0 ? pool : nullptr;
}

int AsyncWorkerPool::Submit(PoolWorkItem *item) {
  AsyncWorkerPool *pool = g_pool.load(std::memory_order_acquire);
  return pool != nullptr ? pool->Enqueue(item) : -1;
}

void AsyncWorkerPool::SubmitWithResult(void *item, int32_t result) {
  auto *job = static_cast<PoolWorkItem *>(item);
  // Stored before queueing, because a worker may run the item at once.
  job->argument = result;
  g_pool.load(std::memory_order_acquire)->Enqueue(job);
}

int AsyncWorkerPool::Enqueue(PoolWorkItem *item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(item);
    ++queued_;
  }
  not_empty_.notify_one();
  return 0;
}

PoolWorkItem *AsyncWorkerPool::WaitAndPop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      PoolWorkItem *item = queue_.front();
      queue_.pop_front();
      ++taken_;
      // A null item is counted as taken but skipped, since returning null would end the loop in
      // WorkerMain.
      if (item != nullptr) return item;
      continue;
    }
    // Reached with an empty queue, so workers of a stopping pool first take what is still queued.
    if (stopping_) return nullptr;
    not_empty_.wait(lock);
  }
}

void *AsyncWorkerPool::WorkerMain(void *self) {
  auto *pool = static_cast<AsyncWorkerPool *>(self);
  while (PoolWorkItem *item = pool->WaitAndPop()) item->callback(item->context, item->argument);
  return nullptr;
}

uint64_t AsyncWorkerPool::QueuedCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queued_;
}

uint64_t AsyncWorkerPool::TakenCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

uint64_t AsyncWorkerPool::PendingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Items being run no longer count: with 5 queued and 3 taken, 2 are pending.
  return queued_ - taken_;
}

int32_t AsyncWorkerPool::ThreadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_count_;
}

}  // namespace tesk
