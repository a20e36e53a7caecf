// A thread of the process that may outlive a test's clock (the time keeper)
// holds the clock in use through a lease for each stretch of work: a
// ManualClock that goes wakes the lease holders and waits until they have
// let it go, so none of them touches it afterwards.
#pragma once

#include "platform/clock.h"

namespace tesk {

class ClockLease {
 public:
  ClockLease();
  ~ClockLease();
  ClockLease(const ClockLease &) = delete;
  ClockLease &operator=(const ClockLease &) = delete;
  Clock &clock() const { return *clock_; }

 private:
  Clock *clock_;
};

// The clock in use read, or slept on, by code that may run on a thread that
// outlives a test's clock (RPC threads, workers, a shared client's threads):
// a replaced clock is used under a lease, the system clock directly.
int64_t LeasedMonotonicNanos();
int64_t LeasedRealtimeNanos();
void LeasedSleepNanos(int64_t nanos);

// Returns once no lease holds `clock` (which no longer is the clock in use).
void WaitForClockLeases(const Clock *clock);
// Whether a lease holds `clock` right now.
bool ClockLeased(const Clock *clock);

}  // namespace tesk
