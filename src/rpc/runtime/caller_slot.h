// The (RPC instance, CPU slot) of the calling thread: the dispatcher's slot
// word (instance 0, CPU slot 0 for a thread that is not a dispatcher
// thread). Tests may install another source; null restores the dispatcher.
#pragma once

namespace tesk {

struct CallerSlot {
  int instance = 0;
  int cpu = 0;
};

using CallerSlotSource = CallerSlot (*)();

void SetCallerSlotSource(CallerSlotSource source);
CallerSlot CurrentCallerSlot();

// The RPC slot whose server a CPU slot's log lines and objects belong to:
// CPU slots 24, 25, 26 give RPC slots 1, 2, 3; every other CPU slot 0.
int RpcSlotOfCpu(int cpu);

}  // namespace tesk
