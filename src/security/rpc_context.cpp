#include "security/rpc_context.h"

#include <atomic>

#include "rpc/runtime/dispatch.h"

namespace tesk {

namespace {

std::atomic<RunOnRpcThreadFn> g_runner{nullptr};

}  // namespace

int CurrentDispatcherCpu(int *instance) { return DispatchGetCpuAndInstance(instance); }

uint64_t SecurityNowSeconds() {
  int64_t seconds = 0;
  DispatchGetTimeMs(&seconds, nullptr);
  return uint64_t(seconds);
}

uint64_t SecurityNowMillis() { return DispatchGetTimeMs(); }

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
