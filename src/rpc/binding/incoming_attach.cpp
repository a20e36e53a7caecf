// The binding of an incoming connection, chosen from what its sender's
// first request says about it (its addresses, listening port and
// identity). RPC CPU of the slot only.
//
// Claimed addresses prove nothing, so a connection never becomes a peer of
// a binding that carries this process's own calls on a claim alone: on a
// plain binding its real address must be one of the binding's, on a secure
// one it waits in Authenticating until a frame sealed with the binding's
// session key shows that it holds that key. Every other sender gets a
// binding of its own.
#include <algorithm>
#include <vector>

#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/server/rpc_server.h"
#include "rpc/address/socket_addr.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {

struct IncomingAttach {
  struct Sender {
    IpAddr addresses[kMaxBindingIps];
    int count = 0;
    bool found = false;  // the real address is among the advertised ones
  };

  static Sender ReadSender(const fs::RpcHeader &header, const IpAddr &peer_address,
                           RpcLogTarget target) {
    Sender sender;
    auto add = [&](const IpAddr &address, int index) {
      char text[kIpTextSize];
      address.Format(text, sizeof text);
      if (!address.IsValid()) {
        RPC_LOG_TO(target, 0,
                   "RpcBindingRequest ignoring unsupported address %s index %d to binding "
                   "request",
                   text, index);
        return;
      }
      RPC_LOG_TO(target, 3, "RpcBindingRequest adding address %s index %d to binding request",
                 text, index);
      if (address == peer_address && !sender.found) {
        RPC_LOG_TO(target, 3,
                   address.IsIpv4() ? "Found IPv4 address %s in hdr->ipaddr, search its binding"
                                    : "Found IPv6 address %s in hdr->ipv6addr, search its binding",
                   text);
      }
      sender.found |= address == peer_address;
      sender.addresses[sender.count++] = address;
    };
    int index = 0;
    for (int i = 0; i < header.ipaddr_size() && sender.count < kMaxBindingIps; ++i) {
      add(IpAddr(header.ipaddr(i)), index++);
    }
    for (int i = 0; i < header.ipv6addr_size() && sender.count < kMaxBindingIps; ++i) {
      const std::string &bytes = header.ipv6addr(i);
      add(bytes.size() == 16
              ? IpAddr::FromIpv6Bytes(reinterpret_cast<const uint8_t *>(bytes.data()), 16)
              : IpAddr(),
          index++);
    }
    return sender;
  }

  // A new anonymous binding for the connection (or the one it has).
  // The sender's connection keeps a binding of its own, which takes the
  // sender's flags with 0x80 as every binding made back to a sender does.
  static RpcPeer *OwnBinding(BindingTable *table, const fs::RpcHeader &header, int socket,
                             const IpAddr &peer_address, uint16_t listen_port,
                             RpcPeer *existing) {
    RpcPeer *own = existing ? existing : table->GetAnonBinding(socket, peer_address, listen_port);
    if (own) own->binding()->flags_.store((SenderFlags(header) | 0x80) & 0xff);
    return own;
  }

  static uint32_t SenderFlags(const fs::RpcHeader &header) {
    return header.has_flags() ? header.flags() : 0;
  }

  // Whether the sender may become a peer of `client`, a binding of this
  // process's own calls.
  static bool MayJoinClient(const RpcBinding &client, const Sender &sender,
                            const IpAddr &peer_address) {
    if (client.secure_) {
      // It must prove the session key: only a binding that holds one can
      // take it in.
      return client.state_ == RpcBinding::State::kConnected && client.HasSessionKey();
    }
    if (!sender.found) return false;
    for (int i = 0; i < client.address_count(); ++i) {
      if (client.address(i) == peer_address) return true;
    }
    return false;
  }

  static constexpr int kClosedDuplicates = -2;

