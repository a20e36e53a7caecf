/*
 * Fills a caller's buffer with a binding's current peer, or a fixed text for null.
 */
#include "cidcache/grix_peer_text.h"

#include <cstdio>

#include "rpc/binding/rpc_binding.h"

namespace tesk {

void GrixPeerText(RpcBinding *binding, char *buffer, size_t size) {
  if (!binding) {
    snprintf(buffer, size, "INVALID IP:PORT");
    return;
  }
  binding->FormatCurrentPeer(buffer, size);
}

}  // namespace tesk
