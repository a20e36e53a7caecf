/*
 * Lets the embedding host start the RPC server threads and obtain bindings to a set of addresses.
 * Both functions take the cluster name from HostDefaultCluster and leave it out when it is empty.
 * They report failure differently: StartHostRpc returns a negative number, GetBindingForAddresses
 * returns null, setting errno itself for bad arguments.
 */
#include <cerrno>
#include <string>

#include "async/host/host_bootstrap.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

int StartHostRpc(const char *service_name, void *, uint16_t port, int32_t worker_count,
                 const int32_t *program_ids, int32_t program_count, int32_t slot,
                 bool reserve_bind_port, RpcCallHook handler) {
  if (handler == nullptr || slot < 0 || slot >= MAX_RPC_THREADS_PER_INSTANCE ||
      worker_count < 0 || program_count < 0 || (program_count > 0 && program_ids == nullptr)) {
    return -EINVAL;
  }
  // The hook is set before the threads start, so that a call arriving as soon as the port listens
  // finds its handler.
  SetRpcCallHook(handler);
  const std::string cluster = HostDefaultCluster();
  // The start answers the port it listens on (or the one asked of a slot
  // that serves already): the host hears 0; a failure is not hidden.
  const int started = InitRpcThreadsForServer(
      service_name, port, cluster.empty() ? nullptr : cluster.c_str(), worker_count,
      program_count, program_ids, slot, false, false, reserve_bind_port, 0, nullptr, true,
      nullptr, 0);
  return started < 0 ? started : 0;
}

RpcBinding *GetBindingForAddresses(void *, void *, const IpAddr *addresses, int32_t count,
                                   uint16_t port, uint32_t flags) {
  fs::RpcBindingRequest request;
  for (int32_t i = 0; addresses != nullptr && i < count; ++i) {
    // Invalid addresses are skipped rather than refused, so the limits below apply to the valid
    // ones: three addresses with one invalid count as two. A null array adds none and ends in
    // EINVAL.
    if (addresses[i].IsValid()) addresses[i].ToIPAddress(request.add_ips());
  }
  if (request.ips_size() == 0 || request.ips_size() > kMaxBindingIps || port == 0) {
    errno = EINVAL;
    return nullptr;
  }
  request.set_port(port);
  request.set_flags(flags);
  const std::string cluster = HostDefaultCluster();
  if (!cluster.empty()) request.set_clustername(cluster);
  return GetBindingTo(request);
}

}  // namespace tesk
