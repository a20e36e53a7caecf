// The servers a client makes bindings to, each with its addresses and port.
#pragma once

#include <cstdint>
#include <vector>

#include "rpc/address/ip_addr.h"

namespace tesk {

namespace fs {
class ClusterConfEntry;
}

struct ServerAddress {
  std::vector<IpAddr> addresses;
  uint16_t port = 0;
};
using ServerAddressSet = std::vector<ServerAddress>;

// A set of one server with one address.
void MakeSocketAddress(ServerAddressSet *set, const IpAddr &address, uint16_t port);

// The location-server hosts of a cluster configuration entry.
ServerAddressSet GrixServersOf(const fs::ClusterConfEntry &entry);

}  // namespace tesk
