// What the security layer asks of the RPC transport: the calling thread's
// place (from the dispatcher) and a way to run work on an RPC thread, a
// hook the transport installs when its RPC threads start. Until then no
// RPC thread exists and such work runs on the calling thread.
#pragma once

#include <cstdint>

namespace tesk {

// The calling thread's CPU slot; its RPC instance into *instance.
int CurrentDispatcherCpu(int *instance);
// Seconds and milliseconds of the RPC layer's clock.
uint64_t SecurityNowSeconds();
uint64_t SecurityNowMillis();

// Queues fn(arg) to the RPC thread `rpc_slot` (0..3) of `instance` and
// returns true; false when that RPC thread does not run.
using RunOnRpcThreadFn = bool (*)(int instance, int rpc_slot, void (*fn)(void *),
                                  void *arg);
void SetRunOnRpcThread(RunOnRpcThreadFn fn);
bool RunOnRpcThread(int instance, int rpc_slot, void (*fn)(void *), void *arg);

// Blacklist table of an RPC thread's CPU slot (1, 24, 25, 26 give 0..3);
// -1 for any other CPU slot.
int BlacklistTableOfCpu(int cpu);

}  // namespace tesk
