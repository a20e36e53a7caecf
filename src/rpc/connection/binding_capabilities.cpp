// The capability exchange of a binding: each side announces its
// capabilities in its first messages; once a connection's peer has sent
// enough of them, its value is known and settles what calls may do.
#include "rpc/connection/peer_capabilities.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/connection/rpc_peer.h"

namespace tesk {

bool RpcBinding::PeerCapabilitiesKnown(uint32_t *common) {
  for (int i = 0; i < peer_count_ && !capabilities_known_; ++i) {
    const RpcPeer *connection = peers_[peer_order_[i]].connection;
    if (connection && connection->capabilities().handshake) {
      capabilities_known_ = true;
      common_capability_ = connection->capabilities().capability;
    }
  }
  *common = common_capability_;
  return capabilities_known_;
}

}  // namespace tesk
