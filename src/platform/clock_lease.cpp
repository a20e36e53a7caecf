#include "platform/clock_lease.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace tesk {

namespace {

// The clocks held by leases and how many leases hold each. A lease reads
// the clock in use under the mutex, so a clock that is no longer in use
// gains no lease once WaitForClockLeases has looked.
struct LeaseTable {
  std::mutex mutex;
  std::condition_variable released;
  std::vector<std::pair<const Clock *, int>> held;

  bool Holds(const Clock *clock) const {
    for (const auto &entry : held) {
      if (entry.first == clock) return true;
    }
    return false;
  }
};

LeaseTable &Leases() {
  static LeaseTable *table = new LeaseTable;  // lives as long as the threads
  return *table;
}

}  // namespace

ClockLease::ClockLease() {
  LeaseTable &leases = Leases();
  std::lock_guard<std::mutex> lock(leases.mutex);
  clock_ = &CurrentClock();
  for (auto &entry : leases.held) {
    if (entry.first == clock_) {
      ++entry.second;
      return;
    }
  }
  leases.held.emplace_back(clock_, 1);
}

ClockLease::~ClockLease() {
  LeaseTable &leases = Leases();
  std::lock_guard<std::mutex> lock(leases.mutex);
  for (auto it = leases.held.begin(); it != leases.held.end(); ++it) {
    if (it->first != clock_) continue;
    if (--it->second == 0) leases.held.erase(it);
    break;
  }
  leases.released.notify_all();
}

int64_t LeasedMonotonicNanos() {
  Clock &current = CurrentClock();
  if (&current == &SystemClock()) return current.MonotonicNanos();
  ClockLease lease;
  return lease.clock().MonotonicNanos();
}

int64_t LeasedRealtimeNanos() {
  Clock &current = CurrentClock();
  if (&current == &SystemClock()) return current.RealtimeNanos();
  ClockLease lease;
  return lease.clock().RealtimeNanos();
}

void LeasedSleepNanos(int64_t nanos) {
  Clock &current = CurrentClock();
  if (&current == &SystemClock()) return current.SleepNanos(nanos);
  ClockLease lease;
  lease.clock().SleepNanos(nanos);
}

bool ClockLeased(const Clock *clock) {
  LeaseTable &leases = Leases();
  std::lock_guard<std::mutex> lock(leases.mutex);
  return leases.Holds(clock);
}

void WaitForClockLeases(const Clock *clock) {
  LeaseTable &leases = Leases();
  std::unique_lock<std::mutex> lock(leases.mutex);
  leases.released.wait(lock, [&] { return !leases.Holds(clock); });
}

}  // namespace tesk
