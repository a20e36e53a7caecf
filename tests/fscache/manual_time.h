// A manual clock installed for one test; time moves in milliseconds or seconds.
#pragma once

#include "platform/clock.h"

namespace tesk {

class ManualTime {
 public:
  ManualTime() : override_(clock_) {}
  void AdvanceMs(int64_t ms) { clock_.Advance(ms * 1'000'000); }
  void AdvanceSeconds(int64_t s) { clock_.Advance(s * 1'000'000'000); }

 private:
  ManualClock clock_;
  ScopedClockOverride override_;
};

}  // namespace tesk