  // A free peer slot of `binding` for `address`: -1 when there is none;
  // kClosedDuplicates when the busy connections of an anonymous binding
  // at that address were closed as duplicates (the attachment starts
  // over).
  static int FreeSlot(RpcBinding *binding, BindingTable *table, const IpAddr &address,
                      RpcLogTarget target) {
    const int count = binding->SyncPeers();
    bool busy = false;
    std::vector<RpcPeer *> duplicates;
    RpcServer *server = table->server();
    const int limit = server ? std::max(1, server->addresses().external_count() +
                                               server->local_nonloopback_count())
                             : 1;
    for (int position = 0; position < count; ++position) {
      const int slot = binding->peer_order_[position];
      RpcBinding::PeerSlot &peer = binding->peers_[slot];
      if (peer.address != address) continue;
      if (!peer.connection && (peer.state == RpcBinding::PeerState::kNotConnected ||
                               peer.state == RpcBinding::PeerState::kConnectFailed)) {
        return slot;
      }
      busy = true;
      if (!binding->anonymous_ || !peer.connection) continue;
      // The sender came again on as many connections as it has ways to
      // reach this server: the old ones are stale.
      duplicates.push_back(peer.connection);
      if (static_cast<int>(duplicates.size()) < limit) continue;
      for (RpcPeer *duplicate : duplicates) {
        char text[kIpTextSize];
        duplicate->peer().Format(text, sizeof text);
        RPC_LOG_TO(target, 0, "Closing duplicate connection from [%s]:%u sock %d\n", text,
                   binding->port_, duplicate->socket());
        duplicate->Close(kRpcConnectionClosed);
      }
      return kClosedDuplicates;
    }
    // A further connection of the same address of a binding of this
    // process's own calls: a peer that its own connects leave alone.
    if (busy && !binding->anonymous_) {
      const int slot = table->AddAddress(binding, address);
      if (slot >= 0) {
        binding->SyncPeers();
        binding->peers_[slot].in_address_table = false;
        return slot;
      }
    }
    return -1;
  }

  static void RefuseForNoPeer(RpcBinding *binding, RpcLogTarget target) {
    RPC_LOG_TO(target, 0,
               "Dropping connection as there are too many connection in BindingIt might be a "
               "case of duplicate Ips or slow connections\n");
    RPC_LOG_TO(target, 0, "Connection in questions are::\n");
    for (int i = 0; i < binding->address_count(); ++i) {
      char text[kIpTextSize];
      binding->address(i).Format(text, sizeof text);
      RPC_LOG_TO(target, 0, "[%s]:%u\n", text, binding->port_);
    }
    binding->refused_incoming_ = true;
    binding->events_.Note(BindingEvent::kIncomingRefused);
  }

