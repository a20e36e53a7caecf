/*
 * Supplies the library's time from the operating system or from a manually driven clock, and picks
 * which of them a thread sees. CurrentClock() looks first at the thread's own deferral, then at
 * the process-wide override, then falls back to the system clock. The manual clock keeps its time,
 * sleeper count and closing flag under one mutex, and every change that could end a wait is
 * announced on one condition variable. Its destructor relies on that count to know when the last
 * sleeper has left.
 */
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/clock_lease.h"
#include "platform/deferred_sleeps.h"
#include "platform/stop_signal.h"

namespace tesk {
namespace {

int64_t ReadClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class OsClock : public Clock {
 public:
  int64_t MonotonicNanos() override { return ReadClock(CLOCK_MONOTONIC); }
  int64_t RealtimeNanos() override { return ReadClock(CLOCK_REALTIME); }
  void SleepNanos(int64_t nanos) override {
    if (nanos <= 0) return;
    timespec ts{static_cast<time_t>(nanos / 1'000'000'000),
                static_cast<long>(nanos % 1'000'000'000)};
    // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the loop sleeps
    // only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  void SleepNanos(int64_t nanos, StopSignal &stop) override {
    if (nanos > 0) stop.WaitNanos(nanos);
  }
};

std::atomic<Clock *> current_clock{nullptr};
thread_local DeferredSleeps *thread_deferral = nullptr;

}  // namespace

void Clock::SleepNanos(int64_t nanos, StopSignal &stop) {
  if (!stop.Raised()) SleepNanos(nanos);
}

void Clock::SleepUntilNanos(int64_t deadline, StopSignal &stop) {
  SleepNanos(deadline - MonotonicNanos(), stop);
}

Clock &SystemClock() {
  static OsClock clock;
  return clock;
}

Clock &CurrentClock() {
  // A deferral affects its own thread only and wins even over an installed override.
  if (thread_deferral != nullptr) return *thread_deferral;
  Clock *clock = current_clock.load(std::memory_order_acquire);
  return clock ? *clock : SystemClock();
}

// The exchange installs the new clock and remembers the old one in one step. Nested overrides must
// end in reverse order, or a store would bring back the wrong clock.
ScopedClockOverride::ScopedClockOverride(Clock &clock)
    : previous_(current_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() {
  current_clock.store(previous_, std::memory_order_release);
}

// The clock in use is read before this object installs itself, so outer_ is the enclosing deferral
// or the process clock, never this object.
DeferredSleeps::DeferredSleeps() : outer_(&CurrentClock()), previous_(thread_deferral) {
  thread_deferral = this;
}

DeferredSleeps::~DeferredSleeps() { thread_deferral = previous_; }

ManualClock::ManualClock(int64_t start_realtime_nanos, bool skip_sleeps)
    : start_realtime_(start_realtime_nanos), skip_sleeps_(skip_sleeps) {}

ManualClock::~ManualClock() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    moved_.notify_all();
    // The wait gives up the mutex, which lets woken sleepers take it and count themselves out.
    moved_.wait(lock, [&] { return sleepers_ == 0; });
  }
  // A thread that took this clock before it went out of use finishes with
  // it first (its sleeps now return at once).
  WaitForClockLeases(this);
}

int64_t ManualClock::MonotonicNanos() {
  std::lock_guard<std::mutex> lock(mutex_);
  return elapsed_;
}

int64_t ManualClock::RealtimeNanos() {
  std::lock_guard<std::mutex> lock(mutex_);
  return start_realtime_ + elapsed_;
}

void ManualClock::SleepNanos(int64_t nanos) {
  if (nanos <= 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (skip_sleeps_) {
    elapsed_ += nanos;
    moved_.notify_all();
    return;
  }
  const int64_t deadline = elapsed_ + nanos;
  ++sleepers_;
  moved_.notify_all();
  moved_.wait(lock, [&] { return elapsed_ >= deadline || closing_; });
  --sleepers_;
  // The destructor waits on the same condition variable for the count to reach 0, so a leaving
  // sleeper has to signal it.
  if (closing_) moved_.notify_all();
}

void ManualClock::SleepNanos(int64_t nanos, StopSignal &stop) {
  if (stop.Raised()) return;
  if (nanos <= 0 || skip_sleeps_) {
    SleepNanos(nanos);
    return;
  }
  int64_t deadline;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Fixing the deadline here makes later advances count: at 100, a sleep of 50 ends at 150 even
    // if time moves before the wait begins.
    deadline = elapsed_ + nanos;
  }
  SleepUntilNanos(deadline, stop);
}

void ManualClock::SleepUntilNanos(int64_t deadline, StopSignal &stop) {
  if (stop.Raised()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (skip_sleeps_) {
    // Time only jumps forward: at 100, a deadline of 80 leaves the clock at 100.
    if (deadline > elapsed_) elapsed_ = deadline;
    moved_.notify_all();
    return;
  }
  if (elapsed_ >= deadline) return;
  // The sleeper counts from before it attaches until after it detaches, so
  // that a Raise() that found it attached never reaches a clock that went.
  ++sleepers_;
  // WakeSleepers() locks this mutex, so it is not held while calling into the stop signal.
  lock.unlock();
  if (stop.Attach(this)) {
    lock.lock();
    moved_.notify_all();
    moved_.wait(lock, [&] { return elapsed_ >= deadline || closing_ || stop.Raised(); });
    lock.unlock();
    stop.Detach();
  }
  lock.lock();
  --sleepers_;
  moved_.notify_all();
}

void ManualClock::WakeSleepers() {
  std::lock_guard<std::mutex> lock(mutex_);
  moved_.notify_all();
}

void ManualClock::Advance(int64_t nanos) {
  std::lock_guard<std::mutex> lock(mutex_);
  elapsed_ += nanos;
  moved_.notify_all();
}

int ManualClock::Sleepers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

}  // namespace tesk
