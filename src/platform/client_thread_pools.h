// The client's process-wide thread pools (worker pool and high-priority
// pool) and its extra dispatcher threads: the DB async work threads on CPU
// slots 6 onward and two dispatcher threads on slots 4 and 5. Started once
// per process by InitClientThreadPools; nothing is ever stopped.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/thread_pool.h"

namespace tesk {

// Settings copied in by the library-wide initialisation (from the Java
// client-init parameters or the client properties).
struct ClientThreadPoolSettings {
  uint32_t worker_threads;         // "fs.tesk.pool.threads"
  uint32_t worker_max_queue;       // "fs.tesk.pool.queue.max_size", 0 unbounded
  uint32_t batch_size;             // "fs.tesk.pool.batch.size", both pools
  uint32_t high_pri_threads;       // "fs.tesk.highpri.pool.threads"
  uint32_t db_async_work_threads;  // "fs.tesk.db.async.work.threads"
};

constexpr uint32_t kMaxDbAsyncWorkThreads = 16;
constexpr int kFirstDbAsyncWorkCpu = 6;

void SetClientThreadPoolSettings(const ClientThreadPoolSettings &settings);
ClientThreadPoolSettings GetClientThreadPoolSettings();

// The worker pool's maximum queue length (0 before the library-wide
// initialisation has copied the settings).
uint32_t GetMaxThreadPoolQueueSize();

// Starts pools and threads once; returns the worker pool's initialisation
// error if nonzero, else the high-priority pool's. After a failure the next
// call starts over; after success later calls do nothing.
int InitClientThreadPools();
// Starts only the DB async work threads and the slot 4 and 5 threads, without
// pools; the start they share with InitClientThreadPools happens once.
void StartClientKrellWorkThreads();

// Submit to the worker pool / the high-priority pool. Both refuse (false)
// while the pool has not been started.
bool ThreadPoolSubmit(PoolTask *task, bool non_blocking);
bool HighPriThreadPoolSubmit(PoolTask *task);

// While one is open on a thread, the tasks that thread hands to the
// high-priority pool are kept; when it closes they go to the pool at once,
// as one task that runs them in the order they were handed (a flush's
// completions: one hand-over instead of one per row).
class HighPriBatch {
 public:
  HighPriBatch();
  ~HighPriBatch();
  HighPriBatch(const HighPriBatch &) = delete;
  HighPriBatch &operator=(const HighPriBatch &) = delete;

 private:
  friend bool HighPriThreadPoolSubmit(PoolTask *task);
  HighPriBatch *outer_;
  std::vector<PoolTask *> tasks_;
};

ThreadPool *GetWorkerThreadPool();
// The DB async work slot (of instance 0) that serves `key`, or 0 while
// those threads have not been started.
int DbAsyncWorkSlot(uint32_t key);
uint8_t GetThreadPoolKind(const ThreadPool &pool);

// Body of every extra dispatcher thread: registers as (instance 0, cpu) and
// runs the slot loop forever.
void *DispatcherThreadMain(void *cpu);
// Starts `count` dispatcher threads on CPU slots first_cpu .. first_cpu +
// count - 1 of instance 0; returns how many started.
int StartDispatcherThreads(int first_cpu, int count);

}  // namespace tesk
