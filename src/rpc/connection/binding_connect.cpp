// Connecting a binding: every usable address at once, each completed
// connect an established connection, and the calls that waited for one.
// RPC CPU only.
#include <algorithm>

#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/connection/request_sent.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/server/rpc_server.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {

uint32_t RpcBinding::NextEpoch() const {
  // 0 and 1 mean a binding without an established connection.
  uint32_t epoch = NextBindingEpoch(instance_, slot_);
  while (epoch < 2) epoch = NextBindingEpoch(instance_, slot_);
  return epoch;
}

// Replays the calls that waited while the binding was not usable, once a
// connection is established under the epoch it was established in. The
// notice comes from the slot's "RpcConnectionWA" slab and goes back there.
struct ResubmitStep {
  static void Run(void *data, int32_t) {
    auto *notice = static_cast<ConnectionWA *>(data);
    RpcBinding *binding = notice->binding;
    // The binding may have moved to another epoch while the notice was queued. A stale notice
    // replays nothing, but it is still given back to the slab.
    if (binding->epoch_ == notice->epoch) binding->ResubmitWaitingCalls(notice->peer);
    BindingSlabFamily<ConnectionWA>(binding->slot_).EnsureSlab()->Free(notice);
  }
};

// The binding's state decides what happens to the call: an idle binding starts connecting, a
// connecting one parks the call, and an authenticating one lets only the authentication call
// through. Closing and retired bindings complete it with an error at once.
void RpcBinding::ConnectToPeer(RpcCall *call) {
  if (idle_close_ticks_ != 0) {
    const uint32_t now = static_cast<uint32_t>(table_->scan_tick());
    // The unsigned difference survives a wrap of the tick: last use 0xFFFFFFFE and now 3 give 5.
    // The close comes before the switch, so the call is handled by the state the binding has after
    // it.
    if (now - last_use_tick_ > idle_close_ticks_) CloseAllConnections(kRpcConnectionClosed);
    last_use_tick_ = now;
  }
  switch (state_) {
    case State::kIdle:
      ConnectAllPeers(call);
      return;
    case State::kConnecting:
      waiting_.push_back(call);
      return;
    case State::kAuthenticating:
      if (!IsAuthentication(call)) {
        waiting_.push_back(call);
        return;
      }
      break;
    case State::kConnected:
      break;
    case State::kClosing:
      Complete(call, kRpcBindingClosing);
      return;
    case State::kRetired:
      Complete(call, kRpcBindingRetired);
      return;
    case State::kLocal:
      LocalCall(call);
      return;
  }
  // A parked call passes here only when it is replayed, so it carries the epoch it is sent under.
  // The epoch must be set before the call enters the table, because FailUnsent takes it out again
  // by call id and epoch.
  call->epoch = epoch_;
  AddToCallTable(call);
  NoteRequestSent(this, *call);
  Transmit(call, false);
}

// Copies the table's address snapshot into the peer slots, where order[i] is the slot of address
// i: with order 2, 0 the first address goes to peers_[2]. A slot that is listed and not removed
// keeps its address and state, so a running connection is not disturbed.
int RpcBinding::SyncPeers() {
  IpAddr addresses[kMaxBindingIps];
  uint8_t order[kMaxBindingIps];
  const int count = table_->SnapshotAddresses(*this, addresses, order);
  for (int i = 0; i < count; ++i) {
    PeerSlot &peer = peers_[order[i]];
    if (peer.state == PeerState::kRemoved || !peer.listed) {
      // A new address, or a removed slot taken again.
      if (!peer.connection) peer.state = PeerState::kNotConnected;
      peer.address = addresses[i];
      peer.listed = true;
      peer.in_address_table = true;
    }
  }
  peer_count_ = count;
  NoteCurrentPeer();
  return count;
}

