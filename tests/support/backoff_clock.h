// Test support: a clock that is system time plus an offset, on which the
// sleeps of threads that asked for it are skipped (the offset moves
// instead) and recorded, so that back-offs of seconds cost nothing and can
// be counted while every other thread keeps real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace tesk::testing {

class BackoffClock : public Clock {
 public:
  // Waits for the threads that hold it under a lease (it is no longer in
  // use by then).
  ~BackoffClock() override;
  int64_t MonotonicNanos() override;
  int64_t RealtimeNanos() override;
  void SleepNanos(int64_t nanos) override;
  void Advance(int64_t nanos) { offset_.fetch_add(nanos); }
  // Sleeps of the calling thread are skipped and recorded from now on
  // (`on` false: slept again).
  static void RecordSleeps(bool on = true);
  // Sleeps of `nanos` or more are skipped and recorded on every thread
  // (a worker's pause of seconds), shorter ones taken as usual.
  void RecordLongSleeps(int64_t nanos) { longSleep_.store(nanos); }
  std::vector<int64_t> SleptMillis();
  void ClearSleeps();
  // Called on the sleeping thread after each recorded sleep with the number
  // recorded so far (empty: none).
  void SetSleepHook(std::function<void(size_t)> hook);

 private:
  std::atomic<int64_t> offset_{0};
  std::atomic<int64_t> longSleep_{INT64_MAX};
  std::mutex mutex_;
  std::vector<int64_t> slept_;
  std::function<void(size_t)> hook_;
};

}  // namespace tesk::testing
