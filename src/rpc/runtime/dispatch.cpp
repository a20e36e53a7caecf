/*
 * Runs callbacks and timers on a fixed table of slots, one per (instance, CPU) pair. A thread
 * finds its slot through a packed word in thread-specific storage, written by
 * RegisterDispatcherThread. Work from another thread goes into the target's incoming queue for the
 * source CPU and wakes the target if it was idle. The slot's loop moves incoming, expired and
 * local items onto one ready list and runs them from there. Time comes from a cached clock once
 * one is installed, which a background thread refreshes. DispatchLoadTimeInit must come before any
 * use of the slots.
 */
#include "rpc/runtime/dispatch.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

#include "platform/clock.h"
#include "platform/clock_lease.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/rpc_log.h"

namespace tesk {

// Defined beside the load-time initialiser; referencing it here links that
// initialiser into every program that uses the dispatcher, also from the
// static library.
extern const int kLoadTimeInitAnchor;
// Nothing reads this pointer; the attribute stops the compiler from dropping it together with the
// reference.
__attribute__((used)) static const int *const kPullLoadTimeInit =
    &kLoadTimeInitAnchor;

namespace {

// Zero-filled before any initialiser runs; given its values at load.
DispatchCpuSlot g_slots[MAX_INSTANCES][kDispatchCpuSlots];
pthread_key_t g_default_slot_key;
pthread_key_t g_context_key;
// Points to the key in use. A word stored under one key is not visible through another, so switch
// keys before threads register.
std::atomic<pthread_key_t *> g_slot_key;
std::atomic<TimeKeeperClock *> g_time_keeper_clock;
std::atomic<bool> g_time_keeper_started;

// The clock may step back by up to this much before CheckTimers re-arms the timers.
constexpr uint64_t kClockStepBackMs = 5000;

// The thread's identity: CPU in the low 16 bits, instance from bit 32 up. A thread that never
// registered reads null, hence 0, which means instance 0, CPU 0.
uint64_t SlotWord() {
  return reinterpret_cast<uintptr_t>(
      pthread_getspecific(*g_slot_key.load(std::memory_order_acquire)));
}

int CpuOf(uint64_t word) { return static_cast<int>(word & 0xffff); }
int InstanceOf(uint64_t word) { return static_cast<int>(word >> 32); }

bool IsRpcCpu(int cpu) { return cpu == 1 || cpu == 24 || cpu == 25 || cpu == 26; }

void Fill(WorkItemHeader *item, WorkItemCallback callback, void *data,
          int32_t arg, uint64_t context, uint64_t word) {
  item->callback = callback;
  item->data = data;
  item->arg = arg;
  item->context = context;
  item->source_instance = static_cast<uint16_t>(InstanceOf(word));
  item->source_cpu = static_cast<uint16_t>(CpuOf(word));
  item->next = nullptr;
}

// The module name a queued record carries until its next step stamps it.
const char kDispatchSource[] = "fs\\rpc\\dispatch";

// Sets bit 0 and clears bits 1 and 2 of state, leaving the rest: 6 becomes 1, and 8 becomes 9.
void Stamp(WorkItemHeader *item) {
  item->state = (item->state | 1u) & ~6u;
  item->state2 &= ~1u;
  item->file = kDispatchSource;
  item->line = __LINE__;
}

// The target slot is taken from the caller's own instance, so work cannot cross instances this
// way.
uint16_t Queue(int target_cpu, WorkItemHeader *item, uint64_t word) {
  const int cpu = CpuOf(word);
  // Only a registered thread owns a local queue; an unregistered thread is
  // CPU 0 and always goes through the target's incoming queue 0.
  const bool own_thread = word != 0 && cpu == target_cpu;
  g_slots[InstanceOf(word)][target_cpu].Post(item, item, cpu, own_thread);
  return static_cast<uint16_t>(cpu);
}

}  // namespace

// Run it once, before the slot is used: it would forget queued items and timers. It leaves
// instance_ alone, which DispatchLoadTimeInit sets afterwards.
void DispatchCpuSlot::Init() {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Sleep builds its deadline from the monotonic clock. The default realtime clock would misread
  // that deadline and shift with changes of the system time.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  pthread_condattr_destroy(&attr);
  wake_.store(false);
  busy_.store(false);
  local_head_ = local_tail_ = nullptr;
  timers_ = nullptr;
  last_clock_ms_ = 0;
  for (auto &entry : recent_) entry = nullptr;
  recent_index_ = 0;
  for (auto &queue : incoming_) {
    queue.head.store(nullptr);
    queue.tail = nullptr;
    pthread_spin_init(&queue.lock, PTHREAD_PROCESS_PRIVATE);
  }
  ready_head_ = ready_tail_ = nullptr;
  wake_hook_.store(nullptr);
  wake_hook_arg_.store(nullptr);
  hook_calls_.store(0);
}

void DispatchCpuSlot::Post(WorkItemHeader *first, WorkItemHeader *last,
                           int source_cpu, bool own_thread) {
  last->next = nullptr;
  if (own_thread) {
    // No lock is needed, because only the slot's own thread touches the local list.
    if (local_tail_) local_tail_->next = first; else local_head_ = first;
    local_tail_ = last;
    return;
  }
  // One queue per source CPU keeps posting threads from contending with each other. Unregistered
  // threads all share queue 0, so the lock is still needed among posters as well as against the
  // drain.
  IncomingQueue &queue = incoming_[source_cpu];
  pthread_spin_lock(&queue.lock);
  WorkItemHeader *head = queue.head.load(std::memory_order_relaxed);
  const bool was_empty = head == nullptr;
  // Read under the queue lock on purpose. RetestIncoming writes busy_ under the same lock, so
  // either it finds this item or this read sees the slot idle and wakes it.
  const bool busy = busy_.load(std::memory_order_relaxed);
  if (was_empty) queue.head.store(first, std::memory_order_relaxed);
  else queue.tail->next = first;
  queue.tail = last;
  pthread_spin_unlock(&queue.lock);
  // A non-empty queue or a busy slot is re-tested by the slot before it
  // sleeps, so only the first item into an idle slot wakes it.
  if (!was_empty || busy) return;
  Wake();
}

void DispatchCpuSlot::Wake() {
  // Counted before the hook is read, so that a switch of the hook waits
  // for this call when it read the hook being replaced.
  hook_calls_.fetch_add(1, std::memory_order_seq_cst);
  // A slot with a hook sleeps elsewhere, so the hook replaces the condition variable entirely.
  if (DispatchWakeHook hook = wake_hook_.load(std::memory_order_seq_cst)) {
    hook(wake_hook_arg_.load(std::memory_order_acquire));
    hook_calls_.fetch_sub(1, std::memory_order_release);
    return;
  }
  hook_calls_.fetch_sub(1, std::memory_order_release);
  // A set flag means a wake-up is already pending, so the mutex can be skipped.
  if (wake_.load(std::memory_order_acquire)) return;
  // The flag changes under the mutex, so it cannot slip in between a sleeper's test of the flag
  // and its wait.
  pthread_mutex_lock(&mutex_);
  if (!wake_.load(std::memory_order_relaxed)) {
    wake_.store(true, std::memory_order_release);
    pthread_cond_signal(&cond_);
  }
  pthread_mutex_unlock(&mutex_);
}

// Must not be called from inside a hook: the wait below would then wait for its own caller.
void DispatchCpuSlot::SetWakeHook(DispatchWakeHook hook, void *arg) {
  // The old hook goes first and the calls that read it end before the new
  // argument is stored: once this returns no call has the old argument,
  // and no call pairs one hook with the other's argument.
  wake_hook_.store(nullptr, std::memory_order_seq_cst);
  while (hook_calls_.load(std::memory_order_seq_cst) != 0) sched_yield();
  wake_hook_arg_.store(arg, std::memory_order_release);
  wake_hook_.store(hook, std::memory_order_release);
}

void DispatchCpuSlot::AddTimer(WorkItemHeader *item, uint64_t now_ms) {
  item->deadline = now_ms + item->delay;
  // Walks pointers to links, so inserting at the head needs no special case. Passing equal
  // deadlines keeps timers in the order they were armed: a new 200 goes behind an existing 200.
  WorkItemHeader **link = &timers_;
  while (*link && (*link)->deadline <= item->deadline) link = &(*link)->next;
  item->next = *link;
  *link = item;
}

// Expects a chain whose last item ends in null. The tail alone decides whether the list is empty,
// so whoever empties the list must clear the tail too.
void DispatchCpuSlot::AppendReady(WorkItemHeader *first, WorkItemHeader *last) {
  if (ready_tail_) ready_tail_->next = first; else ready_head_ = first;
  ready_tail_ = last;
}

void DispatchCpuSlot::DrainIncoming() {
  for (auto &queue : incoming_) {
    // A cheap look without the lock. An item missed here is found by RetestIncoming, which does
    // lock, before the slot goes idle.
    if (!queue.head.load(std::memory_order_relaxed)) continue;
    pthread_spin_lock(&queue.lock);
    // Set before the queue is emptied and under its lock, so a poster who finds it empty sees a
    // busy slot and skips the wake-up.
    busy_.store(true, std::memory_order_relaxed);
    AppendReady(queue.head.load(std::memory_order_relaxed), queue.tail);
    queue.head.store(nullptr, std::memory_order_relaxed);
    queue.tail = nullptr;
    pthread_spin_unlock(&queue.lock);
  }
}

void DispatchCpuSlot::CheckTimers() {
  const uint64_t now = DispatchGetTimeMs();
  // The first test keeps the unsigned subtraction from wrapping. With a last reading of 100000, a
  // clock at 94000 re-arms the timers, while one at 96000 does not.
  if (last_clock_ms_ > kClockStepBackMs && now < last_clock_ms_ - kClockStepBackMs) {
    // The clock went back: re-arm every timer its full delay after now.
    WorkItemHeader *item = timers_;
    timers_ = nullptr;
    while (item) {
      // Saved first, because AddTimer overwrites the link.
      WorkItemHeader *next = item->next;
      Stamp(item);
      AddTimer(item, now);
      item = next;
    }
  }
  last_clock_ms_ = now;
  WorkItemHeader *first = timers_;
  WorkItemHeader *last = nullptr;
  // The list is sorted, so the expired timers are a prefix that can be cut off whole. A deadline
  // equal to now has not expired yet.
  while (timers_ && timers_->deadline < now) {
    last = timers_;
    timers_ = timers_->next;
  }
  if (!last) return;
  last->next = nullptr;
  busy_.store(true, std::memory_order_relaxed);
  AppendReady(first, last);
}

void DispatchCpuSlot::RunReady() {
  // Posters who see this skip the wake-up while callbacks run.
  busy_.store(true, std::memory_order_relaxed);
  for (int n = 0; n < kMaxCallbacksPerPass && ready_head_; ++n) {
    WorkItemHeader *item = ready_head_;
    ready_head_ = item->next;
    if (!ready_head_) ready_tail_ = nullptr;
    // Everything needed is copied and the item unlinked before the call, because the callback may
    // free or requeue the item.
    WorkItemCallback callback = item->callback;
    void *data = item->data;
    const int32_t arg = item->arg;
    // Lets the callback read its item's context through DispatchGetContext.
    pthread_setspecific(g_context_key, reinterpret_cast<void *>(
                                           static_cast<uintptr_t>(item->context)));
    recent_[recent_index_] = callback;
    recent_index_ = (recent_index_ + 1) % kMaxRecentCallbacks;
    callback(data, arg);
  }
}

// Decides whether the slot is idle. It ends with busy_ false only if each queue was empty when its
// lock was held; the first pending item sets it true and stops the scan.
void DispatchCpuSlot::RetestIncoming() {
  for (auto &queue : incoming_) {
    pthread_spin_lock(&queue.lock);
    const bool pending = queue.head.load(std::memory_order_relaxed) != nullptr;
    busy_.store(pending, std::memory_order_relaxed);
    pthread_spin_unlock(&queue.lock);
    if (pending) return;
  }
}

// Puts leftover items ahead of what queue 0 already holds. DrainIncoming starts with queue 0, so
// they run first in the next pass. The ready list must not be empty, since its tail is
// dereferenced.
void DispatchCpuSlot::ReturnReadyToQueueZero() {
  IncomingQueue &queue = incoming_[0];
  pthread_spin_lock(&queue.lock);
  WorkItemHeader *head = queue.head.load(std::memory_order_relaxed);
  ready_tail_->next = head;
  // An empty queue has no valid tail, so the last leftover becomes it.
  if (!head) queue.tail = ready_tail_;
  queue.head.store(ready_head_, std::memory_order_relaxed);
  pthread_spin_unlock(&queue.lock);
  ready_head_ = ready_tail_ = nullptr;
}

// Never gives less than 1 ms, because CheckTimers fires only once the clock is past the deadline.
// With deadline and clock both at 1000 it gives 1, and the timer can fire at 1001.
bool DispatchCpuSlot::NextTimerTimeout(uint64_t *wait_ms, uint64_t now_ms) const {
  if (!timers_) return false;
  *wait_ms = timers_->deadline > now_ms + 1 ? timers_->deadline - now_ms : 1;
  return true;
}

void DispatchCpuSlot::Sleep(int cpu) {
  pthread_mutex_lock(&mutex_);
  if (!timers_) {
    while (!wake_.load(std::memory_order_relaxed)) pthread_cond_wait(&cond_, &mutex_);
  } else {
    uint64_t wait_ms = 1;
    NextTimerTimeout(&wait_ms, DispatchGetTimeMs());
    // The wait is measured on the library's clock; the sleep itself on the
    // monotonic clock, rounded up by 999 us like every timed sleep here.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // The sum can exceed one second, so the carry goes into tv_sec. For 1500 ms from .600 s, nanos
    // is 1,100,999,000, which adds 2 seconds and leaves 100,999,000 ns.
    int64_t nanos = until.tv_nsec + static_cast<int64_t>(wait_ms % 1000) * 1'000'000 + 999'000;
    until.tv_sec += static_cast<time_t>(wait_ms / 1000 + nanos / 1'000'000'000);
    until.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    int errors = 0;
    while (!wake_.load(std::memory_order_relaxed)) {
      const int rc = pthread_cond_timedwait(&cond_, &mutex_, &until);
      if (rc == ETIMEDOUT) break;
      if (rc == 0) continue;
      // Logs one failure in 10001 and then sets a fresh, valid deadline a second later, so a
      // repeated error does not flood the log.
      if (errors == 0) {
        RpcLog(__LINE__, "****dispThr %d: timedwait error: %d, absTime %lld, %ld spinCnt %d\n",
               cpu, rc, static_cast<long long>(until.tv_sec), until.tv_nsec, 0);
        until.tv_sec += 1;
        until.tv_nsec = 0;
      }
      if (++errors > 10000) errors = 0;
    }
  }
  // Cleared under the mutex before the queues are drained again. Items are queued before Wake is
  // called, so the next drain finds what this wake-up announced.
  wake_.store(false, std::memory_order_relaxed);
  pthread_mutex_unlock(&mutex_);
}

// Makes one pass for an RPC CPU, whatever block says. Other CPUs repeat until idle, then return or
// sleep. Within a pass incoming items go first, then expired timers, then local items.
bool DispatchCpuSlot::RunLoop(int cpu, bool block) {
  for (;;) {
    DrainIncoming();
    if (timers_) CheckTimers();
    if (local_head_) {
      AppendReady(local_head_, local_tail_);
      local_head_ = local_tail_ = nullptr;
    }
    if (ready_head_) RunReady();
    // Tested only when nothing is left to run. Otherwise busy_ keeps the true that RunReady
    // stored, and the slot gets another pass.
    if (!ready_head_ && !local_head_) RetestIncoming();
    const bool busy = busy_.load(std::memory_order_relaxed);
    if (IsRpcCpu(cpu)) {
      // An RPC slot never sleeps here: its select loop does, and serves the
      // network between bursts of at most 31 callbacks.
      if (ready_head_) ReturnReadyToQueueZero();
      return busy;
    }
    if (busy) continue;
    if (!block) return false;
    Sleep(cpu);
  }
}

// Lists the callbacks from oldest to newest. After ten calls the index is 2, which holds the third
// call, so the result is calls 3 to 10. Null entries mean the ring has not filled yet.
int DispatchCpuSlot::RecentCallbacks(WorkItemCallback *out, int max) const {
  int count = 0;
  for (int i = 0; i < kMaxRecentCallbacks && count < max; ++i) {
    WorkItemCallback callback = recent_[(recent_index_ + i) % kMaxRecentCallbacks];
    if (callback) out[count++] = callback;
  }
  return count;
}

DispatchCpuSlot &DispatchSlot(int instance, int cpu) { return g_slots[instance][cpu]; }

void DispatchLoadTimeInit() {
  for (auto &instance : g_slots)
    for (auto &slot : instance) slot.Init();
  g_slot_key.store(&g_default_slot_key);
  // Key creation cannot fail for want of keys this early in the process.
  pthread_key_create(&g_default_slot_key, nullptr);
  // Neither key has a destructor, because the dispatcher stores plain numbers cast to pointers,
  // not memory to free.
  pthread_key_create(&g_context_key, nullptr);
  for (int i = 0; i < MAX_INSTANCES; ++i)
    for (auto &slot : g_slots[i]) slot.SetInstance(i);
}

void DispatchUseSlotKey(pthread_key_t *key) {
  g_slot_key.store(key, std::memory_order_release);
}

uint16_t DispatchToCpu(int target_cpu, WorkItemCallback callback, void *data,
                       int32_t arg, uint64_t context, WorkItemHeader *item) {
  // Read once, so the source recorded in the item and the queue it enters agree.
  const uint64_t word = SlotWord();
  Stamp(item);
  Fill(item, callback, data, arg, context, word);
  return Queue(target_cpu, item, word);
}

uint16_t DispatchToCpuNoteCaller(int target_cpu, uint16_t *caller_cpu_out,
                                 WorkItemCallback callback, void *data,
                                 int32_t arg, uint64_t context,
                                 WorkItemHeader *item) {
  const uint64_t word = SlotWord();
  Fill(item, callback, data, arg, context, word);
  *caller_cpu_out = static_cast<uint16_t>(CpuOf(word));
  // Queued last: from here on the target may already be running the item on its own thread.
  return Queue(target_cpu, item, word);
}

// Call it only on the slot's own thread, since it appends to the local list without a lock.
void DispatchLocal(WorkItemCallback callback, void *data, int32_t arg,
                   uint64_t context, WorkItemHeader *item) {
  const uint64_t word = SlotWord();
  Stamp(item);
  Fill(item, callback, data, arg, context, word);
  g_slots[InstanceOf(word)][CpuOf(word)].Post(item, item, CpuOf(word), true);
}

void DispatchAddTimer(uint64_t delay_ms, WorkItemCallback callback, void *data,
                      int32_t arg, uint64_t context, WorkItemHeader *item) {
  const uint64_t word = SlotWord();
  Stamp(item);
  Fill(item, callback, data, arg, context, word);
  // AddTimer computes the deadline from this, and CheckTimers uses it again when the clock steps
  // back.
  item->delay = delay_ms;
  g_slots[InstanceOf(word)][CpuOf(word)].AddTimer(item, DispatchGetTimeMs());
}

bool DispatchRunLoop(bool block) {
  const uint64_t word = SlotWord();
  return g_slots[InstanceOf(word)][CpuOf(word)].RunLoop(CpuOf(word), block);
}

// CPU 24 of instance 2 becomes 0x200000018. CPU 0 of instance 0 gives 0, the same word as an
// unregistered thread, so its posts use the incoming queue.
void RegisterDispatcherThread(int cpu, int instance) {
  const uint64_t word = static_cast<uint64_t>(cpu) | static_cast<uint64_t>(instance) << 32;
  pthread_setspecific(*g_slot_key.load(std::memory_order_acquire),
                      reinterpret_cast<void *>(static_cast<uintptr_t>(word)));
  // The thread library must be usable on a dispatcher thread.
  pthread_attr_t attributes;
  const int s = pthread_attr_init(&attributes);
  TESK_RPC_ASSERT(s == 0, "s==0");
  pthread_attr_destroy(&attributes);
}

void UnregisterDispatcherThread() {
  pthread_setspecific(*g_slot_key.load(std::memory_order_acquire), nullptr);
}

// The time is written even when there is no timer, but the wait outputs are then left untouched. A
// wait of 1500 ms comes out as 1 s and 500000 us.
bool DispatchNextTimerTimeout(int64_t *wait_sec, int64_t *wait_usec,
                              int64_t *now_sec, int64_t *now_usec) {
  int64_t sec = 0;
  int64_t usec = 0;
  const uint64_t now = DispatchGetTimeMs(&sec, &usec);
  if (now_sec) *now_sec = sec;
  if (now_usec) *now_usec = usec;
  const uint64_t word = SlotWord();
  uint64_t wait_ms = 0;
  if (!g_slots[InstanceOf(word)][CpuOf(word)].NextTimerTimeout(&wait_ms, now)) return false;
  *wait_sec = static_cast<int64_t>(wait_ms / 1000);
  *wait_usec = static_cast<int64_t>(wait_ms % 1000) * 1000;
  return true;
}

uint64_t DispatchGetTimeMs(int64_t *sec, int64_t *usec) {
  int64_t s;
  int64_t us;
  uint64_t ms;
  if (TimeKeeperClock *clock = g_time_keeper_clock.load(std::memory_order_acquire)) {
    clock->reads.fetch_add(1, std::memory_order_relaxed);
    s = clock->seconds.load(std::memory_order_relaxed);
    us = clock->microseconds.load(std::memory_order_relaxed);
    ms = static_cast<uint64_t>(clock->milliseconds.load(std::memory_order_relaxed));
  } else {
    const int64_t nanos = LeasedRealtimeNanos();
    s = nanos / 1'000'000'000;
    us = nanos % 1'000'000'000 / 1000;
    // Rounds down at each step: 1,234,567,890 ns gives 1 s, 234567 us and 1234 ms.
    ms = static_cast<uint64_t>(s * 1000 + us / 1000);
  }
  if (sec) *sec = s;
  if (usec) *usec = us;
  return ms;
}

int DispatchGetCpu() { return CpuOf(SlotWord()); }
int DispatchGetInstance() { return InstanceOf(SlotWord()); }

int DispatchGetCpuAndInstance(int *instance) {
  const uint64_t word = SlotWord();
  *instance = InstanceOf(word);
  return CpuOf(word);
}

// The context of the callback last started on this thread, or 0 before the first one.
uint64_t DispatchGetContext() {
  return reinterpret_cast<uintptr_t>(pthread_getspecific(g_context_key));
}

void DispatchSetBusy(bool busy) {
  const uint64_t word = SlotWord();
  g_slots[InstanceOf(word)][CpuOf(word)].SetBusy(busy);
}

int DispatchGetRecentCallbacks(int cpu, WorkItemCallback *out, int max) {
  return g_slots[DispatchGetInstance()][cpu].RecentCallbacks(out, max);
}

void DispatchSetWakeHook(int instance, int cpu, DispatchWakeHook hook, void *arg) {
  g_slots[instance][cpu].SetWakeHook(hook, arg);
}

bool DispatchHasWakeHook(int instance, int cpu) { return g_slots[instance][cpu].HasWakeHook(); }

// CPU 1 shares result 0 with the CPUs that run no RPC thread. GetRpcThreadIndex tells them apart
// by its return value.
int RpcThreadIndexOfCpu(int cpu) {
  switch (cpu) {
    case 24: return 1;
    case 25: return 2;
    case 26: return 3;
    default: return 0;
  }
}

bool GetRpcThreadIndex(int cpu, int *index) {
  *index = RpcThreadIndexOfCpu(cpu);
  return IsRpcCpu(cpu);
}

// The index must be 0 to 3; it is not checked.
int RpcCpuOfThreadIndex(int index) {
  static constexpr int kCpus[MAX_RPC_THREADS_PER_INSTANCE] = {1, 24, 25, 26};
  return kCpus[index];
}

TimeKeeperClock *GetTimeKeeperClock() {
  return g_time_keeper_clock.load(std::memory_order_acquire);
}

// Release pairs with the acquire in the readers, so a thread that sees the pointer also sees the
// fields filled in before this call.
void SetTimeKeeperClock(TimeKeeperClock *clock) {
  g_time_keeper_clock.store(clock, std::memory_order_release);
}

namespace {

void RefreshFrom(Clock &now_clock, TimeKeeperClock *clock) {
  const int64_t nanos = now_clock.RealtimeNanos();
  const int64_t sec = nanos / 1'000'000'000;
  const int64_t usec = nanos % 1'000'000'000 / 1000;
  const int64_t now = sec * 1000 + usec / 1000;
  // Compares with the previous refresh, so it has to come before the stores below.
  const uint64_t late = static_cast<uint64_t>(now - clock->milliseconds.load());
  if (late > 500)
    RpcLog(__LINE__, "TimeKeeper thread is not scheduled for %llu ms\n",
           static_cast<unsigned long long>(late));
  clock->seconds.store(static_cast<int32_t>(sec), std::memory_order_relaxed);
  clock->microseconds.store(static_cast<int32_t>(usec), std::memory_order_relaxed);
  clock->milliseconds.store(now, std::memory_order_relaxed);
}

}  // namespace

void TimeKeeperRefresh(TimeKeeperClock *clock) {
  ClockLease lease;
  RefreshFrom(lease.clock(), clock);
}

namespace {

void *TimeKeeperThread(void *arg) {
  // The exchange lets exactly one thread into the loop; a second one started in a race ends here.
  if (g_time_keeper_started.exchange(true)) return nullptr;
  auto *clock = static_cast<TimeKeeperClock *>(arg);
  for (;;) {
    // The thread outlives any clock a test installs: it holds the clock
    // only for one refresh and one sleep.
    ClockLease lease;
    RefreshFrom(lease.clock(), clock);
    lease.clock().SleepNanos(999'000);
  }
}

}  // namespace

// The loop never ends, so the clock object must live as long as the process.
void StartTimeKeeper(TimeKeeperClock *clock) {
  if (g_time_keeper_started.load()) return;
  const int64_t nanos = LeasedRealtimeNanos();
  // Gives the first refresh a recent time to compare with; from zero it would report a huge delay.
  clock->milliseconds.store(nanos / 1'000'000);
  pthread_create(&clock->thread, nullptr, TimeKeeperThread, clock);
}

}  // namespace tesk
