// The capability exchange of a binding: each side announces its
// capabilities in its first messages; once the connection's peer has sent
// enough of them, its value is known and settles what calls may do.
#include "rpc/peer_capabilities.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_peer.h"

namespace tesk {

bool RpcBinding::PeerCapabilitiesKnown(uint32_t *common) {
  const RpcPeer *connection = connection_;
  const uint32_t id = connection ? connection->connection_id() : 0;
  // A new connection announces anew.
  if (capabilities_of_ != connection || capabilities_of_id_ != id) {
    capabilities_of_ = connection;
    capabilities_of_id_ = id;
    capabilities_known_ = false;
    common_capability_ = 0;
  }
  if (!capabilities_known_ && connection && connection->capabilities().handshake) {
    capabilities_known_ = true;
    common_capability_ = connection->capabilities().capability;
  }
  *common = common_capability_;
  return capabilities_known_;
}

}  // namespace tesk
