#include "security/rpc_context.h"

#include <atomic>

namespace tesk {

namespace {

std::atomic<DispatcherPositionFn> g_position{nullptr};
std::atomic<RunOnRpcThreadFn> g_runner{nullptr};

}  // namespace

void SetDispatcherPositionSource(DispatcherPositionFn fn) { g_position.store(fn); }

int CurrentDispatcherCpu(int *instance) {
  DispatcherPositionFn fn = g_position.load();
  if (fn == nullptr) {
    *instance = 0;
    return 0;
  }
  return fn(instance);
}

void SetRunOnRpcThread(RunOnRpcThreadFn fn) { g_runner.store(fn); }

bool RunOnRpcThread(int instance, int rpc_slot, void (*fn)(void *), void *arg) {
  RunOnRpcThreadFn runner = g_runner.load();
  return runner != nullptr && runner(instance, rpc_slot, fn, arg);
}

int BlacklistTableOfCpu(int cpu) {
  switch (cpu) {
    case 1: return 0;
    case 24: return 1;
    case 25: return 2;
    case 26: return 3;
    default: return -1;
  }
}

}  // namespace tesk
