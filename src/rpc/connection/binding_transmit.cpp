// The transmit side of a binding: a request goes out on an idle Connected
// peer, round robin over the peers, or waits in the send queue until one
// becomes idle. RPC CPU only.
#include "rdma.pb.h"
#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/frame_build_lines.h"
#include "rpc/frame/frame_crypto.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/connection/peer_capabilities.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/server/rpc_server.h"
#include "rpc/runtime/transport_hooks.h"
#include "security/security.h"

namespace tesk {

namespace {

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

namespace {

// Whether `connection` may take a frame now: nothing of it is being written.
bool Idle(const RpcPeer *connection) { return connection && connection->idle(); }

void LogXmit(RpcPeer *connection, const RpcCall *call) {
  RpcServer *server = connection->server();
  if (!server || !server->TraceAtLeast(5)) return;
  char text[kIpTextSize];
  connection->peer().Format(text, sizeof text);
  RPC_LOG_TO(server->log_target(), 5, ">>> xmit to [%s]:%u, pkt %p\n", text,
             call->binding ? call->binding->port() : 0, static_cast<const void *>(call));
}

// Puts the request's message into the frame: serialised into a scratch
// buffer of the slot's pool (`*scratch`, given back by the caller once the
// frame is encoded), or, without a message, the one data buffer taken from
// `data` into the message position. 0 or the frame error.
int PlaceRequestMessage(const RpcCall &call, int slot, bool secure, OutgoingFrame *frame,
                        std::vector<iovec> *data, BuiltFrame *built, ScratchSpace **scratch) {
  built->message_is_buffer = !call.request && data->size() == 1;
  if (call.request) {
    const size_t size = call.request->ByteSizeLong();
    built->message_size = size;
    if (size >= kMaxFrameLength24) return kFrameMessageTooBig;
    if (!call.request->IsInitialized()) {
      built->message_unserializable = true;
      return kFrameMessageTooBig;
    }
    *scratch = GetScratch(slot, size);
    call.request->SerializeWithCachedSizesToArray((*scratch)->buffer);
    frame->message = std::string_view(reinterpret_cast<const char *>((*scratch)->buffer), size);
    frame->carries_secrets = secure && MessageCarriesSecrets(*call.request);
  } else if (built->message_is_buffer) {
    const iovec &only = (*data)[0];
    built->message_size = only.iov_len;
    if (only.iov_len > kMaxFrameLength24 - 1) return kFrameMessageTooBig;
    frame->message = std::string_view(static_cast<const char *>(only.iov_base), only.iov_len);
    data->clear();
  }
  return 0;
}

}  // namespace

RpcPeer *RpcBinding::DirectReplyPeer(const RpcCall *reply) {
  RpcPeer *arrival = reply->arrival;
  const PeerSlot *peer = arrival ? SlotOf(arrival) : nullptr;
  if (!peer || !Idle(arrival)) return nullptr;
  if (peer->state != PeerState::kConnecting && peer->state != PeerState::kConnected &&
      peer->state != PeerState::kAuthenticating) {
    return nullptr;
  }
  if (!secure_) return arrival->capabilities().handshake ? nullptr : arrival;
  // Only the answer to an authentication (or its refusal) goes back on a
  // connection still proving itself; other secure replies need a session
  // key in use.
  return reply->answers_authentication ? arrival : nullptr;
}

void RpcBinding::TransmitReply(RpcCall *reply) {
  replies_.push_back(reply);
  if (state_ == State::kConnecting) {
    reply->state = RpcCall::State::kWaitingToSend;
    waiting_.push_back(reply);
    return;
  }
  Transmit(reply, false);
}

void RpcBinding::CompleteReply(RpcCall *reply, int result) {
  for (auto it = replies_.begin(); it != replies_.end(); ++it) {
    if (*it == reply) {
      replies_.erase(it);
      break;
    }
  }
  Complete(reply, result);
}

void RpcBinding::Transmit(RpcCall *call, bool at_head) {
  if (IsAuthentication(call)) {
    // The last Authenticating connection with nothing to write takes it.
    RpcPeer *chosen = nullptr;
    for (int position = 0; position < peer_count_; ++position) {
      const PeerSlot &peer = peers_[peer_order_[position]];
      if (peer.state == PeerState::kAuthenticating && Idle(peer.connection)) {
        chosen = peer.connection;
      }
    }
    const RpcLogTarget target{instance_, slot_};
    if (chosen) {
      if (RpcTraceAtLeast(target, 5)) {
        char text[kIpTextSize];
        chosen->peer().Format(text, sizeof text);
        RPC_LOG_TO(target, 5, ">>> xmit to [%s]:%u, %d.%d\n", text, port_, call->program,
                   call->procedure);
      }
      SendOnPeer(call, chosen, true);
      return;
    }
    RPC_LOG_TO(target, 0, "conn %llx binding %llx. Put wa %llx to xmit queue.\n", 0ULL,
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)),
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(call)));
    call->state = RpcCall::State::kWaitingToSend;
    call->connection = nullptr;
    send_queue_.push_back(call);
    return;
  }
  if (call->is_reply) {
    if (RpcPeer *direct = DirectReplyPeer(call)) {
      SendOnPeer(call, direct, true);
      return;
    }
  }
  // Nothing overtakes queued work; what goes back goes to the head.
  if (send_queue_.empty()) {
    if (peer_count_ == 1) {
      PeerSlot &only = peers_[peer_order_[0]];
      if (only.state == PeerState::kConnected && Idle(only.connection)) {
        SendOnPeer(call, only.connection, true);
        return;
      }
    }
    // Round robin: a secure reply takes a connection whose session key is
    // in use; the authentication answer and plain-bodied replies also an
    // Authenticating one.
    const bool secure_reply = call->is_reply && secure_;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1 && (!secure_reply || (call->program != kSecureServerProgram && call->sealed))) {
        break;
      }
      const BindingEvent pass_event = !secure_reply ? BindingEvent::kRoundRobinConnected
                                      : pass == 0   ? BindingEvent::kRoundRobinSessionKey
                                                    : BindingEvent::kRoundRobinAuthenticating;
      for (int step = 0; step < peer_count_; ++step) {
        const int position = rr_index_;
        rr_index_ = (rr_index_ + 1) % peer_count_;
        events_.Note(pass_event);
        PeerSlot &peer = peers_[peer_order_[position]];
        if (!Idle(peer.connection)) continue;
        const bool connected = peer.state == PeerState::kConnected;
        if (pass == 0 && (!connected || (secure_reply && !peer.connection->key_in_use()))) {
          continue;
        }
        if (pass == 1 && !connected && peer.state != PeerState::kAuthenticating) continue;
        SendOnPeer(call, peer.connection, true);
        return;
      }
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
  for (auto *queue : {&send_queue_, &waiting_}) {
    for (auto it = queue->begin(); it != queue->end(); ++it) {
      if (*it == call) {
        queue->erase(it);
        return;
      }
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
  const RpcLogTarget target = server->log_target();
  const ServerAddresses &addresses = server->addresses();
  // Each list gives at most kMaxBindingIps addresses.
  int added = 0;
  auto add = [&](const IpAddr &address, int index, const char *ignored) {
    if (added == kMaxBindingIps) return;
    if (address.IsIpv4()) {
      header->add_ipaddr(address.Ipv4());
    } else if (address.IsIpv6()) {
      header->add_ipv6addr(std::string(reinterpret_cast<const char *>(address.Ipv6Bytes()), 16));
    } else {
      char text[kIpTextSize];
      address.Format(text, sizeof text);
      RPC_LOG_TO(target, 0, ignored, text, index);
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
    added = 0;
    IpAddr local[kMaxBindingIps];
    const int n = addresses.GetLocalIpAddresses(local, kMaxBindingIps, 0);
    if (n <= 0) RPC_LOG_TO(target, 0, "Could not find local IP addresses, check TESK_SUBNETS");
    for (int i = 0; i < n; ++i) {
      add(local[i], i, "Ignore invalid internal/local IP: %s index: %d\n");
    }
    header->set_listenport(listen_port);
  }
  header->set_peerid(server->server_id());
  header->set_rdmaport(0);
  // Requests and replies alike name this side's binding flags.
  header->set_flags(HeaderFlagsOf(flags_, server->file_server_mode()));
}

namespace {

// Hands a framed call to the connection: written at once, or pushed behind
// what the connection is writing.
void HandOver(RpcPeer *connection, std::string bytes, std::vector<iovec> data, RpcCall *call,
              bool write_now) {
  if (write_now) {
    connection->Queue(std::move(bytes), std::move(data), call);
  } else {
    connection->Push(std::move(bytes), std::move(data), call);
  }
}

}  // namespace

bool RpcBinding::SendOnPeer(RpcCall *call, RpcPeer *connection, bool write_now) {
  call->connection = connection;
  if (call->is_reply) {
    // Framed once, before it was handed here.
    call->state = RpcCall::State::kSending;
    LogXmit(connection, call);
    HandOver(connection, std::string(), call->data, call, write_now);
    return true;
  }
  call->seq_no = connection->NextSequence();
  fs::RpcHeader header;
  uint32_t common = 0;
  const bool handshake = BuildRequestHeader(call, connection, &header, &common);
  if (secure_ && !IsAuthentication(call) && OfferNextSessionKey(&header) == kRpcTicketExpired) {
    FailUnsent(call, kRpcTicketExpired);
    CloseOnTicketExpired();
    return false;
  }
  OutgoingFrame frame;
  frame.layout = connection->layout();
  if (secure_ && !KeySecureFrame(call, connection, handshake, common, &header, &frame)) {
    return false;
  }
  RpcServer *server = table_->server();
  if (handshake && server && server->TraceAtLeast(3)) {
    char text[kPeerTextSize];
    FormatCurrentPeer(text, sizeof text);
    RPC_LOG_TO(server->log_target(), 3,
               "peer %s numIps %d capabilities %u  flags %u encryptProtobuf %d \n", text,
               address_count(), 1u, header.flags(), call->encrypt_message ? 1 : 0);
  }
  std::vector<iovec> data = call->data;
  std::string bytes;
  const int error = EncodeRequestFrame(call, &frame, &header, &data, &bytes);
  if (error != 0) {
    FailUnsent(call, FrameSendError(error));
    return false;
  }
  call->state = RpcCall::State::kSending;
  GetRpcInstanceStats(instance_).bytes_sent.fetch_add(bytes.size() + frame.data_length,
                                                      std::memory_order_relaxed);
  if (!IsAuthentication(call)) LogXmit(connection, call);
  HandOver(connection, std::move(bytes), std::move(data), call, write_now);
  return true;
}

bool RpcBinding::BuildRequestHeader(RpcCall *call, RpcPeer *connection, fs::RpcHeader *header,
                                    uint32_t *common) {
  RequestHeaderFields fields;
  fields.program = call->program;
  fields.procedure = call->procedure;
  fields.call_id = call->call_id;
  fields.seq_no = call->seq_no;
  fields.epoch = call->epoch;
  fields.conn_id = connection->connection_id();
  call->peer_connection_id = fields.conn_id;
  fields.binding_flags = flags_;
  RpcServer *server = table_->server();
  if (server) fields.file_server_mode = server->file_server_mode();
  fields.rdma_payload = call->no_data;
  fields.capability_handshake = !PeerCapabilitiesKnown(common);
  FillRequestHeader(fields, header);
  FillSenderFields(header);
  // The binding's traffic row counts the requests sent ("ipstat ... out").
  if (server) {
    if (RpcPeerStatsEntry *row = server->binding_stats_row(stats_row_)) ++row->counter2;
  }
  if (call->no_timeout) header->set_notimeout(true);
  HookFrameContext(call);
  if (GetRdmaTransportHooks()) {
    fs::RdmaAccessInfo access;
    HookFillAccessData(connection, &access);
    if (access.ByteSizeLong() != 0 && RdmaInfoFits(*header, access, secure_)) {
      header->set_rdmainfo(access.SerializeAsString());
    }
  }
  return fields.capability_handshake;
}

bool RpcBinding::KeySecureFrame(RpcCall *call, RpcPeer *connection, bool handshake,
                                uint32_t common, fs::RpcHeader *header, OutgoingFrame *frame) {
  frame->secure_call = true;
  frame->plain_body =
      !call->encrypt_message && !handshake && (common & kCapabilityPlainBody) != 0;
  // The first frames of a connection carry the ticket, sealed with its
  // user key, and name the binding's session key: so the server finds
  // the binding of a further connection and sees that it holds the key.
  const bool first_frame = !connection->key_in_use();
  if (!IsAuthentication(call) && !first_frame) {
    frame->key = session_keys_.Current();
    return true;
  }
  int refusal = 0;
  if (!ticket_and_key_ && !LoadTicket(false)) {
    refusal = kRpcNoTicket;
  } else if (!fs::Security::GetSecurityInstance()->IsTicketAndKeyUsable(
                 ticket_and_key_.get())) {
    refusal = kRpcTicketNotUsable;
  }
  if (refusal != 0) {
    FailUnsent(call, refusal);
    connection->Close(refusal);
    return false;
  }
  frame->key = ticket_and_key_->mutable_userkey();
  frame->ticket = ticket_and_key_->encryptedticket();
  if (first_frame && session_keys_.Current()) {
    *header->mutable_sessionkey() = *session_keys_.Current();
  }
  return true;
}

int RpcBinding::EncodeRequestFrame(RpcCall *call, OutgoingFrame *frame, fs::RpcHeader *header,
                                   std::vector<iovec> *data, std::string *bytes) {
  RpcServer *server = table_->server();
  BuiltFrame built;
  if (server) built.target = server->log_target();
  built.program = call->program;
  built.procedure = call->procedure;
  built.call_id = call->call_id;
  built.seq_no = call->seq_no;
  built.secure = frame->secure_call;
  ScratchSpace *scratch = nullptr;
  int error = PlaceRequestMessage(*call, slot_, secure_, frame, data, &built, &scratch);
  for (const iovec &v : *data) frame->data_length += v.iov_len;
  if (frame->secure_call && !frame->key) error = -kRpcNoTicket;
  if (error == 0) error = EncodeFrame(*frame, header, bytes, &built.report);
  if (scratch) PutScratch(slot_, scratch);
  if (server) {
    char text[kPeerTextSize];
    if (error != 0 || server->TraceAtLeast(3)) FormatCurrentPeer(text, sizeof text);
    built.peer = text;
    built.header_flags = header->flags();
    built.error = error;
    LogBuiltFrame(built);
  }
  return error;
}

void RpcBinding::FailUnsent(RpcCall *call, int error) {
  call->connection = nullptr;
  TakeFromCallTable(call->call_id, call->epoch);
  Complete(call, error);
}

}  // namespace tesk
