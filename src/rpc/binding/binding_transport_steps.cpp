// The transport-hook steps a binding runs for its whole set of connections:
// on its RPC thread, where the connections live, handed over by any other
// thread without waiting.
#include "rpc/binding/binding_table.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {

struct TransportSteps {
  WorkItemHeader item{};
  RpcBinding *binding = nullptr;
  uint16_t port = 0;

  // The binding's connections in address order.
  static int Connections(const RpcBinding *binding, RpcPeer **out) {
    int count = 0;
    for (int position = 0; position < kMaxBindingIps; ++position) {
      const RpcBinding::PeerSlot &peer = binding->peers_[binding->peer_order_[position]];
      if (peer.connection) out[count++] = peer.connection;
    }
    return count;
  }
  static void AllIps(RpcBinding *binding, uint16_t) {
    RpcPeer *peers[kMaxBindingIps];
    RunTransportHooksAllIps(peers, Connections(binding, peers));
  }
  static void SetPort(RpcBinding *binding, uint16_t port) {
    RpcPeer *peers[kMaxBindingIps];
    uint16_t kept = binding->rdma_port_.load();
    if (SetTransportPortOnce(&kept, port, peers, Connections(binding, peers))) {
      binding->rdma_port_.store(kept);
    }
  }

  // Runs `step` now on the binding's RPC thread, else queues it there.
  template <void (*Step)(RpcBinding *, uint16_t)>
  static void OnRpcThread(RpcBinding *binding, uint16_t port) {
    int instance = 0;
    const int cpu = DispatchGetCpuAndInstance(&instance);
    if (cpu == binding->rpc_cpu() && instance == binding->instance()) {
      Step(binding, port);
      return;
    }
    auto *step = new TransportSteps;
    step->binding = binding;
    step->port = port;
    PostToSlot(binding->instance(), binding->rpc_cpu(), &step->item, Run<Step>, step, 0);
  }
  template <void (*Step)(RpcBinding *, uint16_t)>
  static void Run(void *data, int32_t) {
    auto *step = static_cast<TransportSteps *>(data);
    Step(step->binding, step->port);
    delete step;
  }
};

void RpcBinding::RunTransportHooksAllIps() {
  if (GetRdmaTransportHooks() == nullptr) return;
  TransportSteps::OnRpcThread<TransportSteps::AllIps>(this, 0);
}

void RpcBinding::SetRdmaPort(uint16_t port) {
  // Port 0 only announces the connections, which nothing hears without hooks.
  if (rdma_port() != 0 || (port == 0 && GetRdmaTransportHooks() == nullptr)) return;
  TransportSteps::OnRpcThread<TransportSteps::SetPort>(this, port);
}

}  // namespace tesk
