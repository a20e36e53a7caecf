// The consumer's time: milliseconds of the library clock (a test's
// ManualClock when one is installed), read through a lease because the
// consumer's threads may outlive a test's clock. Waits on a condition end
// at a deadline of that clock: with the system clock directly, with
// another clock in short real-time steps that look at its time again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"
#include "platform/clock_lease.h"

namespace tesk {

inline int64_t ConsumerNowMs() { return LeasedMonotonicNanos() / 1'000'000; }

// Waits until `deadlineMs`, a notification or `done()`; true when the
// deadline passed.
template <typename Done>
bool WaitUntilMs(std::condition_variable *cond, std::unique_lock<std::mutex> *lock,
                 int64_t deadlineMs, Done done) {
  constexpr int64_t kStepMs = 5;
  const bool systemClock = &CurrentClock() == &SystemClock();
  for (;;) {
    if (done()) return false;
    const int64_t left = deadlineMs - ConsumerNowMs();
    if (left <= 0) return true;
    const int64_t wait = systemClock ? left : (left < kStepMs ? left : kStepMs);
    if (cond->wait_for(*lock, std::chrono::milliseconds(wait)) == std::cv_status::no_timeout) {
      return false;
    }
    if (systemClock) return deadlineMs <= ConsumerNowMs();
  }
}

// Sleeps `ms` of the library clock.
inline void ConsumerSleepMs(int64_t ms) {
  if (ms > 0) LeasedSleepNanos(ms * 1'000'000);
}

}  // namespace tesk
