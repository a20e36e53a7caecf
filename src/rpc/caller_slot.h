// The (RPC instance, CPU slot) of the calling thread. The dispatcher keeps
// this in its thread-local slot word and installs itself as the source when
// it starts; until then every thread reads instance 0, CPU slot 0.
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
