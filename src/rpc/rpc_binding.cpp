// The state dispatch of a binding: connecting, sending, the call table,
// reply matching, time-outs and closing. RPC CPU only.
#include "rpc/rpc_binding.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "rpc/binding_table.h"
#include "rpc/frame_encoder.h"
#include "rpc/frame_header.h"
#include "rpc/frame_reply.h"
#include "rpc/rpc_peer.h"
#include "rpc/rpc_log.h"
#include "rpc/rpc_server.h"

namespace tesk {

namespace {

// Goes up with each connection made in the process, so a reply meant for an earlier connection
// does not fit the current one.
std::atomic<uint32_t> g_next_epoch{2};

// The epoch fills the upper half and the call id the lower: epoch 2 with call id 5 gives
// 0x200000005. Equal call ids of different epochs therefore stay apart.
uint64_t CallKey(uint32_t epoch, uint32_t call_id) {
  return (static_cast<uint64_t>(epoch) << 32) | call_id;
}

// Deletes a closed connection (and an anonymous binding) once the steps
// that are still using it have returned.
struct DeferredDelete {
  WorkItemHeader item{};
  RpcPeer *connection = nullptr;
  RpcBinding *anon = nullptr;
  BindingTable *table = nullptr;

  // The connection holds a pointer to its binding, so it is deleted before the binding is dropped.
  static void Run(void *data, int32_t) {
    auto *self = static_cast<DeferredDelete *>(data);
    delete self->connection;
    if (self->anon) self->table->DropAnonBinding(self->anon);
    delete self;
  }
};

// Reads whose callers size their buffers even for a reply without data.
bool ReturnsData(uint16_t program, uint16_t procedure) {
  return (program == 28 && (procedure == 22 || procedure == 122)) ||
         (program == 35 && procedure == 3);
}

// The result travels as the work item's argument.
void RunCompletion(void *data, int32_t result) {
  auto *call = static_cast<RpcCall *>(data);
  call->completion(call->user_data, result);
}

}  // namespace

RpcBinding::RpcBinding(BindingTable *table, int instance, int slot)
    : table_(table), instance_(instance), slot_(slot) {
  events_.Note(BindingEvent::kMade);
}

int RpcBinding::rpc_cpu() const { return table_->rpc_cpu(); }

// Ends a call with its one completion, run directly when this thread is already on the call's home
// CPU and instance, and posted there otherwise. The fields are reset first and the call is not
// touched after a direct completion, because the completion may submit it again or free it.
void RpcBinding::Complete(RpcCall *call, int result) {
  call->state = RpcCall::State::kIdle;
  call->result = result;
  call->connection = nullptr;
  int instance = 0;
  const int cpu = DispatchGetCpuAndInstance(&instance);
  if (cpu != 0 && cpu == call->home_cpu && instance == call->home_instance) {
    call->completion(call->user_data, result);
    return;
  }
  PostToSlot(call->home_instance, call->home_cpu, &call->work_item, RunCompletion, call, result);
}

void RpcBinding::SubmitCall(RpcCall *call) {
  // The flag is read before the next line strips its bit, since the header and later comparisons
  // need the bare procedure number. A call submitted again needs the bit set anew to stay without
  // a time-out.
  call->no_timeout = (call->procedure & kNoTimeoutProcedureBit) != 0;
  call->procedure &= static_cast<uint16_t>(~kNoTimeoutProcedureBit);
  if (call->no_data) call->data.clear();
  call->call_id = ++last_call_id_;
  events_.Note(BindingEvent::kCallSubmitted);
  call->state = RpcCall::State::kWaitingToSend;
  call->reply_data_length = 0;
  const uint64_t timeout = call->timeout_ms ? call->timeout_ms : CallTimeoutMs();
  call->deadline_ms = BindingNowMs() + static_cast<int64_t>(timeout);
  ConnectAndSend(call);
}

void RpcBinding::ConnectAndSend(RpcCall *call) {
  switch (state_) {
    case State::kClosing:
      Complete(call, kRpcBindingClosing);
      return;
    case State::kRetired:
      Complete(call, kRpcBindingRetired);
      return;
    case State::kConnected:
      SendOnConnection(call);
      return;
    case State::kLocal:
      LocalCall(call);
      return;
    case State::kConnecting:
    case State::kAuthenticating:
      waiting_.push_back(call);
      return;
    case State::kIdle:
      // Queued before connecting starts: if every address fails at once, StartConnecting fails
      // what is in waiting_, and this call has to be among it.
      waiting_.push_back(call);
      next_address_ = 0;
      connect_error_ = 0;
      tried_address_ = false;
      StartConnecting();
      return;
  }
}

void RpcBinding::StartConnecting() {
  RpcServer *server = table_->server();
  IpAddr address;
  while (table_->AddressOf(*this, next_address_, &address)) {
    // Advanced before the attempt, so that OnConnectFailed can simply call StartConnecting again
    // and get the next address. If address 0 is in progress and fails later, the search resumes at
    // 1.
    ++next_address_;
    if (!address.IsValid()) continue;  // never tried
    tried_address_ = true;
    auto *connection =
        new RpcPeer(this, server, address, port_, -1,
                          secure_ || RpcSecureCluster() ? FrameLayout::kSecure : FrameLayout::kPlain);
    const int error = connection->StartConnect();
    if (error == 0) {
      connection_ = connection;
      state_ = State::kConnecting;
      events_.Note(BindingEvent::kConnecting);
      return;
    }
    delete connection;
    connect_error_ = error;
    if (server) {
      char text[kIpTextSize];
      address.Format(text, sizeof text);
      RPC_LOG_TO(server->log_target(), 1, "Failed to connect to [%s]:%u error: %d\n", text,
                 port_, error);
    }
  }
  // Every address failed, or there was none to try: the waiting calls fail,
  // and the next call tries again.
  state_ = State::kIdle;
  // Idle state and no connection are set before FailAll, because a completion may run directly and
  // submit a new call, which then has to start a fresh round of connecting.
  connection_ = nullptr;
  // The last connect error is reported if an address was tried. No addresses at all gives
  // kRpcWrongReply, and a list holding only invalid ones gives kRpcConnectionClosed.
  int error = connect_error_;
  if (address_count_ == 0) {
    error = kRpcWrongReply;
  } else if (!tried_address_) {
    error = kRpcConnectionClosed;
  }
  FailAll(error);
}

void RpcBinding::OnConnected(RpcPeer *connection) {
  // Ignores news of a connection that the binding has already replaced or given up.
  if (connection != connection_) return;
  epoch_ = g_next_epoch.fetch_add(1, std::memory_order_relaxed);
  if (epoch_ < 2) epoch_ = g_next_epoch.fetch_add(2, std::memory_order_relaxed);
  // While authenticating, new calls keep collecting in waiting_; only the authentication call may
  // go out.
  if (secure_) {
    state_ = State::kAuthenticating;
    StartAuthentication();
    return;
  }
  ConnectionEstablished();
}

void RpcBinding::ConnectionEstablished() {
  state_ = State::kConnected;
  events_.Note(BindingEvent::kConnected);
  const int64_t now = BindingNowMs();
  // The queue is moved to a local one first: sending can complete a call directly, and its
  // completion may submit others to this binding while the loop runs.
  std::deque<RpcCall *> waiting;
  waiting.swap(waiting_);
  for (RpcCall *call : waiting) {
    // The time-out starts over here, so time spent connecting is not charged. A call with 5000 ms
    // that waited 3000 ms still gets 5000 ms for its reply.
    call->deadline_ms =
        now + static_cast<int64_t>(call->timeout_ms ? call->timeout_ms : call_timeout_ms());
    SendOnConnection(call);
  }
}

void RpcBinding::OnConnectFailed(RpcPeer *connection, int error) {
  if (connection != connection_) return;
  connect_error_ = error;
  // Deletion is posted, not done here, since the caller may be a method of this very connection.
  // The next address is tried at once.
  auto *remove = new DeferredDelete;
  remove->connection = connection;
  PostToSlot(instance_, rpc_cpu(), &remove->item, DeferredDelete::Run, remove, 0);
  connection_ = nullptr;
  StartConnecting();
}

// Any closed connection is deleted later, but only the current one resets the binding and fails
// its calls.
void RpcBinding::OnConnectionClosed(RpcPeer *connection, int error) {
  auto *remove = new DeferredDelete;
  remove->connection = connection;
  if (connection == connection_) {
    events_.Note(BindingEvent::kClosed);
    connection_ = nullptr;
    state_ = State::kIdle;
    // Replies carrying the old connection's epoch no longer match and are dropped in ReplyArrived.
    epoch_ = 1;
    // A new connection agrees on a new session key.
    session_keys_ = SessionKeySlots();
    auth_connection_ = nullptr;
    FailAll(error);
    if (anonymous_) {
      // An anonymous binding does not reconnect: later calls get kRpcBindingRetired until the
      // posted step drops it with its connection.
      state_ = State::kRetired;
      remove->anon = this;
      remove->table = table_;
    }
  }
  PostToSlot(instance_, rpc_cpu(), &remove->item, DeferredDelete::Run, remove, 0);
}

void RpcBinding::SendOnConnection(RpcCall *call) {
  RpcPeer *connection = connection_;
  // An earlier frame's write may have lost the connection meanwhile.
  if (!connection) {
    Complete(call, kRpcConnectionClosed);
    return;
  }
  // Epoch, connection and sequence number are stamped when sending, not when submitting, because a
  // call may have waited for the connection. ReplyArrived compares them with the reply.
  call->epoch = epoch_;
  call->connection = connection;
  call->seq_no = connection->NextSequence();
  RequestHeaderFields fields;
  fields.program = call->program;
  fields.procedure = call->procedure;
  fields.call_id = call->call_id;
  fields.seq_no = call->seq_no;
  fields.epoch = epoch_;
  fields.conn_id = connection->connection_id();
  uint32_t common = 0;
  fields.rdma_payload = call->no_data;
  fields.capability_handshake = !PeerCapabilitiesKnown(&common);
  fs::RpcHeader header;
  FillRequestHeader(fields, &header);
  if (call->no_timeout) header.set_notimeout(true);
  if (secure_ && call != &auth_call_ && OfferNextSessionKey(&header) == kRpcTicketExpired) {
    // The call is in neither waiting_ nor calls_ at this point, so closing would not complete it;
    // it has to be done here.
    Complete(call, kRpcTicketExpired);
    CloseOnTicketExpired();
    return;
  }
  OutgoingFrame frame;
  frame.layout = connection->layout();
  if (secure_) {
    frame.secure_call = true;
    // The body stays unencrypted only if the call did not ask for encryption, the peer's
    // capabilities are known and both sides share the plain body bit.
    frame.plain_body = !call->encrypt_message && !fields.capability_handshake &&
                       (common & kCapabilityPlainBody) != 0;
    if (call == &auth_call_) {
      // The first frame: the ticket, sealed with its user key.
      frame.key = &ticket_and_key_->userkey();
      frame.ticket = ticket_and_key_->encryptedticket();
    } else {
      frame.key = session_keys_.Current();
    }
    if (!frame.key) {
      Complete(call, kRpcNoTicket);
      return;
    }
  }
  // Only the length of the bulk data goes into the frame; the buffers themselves are handed to
  // Queue and must stay valid until the call completes.
  for (const iovec &v : call->data) frame.data_length += v.iov_len;
  std::string bytes;
  const int error = call->request ? EncodeMessageFrame(frame, &header, *call->request, &bytes)
                                  : EncodeFrame(frame, &header, &bytes);
  if (error != 0) {
    Complete(call, error == kFrameHeaderNotSerializable ? kRpcHeaderNotSerializable
                                                        : kRpcFrameTooBig);
    return;
  }
  // Entered before queueing, because Queue writes at once and may lose the connection; FailAll
  // then has to find the call in the table.
  AddToCallTable(call);
  call->state = RpcCall::State::kSending;
  connection->Queue(std::move(bytes), call->data, call);
}

void RpcBinding::AddToCallTable(RpcCall *call) { calls_[CallKey(call->epoch, call->call_id)] = call; }

// Removing the entry makes the taker the one who completes the call; a later reply for the same id
// finds nothing.
RpcCall *RpcBinding::TakeFromCallTable(uint32_t call_id, uint32_t epoch) {
  auto it = calls_.find(CallKey(epoch, call_id));
  if (it == calls_.end()) return nullptr;
  RpcCall *call = it->second;
  calls_.erase(it);
  return call;
}

void RpcBinding::ReplyArrived(RpcPeer *connection, const fs::RpcHeader &header,
                              std::string_view message, std::string_view data, uint64_t unread) {
  // The program is in the upper 16 bits and the procedure in the lower: 0x001c0016 is program 28,
  // procedure 22.
  const uint32_t program = header.progproc() >> 16;
  const uint32_t procedure = header.progproc() & 0xffff;
  if (program == kErrorReplyProgram) {
    if (connection &&
        (procedure == kErrorReplyTicketRefused || procedure == kErrorReplyServerKeyMissing)) {
      // A file server takes a missing key of its peer for a refused ticket.
      const bool file_server = connection->server() && connection->server()->file_server_mode();
      // These two error replies concern the whole connection, so closing it fails all its calls.
      // Other error replies fail just the call they name.
      connection->Close(procedure == kErrorReplyTicketRefused || file_server
                            ? kRpcTicketRefused
                            : kRpcServerKeyMissing);
      return;
    }
    if (RpcCall *call = TakeFromCallTable(header.callid(), header.epoch())) {
      if (call->connection) call->connection->Forget(call);
      Complete(call, kRpcErrorReply);
    }
    return;
  }
  if (header.epoch() != epoch_) {
    const RpcLogTarget target{instance_, slot_};
    RPC_LOG_TO(target, 1,
               "Dropping reply, seqno %lld binding epoch %u hdr epoch %u connid %u sock %d",
               static_cast<long long>(header.seqno()), epoch_, header.epoch(), header.connid(),
               connection ? connection->socket() : -1);
    return;
  }
  RpcCall *call = TakeFromCallTable(header.callid(), header.epoch());
  if (!call) return;  // timed out or failed already
  if (header.seqno() != call->seq_no || call->connection != connection) {
    const RpcLogTarget target{instance_, slot_};
    RPC_LOG_TO(target, 0, "Wrong call, closing connection\n");
    if (call->connection) call->connection->Forget(call);
    // The call has already left the table, so the Close below cannot complete it.
    Complete(call, kRpcWrongReply);
    if (connection) connection->Close(kRpcWrongReply);
    return;
  }
  // The caller's buffers are guaranteed only until completion, so the transmit queue has to let go
  // of them first.
  if (connection) connection->Forget(call);
  const int result = call->reply ? ParseReplyMessage(message, call->reply) : 0;
  // Counts the bytes that came inside the frame plus those still on the socket.
  const uint64_t length = data.size() + unread;
  call->reply_data_length = 0;
  call->reply_data_pending = 0;
  call->held_data.clear();
  if (result != 0 || length == 0) {
    if (result == 0 && call->sizer && ReturnsData(call->program, call->procedure)) {
      call->sizer(call->sizer_data, 0, &call->reply_buffers);
    }
    Complete(call, result);  // unread data is dropped by the connection
    return;
  }
  if (!data.empty()) {
    // Copied because the call may read its data only after this method has returned.
    call->held_data.assign(data.data(), data.size());
  } else {
    // Armed before anyone learns of the data.
    connection->ParkReplyData(call);
    connection->ArmDataDeadline(call->no_timeout);
  }
  // The sizer sets up the reply buffers for the full length before anything is read into them.
  if (call->sizer) call->sizer(call->sizer_data, length, &call->reply_buffers);
  call->reply_data_pending = length;
  // Such a call completes with its data still outstanding; reply_data_pending tells how much
  // ReadReplyData has to fetch.
  if (call->data_on_demand) {
    Complete(call, 0);
    return;
  }
  ReadReplyData(call);
}

void RpcBinding::ReadReplyData(RpcCall *call) {
  const uint64_t pending = call->reply_data_pending;
  call->reply_data_pending = 0;
  if (!call->held_data.empty()) {
    // The data came inside its frame.
    const std::string held = std::move(call->held_data);
    call->held_data.clear();
    size_t offset = 0;
    // Fills the buffers in order. With 10 bytes held and two buffers of 4, 8 are copied and the
    // call ends with kRpcDataLength.
    for (const iovec &v : call->reply_buffers) {
      if (offset == held.size()) break;
      const size_t n = std::min(v.iov_len, held.size() - offset);
      std::memcpy(v.iov_base, held.data() + offset, n);
      offset += n;
    }
    call->reply_data_length = offset;
    Complete(call, offset < held.size() ? kRpcDataLength : 0);
    return;
  }
  RpcPeer *connection = connection_;
  if (!connection || connection->data_call() != call || pending == 0) {
    // The connection went away with the data.
    Complete(call, pending == 0 ? 0 : kRpcBindingClosing);
    return;
  }
  connection->ReadReplyData(pending);
}

void RpcBinding::ExpireCalls(int64_t now_ms) {
  // Expired calls are collected first and completed after both loops, since a completion may
  // submit calls and so invalidate the iterators.
  std::deque<RpcCall *> expired;
  bool waiting_expired = false;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (!(*it)->no_timeout && (*it)->deadline_ms <= now_ms) {
      expired.push_back(*it);
      it = waiting_.erase(it);
      waiting_expired = true;
    } else {
      ++it;
    }
  }
  // A frame cut short cannot be continued: its connection closes.
  RpcPeer *cut = nullptr;
  for (auto it = calls_.begin(); it != calls_.end();) {
    RpcCall *call = it->second;
    if (!call->no_timeout && call->deadline_ms <= now_ms) {
      if (call->connection && call->connection->Forget(call)) cut = call->connection;
      expired.push_back(call);
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
  for (RpcCall *call : expired) Complete(call, kRpcTimedOut);
  // Compared again because a completion above may have changed the current connection.
  if (cut && cut == connection_) cut->Close(kRpcTimedOut);
  // A connect that never ends may hold a handle that is no longer a socket.
  if (waiting_expired && state_ == State::kConnecting && connection_) {
    // Whole seconds, at least one: 2500 ms gives 2, and 400 ms gives 1.
    const int64_t limit = std::max<int64_t>(1, static_cast<int64_t>(connect_timeout_ms_ / 1000));
    connection_->CloseIfConnectStale(now_ms / 1000, limit);
  }
  // Calls waiting for parked reply data have left calls_, so the connection watches their
  // deadline.
  if (connection_) connection_->ExpireData(now_ms);
}

// Both containers are emptied before the first completion runs, so calls submitted by completions
// are not failed along with the old ones.
void RpcBinding::FailAll(int error) {
  std::deque<RpcCall *> failed;
  failed.swap(waiting_);
  for (auto &entry : calls_) {
    if (entry.second->connection) entry.second->connection->Forget(entry.second);
    failed.push_back(entry.second);
  }
  calls_.clear();
  for (RpcCall *call : failed) Complete(call, error);
}

void RpcBinding::CloseOnRpcCpu(int error) {
  if (connection_) {
    connection_->Close(error);  // fails the calls through OnConnectionClosed
  } else {
    FailAll(error);
  }
}

}  // namespace tesk
