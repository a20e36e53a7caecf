// What the security layer asks of the RPC transport, as hooks the transport
// installs when it starts. Until then a thread counts as CPU slot 0 of RPC
// instance 0, no RPC thread exists and work runs on the calling thread.
#pragma once

namespace tesk {

// The calling thread's CPU slot; its RPC instance into *instance.
using DispatcherPositionFn = int (*)(int *instance);
void SetDispatcherPositionSource(DispatcherPositionFn fn);
int CurrentDispatcherCpu(int *instance);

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
