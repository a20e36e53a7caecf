// A clock for tests of back-off loops: the system's time plus an offset;
// a sleep of a thread that called RecordSleeps() moves the offset instead
// of sleeping and is logged, so that waits of seconds cost nothing and can
// be counted, while every other thread (servers, RPC loops) runs on real
// time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace tesk {

class BackoffClock : public Clock {
 public:
  int64_t MonotonicNanos() override;
  int64_t RealtimeNanos() override;
  void SleepNanos(int64_t nanos) override;
  void Advance(int64_t nanos) { offset_.fetch_add(nanos); }
  // Sleeps of the calling thread are skipped and recorded from now on
  // (until StopRecordingSleeps on that thread).
  static void RecordSleeps();
  static void StopRecordingSleeps();
  std::vector<int64_t> SleptMillis();
  void ClearSleeps();

 private:
  std::atomic<int64_t> offset_{0};
  std::mutex mutex_;
  std::vector<int64_t> slept_;
};

}  // namespace tesk
