/*
 * Reads the calling thread's slot through a replaceable function held in an atomic pointer; a null
 * source puts the default back, so the pointer stays callable.
 */
#include "rpc/caller_slot.h"

#include <atomic>

namespace tesk {

namespace {

CallerSlot UnregisteredCaller() { return CallerSlot(); }

std::atomic<CallerSlotSource> g_source{UnregisteredCaller};

}  // namespace

void SetCallerSlotSource(CallerSlotSource source) {
  g_source.store(source != nullptr ? source : UnregisteredCaller);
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
