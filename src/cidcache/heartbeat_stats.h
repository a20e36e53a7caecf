// The statistics a POSIX client or NFS server reports with each heartbeat:
// the changes of the process's RPC counters since the last report, and the
// memory monitor's alarm.
//
// Fields of the report: 1 calls, 2 latency milliseconds, 3 rejected calls
// (changes since the previous report); 8, 9, 10 the same counters' current
// totals; 31 the high-memory alarm with 32 the resident size and 33 the
// alarm threshold, both in MiB.
#pragma once

#include <cstdint>

#include "cidcache/memory_monitor.h"
#include "grix.pb.h"

namespace tesk {

// Heartbeats between two memory checks made by the heartbeat.
constexpr uint64_t kHeartbeatsPerMemoryCheck = 60;

class HeartbeatStats {
 public:
  // Fills `stats` when the RPC statistics exist or the monitor is on (it
  // runs the monitor's check on the first heartbeat and every 60th); false
  // when there is nothing to report.
  bool Fill(MemoryMonitor *memory, fs::grix::FileServerHeartbeatStats *stats);

 private:
  uint64_t base_[3] = {0, 0, 0};
};

}  // namespace tesk
