// A pool of worker threads over a bounded first-in first-out queue of tasks.
// A pool is never stopped or destroyed: its workers run until the process
// ends. A worker that finds the queue empty spins for a learnt while before
// it sleeps, and a task queued while one spins wakes nobody, so a stream of
// short tasks does not pay a wake-up each.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/wait_word.h"

namespace tesk {

class PoolTask {
 public:
  virtual void Run() = 0;

 protected:
  ~PoolTask() = default;
};

enum ThreadPoolKind : uint8_t { kWorkerPool = 0, kHighPriPool = 1 };

class ThreadPool {
 public:
  explicit ThreadPool(uint8_t kind);
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  // Starts `threads` workers that each take up to `batch_size` tasks at once;
  // `max_queue` 0 is unbounded. Returns 0, or the error of the first failed
  // thread creation (the workers already created keep running), or 22 for a
  // thread count or batch size of 0.
  int Init(uint32_t threads, uint32_t max_queue, uint32_t batch_size);
  // Queues `task`; Run() is called exactly once on a worker. A full queue
  // refuses at once when non-blocking, else the caller waits for space.
  // A pool without any worker refuses every task, so none is stranded.
  bool Submit(PoolTask *task, bool non_blocking);
  // Waits, as Submit does, until the queue has room, and queues nothing:
  // false at once when it is full and `non_blocking`, else true.
  bool WaitForSpace(bool non_blocking);
  // Wakes up to `count` submitters that wait for room.
  void WakeSpaceWaiters(uint32_t count);

  uint8_t kind() const { return kind_; }
  int init_error() const { return init_error_; }
  uint32_t worker_count();
  // Submitters blocked until a worker has run a task.
  uint32_t space_waiters();

 private:
  static void *WorkerMain(void *pool);
  uint32_t FetchBatch(PoolTask **tasks, uint32_t capacity, SpinBudget *budget);
  std::atomic<int64_t> &QueuedCounter();
  // Under `lock` (of mutex_): false when the queue is full and
  // `non_blocking`, else waits until it has room and answers true.
  bool WaitForRoom(std::unique_lock<std::mutex> &lock, bool non_blocking);

  std::vector<pthread_t> workers_;
  std::deque<PoolTask *> queue_;
  std::mutex mutex_;
  std::condition_variable work_available_;
  std::condition_variable space_available_;
  // Workers spinning for work (changed and read under mutex_), the queue's
  // length for them to look at without the mutex, and submitters waiting
  // for room.
  uint32_t spinning_ = 0;
  std::atomic<size_t> queued_{0};
  uint32_t space_waiters_ = 0;
  uint32_t thread_count_ = 0;
  uint32_t max_queue_ = 0;
  uint32_t batch_size_ = 0;
  int init_error_ = 0;
  const uint8_t kind_;
};

}  // namespace tesk