void RpcBinding::ConnectAllPeers(RpcCall *call) {
  if (anonymous_) {
    CloseBinding(kRpcBindingRetired);
    Complete(call, kRpcBindingRetired);
    return;
  }
  const RpcLogTarget target{instance_, slot_};
  // Without a ticket a secure binding fails the call here, before any socket is opened.
  if (secure_ && !LoadTicket(false)) {
    if (RpcTraceAtLeast(target, 1)) {
      char text[kPeerTextSize];
      FormatCurrentPeer(text, sizeof text);
      RPC_LOG_TO(target, 1, "Unable to connect to the peer %s as ticket is not present\n", text);
    }
    CloseBinding(kRpcNoTicket);
    Complete(call, kRpcNoTicket);
    return;
  }
  const int count = SyncPeers();
  // A new connection announces its capabilities anew.
  capabilities_known_ = false;
  common_capability_ = 0;
  RpcServer *server = table_->server();
  const FrameLayout layout =
      secure_ || RpcSecureCluster() ? FrameLayout::kSecure : FrameLayout::kPlain;
  int error = 0;
  // Two flags keep the outcomes apart: tried says some address was attempted, in_progress that an
  // attempt is still running. No usable address and a failure of every attempt thus end with
  // different errors.
  bool tried = false;
  bool in_progress = false;
  for (int i = 0; i < count; ++i) {
    const int index = peer_order_[i];
    PeerSlot &peer = peers_[index];
    if (!peer.in_address_table || peer.state == PeerState::kDisabled ||
        peer.state == PeerState::kRemoved || peer.connection) {
      continue;
    }
    if (!peer.address.IsValid()) {
      RPC_LOG_TO(target, 3, "ConnectToPeer: Skipping invalid peer IP, binding %p\n",
                 static_cast<void *>(this));
      continue;
    }
    tried = true;
    auto *connection = new RpcPeer(this, server, peer.address, port_, -1, layout, index);
    HookPeerAddressSet(connection);
    const int e = connection->StartConnect();
    char text[kIpTextSize];
    peer.address.Format(text, sizeof text);
    RPC_LOG_TO(target, 3, "Connect to peer [%s]:%u, binding %p sock %d, err %d\n", text, port_,
               static_cast<void *>(this), connection->socket(), e);
    // A failed start costs only this address. The last such error is reported only if nothing is
    // in progress: when the first of three addresses fails and the second starts, the call waits
    // for the second.
    if (e != 0) {
      delete connection;
      peer.state = PeerState::kConnectFailed;
      error = e;
      continue;
    }
    // SlotOf recognises a connection by this pointer, so the slot takes it only after the start
    // succeeded; a failed one is already deleted and leaves nothing behind.
    peer.connection = connection;
    peer.incoming = false;
    peer.state = PeerState::kConnecting;
    in_progress = true;
  }
  if (count == 0) {
    RPC_LOG_TO(target, 2, "Connect to peer found no ips in binding, err %d\n", kRpcWrongReply);
    error = kRpcWrongReply;
  } else if (!tried) {
    char text[kPeerTextSize];
    FormatCurrentPeer(text, sizeof text);
    RPC_LOG_TO(target, 0,
               "Unable to connect to the peer %s as no well known connection is present in its "
               "binding, err %d\n",
               text, kRpcConnectionClosed);
    error = kRpcConnectionClosed;
  }
  if (!in_progress) {
    CloseBinding(error);
    Complete(call, error);
    return;
  }
  state_ = State::kConnecting;
  events_.Note(BindingEvent::kConnecting);
  waiting_.push_back(call);
}

// Runs for each address whose connect completed. On a secure binding with three addresses the
// first one starts the authentication, and the others wait as authenticating peers if they
// complete during it. One that completes when the binding is already connected is established
// directly.
void RpcBinding::ConnectCompleted(RpcPeer *connection) {
  PeerSlot *peer = SlotOf(connection);
  if (!peer) {
    connection->Close(kRpcConnectionClosed);  // no longer a connection of this binding
    return;
  }
  peer->connection_id = ++last_connection_id_;
  connection->set_connection_id(static_cast<uint32_t>(peer->connection_id));
  // Only the first completed connect finds kConnecting, as both paths below leave that state.
  // Later connections share its epoch, so calls already stamped with it stay valid.
  if (state_ == State::kConnecting) epoch_ = NextEpoch();
  if (secure_ && state_ != State::kConnected) {
    peer->state = PeerState::kAuthenticating;
    // The exchange in progress on another peer decides for this one too.
    if (state_ == State::kAuthenticating) return;
    state_ = State::kAuthenticating;
    StartAuthentication(connection);
    return;
  }
  peer->state = PeerState::kConnected;
  ConnectionEstablished(connection);
}

