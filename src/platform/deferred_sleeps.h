// Collects, instead of taking, the sleeps of the thread that made it, for
// as long as it lives: code that must never block its thread (a dispatcher
// slot) runs a policy that sleeps and takes the total as a timer instead.
// While it lives, CurrentClock() on that thread is this object; readings
// go to the clock that was in use.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tesk {

class DeferredSleeps : public Clock {
 public:
  DeferredSleeps();
  ~DeferredSleeps() override;
  DeferredSleeps(const DeferredSleeps &) = delete;
  DeferredSleeps &operator=(const DeferredSleeps &) = delete;
  int64_t MonotonicNanos() override { return outer_->MonotonicNanos(); }
  int64_t RealtimeNanos() override { return outer_->RealtimeNanos(); }
  void SleepNanos(int64_t nanos) override {
    if (nanos > 0) deferred_ += nanos;
  }
  int64_t deferred_nanos() const { return deferred_; }

 private:
  Clock *outer_;
  DeferredSleeps *previous_;
  int64_t deferred_ = 0;
};

}  // namespace tesk
