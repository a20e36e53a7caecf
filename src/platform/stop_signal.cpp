/*
 * Lets one thread end another's sleep: the flag and the clock slept on change under one mutex, so
 * Raise either finds the attached clock or makes the later Attach fail.
 */
#include "platform/stop_signal.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/clock_lease.h"

namespace tesk {

void StopSignal::Raise() {
  std::lock_guard<std::mutex> lock(mutex_);
  raised_.store(true);
  raisedCv_.notify_all();
  // Called with the mutex held, so Detach cannot return, and the clock cannot go, until the
  // wake-up is done.
  if (sleepingOn_ != nullptr) sleepingOn_->WakeSleepers();
}

bool StopSignal::Attach(Clock *clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (raised_.load()) return false;
  sleepingOn_ = clock;
  return true;
}

void StopSignal::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  sleepingOn_ = nullptr;
}

void StopSignal::WaitNanos(int64_t nanos) {
  std::unique_lock<std::mutex> lock(mutex_);
  raisedCv_.wait_for(lock, std::chrono::nanoseconds(nanos), [this] { return raised_.load(); });
}

void WaitUnlessStopped(StopSignal &stop, int64_t nanos) {
  constexpr int64_t kStepNanos = 50'000'000;
  // Counts what passed on the clock of each step; a step on another clock
  // than the last one counts nothing.
  int64_t left = nanos;
  const Clock *last = nullptr;
  int64_t lastNanos = 0;
  while (!stop.Raised() && left > 0) {
    ClockLease lease;
    Clock &clock = lease.clock();
    const int64_t now = clock.MonotonicNanos();
    // Time is charged only between two readings of the same clock; readings of different clocks
    // have no common zero.
    if (&clock == last && now > lastNanos) left -= now - lastNanos;
    last = &clock;
    lastNanos = now;
    if (left <= 0) return;
    // Sleeps at most 50 ms, so 120 ms takes steps of about 50, 50 and 20.
    clock.SleepUntilNanos(now + (left < kStepNanos ? left : kStepNanos), stop);
  }
}

}  // namespace tesk
