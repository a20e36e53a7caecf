/*
 * Derives three memory thresholds from a heap size or from a share of the machine, and compares
 * the process's resident size with them. Check() obtains the size through a replaceable reader,
 * then clears the alarm, leaves it as it is, raises it or ends the process. The thresholds are
 * plain fields without a lock, so they have to be set before checks run.
 */
#include "cidcache/memory_monitor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/trace.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {

namespace {

constexpr uint64_t kMinDieKib = 4194304; // 4 GiB
// Larger heap sizes would overflow the percentages below.
constexpr uint64_t kMaxHeapMib =
    std::numeric_limits<uint64_t>::max() / 1024 / 130;

} // namespace

MemoryThresholds ThresholdsFromHeapSizeMib(uint64_t heapMib) {
  MemoryThresholds t;
  // The cap comes before the multiplication, so neither * 1024 nor the later * 130 can wrap. For
  // 1000 MiB, low is 1024000, alarm 1126400 and die 1331200 KiB.
  t.lowKib = std::min(heapMib, kMaxHeapMib) * 1024;
  t.alarmKib = t.lowKib * 110 / 100;
  t.dieKib = t.lowKib * 130 / 100;
  return t;
}

MemoryThresholds ThresholdsFromDiePercent(uint64_t percent,
                                          uint64_t residentKib,
                                          uint64_t machineKib) {
  const double share =
      static_cast<double>(machineKib) * static_cast<double>(percent) / 100.0;
  const double die = std::max({static_cast<double>(kMinDieKib),
                               1.5 * static_cast<double>(residentKib), share});
  MemoryThresholds t;
  // Converting a double of 2^64 or more to uint64_t is undefined, so values from just below that
  // point saturate.
  t.dieKib = die >= 1.8e19 ? std::numeric_limits<uint64_t>::max()
                           : static_cast<uint64_t>(die);
  t.alarmKib = static_cast<uint64_t>(0.8 * static_cast<double>(t.dieKib));
  t.lowKib = static_cast<uint64_t>(0.6 * static_cast<double>(t.dieKib));
  return t;
}

uint64_t MachineMemoryKib() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0)
    return 0;
  // Dividing first avoids overflow and loses at most 1023 pages.
  return static_cast<uint64_t>(pages) / 1024 * static_cast<uint64_t>(pageSize);
}

int ReadResidentSizeKib(uint64_t *kib) {
  RpcProcessMemoryUsage usage{};
  const int error = GetProcessMemoryUsage(&usage);
  if (error == 0)
    *kib = usage.VmRSS;
  return error;
}

MemoryMonitor::MemoryMonitor() : reader_(ReadResidentSizeKib) {}

void MemoryMonitor::Check() {
  const MemoryThresholds &t = thresholds_;
  if (t.lowKib == 0 || t.alarmKib == 0 || t.dieKib == 0)
    return;
  uint64_t rss = 0;
  if (const int error = reader_(&rss)) {
    TESK_TRACE(Cidcache, Error, "unable to get current memrory usage, err: %d",
               error);
    return;
  }
  // Between low and alarm a raised alarm stays raised, which stops it flapping around one value.
  if (alarmRaised_.load() && rss < t.lowKib) {
    alarmRaised_.store(false);
    lastResidentKib_.store(rss);
    return;
  }
  if (rss <= t.alarmKib) {
    lastResidentKib_.store(rss);
    return;
  }
  TESK_TRACE(Cidcache, Info,
             "High memory usage detected, performing trim vmRSS: %luKB, "
             "threshAlarm: %luKB, "
             "threshDie: %luKB",
             rss, t.alarmKib, t.dieKib);
  if (rss > t.dieKib) {
    TESK_TRACE(Cidcache, Error,
               "shutdown due to extremely high memory usage, vmRSS: %luKB, "
               "threshDie: %luKB",
               rss, t.dieKib);
    // _exit() skips stdio flushing and destructors, so the trace and stdout are flushed by hand
    // first.
    if (GTrace *trace = CurrentTrace())
      trace->FlushAll(true, true);
    fflush(stdout);
    _exit(0);
  }
  TESK_TRACE(Cidcache, Error,
             "Raising high memory usage alarm, vmRSS: %luKB, threshAlarm: "
             "%luKB, threshDie: %luKB",
             rss, t.alarmKib, t.dieKib);
  lastResidentKib_.store(rss);
  alarmRaised_.store(true);
}

} // namespace tesk