void RpcBinding::ConnectionEstablished(RpcPeer *connection) {
  if (state_ == State::kRetired) return;
  const bool was_connected = state_ == State::kConnected;
  state_ = State::kConnected;
  events_.Note(BindingEvent::kConnected);
  ++ips_connected_;
  NoteCurrentPeer();
  if (!was_connected) {
    // An epoch taken in ConnectCompleted is kept; only a value below 2, which stands for no
    // established connection, is replaced.
    if (epoch_ < 2) epoch_ = NextEpoch();
    refused_incoming_ = false;
  }
  // A notice is posted for further connections too, not just the first: waiting_ may be empty by
  // then, but the new connection can still take frames from the send queue.
  ConnectionWA *notice = BindingSlabFamily<ConnectionWA>(slot_).EnsureSlab()->Alloc();
  notice->work_item = WorkItemHeader{};
  notice->binding = this;
  notice->peer = connection;
  notice->epoch = epoch_;
  PostToSlot(instance_, rpc_cpu(), &notice->work_item, ResubmitStep::Run, notice, 0);
}

void RpcBinding::ResubmitWaitingCalls(RpcPeer *connection) {
  std::deque<RpcCall *> waiting;
  // The list is emptied first because ConnectToPeer may park a call in waiting_ again if the state
  // has changed. Looping over the live deque would break its iterators or replay the same call
  // twice.
  waiting.swap(waiting_);
  for (RpcCall *call : waiting) {
    if (call->is_reply) {
      // A reply parked by TransmitReply bypasses ConnectToPeer, which would stamp a new epoch on
      // it and enter it in the call table like a request.
      Transmit(call, false);
      continue;
    }
    events_.Note(BindingEvent::kResubmitted);
    // The call keeps its deadline: its time-out covers the wait for the
    // connection, the write and the wait for the reply together.
    ConnectToPeer(call);
  }
  // Transmit does not take older frames off the send queue and lines new requests up behind them,
  // so an idle connection has to be started on the queue here.
  const PeerSlot *peer = SlotOf(connection);
  if (peer && peer->state == PeerState::kConnected && connection->idle() &&
      !send_queue_.empty()) {
    const RpcLogTarget target{instance_, slot_};
    if (RpcTraceAtLeast(target, 5)) {
      char text[kIpTextSize];
      connection->peer().Format(text, sizeof text);
      RPC_LOG_TO(target, 5, ">>> xmit to [%s]:%u pkt %p\n", text, port_,
                 static_cast<void *>(send_queue_.front()));
    }
    connection->WriteQueue();
  }
}

// Gives null for an index out of range and for a connection its slot no longer holds, so callers
// can tell a replaced connection from a current one.
RpcBinding::PeerSlot *RpcBinding::SlotOf(const RpcPeer *connection) {
  const int index = connection->slot();
  if (index < 0 || index >= kMaxBindingIps || peers_[index].connection != connection) {
    return nullptr;
  }
  return &peers_[index];
}

const RpcBinding::PeerSlot *RpcBinding::SlotOf(const RpcPeer *connection) const {
  return const_cast<RpcBinding *>(this)->SlotOf(connection);
}

// Looks at all slots, not just the first peer_count_, and passes over those without a connection
// whatever their state.
bool RpcBinding::HasPeerIn(PeerState state) const {
  for (const PeerSlot &peer : peers_) {
    if (peer.connection && peer.state == state) return true;
  }
  return false;
}

uint32_t RpcBinding::LowestIpv4() const {
  if (ips_connected_ == 0) {
    // The first address, whether its peer was set up yet or not.
    const IpAddr &first = address_count() > 0 ? address(0) : peers_[peer_order_[0]].address;
    return first.IsIpv4() ? first.Ipv4() : 0;
  }
  // The first ipsConnected_ peers in address order, whatever their state.
  uint32_t lowest = 0;
  // With values 9, 4 and 2 and two connected, only 9 and 4 are examined and the result is 4. A
  // zero value is skipped, but a single address that is not IPv4 makes the whole result 0.
  const int examined = std::min(ips_connected_, peer_count_);
  for (int i = 0; i < examined; ++i) {
    const PeerSlot &peer = peers_[peer_order_[i]];
    if (!peer.address.IsIpv4()) return 0;
    const uint32_t value = peer.address.Ipv4();
    if (value != 0 && (lowest == 0 || value < lowest)) lowest = value;
  }
  return lowest;
}

}  // namespace tesk
