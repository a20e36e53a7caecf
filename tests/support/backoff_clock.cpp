#include "support/backoff_clock.h"

namespace tesk {

namespace {
thread_local bool t_record_sleeps = false;
}  // namespace

int64_t BackoffClock::MonotonicNanos() { return SystemClock().MonotonicNanos() + offset_.load(); }
int64_t BackoffClock::RealtimeNanos() { return SystemClock().RealtimeNanos() + offset_.load(); }

void BackoffClock::SleepNanos(int64_t nanos) {
  if (!t_record_sleeps) {
    SystemClock().SleepNanos(nanos);
    return;
  }
  offset_.fetch_add(nanos);
  std::lock_guard<std::mutex> lock(mutex_);
  slept_.push_back(nanos / 1000000);
}

void BackoffClock::RecordSleeps() { t_record_sleeps = true; }
void BackoffClock::StopRecordingSleeps() { t_record_sleeps = false; }

std::vector<int64_t> BackoffClock::SleptMillis() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slept_;
}

void BackoffClock::ClearSleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  slept_.clear();
}

}  // namespace tesk
