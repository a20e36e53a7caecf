// Bindings to services of this node (ports 5660 to 5691), for the
// asynchronous layer's local-service sends.
#include "cidcache/cid_cache_types.h"
#include "platform/error_numbers.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

constexpr uint32_t kLocalServiceFlags = 8;
constexpr uint32_t kLoopback = 0x7f000001;

// Both callers build their request here, so a cached and a fresh binding to one port share
// address, cluster name and flags and differ only in the key type.
fs::RpcBindingRequest LocalRequest(uint16_t port, const std::string &cluster) {
  fs::RpcBindingRequest request;
  IpAddr(kLoopback).ToIPAddress(request.add_ips());
  request.set_port(port);
  request.set_clustername(cluster);
  request.set_flags(kLocalServiceFlags);
  return request;
}

}  // namespace

// Each port has one slot, 5660 using index 0 and 5691 index 31. A port outside the range yields
// null with kInvalid before any slot is touched.
RpcBinding *CidCache::GetLocalServiceBinding(uint16_t port, int *error) {
  if (error) *error = 0;
  if (port < kFirstLocalServicePort ||
      port >= kFirstLocalServicePort + kLocalServiceBindings) {
    if (error) *error = kInvalid;
    return nullptr;
  }
  std::atomic<RpcBinding *> &slot = localServiceBindings_[port - kFirstLocalServicePort];
  if (RpcBinding *binding = slot.load(std::memory_order_acquire)) return binding;
  // Threads that both saw an empty slot queue here; the second load lets the later one take the
  // binding just stored instead of making another.
  std::lock_guard<std::mutex> lock(volNameLock_);
  RpcBinding *binding = slot.load(std::memory_order_acquire);
  if (!binding) {
    fs::RpcBindingRequest request = LocalRequest(port, clusterName_);
    binding = options_.rpcInstance >= 0 ? GetBindingToOn(options_.rpcInstance, request)
                                        : tesk::GetBindingTo(request);
    slot.store(binding, std::memory_order_release);
  }
  return binding;
}

// Makes the request anew on each call and stores nothing in the slots, because this binding
// carries its own key type.
RpcBinding *CidCache::MakeLocalServiceBinding(uint16_t port) {
  fs::RpcBindingRequest request = LocalRequest(port, clusterName_);
  request.set_keytype(fs::KrellUtilKey);
  return options_.rpcInstance >= 0 ? GetBindingToOn(options_.rpcInstance, request)
                                   : tesk::GetBindingTo(request);
}

}  // namespace tesk
