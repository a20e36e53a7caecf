/*
 * Finds the calling thread's slot through an atomic function pointer, which starts at the
 * dispatcher's own lookup and can be swapped at run time.
 */
#include "rpc/runtime/caller_slot.h"

#include <atomic>

#include "rpc/runtime/dispatch.h"

namespace tesk {

namespace {

// The dispatcher's slot word of the calling thread.
CallerSlot DispatcherSlot() {
  CallerSlot slot;
  slot.cpu = DispatchGetCpuAndInstance(&slot.instance);
  return slot;
}

std::atomic<CallerSlotSource> g_source{DispatcherSlot};

}  // namespace

void SetCallerSlotSource(CallerSlotSource source) {
  // The pointer is never null, so CurrentCallerSlot calls it untested.
  g_source.store(source != nullptr ? source : DispatcherSlot);
}

CallerSlot CurrentCallerSlot() { return g_source.load()(); }

int RpcSlotOfCpu(int cpu) {
  switch (cpu) {
    case 24: return 1;
    case 25: return 2;
    case 26: return 3;
    default: return 0;
  }
}

}  // namespace tesk
