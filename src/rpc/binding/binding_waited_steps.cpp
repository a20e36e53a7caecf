// Steps a thread outside the dispatcher runs on a binding's RPC thread and
// waits for: rejecting a call a host took, closing a binding's connections,
// reading the binding's lowest IPv4 address.
#include <cerrno>

#include "platform/wait_word.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {

namespace {

constexpr int kStatRejected = 1;

}  // namespace

struct WaitedStep {
  WorkItemHeader item{};
  RpcBinding *binding = nullptr;
  RpcCallContext *context = nullptr;
  uint32_t ipv4 = 0;
  WaitWord done;

  static void Reject(void *data, int32_t) {
    auto *step = static_cast<WaitedStep *>(data);
    RpcBinding::ReplyUnknownProcedure(step->context);
    step->done.Signal();
  }
  static void CloseConnections(void *data, int32_t) {
    auto *step = static_cast<WaitedStep *>(data);
    step->binding->CloseAllConnections(kRpcConnectionClosed);
    step->done.Signal();
  }
  static void ReadLowestIpv4(void *data, int32_t) {
    auto *step = static_cast<WaitedStep *>(data);
    step->ipv4 = step->binding->LowestIpv4();
    step->done.Signal();
  }
};

namespace {

// Runs `run`(step) on the binding's RPC thread and waits for it: 0, or
// EDEADLK when called on that thread.
int RunAndWait(WaitedStep *step, WorkItemCallback run) {
  int instance = 0;
  const int cpu = DispatchGetCpuAndInstance(&instance);
  if (cpu == step->binding->rpc_cpu() && instance == step->binding->instance()) return EDEADLK;
  PostToSlot(step->binding->instance(), step->binding->rpc_cpu(), &step->item, run, step, 0);
  step->done.Wait(0);
  return 0;
}

}  // namespace

int RejectIncomingCall(RpcBinding *binding, RpcCallContext *context) {
  CountRpcStat(binding->slot(), context->header.progproc() & 0xffff, kStatRejected, 1);
  WaitedStep step;
  step.binding = binding;
  step.context = context;
  return RunAndWait(&step, WaitedStep::Reject);
}

int RpcBinding::CloseAndWait() {
  WaitedStep step;
  step.binding = this;
  return RunAndWait(&step, WaitedStep::CloseConnections);
}

uint64_t RpcBinding::GetIpPort() {
  uint32_t ipv4 = cached_ipv4_.load(std::memory_order_relaxed);
  if (ipv4 == 0) {
    // A zero result is asked for again on the next call.
    WaitedStep step;
    step.binding = this;
    ipv4 = RunAndWait(&step, WaitedStep::ReadLowestIpv4) == EDEADLK ? LowestIpv4() : step.ipv4;
    cached_ipv4_.store(ipv4, std::memory_order_relaxed);
  }
  return (uint64_t{ipv4} << 32) | port_;
}

}  // namespace tesk
