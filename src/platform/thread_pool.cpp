#include "platform/thread_pool.h"

#include <cerrno>

#include "platform/client_counters.h"
#include "platform/trace.h"
#include "platform/thread_start.h"

namespace tesk {

ThreadPool::ThreadPool(uint8_t kind) : kind_(kind) {}

std::atomic<int64_t> &ThreadPool::QueuedCounter() {
  ClientCounters &counters = GetClientCounters();
  return kind_ == kWorkerPool ? counters.threadPoolQueued : counters.highPriThreadPoolQueued;
}

int ThreadPool::Init(uint32_t threads, uint32_t max_queue, uint32_t batch_size) {
  TESK_TRACE(Client, Debug, "Initializing thread pool with %d threads, %d max queue size",
            threads, max_queue);
  TESK_TRACE(Client, Debug, "Thread Pool Batch Size: %d", batch_size);
  std::lock_guard<std::mutex> lock(mutex_);
  workers_.clear();
  max_queue_ = max_queue;
  thread_count_ = threads;
  batch_size_ = batch_size;
  init_error_ = 0;
  // With no worker nothing would ever run, and a worker that takes no task
  // at a time would never run one either.
  if (threads == 0 || batch_size == 0) return init_error_ = EINVAL;
  for (uint32_t i = 0; i < threads; ++i) {
    pthread_t thread;
    const int error = StartThread(&thread, WorkerMain, this);
    if (error != 0) {
      TESK_TRACE(Client, Error, "Error creating new worker thread[%d]\n", i);
      return init_error_ = error;
    }
    workers_.push_back(thread);
  }
  return 0;
}

uint32_t ThreadPool::space_waiters() {
  std::lock_guard<std::mutex> lock(mutex_);
  return space_waiters_;
}

uint32_t ThreadPool::worker_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(workers_.size());
}

bool ThreadPool::Submit(PoolTask *task, bool non_blocking) {
  bool wake;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (workers_.empty() || !WaitForRoom(lock, non_blocking)) return false;
    queue_.push_back(task);
    queued_.store(queue_.size(), std::memory_order_release);
    // A spinning worker looks at the queue again under the mutex before it
    // sleeps: it takes this task without a wake-up.
    wake = spinning_ == 0;
  }
  // Woken after the mutex is left, the worker does not block on it at once.
  if (wake) work_available_.notify_one();
  QueuedCounter().fetch_add(1);
  return true;
}

bool ThreadPool::WaitForRoom(std::unique_lock<std::mutex> &lock, bool non_blocking) {
  while (max_queue_ != 0 && queue_.size() >= max_queue_) {
    if (non_blocking) return false;
    ++space_waiters_;
    space_available_.wait(lock);
    --space_waiters_;
  }
  return true;
}

bool ThreadPool::WaitForSpace(bool non_blocking) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitForRoom(lock, non_blocking);
}

void ThreadPool::WakeSpaceWaiters(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t i = 0; i < count; ++i) space_available_.notify_one();
}

uint32_t ThreadPool::FetchBatch(PoolTask **tasks, uint32_t capacity, SpinBudget *budget) {
  uint32_t taken = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.empty()) {
      ++spinning_;
      lock.unlock();
      int spun = 0;
      while (spun < budget->rounds() && queued_.load(std::memory_order_acquire) == 0) {
        SpinPause();
        ++spun;
      }
      lock.lock();
      --spinning_;
      budget->Learn(queue_.empty() ? -1 : spun);
    }
    work_available_.wait(lock, [this] { return !queue_.empty(); });
    while (taken < capacity && !queue_.empty()) {
      tasks[taken++] = queue_.front();
      queue_.pop_front();
    }
    queued_.store(queue_.size(), std::memory_order_release);
    if (!queue_.empty() && spinning_ == 0) work_available_.notify_one();
  }
  QueuedCounter().fetch_sub(taken);
  return taken;
}

void *ThreadPool::WorkerMain(void *arg) {
  auto *pool = static_cast<ThreadPool *>(arg);
  uint32_t capacity;
  {
    std::lock_guard<std::mutex> lock(pool->mutex_);
    capacity = pool->batch_size_;
  }
  std::vector<PoolTask *> batch(capacity);
  SpinBudget budget;
  for (;;) {
    const uint32_t taken = pool->FetchBatch(batch.data(), capacity, &budget);
    for (uint32_t i = 0; i < taken; ++i) batch[i]->Run();
    // Room is announced once per task run, not when the tasks were taken:
    // a blocked submitter waits until a worker has got through its batch.
    std::lock_guard<std::mutex> lock(pool->mutex_);
    for (uint32_t i = 0; i < taken && pool->space_waiters_ > 0; ++i) {
      pool->space_available_.notify_one();
    }
  }
  return nullptr;
}

}  // namespace tesk
