// The printable peer of a binding and of one of its connections, for log
// lines.
#include "rpc/address/local_addresses.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/address/socket_addr.h"

namespace tesk {

// The address is read back from the socket only while none is known, and is then kept in peer_.
// The port is the binding's, not one read from the socket. On false neither output is written.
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

// Without a connected peer this falls back to the first slot in address order, so callers must
// check the state of the slot they get.
int RpcBinding::CurrentPeerSlot() const {
  for (int i = 0; i < peer_count_; ++i) {
    const PeerSlot &peer = peers_[peer_order_[i]];
    if (peer.state == PeerState::kConnected && peer.connection) return peer_order_[i];
  }
  return peer_order_[0];
}

void RpcBinding::NoteCurrentPeer() {
  IpAddr address;
  const PeerSlot &peer = peers_[CurrentPeerSlot()];
  uint16_t port = 0;
  if (peer.state != PeerState::kConnected || !peer.connection ||
      !peer.connection->GetPeerAddress(&address, &port)) {
    // An invalid address records that no peer is connected; CurrentPeer then answers with the
    // first listed address.
    address = IpAddr();
  }
  std::lock_guard<std::mutex> lock(current_peer_mutex_);
  current_peer_ = address;
}

bool RpcBinding::CurrentPeer(IpAddr *address, uint16_t *port) {
  {
    std::lock_guard<std::mutex> lock(current_peer_mutex_);
    *address = current_peer_;
  }
  // Asked for even when the noted address is valid, because the port comes from here. The lock is
  // already released, so it is not held during the table call.
  const IpAddr first = table_->FirstAddress(*this, port);
  if (!address->IsValid()) *address = first;
  return address->IsValid();
}

bool RpcBinding::FormatCurrentPeer(char *buffer, size_t size) {
  IpAddr address;
  uint16_t port = 0;
  CurrentPeer(&address, &port);
  return FormatPeer(&address, port, -1, buffer, size);
}

}  // namespace tesk
