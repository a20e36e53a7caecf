// The transmit side of a binding: a request goes out on an idle Connected
// peer, round robin over the peers, or waits in the send queue until one
// becomes idle. RPC CPU only.
#include "rdma.pb.h"
#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame_crypto.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/connection/peer_capabilities.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/server/rpc_server.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {

namespace {

// The file servers' heartbeat to the location server, too frequent to trace.
constexpr uint16_t kLocationServerProgram = 2345;
constexpr uint16_t kFileServerHeartbeatProc = 33;
constexpr size_t kMaxRdmaInfoHeaderLength = 511;

static_assert(-kFrameHeaderNotSerializable == kRpcHeaderNotSerializable &&
              -kFrameMessageTooBig == kRpcFrameTooBig);

// The sender's RDMA information travels only while the header stays
// within 511 bytes with it (encrypted, on a secure binding).
bool RdmaInfoFits(const fs::RpcHeader &header, const fs::RdmaAccessInfo &access, bool secure) {
  const size_t plain = header.ByteSizeLong() + access.ByteSizeLong();
  return (secure ? EncryptedFramePartSize(plain) : plain) <= kMaxRdmaInfoHeaderLength;
}

}  // namespace

void RpcBinding::Transmit(RpcCall *call, bool at_head) {
  if (send_queue_.empty() || at_head) {
    for (int step = 0; step < peer_count_; ++step) {
      const int position = rr_index_;
      rr_index_ = (rr_index_ + 1) % peer_count_;
      PeerSlot &peer = peers_[peer_order_[position]];
      if (peer.state != PeerState::kConnected || !peer.connection || !peer.connection->idle()) {
        continue;
      }
      SendOnPeer(call, peer.connection, true);
      return;
    }
  }
  call->state = RpcCall::State::kWaitingToSend;
  call->connection = nullptr;
  if (at_head) {
    send_queue_.push_front(call);
  } else {
    send_queue_.push_back(call);
  }
}

bool RpcBinding::FeedIdlePeer(RpcPeer *connection) {
  const PeerSlot *peer = SlotOf(connection);
  if (!peer || peer->state != PeerState::kConnected) return false;
  while (!send_queue_.empty()) {
    RpcCall *call = send_queue_.front();
    send_queue_.pop_front();
    if (SendOnPeer(call, connection, false)) return true;
  }
  return false;
}

void RpcBinding::KickIdlePeers() {
  for (int i = 0; i < peer_count_ && !send_queue_.empty(); ++i) {
    PeerSlot &peer = peers_[peer_order_[i]];
    if (peer.state == PeerState::kConnected && peer.connection && peer.connection->idle()) {
      peer.connection->WriteQueue();
    }
  }
}

void RpcBinding::Unqueue(RpcCall *call) {
  for (auto it = send_queue_.begin(); it != send_queue_.end(); ++it) {
    if (*it == call) {
      send_queue_.erase(it);
      return;
    }
  }
}

uint16_t RpcBinding::ExternalPort() const {
  const RpcServer *server = table_->server();
  if (server && server->external_port()) return server->external_port();
  return listen_port_ ? listen_port_ : GetFirstListenPort(instance_, slot_);
}

void RpcBinding::FillSenderFields(fs::RpcHeader *header) const {
  RpcServer *server = table_->server();
  if (!server) return;
  const ServerAddresses &addresses = server->addresses();
  int added = 0;
  auto add = [&](const IpAddr &address, int index, const char *invalid_line) {
    if (added == kMaxBindingIps) return;
    if (address.IsIpv4()) {
      header->add_ipaddr(address.Ipv4());
    } else if (address.IsIpv6()) {
      header->add_ipv6addr(std::string(reinterpret_cast<const char *>(address.Ipv6Bytes()), 16));
    } else {
      char text[kIpTextSize];
      address.Format(text, sizeof text);
      RPC_LOG_TO(server->log_target(), 0, invalid_line, text, index);
      return;
    }
    ++added;
  };
  // Where this side listens for the binding: the port it was asked for,
  // else the slot's first listening port.
  const uint16_t listen_port = listen_port_ ? listen_port_ : GetFirstListenPort(instance_, slot_);
  const bool external = addresses.has_external_addresses();
  // Behind a translating gateway the sender is reached at its external
  // addresses; its local ones go too unless the binding asks for external
  // ones alone.
  if ((flags_ & 0x02) != 0 && external) {
    IpAddr outside[kMaxBindingIps];
    const int n = addresses.GetExternalIps(outside, kMaxBindingIps);
    for (int i = 0; i < n; ++i) add(outside[i], i, "Ignore invalid external IP: %s index: %d\n");
    header->set_listenport(ExternalPort());
  }
  if (!external || flags_ == 0 || (flags_ & 0x01) != 0) {
    for (int i = 0; i < addresses.local_count(); ++i) {
      add(addresses.local(i), i, "Ignore invalid internal/local IP: %s index: %d\n");
    }
    if (addresses.local_count() == 0) {
      RPC_LOG_TO(server->log_target(), 0, "Could not find local IP addresses, check TESK_SUBNETS");
    }
    header->set_listenport(listen_port);
  }
  header->set_peerid(server->server_id());
  header->set_rdmaport(0);
}

