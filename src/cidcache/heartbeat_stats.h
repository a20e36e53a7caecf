// The statistics a POSIX client or NFS server reports with its
// registration and each heartbeat: the process's RPC counters (calls,
// latency milliseconds, rejected calls), the time of the report, the
// process's trace debug flag, and the memory monitor's alarm.
//
// Fields of the report: 1, 2 and 3 are 0; 4, 5 and 6 the three counters'
// changes since the previous report, 29, 42 and 43 their current totals;
// 13 the calls of the period that were not rejected, as a percentage of
// them (at most 99, 99 without calls); 24 the debug flag (some module was set to
// the debug level); 28 the time; 31 the high-memory alarm with 49 the
// resident size and 50 the alarm threshold, both in MiB.
#pragma once

#include <cstdint>

#include "cidcache/memory_monitor.h"
#include "grix.pb.h"

namespace tesk {

// Heartbeats between two memory checks made by the heartbeat.
constexpr uint64_t kHeartbeatsPerMemoryCheck = 60;

// The memory alarm of a report: memalarm true and both sizes in MiB.
void SetMemoryAlarm(uint64_t residentKib, uint64_t thresholdKib,
                    fs::grix::FileServerHeartbeatStats *stats);

// 100 * part / whole, at most 99; 99 when whole is 0.
uint64_t CappedPercentage(uint64_t part, uint64_t whole);

class HeartbeatStats {
 public:
  // Fills `stats` when the RPC statistics exist or the monitor is on (it
  // runs the monitor's check on the first heartbeat and every 60th); false
  // when there is nothing to report. A registration passes no monitor.
  bool Fill(MemoryMonitor *memory, fs::grix::FileServerHeartbeatStats *stats);

 private:
  uint64_t base_[3] = {0, 0, 0};
};

}  // namespace tesk
