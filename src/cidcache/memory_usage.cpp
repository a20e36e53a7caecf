// The memory thresholds of the cache, set once at initialisation.
#include <cstdlib>

#include "cidcache/cid_cache.h"
#include "platform/trace.h"

namespace tesk {

void CidCache::InitMemoryThresholds() {
  if (const char *heap = getenv("NFS4_HEAPSIZE")) {
    const unsigned long long mib = strtoull(heap, nullptr, 10);
    if (mib != 0) {
      memory_.SetThresholds(ThresholdsFromHeapSizeMib(mib));
      memory_.SetMonitorOn(true);
    }
  }
  // Runs second, so a configured percentage replaces thresholds taken from NFS4_HEAPSIZE, while
  // the monitor switch set above stays on. An unreadable resident size counts as 0 and drops out
  // of the maximum.
  if (options_.memoryDiePercent != 0) {
    uint64_t resident = 0;
    if (ReadResidentSizeKib(&resident) != 0)
      resident = 0;
    memory_.SetThresholds(ThresholdsFromDiePercent(
        options_.memoryDiePercent, resident, MachineMemoryKib()));
    TESK_TRACE(Cidcache, Info, "highMemThresholdKBToDie_ is set to %lu",
               static_cast<unsigned long>(memory_.Thresholds().dieKib));
  }
}

} // namespace tesk
