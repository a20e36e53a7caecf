/*
 * Answers a client's location questions from one fixed container and server. The binding is made
 * at the first request for that container and kept for later ones. The repair calls change only a
 * counter, so a retried call meets the same server again.
 */
#include "fs/client/direct_locations.h"

#include "platform/error_numbers.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {
constexpr int kNoSuchContainer = kNoEntry;
}  // namespace

DirectLocations::DirectLocations(uint32_t rootCid, const RootServer &server,
                                 const char *clusterName, bool secure, bool hardMount)
    : rootCid_(rootCid),
      server_(server),
      clusterName_(clusterName ? clusterName : ""),
      secure_(secure),
      hardMount_(hardMount) {}

RpcBinding *DirectLocations::GetBinding(uint32_t cid, bool, int *serverIndex, int *error,
                                        bool) {
  // Any other container, or a server without a valid address, ends in kNoEntry, and serverIndex is
  // left unwritten.
  if (cid != rootCid_ || !server_.address.IsValid()) {
    *error = kNoSuchContainer;
    return nullptr;
  }
  // Held across the test and the creation, so that threads arriving together share one binding. A
  // null result is not remembered: the next call asks again.
  std::lock_guard<std::mutex> lock(mutex_);
  if (binding_ == nullptr) {
    fs::RpcBindingRequest request;
    server_.address.ToIPAddress(request.add_ips());
    request.set_port(server_.port);
    if (!clusterName_.empty()) request.set_clustername(clusterName_);
    if (secure_) {
      request.set_secure(true);
      request.set_keytype(fs::ServerKey);
    }
    binding_ = GetBindingTo(request);
  }
  *serverIndex = 0;
  *error = 0;
  return binding_;
}

bool DirectLocations::IsServerUsable(uint32_t, RpcBinding *, int) { return true; }

int DirectLocations::RemoveServer(uint32_t, RpcBinding *, bool, int) {
  // The seeded server is the only one and stays.
  ++repairs_;
  return 1;
}

void DirectLocations::InvalidateCid(uint32_t) { ++repairs_; }

void DirectLocations::HandleEnodevForCid(uint32_t, RpcBinding *, bool, int) { ++repairs_; }

int DirectLocations::ReportNodeFailure(uint32_t, RpcBinding *, int) {
  // No location server to tell: the seeded server stays and the call
  // tries it again.
  ++repairs_;
  return 0;
}

}  // namespace tesk
