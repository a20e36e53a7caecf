// rpc/runtime: what the whole transport runs on: the per-CPU dispatcher
// with its timers, slabs owned by one slot, the work area of an outgoing
// call, the seam to the call layer, the transport hooks, the RPC log lines,
// invariant checks, byte-string hashes and the process-wide time-outs.
// It uses no other folder of src/rpc.
// Per-CPU dispatcher: a fixed table of (RPC instance, CPU slot) entries, each
// run by at most one thread. Objects owned by a slot are touched only by that
// slot's thread; other threads hand work over by queueing a work item there.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace tesk {

constexpr int MAX_INSTANCES = 32;
constexpr int kDispatchCpuSlots = 31;
constexpr int MAX_RPC_THREADS_PER_INSTANCE = 4;
constexpr int kMaxRecentCallbacks = 8;
constexpr int kMaxCallbacksPerPass = 31;

using WorkItemCallback = void (*)(void *data, int32_t arg);

// The part of a work item the dispatcher uses; embedded in the work area that
// owns it. The dispatcher never allocates, copies or frees items, and does not
// touch an item again once its callback has been called.
struct WorkItemHeader {
  uint32_t state;        // bit 0 set, bits 1 and 2 cleared when queued
  int32_t line;          // place that last queued or advanced the item
  const char *file;
  uint32_t state2;       // bit 0 cleared when queued
  WorkItemHeader *next;  // link in a queue or timer list
  WorkItemCallback callback;
  void *data;
  int32_t arg;
  uint16_t source_instance;
  uint16_t source_cpu;
  uint64_t context;
  uint64_t deadline;  // absolute ms, timers only
  uint64_t delay;     // ms, timers only

  void SetSource(uint16_t instance, uint16_t cpu) {
    source_instance = instance;
    source_cpu = cpu;
  }
};

// Hook through which a slot owner wakes a slot thread that does not sleep on
// the slot's condition variable (an RPC thread sleeping in select).
using DispatchWakeHook = void (*)(void *arg);

// One (instance, CPU) entry. All fields are trivially constructible so that
// the table has its storage before any initialiser runs; Init() gives the
// values (at load time).
class DispatchCpuSlot {
 public:
  void Init();
  int instance() const { return instance_; }
  void SetInstance(int instance) { instance_ = instance; }

  // Queues the chain first..last (already stamped) coming from source_cpu.
  // own_thread: the caller is this slot's thread (local queue, no wake-up).
  void Post(WorkItemHeader *first, WorkItemHeader *last, int source_cpu,
            bool own_thread);
  // Inserts a stamped item into the timer list (slot's own thread only).
  void AddTimer(WorkItemHeader *item, uint64_t now_ms);
  // One or more passes of the slot loop for CPU `cpu` (see DispatchRunLoop).
  bool RunLoop(int cpu, bool block);
  bool NextTimerTimeout(uint64_t *wait_ms, uint64_t now_ms) const;
  void Wake();
  void SetBusy(bool busy) { busy_.store(busy, std::memory_order_relaxed); }
  // Once it returns, no wake-up runs the hook it replaced.
  void SetWakeHook(DispatchWakeHook hook, void *arg);
  bool HasWakeHook() const { return wake_hook_.load(std::memory_order_acquire) != nullptr; }
  int RecentCallbacks(WorkItemCallback *out, int max) const;

 private:
  struct IncomingQueue {
    std::atomic<WorkItemHeader *> head;
    WorkItemHeader *tail;
    pthread_spinlock_t lock;
  };

  void DrainIncoming();
  void CheckTimers();
  void RunReady();
  void RetestIncoming();
  void ReturnReadyToQueueZero();
  void Sleep(int cpu);
  void AppendReady(WorkItemHeader *first, WorkItemHeader *last);

  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  int32_t instance_;
  std::atomic<bool> wake_;
  std::atomic<bool> busy_;
  WorkItemHeader *local_head_;
  WorkItemHeader *local_tail_;
  WorkItemHeader *timers_;
  uint64_t last_clock_ms_;
  WorkItemCallback recent_[kMaxRecentCallbacks];
  int32_t recent_index_;
  IncomingQueue incoming_[kDispatchCpuSlots];
  WorkItemHeader *ready_head_;
  WorkItemHeader *ready_tail_;
  std::atomic<DispatchWakeHook> wake_hook_;
  std::atomic<void *> wake_hook_arg_;
  // Wake calls between reading the hook and leaving it.
  std::atomic<int> hook_calls_;
};

