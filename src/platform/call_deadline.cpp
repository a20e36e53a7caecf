/*
 * Keeps one deadline per thread, which a nested scope can bring forward but not extend, and which
 * the scope's end puts back.
 */
#include "platform/call_deadline.h"

#include <algorithm>
#include <climits>

#include "platform/clock_lease.h"

namespace tesk {

namespace {

thread_local int64_t t_deadline = INT64_MAX;

}  // namespace

ScopedCallDeadline::ScopedCallDeadline(int64_t deadlineNanos) : previous_(t_deadline) {
  t_deadline = std::min(previous_, deadlineNanos);
}

ScopedCallDeadline::~ScopedCallDeadline() { t_deadline = previous_; }

bool CallDeadlinePassed() {
  return t_deadline != INT64_MAX && LeasedMonotonicNanos() >= t_deadline;
}

int64_t CapToCallDeadline(int64_t nanos) {
  if (t_deadline == INT64_MAX) return nanos;
  // With 30 ns left, 100 becomes 30; a deadline already passed gives a negative difference, raised
  // to 0.
  return std::max<int64_t>(0, std::min(nanos, t_deadline - LeasedMonotonicNanos()));
}

}  // namespace tesk
