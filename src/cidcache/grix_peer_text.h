#pragma once
// The "ip:port" text of a location-server binding for log lines
// ("[ip]:port" for IPv6, "INVALID IP:PORT" without an address).

#include <cstddef>

namespace tesk {

class RpcBinding;

void GrixPeerText(RpcBinding *binding, char *buffer, size_t size);

}  // namespace tesk