// The slot table (instance-major).
DispatchCpuSlot &DispatchSlot(int instance, int cpu);

// Load-time set-up: initialises every slot, creates the thread-identity and
// work-context keys, then records each slot's instance number.
void DispatchLoadTimeInit();

// Replaces the key through which slot words are read and written (an RPC
// server whose caller supplies a key of its own).
void DispatchUseSlotKey(pthread_key_t *key);

// Queues `item` to slot (caller's instance, target_cpu); returns the caller's
// CPU slot. Usable from any thread; an unregistered thread is CPU 0.
uint16_t DispatchToCpu(int target_cpu, WorkItemCallback callback, void *data,
                       int32_t arg, uint64_t context, WorkItemHeader *item);
// As DispatchToCpu without stamping the tracking fields; also writes the
// caller's CPU into *caller_cpu_out.
uint16_t DispatchToCpuNoteCaller(int target_cpu, uint16_t *caller_cpu_out,
                                 WorkItemCallback callback, void *data,
                                 int32_t arg, uint64_t context,
                                 WorkItemHeader *item);
// Queues to the caller's own slot (runs in its next pass, no wake-up).
void DispatchLocal(WorkItemCallback callback, void *data, int32_t arg,
                   uint64_t context, WorkItemHeader *item);
// Arms a timer on the caller's own slot; must run on that slot's thread.
void DispatchAddTimer(uint64_t delay_ms, WorkItemCallback callback, void *data,
                      int32_t arg, uint64_t context, WorkItemHeader *item);

// Runs the calling thread's slot loop. Plain dispatcher threads call it with
// block = true forever; RPC threads once per turn of their select loop.
// Returns whether the slot is still busy.
bool DispatchRunLoop(bool block);
void RegisterDispatcherThread(int cpu, int instance);
// The calling thread is no dispatcher thread any more (a thread that passed
// its RPC loop on to another).
void UnregisterDispatcherThread();

// False when the caller's slot has no timer; else the wait until the earliest
// deadline (at least 1 ms) and true. `now_*` receive the time read.
bool DispatchNextTimerTimeout(int64_t *wait_sec, int64_t *wait_usec,
                              int64_t *now_sec = nullptr,
                              int64_t *now_usec = nullptr);
// Current time in ms from the TimeKeeperClock when one exists, else from the
// library's clock.
uint64_t DispatchGetTimeMs(int64_t *sec = nullptr, int64_t *usec = nullptr);

int DispatchGetCpu();
int DispatchGetInstance();
int DispatchGetCpuAndInstance(int *instance);
uint64_t DispatchGetContext();
void DispatchSetBusy(bool busy);
int DispatchGetRecentCallbacks(int cpu, WorkItemCallback *out, int max);
// Installs (or with null removes) the wake hook of slot (instance, cpu).
void DispatchSetWakeHook(int instance, int cpu, DispatchWakeHook hook,
                         void *arg);
// Whether a slot owner that sleeps elsewhere (an RPC thread in its select
// loop) serves slot (instance, cpu) now.
bool DispatchHasWakeHook(int instance, int cpu);

// RPC thread k = 0..3 runs on CPU 1, 24, 25, 26.
int RpcThreadIndexOfCpu(int cpu);
bool GetRpcThreadIndex(int cpu, int *index);
int RpcCpuOfThreadIndex(int index);

// The cached clock refreshed by the TimeKeeper thread.
struct TimeKeeperClock {
  std::atomic<int32_t> seconds;
  std::atomic<int32_t> microseconds;
  std::atomic<int64_t> milliseconds;
  std::atomic<int64_t> reads;  // a statistic
  pthread_t thread;
};

// The process-wide cached clock (null until the raw-RPC initialisation
// installs one; it is never destroyed).
TimeKeeperClock *GetTimeKeeperClock();
void SetTimeKeeperClock(TimeKeeperClock *clock);
// Starts the TimeKeeper thread once per process.
void StartTimeKeeper(TimeKeeperClock *clock);
// One refresh of the TimeKeeper loop: reads the clock, warns when the previous
// refresh lies more than 500 ms back, stores the time.
void TimeKeeperRefresh(TimeKeeperClock *clock);

}  // namespace tesk
