/*
 * Reports system time plus an offset, and turns a sleep into either a real one or a jump of that
 * offset. Whether a sleep is skipped depends on the calling thread's flag or on its length, but
 * the jump moves the time for every thread that reads this clock.
 */
#include "support/backoff_clock.h"

#include <utility>

#include "platform/clock_lease.h"

namespace tesk::testing {

namespace {

thread_local bool t_record_sleeps = false;

}  // namespace

BackoffClock::~BackoffClock() { WaitForClockLeases(this); }

int64_t BackoffClock::MonotonicNanos() { return SystemClock().MonotonicNanos() + offset_.load(); }
int64_t BackoffClock::RealtimeNanos() { return SystemClock().RealtimeNanos() + offset_.load(); }

void BackoffClock::SleepNanos(int64_t nanos) {
  if (!t_record_sleeps && nanos < longSleep_.load()) {
    SystemClock().SleepNanos(nanos);
    return;
  }
  offset_.fetch_add(nanos);
  std::function<void(size_t)> hook;
  size_t count = 0;
  {
    // The hook is copied under the lock and called after its release, so that it may call
    // SleptMillis or ClearSleeps without deadlocking.
    std::lock_guard<std::mutex> lock(mutex_);
    // Division drops the part below a millisecond: 2500000 ns is recorded as 2.
    slept_.push_back(nanos / 1000000);
    hook = hook_;
    count = slept_.size();
  }
  if (hook) hook(count);
}

void BackoffClock::SetSleepHook(std::function<void(size_t)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void BackoffClock::RecordSleeps(bool on) { t_record_sleeps = on; }

std::vector<int64_t> BackoffClock::SleptMillis() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slept_;
}

void BackoffClock::ClearSleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  slept_.clear();
}

}  // namespace tesk::testing
