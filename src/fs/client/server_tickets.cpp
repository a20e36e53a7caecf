// The server ticket and key of a secure cluster, fetched once through the
// location servers before the client's first request.
#include "fs/client/fenn_client.h"
#include "fs/client/server_addresses.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "security/cluster_conf_parser.h"
#include "security/server_key_fetch.h"

namespace tesk {

namespace {
// Binding flags of a location-server binding.
constexpr uint32_t kGrixBindingFlags = 43;
}  // namespace

void MakeSocketAddress(ServerAddressSet *set, const IpAddr &address, uint16_t port) {
  set->clear();
  ServerAddress server;
  server.addresses.push_back(address);
  server.port = port;
  set->push_back(std::move(server));
}

ServerAddressSet GrixServersOf(const fs::ClusterConfEntry &entry) {
  ServerAddressSet set;
  const std::vector<fs::GrixHost *> *hosts = entry.GetGrixHosts();
  for (size_t i = 0; hosts != nullptr && i < hosts->size(); ++i) {
    IpAddr *ips = nullptr;
    int count = 0;
    (*hosts)[i]->GetIPs(&ips, &count);
    ServerAddress server;
    server.addresses.assign(ips, ips + count);
    server.port = static_cast<uint16_t>((*hosts)[i]->GetPort());
    set.push_back(std::move(server));
  }
  return set;
}

int FennClient::PopulateServerTicketAndKey(const ServerAddressSet &servers,
                                           const char *clusterName) {
  std::vector<RpcBinding *> bindings;
  for (const ServerAddress &server : servers) {
    fs::RpcBindingRequest request;
    for (const IpAddr &address : server.addresses) address.ToIPAddress(request.add_ips());
    request.set_port(server.port);
    if (clusterName != nullptr) request.set_clustername(clusterName);
    request.set_keytype(keyType_);
    request.set_flags(kGrixBindingFlags);
    if (RpcBinding *binding = GetBindingTo(request)) bindings.push_back(binding);
  }
  return PopulateServerKeySync(bindings.data(), static_cast<int>(bindings.size()), clusterName);
}

}  // namespace tesk
