// Closing: one connection of a binding, all of them, the binding itself,
// retiring anonymous bindings and taking an address out. RPC CPU only.
#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/server/rpc_server.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {

namespace {

// Deletes a closed connection (or a retired anonymous binding) once the
// steps that are still using it have returned.
struct DeferredDelete {
  WorkItemHeader item{};
  RpcPeer *connection = nullptr;
  RpcBinding *anon = nullptr;
  BindingTable *table = nullptr;

  static void Run(void *data, int32_t) {
    auto *self = static_cast<DeferredDelete *>(data);
    delete self->connection;
    if (self->anon) self->table->DropAnonBinding(self->anon);
    delete self;
  }
};

void DeleteLater(int instance, int cpu, RpcPeer *connection, RpcBinding *anon,
                 BindingTable *table) {
  auto *remove = new DeferredDelete;
  remove->connection = connection;
  remove->anon = anon;
  remove->table = table;
  PostToSlot(instance, cpu, &remove->item, DeferredDelete::Run, remove, 0);
}

}  // namespace

void RpcBinding::PeerClosed(RpcPeer *connection, int error,
                            const std::vector<RpcCall *> &unsent) {
  DeleteLater(instance_, rpc_cpu(), connection, nullptr, nullptr);
  PeerSlot *peer = SlotOf(connection);
  if (peer) {
    const bool was_connected = peer->state == PeerState::kConnected;
    if (peer->state != PeerState::kRemoved && peer->state != PeerState::kDisabled) {
      peer->state = PeerState::kNotConnected;
    }
    peer->connection = nullptr;
    peer->connection_id = 0;
    peer->incoming = false;
    if (was_connected) --ips_connected_;
    if (error != 0) {
      ++error_closes_;
      RpcInstanceStats &stats = GetRpcInstanceStats(instance_);
      stats.error_closes.fetch_add(1, std::memory_order_relaxed);
      if (error == kRpcConnectionClosed) stats.idle_closes.fetch_add(1, std::memory_order_relaxed);
    }
    char text[kIpTextSize];
    connection->peer().Format(text, sizeof text);
    const RpcLogTarget target{instance_, slot_};
    RPC_LOG_TO(target, 3,
               "Closing connection [%s]:%u, anon %d, ipsConn %d, binding %p, sock %d, err %d\n",
               text, port_, anonymous_ ? 1 : 0, ips_connected_, static_cast<void *>(this),
               connection->socket(), error);
    NoteCurrentPeer();
  }
  if (connection == auth_connection_) auth_connection_ = nullptr;
  // A request cut off while being written goes out again first, on another
  // connection; the authentication call belongs to this one.
  for (auto it = unsent.rbegin(); it != unsent.rend(); ++it) {
    RpcCall *call = *it;
    call->connection = nullptr;
    if (call->is_reply) {
      if (state_ == State::kRetired) {
        CompleteReply(call, error);
      } else {
        Transmit(call, true);
      }
    } else if (IsAuthentication(call) || state_ == State::kRetired) {
      TakeFromCallTable(call->call_id, call->epoch);
      Complete(call, error);
    } else {
      Transmit(call, true);
    }
  }
  if (state_ == State::kRetired || !peer) return;
  if (ips_connected_ == 0 && state_ != State::kIdle && state_ != State::kClosing) {
    // The last established connection: the session ends with it.
    peer_ticket_.reset();
    table_->RetireSessionKeys(&session_keys_, static_cast<int64_t>(table_->scan_tick()));
    if (!HasPeerIn(PeerState::kConnecting) && !HasPeerIn(PeerState::kAuthenticating)) {
      CloseBinding(error);
      return;
    }
    if (HasPeerIn(PeerState::kAuthenticating)) {
      state_ = State::kAuthenticating;
    } else {
      // Connects are still in progress: queued calls wait for them.
      state_ = State::kConnecting;
      for (auto it = send_queue_.rbegin(); it != send_queue_.rend(); ++it) {
        if (!(*it)->is_reply) TakeFromCallTable((*it)->call_id, (*it)->epoch);
        waiting_.push_front(*it);
      }
      send_queue_.clear();
    }
  }
  // The calls sent on this connection fail; the others go on.
  std::vector<RpcCall *> failed;
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->second->connection == connection) {
      TESK_RPC_ASSERT(!it->second->is_reply, "w->isReply() == 0");
      failed.push_back(it->second);
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
  for (RpcCall *call : failed) Complete(call, error);
  KickIdlePeers();
}

