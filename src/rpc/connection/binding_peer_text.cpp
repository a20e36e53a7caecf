// The printable peer of a binding and of one of its connections, for log
// lines.
#include "rpc/address/local_addresses.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/address/socket_addr.h"

namespace tesk {

bool RpcPeer::GetPeerAddress(IpAddr *address, uint16_t *port) {
  if (!address || !port) return false;
  if (!peer_.IsValid() && socket_ >= 0) {
    SocketAddr read_back;
    if (GetPeerIp(socket_, &read_back)) peer_ = read_back.ip;
  }
  if (!peer_.IsValid()) return false;
  *address = peer_;
  *port = binding_->port();
  return true;
}

bool RpcPeer::FormatPeer(char *buffer, size_t size) {
  return ::tesk::FormatPeer(&peer_, binding_->port(), socket_, buffer, size);
}

int RpcBinding::CurrentPeerSlot() const {
  for (int i = 0; i < peer_count_; ++i) {
    const PeerSlot &peer = peers_[peer_order_[i]];
    if (peer.state == PeerState::kConnected && peer.connection) return peer_order_[i];
  }
  return peer_order_[0];
}

bool RpcBinding::GetCurrentPeerAddress(IpAddr *address, uint16_t *port) {
  if (!address || !port) return false;
  const int slot = CurrentPeerSlot();
  const PeerSlot &peer = peers_[slot];
  if (peer.state == PeerState::kConnected && peer.connection) {
    return peer.connection->GetPeerAddress(address, port);
  }
  if (!addresses_[slot].IsValid()) return false;
  *address = addresses_[slot];
  *port = port_;
  return true;
}

bool RpcBinding::FormatCurrentPeer(char *buffer, size_t size) {
  IpAddr address;
  uint16_t port = port_;
  GetCurrentPeerAddress(&address, &port);  // leaves `address` empty without one
  return FormatPeer(&address, port, -1, buffer, size);
}

}  // namespace tesk
