// The process memory monitor of a container location cache: compares the
// process's resident size with three thresholds, raises or clears the
// high-memory alarm and ends the process above the highest one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace tesk {

// Sizes in KiB; a threshold of 0 switches the check off.
struct MemoryThresholds {
  uint64_t lowKib = 0;   // a raised alarm is cleared below it
  uint64_t alarmKib = 0; // the alarm is raised above it
  uint64_t dieKib = 0;   // the process ends above it
};

// From NFS4_HEAPSIZE in MiB: low = MiB * 1024, alarm 110 %, die 130 % of low.
MemoryThresholds ThresholdsFromHeapSizeMib(uint64_t heapMib);
// From the percentage of the machine's memory at which to die: die is the
// largest of 4 GiB, 1.5 * the resident size now and that share of the
// machine; alarm 80 % and low 60 % of die.
MemoryThresholds ThresholdsFromDiePercent(uint64_t percent,
                                          uint64_t residentKib,
                                          uint64_t machineKib);
// The machine's memory in KiB (0 when unknown).
uint64_t MachineMemoryKib();

// Reads the process's resident size in KiB: 0 or an error number.
using ResidentSizeReader = std::function<int(uint64_t *kib)>;
// The process status file's VmRSS.
int ReadResidentSizeKib(uint64_t *kib);

class MemoryMonitor {
public:
  MemoryMonitor();
  // Written only while the cache initialises.
  void SetThresholds(const MemoryThresholds &thresholds) {
    thresholds_ = thresholds;
  }
  const MemoryThresholds &Thresholds() const { return thresholds_; }
  void SetReader(ResidentSizeReader reader) { reader_ = std::move(reader); }
  // The heartbeat runs the check (set when NFS4_HEAPSIZE gave the thresholds).
  void SetMonitorOn(bool on) { monitorOn_.store(on); }
  bool MonitorOn() const { return monitorOn_.load(); }

  // One check; ends the process (status 0) above the highest threshold.
  void Check();

  bool AlarmRaised() const { return alarmRaised_.load(); }
  uint64_t LastResidentKib() const { return lastResidentKib_.load(); }
  // Heartbeats since the heartbeat's last check.
  std::atomic<uint64_t> &HeartbeatCounter() { return heartbeatCounter_; }

private:
  MemoryThresholds thresholds_;
  ResidentSizeReader reader_;
  std::atomic<uint64_t> lastResidentKib_{0};
  std::atomic<bool> alarmRaised_{false};
  std::atomic<uint64_t> heartbeatCounter_{0};
  std::atomic<bool> monitorOn_{false};
};

} // namespace tesk