  static RpcPeer *Attach(BindingTable *table, const fs::RpcHeader &header, int socket,
                         uint16_t listen_port, fs::ServerKeyType key_type,
                         const IpAddr &peer_address, RpcPeer *existing) {
    RpcServer *server = table->server();
    const RpcLogTarget target{table->instance(), table->slot()};
    char text[kIpTextSize];
    peer_address.Format(text, sizeof text);
    if (RpcTraceAtLeast(target, 3)) {
      SocketAddr peer;
      if (socket < 0 || !GetPeer(socket, &peer)) peer = SocketAddr();
      RPC_LOG_TO(target, 3,
                 "Find existing or create anonymous connection for This IP %s, This Port %u "
                 "listening on port %u, sock %d\n",
                 text, peer.port, listen_port, socket);
    }
    if (peer_address.IsLoopback()) {
      RPC_LOG_TO(target, 3, "Create anonymous connection for loopback address: [%s]:%u\n", text,
                 listen_port);
      return OwnBinding(table, header, socket, peer_address, listen_port, existing);
    }
    RPC_LOG_TO(target, 3, "Find existing anonymous connection for non-loopback address: [%s]:%u\n",
               text, listen_port);
    const Sender sender = ReadSender(header, peer_address, target);
    if (sender.count == 0) {
      RPC_LOG_TO(target, 0,
                 "Peer sent packet on IP %s sock %d. But, peer did not advertise any ips\n", text,
                 socket);
      return nullptr;
    }
    const IpAddr attach_address = sender.found ? peer_address : sender.addresses[0];
    IpAddr nat = sender.found ? IpAddr() : peer_address;
    const uint32_t flags = SenderFlags(header);
    if (server &&
        (((flags & 0x04) != 0 && server->file_server_mode()) || server->ignore_nat_ip())) {
      nat.Clear();
    }
    const uint16_t port = static_cast<uint16_t>(header.listenport());
    RpcBinding *binding = nullptr;
    if (RpcBinding *client = table->FindClientBinding(sender.addresses, sender.count, port)) {
      if (!MayJoinClient(*client, sender, peer_address)) {
        RPC_LOG_TO(target, 1,
                   "Sender [%s] claims the addresses of a binding it has not proved to be; "
                   "giving it a binding of its own\n",
                   text);
        return OwnBinding(table, header, socket, peer_address, listen_port, existing);
      }
      binding = client;
    } else {
      binding = table->GetAttachedBinding(sender.addresses, sender.count, port,
                                          header.has_peerid() ? header.peerid() : 0, flags | 0x80,
                                          nat, key_type);
      // A sender reached through the external addresses hears from this
      // side at its external port.
      uint16_t our_port = listen_port;
      if ((flags & 3) == 2 && server && server->external_port()) our_port = server->external_port();
      if (binding->listen_port_ == 0) binding->listen_port_ = our_port;
    }
    // While the binding has no transport port it takes the sender's (none
    // is 0), announcing its connections to the transport hooks.
    if (binding->rdma_port() == 0) binding->SetRdmaPort(static_cast<uint16_t>(header.rdmaport()));
    const int slot = FreeSlot(binding, table, attach_address, target);
    if (slot == kClosedDuplicates) {
      return Attach(table, header, socket, listen_port, key_type, peer_address, existing);
    }
    if (slot < 0) {
      // A binding of this process's own calls takes no claimed address it
      // lacks: such a sender gets a binding of its own. Once it is full
      // there is no room for the connection at all.
      if (!binding->attached_ && binding->address_count() < kMaxBindingIps) {
        return OwnBinding(table, header, socket, peer_address, listen_port, existing);
      }
      RefuseForNoPeer(binding, target);
      return nullptr;
    }
    RpcPeer *connection = existing;
    if (connection) {
      // Leaves the anonymous binding it got when it was accepted.
      RpcBinding *provisional = connection->binding();
      if (RpcBinding::PeerSlot *old = provisional->SlotOf(connection)) {
        old->connection = nullptr;
        old->state = RpcBinding::PeerState::kNotConnected;
        provisional->ips_connected_ = 0;
        provisional->NoteCurrentPeer();
      }
      provisional->Retire();
      connection->MoveTo(binding, slot);
    } else {
      connection = new RpcPeer(binding, server, peer_address, binding->port_, socket,
                               RpcSecureCluster() ? FrameLayout::kSecure : FrameLayout::kPlain,
                               slot);
      HookPeerAddressSet(connection);
      table->AddSocket(socket, connection);
    }
    connection->set_unattached(false);
    RpcBinding::PeerSlot &peer = binding->peers_[slot];
    peer.connection = connection;
    peer.incoming = true;
    peer.connection_id = ++binding->last_connection_id_;
    connection->set_connection_id(static_cast<uint32_t>(peer.connection_id));
    if (binding->state_ == RpcBinding::State::kIdle) binding->epoch_ = binding->NextEpoch();
    if (binding->secure_) {
      peer.state = RpcBinding::PeerState::kAuthenticating;
      if (binding->state_ != RpcBinding::State::kConnected) {
        binding->state_ = RpcBinding::State::kAuthenticating;
      }
      binding->events_.Note(BindingEvent::kIncomingAuthenticating);
    } else {
      peer.state = RpcBinding::PeerState::kConnected;
      binding->ConnectionEstablished(connection);
    }
    return connection;
  }
};

RpcPeer *AttachIncomingConnectionFrom(const fs::RpcHeader &header, int socket,
                                      uint16_t listen_port, fs::ServerKeyType key_type, int slot,
                                      const IpAddr &peer_address) {
  BindingTable *table = BindingTableOf(DispatchGetInstance(), slot);
  return IncomingAttach::Attach(table, header, socket, listen_port, key_type, peer_address,
                                nullptr);
}

RpcPeer *AttachIncomingConnection(const fs::RpcHeader &header, int socket, uint16_t listen_port,
                                  fs::ServerKeyType key_type, int slot) {
  SocketAddr peer;
  if (!GetPeerIp(socket, &peer) || !peer.ip.IsValid()) return nullptr;
  return AttachIncomingConnectionFrom(header, socket, listen_port, key_type, slot, peer.ip);
}

bool RpcPeer::AttachBySender() {
  BindingTable *table = binding_->table_;
  const fs::RpcHeader &header = decoder_.header();
  // Only a sender that names its listening port and an address is found
  // by them; any other keeps the anonymous binding of its socket.
  const bool names_sender =
      header.has_listenport() && (header.ipaddr_size() > 0 || header.ipv6addr_size() > 0);
  RpcPeer *attached =
      names_sender ? IncomingAttach::Attach(table, header, socket_, port_, binding_->key_type_,
                                            peer_, this)
                   : IncomingAttach::OwnBinding(table, header, socket_, peer_, port_, this);
  if (attached) {
    unattached_ = false;
    return true;
  }
  char text[kIpTextSize];
  peer_.Format(text, sizeof text);
  RPC_LOG_TO(server_->log_target(), 0,
             "Unable to obtain binding for request from [%s]:%u. Closing connection\n", text,
             header.listenport());
  Close(kRpcNoBinding);
  return false;
}

}  // namespace tesk
