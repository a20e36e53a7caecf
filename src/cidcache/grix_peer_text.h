#pragma once
// The "ip:port" text of a binding's current peer for log lines ("[ip]:port"
// for IPv6, "INVALID IP:PORT" without a binding or an address).

#include <cstddef>

namespace tesk {

class RpcBinding;

void GrixPeerText(RpcBinding *binding, char *buffer, size_t size);

}  // namespace tesk
