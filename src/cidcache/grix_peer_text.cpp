#include "cidcache/grix_peer_text.h"

#include <cstdio>

#include "rpc/binding/rpc_binding.h"

namespace tesk {

void GrixPeerText(RpcBinding *binding, char *buffer, size_t size) {
  snprintf(buffer, size, "INVALID IP:PORT");
  if (!binding || binding->address_count() == 0) return;
  char ip[kIpTextSize];
  binding->address(0).Format(ip, sizeof ip);
  snprintf(buffer, size, binding->address(0).IsIpv6() ? "[%s]:%u" : "%s:%u", ip, binding->port());
}

}  // namespace tesk