bool RpcBinding::SendOnPeer(RpcCall *call, RpcPeer *connection, bool write_now) {
  call->connection = connection;
  call->seq_no = connection->NextSequence();
  RequestHeaderFields fields;
  fields.program = call->program;
  fields.procedure = call->procedure;
  fields.call_id = call->call_id;
  fields.seq_no = call->seq_no;
  fields.epoch = call->epoch;
  fields.conn_id = connection->connection_id();
  fields.binding_flags = flags_;
  if (RpcServer *server = table_->server()) fields.file_server_mode = server->file_server_mode();
  uint32_t common = 0;
  fields.rdma_payload = call->no_data;
  fields.capability_handshake = !PeerCapabilitiesKnown(&common);
  fs::RpcHeader header;
  FillRequestHeader(fields, &header);
  FillSenderFields(&header);
  if (call->no_timeout) header.set_notimeout(true);
  HookFrameContext(call);
  if (GetRdmaTransportHooks()) {
    fs::RdmaAccessInfo access;
    HookFillAccessData(connection, &access);
    if (access.ByteSizeLong() != 0 && RdmaInfoFits(header, access, secure_)) {
      header.set_rdmainfo(access.SerializeAsString());
    }
  }
  if (secure_ && !IsAuthentication(call) && OfferNextSessionKey(&header) == kRpcTicketExpired) {
    call->connection = nullptr;
    TakeFromCallTable(call->call_id, call->epoch);
    Complete(call, kRpcTicketExpired);
    CloseOnTicketExpired();
    return false;
  }
  OutgoingFrame frame;
  frame.layout = connection->layout();
  int error = 0;
  if (secure_) {
    frame.secure_call = true;
    frame.plain_body = !call->encrypt_message && !fields.capability_handshake &&
                       (common & kCapabilityPlainBody) != 0;
    if (IsAuthentication(call)) {
      // The first frame: the ticket, sealed with its user key.
      frame.key = &ticket_and_key_->userkey();
      frame.ticket = ticket_and_key_->encryptedticket();
    } else {
      frame.key = session_keys_.Current();
    }
    if (!frame.key) error = kRpcNoTicket;
  }
  for (const iovec &v : call->data) frame.data_length += v.iov_len;
  std::string bytes;
  if (error == 0) {
    // The message is serialised into a scratch buffer of the slot's pool.
    ScratchSpace *scratch = nullptr;
    if (call->request) {
      const size_t size = call->request->ByteSizeLong();
      if (!call->request->IsInitialized() || size >= kMaxFrameLength24) {
        error = kFrameMessageTooBig;
      } else {
        scratch = GetScratch(slot_, size);
        call->request->SerializeWithCachedSizesToArray(scratch->buffer);
        frame.message = std::string_view(reinterpret_cast<const char *>(scratch->buffer), size);
        frame.carries_secrets = secure_ && MessageCarriesSecrets(*call->request);
      }
    }
    if (error == 0) error = EncodeFrame(frame, &header, &bytes);
    if (scratch) PutScratch(slot_, scratch);
    if (error != 0) error = FrameSendError(error);
  }
  if (error != 0) {
    call->connection = nullptr;
    TakeFromCallTable(call->call_id, call->epoch);
    Complete(call, error);
    return false;
  }
  call->state = RpcCall::State::kSending;
  if (RpcServer *server = connection->server(); server && server->TraceAtLeast(4) &&
      !(call->program == kLocationServerProgram && call->procedure == kFileServerHeartbeatProc)) {
    char text[kPeerTextSize];
    FormatCurrentPeer(text, sizeof text);
    RPC_LOG_TO(server->log_target(), 4, ">Rpc %s  %d.%d e:%u callid:%lld, in pkt %p\n", text,
               call->program, call->procedure, epoch_, static_cast<long long>(call->call_id),
               static_cast<void *>(call));
  }
  if (write_now) {
    connection->Queue(std::move(bytes), call->data, call);
  } else {
    connection->Push(std::move(bytes), call->data, call);
  }
  return true;
}

}  // namespace tesk