void RpcBinding::CloseAllConnections(int error) {
  const RpcLogTarget target{instance_, slot_};
  if (RpcTraceAtLeast(target, 1)) {
    char text[kPeerTextSize];
    FormatCurrentPeer(text, sizeof text);
    RPC_LOG_TO(target, 1, "Closing all connections of %s with err %d\n", text, error);
  }
  for (int position = 0; position < kMaxBindingIps; ++position) {
    if (RpcPeer *connection = peers_[peer_order_[position]].connection) connection->Close(error);
  }
}

void RpcBinding::CloseBinding(int error) {
  if (state_ == State::kRetired) return;
  const RpcLogTarget target{instance_, slot_};
  RPC_LOG_TO(target, 3, "%u: Closing binding %p, err %d, lock %d\n", epoch_,
             static_cast<void *>(this), error, 0);
  epoch_ = 1;
  capabilities_known_ = false;
  events_.Note(BindingEvent::kClosed);
  if (anonymous_) {
    Retire();
  } else {
    // Closing lasts while the calls are failed below: calls their
    // completions make meanwhile fail too. The next call connects again.
    state_ = error != 0 ? State::kClosing : State::kIdle;
  }
  FailAll(error);
  if (state_ == State::kClosing) state_ = State::kIdle;
}

void RpcBinding::Retire() {
  if (state_ == State::kRetired) return;
  state_ = State::kRetired;
  capabilities_known_ = false;
  common_capability_ = 0;
  ForEachConnection([](RpcPeer *connection) { HookPeerRemoved(connection); });
  // A retired binding keeps its retirement time as its epoch: work still
  // naming it finds another epoch than the one it began under.
  epoch_ = static_cast<uint32_t>(BindingNowMs() / 1000);
  DeleteLater(instance_, rpc_cpu(), nullptr, this, table_);
}

void RpcBinding::RemovePeer(RpcPeer *connection, int error) {
  if (PeerSlot *peer = SlotOf(connection)) {
    peer_count_ = table_->RemoveAddress(this, connection->slot());
    // The close below no longer sees the slot Connected: count it out here,
    // so that the binding closes with its last connection and later calls
    // fail at once instead of waiting for a connection that never comes.
    if (peer->state == PeerState::kConnected) --ips_connected_;
    peer->state = PeerState::kRemoved;
    peer->listed = false;
    peer->in_address_table = false;
    if (rr_index_ >= peer_count_) rr_index_ = 0;
    HookPeerRemoved(connection);
    NoteCurrentPeer();
  }
  connection->Close(error);
}

void RpcBinding::FailAll(int error) {
  std::deque<RpcCall *> failed;
  failed.swap(waiting_);
  // Queued requests are in the call table too; queued replies only here.
  for (RpcCall *queued : send_queue_) {
    if (queued->is_reply) failed.push_back(queued);
  }
  send_queue_.clear();
  for (auto &entry : calls_) {
    if (entry.second->connection) entry.second->connection->Forget(entry.second);
    failed.push_back(entry.second);
  }
  calls_.clear();
  for (RpcCall *call : failed) {
    if (call->is_reply) {
      CompleteReply(call, error);
    } else {
      Complete(call, error);
    }
  }
}

void RpcBinding::CloseOnRpcCpu(int error) {
  if (state_ == State::kLocal) {
    FailAll(error);
    return;
  }
  CloseAllConnections(error);
  if (state_ != State::kIdle || !waiting_.empty() || !calls_.empty()) CloseBinding(error);
}

}  // namespace tesk
