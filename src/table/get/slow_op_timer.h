// The slow-operation line of a step: the start is noted only while the
// client's slow-operation threshold is on, and the line is written when
// the step took at least the threshold (read again at the end).
#pragma once

#include <cstdint>

#include "fs/client/client_settings.h"
#include "platform/clock_lease.h"

namespace tesk {

class SlowOpTimer {
 public:
  SlowOpTimer() {
    if (Settings().slowOpsThresholdMs.load() > 0) start_ = LeasedMonotonicNanos();
  }
  // The elapsed whole milliseconds when the line is due, else -1.
  long long DueMs() const {
    const int32_t threshold = Settings().slowOpsThresholdMs.load();
    if (threshold <= 0 || start_ < 0) return -1;
    const long long ms = (LeasedMonotonicNanos() - start_) / 1000000;
    return ms >= threshold ? ms : -1;
  }

 private:
  int64_t start_ = -1;
};

}  // namespace tesk
