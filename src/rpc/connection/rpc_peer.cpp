/*
 * Runs one TCP connection of a binding from connect to close, driven by the server's readiness
 * reports. Outgoing frames wait in xmit_ until WriteQueue gathers them into sendmsg calls.
 * Incoming bytes go from DataArrived through FeedDecoder, which judges header and message before
 * HandleFrame dispatches a request or hands a reply to the binding. Bulk data is buffered here,
 * left on the socket until its owner asks for it, or skipped. Close can run deep inside these
 * paths, so code that may have reached it tests state_ before going on.
 */
#include "rdma.pb.h"
#include "rpc/connection/rpc_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errno_text.h"
#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/frame/frame_log.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/frame/frame_log.h"
#include "rpc/connection/keepalive.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/connection/peer_capabilities.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/programs/rpc_program.h"
#include "wire/rpc_header_fields.h"
#include "rpc/server/rpc_server.h"
#include "rpc/connection/socket_is_gone.h"
#include "rpc/runtime/transport_hooks.h"
#include "rpc/connection/write_batch.h"
#include "security/security.h"

namespace tesk {

namespace {

// Linux takes at most 1024 buffers in one sendmsg or readv. What does not fit goes in a later turn
// of the loop.
constexpr int kMaxWriteBuffers = 1024;
// Frames of one connection gathered into one write at most.
constexpr size_t kMaxBatchFrames = 64;
constexpr size_t kReadChunk = 16384;
// Bulk data buffers: the first allocation, doubled as the data arrives.
constexpr size_t kFirstDataBuffer = size_t{1} << 20;

}  // namespace

// With a valid socket the connection counts as connected at once; with a negative one StartConnect
// still has to supply it. Binding and server are borrowed and are not freed here.
RpcPeer::RpcPeer(RpcBinding *binding, RpcServer *server, const IpAddr &peer,
                             uint16_t port, int socket, FrameLayout layout, int slot)
    : binding_(binding),
      slot_(slot),
      server_(server),
      peer_(peer),
      port_(port),
      socket_(socket),
      state_(socket >= 0 ? State::kConnected : State::kConnecting),
      decoder_(layout) {
  decoder_.SetPieceObserver(LogPieceRead, this);
  uint32_t id = 0;
  // Zero is drawn again, so no connection made here has the id 0. Whether another connection drew
  // the same number is not checked.
  while (id == 0)
    id = static_cast<uint32_t>(fs::Security::GetSecurityInstance()->GenerateRandomNumber());
  connection_id_ = id;
}

// Callback of the decoder: `peer` is the connection that the constructor registered along with it.
void RpcPeer::LogPieceRead(void *peer, int from, int to) {
  const RpcServer *server = static_cast<RpcPeer *>(peer)->server_;
  if (server) RPC_LOG_TO(server->log_target(), 6, "state %d ---> %d\n", from, to);
}

// Takes the connection off the deferred writes before its memory goes. data_ comes from realloc
// and so is released with free, which accepts null. The socket is not touched here; giving it up
// is the work of Close.
RpcPeer::~RpcPeer() {
  ForgetDeferredWrite(this);
  free(data_);
}

// Makes one connect attempt and returns 0 or an errno value. 0 also covers a connect still in
// progress, whose outcome Continue reads later. socket_ is set only on success; a failure after
// the socket was made closes it again here.
int RpcPeer::ConnectFrom(const IpAddr *source) {
  const RpcLogTarget target = server_->log_target();
  char server_text[kIpTextSize];
  peer_.Format(server_text, sizeof server_text);
  sockaddr_storage address{};
  const socklen_t length = peer_.ToSockaddr(port_, &address);
  if (length == 0) {
    RPC_LOG_TO(target, 0, "ConnectTo: invalid server, error %d\n", EFAULT);
    return EFAULT;
  }
  const bool ipv6 = address.ss_family == AF_INET6;
  const int s = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    const int error = errno;  // the log line may change errno
    RPC_LOG_TO(target, 0, "ConnectTo: socket error %d\n", error);
    return error;
  }
  // From the source when given (of the server's family), else from any
  // local address.
  sockaddr_storage local{};
  // Stays 0 when the source is invalid or of the other address family, which the test further down
  // turns into EINVAL. Without a source it is not used.
  socklen_t local_length = 0;
  if (source && source->IsValid() && source->IsIpv6() == ipv6) {
    // Port 0 leaves the choice of the local port to the kernel.
    local_length = source->ToSockaddr(0, &local);
  }
  char bind_text[kIpTextSize] = "Invalid IP";
  if (source) source->Format(bind_text, sizeof bind_text);
  if (source && local_length == 0) {
    RPC_LOG_TO(target, 0,
               ipv6 ? "Failed to find local IPv6 socket host for bind to [%s]:%u error: %d sock: "
                      "%d.\nVerify IPv6(s) supported by TESK_SUBNETS.\n"
                    : "Failed to find local IPv4 socket host for bind to [%s]:%u error: %d sock: "
                      "%d.\nVerify IPv4(s) supported by TESK_SUBNETS.\n",
               server_text, 0u, EINVAL, s);
    close(s);
    return EINVAL;
  }
  if (!source) std::snprintf(bind_text, sizeof bind_text, ipv6 ? "::" : "0.0.0.0");
  RPC_LOG_TO(target, 3,
             ipv6 ? "Binding to local IPv6 socket [%s]:%d (%d)\n"
                  : "Binding to local IPv4 socket %s:%d (%d)\n",
             bind_text, 0, s);
  if (source && bind(s, reinterpret_cast<sockaddr *>(&local), local_length) != 0) {
    const int error = errno;
    RPC_LOG_TO(target, 0,
               ipv6 ? "Failed to bind to IPv6 [%s]:%u error: %d sock: %d\n"
                    : "Failed to bind to IPv4 [%s]:%u error: %d sock: %d\n",
               server_text, 0u, error, s);
    close(s);
    return error;
  }
  int one = 1;
  // Must come before connect, which then returns EINPROGRESS at once instead of holding the thread
  // until the TCP handshake ends.
  ioctl(s, FIONBIO, &one);
  SetKeepAlive(binding_->instance(), s);
  if (connect(s, reinterpret_cast<sockaddr *>(&address), length) != 0 && errno != EINPROGRESS) {
    const int error = errno;
    RPC_LOG_TO(target, 0,
               ipv6 ? "Failed to connect to IPv6 [%s]:%u error: %d sock: %d\n"
                    : "Failed to connect to IPv4 [%s]:%u error: %d sock: %d\n",
               server_text, port_, error, s);
    close(s);
    return error;
  }
  // Small frames go out at once instead of waiting for earlier bytes to be acknowledged. A failure
  // is ignored, as it costs only delay.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  socket_ = s;
  return 0;
}

// Opens the connection and registers the socket, so that Continue hears of the outcome. Returns 0
// or an errno value; after a failure nothing is registered. With source subnets the sources are
// tried in order until one attempt gets under way. A connect that fails later, in Continue, does
// not move on to the next source.
int RpcPeer::StartConnect() {
  if (!server_) return EFAULT;  // no server to bind a local address for
  const RpcLogTarget target = server_->log_target();
  char text[kIpTextSize];
  peer_.Format(text, sizeof text);
  if (server_->addresses().UsesSourceSubnets()) {
    // Only sources in the configured subnets may carry the connection.
    IpAddr sources[kMaxBindingIps];
    const int count = server_->addresses().GetLocalIpSources(sources, kMaxBindingIps, &peer_);
    if (count == 0) {
      // The process goes on; this connection fails.
      RPC_LOG_TO(target, 0, "ConnectTo: No local client found to connect to server [%s]:%u\n",
                 text, port_);
      return EADDRNOTAVAIL;
    }
    // ConnectFrom sets socket_ on success, which ends the loop.
    for (int i = 0; i < count && socket_ < 0; ++i) {
      char source[kIpTextSize];
      sources[i].Format(source, sizeof source);
      RPC_LOG_TO(target, 3, "ConnectTo: Trying local client [%s]:%u to connect to server [%s]:%u\n",
                 source, 0u, text, port_);
      if (!server_->addresses().IsInterfaceUp(&sources[i])) {
        RPC_LOG_TO(target, 3, "ConnectTo: Skipping local client [%s]:%u as interface is down\n",
                   source, 0u);
        continue;
      }
      const int error = ConnectFrom(&sources[i]);
      if (error == 0) {
        RPC_LOG_TO(target, 3,
                   "ConnectTo: Success connect from local client [%s]:%u to server [%s]:%u at "
                   "sock: %d\n",
                   source, 0u, text, port_, socket_);
      } else {
        RPC_LOG_TO(target, 3,
                   "ConnectTo: Failed to connect from local client [%s]:%u to server [%s]:%u "
                   "with err: %d\n",
                   source, 0u, text, port_, error);
      }
    }
    if (socket_ < 0) {
      RPC_LOG_TO(target, 0, "ConnectTo: Failed to connect to server [%s]:%u with clients: %d\n",
                 text, port_, count);
      // The errors of the single attempts stay in the log: the caller gets ETIMEDOUT whether the
      // interfaces were down or the connects failed.
      return ETIMEDOUT;
    }
  } else {
    RPC_LOG_TO(target, 3, "ConnectTo: Trying any local client to connect to server [%s]:%u\n",
               text, port_);
    if (const int error = ConnectFrom(nullptr)) return error;
  }
  state_ = State::kConnecting;
  connect_started_sec_ = BindingNowMs() / 1000;
  // The table learns the socket before the server watches it, so that a completion report can be
  // matched to this connection.
  binding_->table_->AddSocket(socket_, this);
  server_->WatchConnect(socket_);
  return 0;
}

// Closes a connect that has been pending for limit_sec or longer and whose socket SocketIsGone
// reports as gone. Both are required, so a connect that is merely slow is left alone. Times are in
// seconds: started at 100 with a limit of 30, it can be closed from 130 on.
bool RpcPeer::CloseIfConnectStale(int64_t now_sec, int64_t limit_sec) {
  if (state_ != State::kConnecting || connect_started_sec_ <= 0 ||
      now_sec - connect_started_sec_ < limit_sec || socket_ < 0 || !SocketIsGone(socket_)) {
    return false;
  }
  RPC_LOG_TO(server_->log_target(), 0,
             "Closing stale connecting socket %d for binding %p, stuck for %ld secs\n", socket_,
             static_cast<void *>(binding_), static_cast<long>(now_sec - connect_started_sec_));
  // The socket is taken out of the table and the server here and set to -1, so that Close skips
  // its own removal: for a socket that is already gone, ForgetGoneSocket takes the place of
  // RemoveSocket.
  binding_->table_->RemoveSocket(socket_);
  server_->ForgetGoneSocket(socket_);
  socket_ = -1;
  Close(kRpcTimedOut);
  return true;
}

// Serves a report that the socket is writable. While connecting, this means that the connect has
// ended, and SO_ERROR tells how; once connected, it means there is room for queued frames.
void RpcPeer::Continue() {
  const RpcLogTarget target = server_ ? server_->log_target() : RpcLogTarget{0, 0};
  char text[kIpTextSize];
  peer_.Format(text, sizeof text);
  if (state_ == State::kConnecting) {
    RPC_LOG_TO(target, 5, "NOTIFY CONNECTED, ip %s, port %d, sock %d, err %d\n", text, port_,
               socket_, 0);
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = errno;
      const char *why = ErrnoToString(error);
      const RpcLogTarget first{binding_->instance(), 0};
      if (why) {
        RpcLogPlain(first, "%s: %s\n", "getsockopt", why);
      } else {
        RpcLogPlain(first, "%s: Unknown error %d\n", "getsockopt", error);
      }
    }
    // No outcome yet: the state stays kConnecting and a later report decides.
    if (error == EINPROGRESS || error == EALREADY) return;
    if (error != 0) {
      RPC_LOG_TO(target, 1, "connect failed, ip %s, port %d, sock %d, err %d\n", text, port_,
                 socket_, error);
      Close(error);
      return;
    }
    // Set before the binding hears of the connection: WriteQueue does nothing in any other state,
    // so frames sent in response would otherwise just lie in the queue.
    state_ = State::kConnected;
    server_->ConnectDone(socket_);
    binding_->ConnectCompleted(this);
    return;
  }
  if (state_ != State::kConnected) return;
  switch (binding_->PeerStateOf(this)) {
    case RpcBinding::PeerState::kConnected:
    case RpcBinding::PeerState::kAuthenticating:
      if (!xmit_.empty()) {
        WriteQueue();
      } else if (binding_->PeerStateOf(this) == RpcBinding::PeerState::kConnected) {
        RPC_LOG_TO(target, 0, "\t*********** spurious write wakeup ***********\n");
        server_->StopWrite(socket_);
      } else {
        RPC_LOG_TO(target, 0,
                   "\t*********** spurious write wakeup in authenticating state ***********\n");
        server_->StopWrite(socket_);
      }
      return;
    default:
      RPC_LOG_TO(target, 5, "Closing connection to [%s]:%u, state %d\n", text, port_,
                 int(binding_->PeerStateOf(this)));
      Close(kRpcBindingClosing);
      return;
  }
}

// Appends a frame and starts a write only if the queue was empty; otherwise the frames before it
// are already waiting for one, and it follows them in order. The memory behind `data` is borrowed
// and must stay valid until the frame is written or Forget has copied it; `owned_data` travels
// with the frame.
void RpcPeer::Queue(std::string frame, std::vector<iovec> data, RpcCall *call,
                          std::string owned_data) {
  const bool idle = xmit_.empty();
  Push(std::move(frame), std::move(data), call, std::move(owned_data));
  if (idle && !DeferWrite(this)) WriteQueue();
}

// Appends without starting a write. The total is fixed here over the frame, the owned data and the
// borrowed buffers; WriteQueue compares the bytes written with it to tell when the frame is
// complete.
void RpcPeer::Push(std::string frame, std::vector<iovec> data, RpcCall *call,
                   std::string owned_data) {
  Outgoing out;
  out.total = frame.size() + owned_data.size();
  for (const iovec &v : data) out.total += v.iov_len;
  out.frame = std::move(frame);
  out.owned_data = std::move(owned_data);
  out.data = std::move(data);
  out.call = call;
  xmit_.push_back(std::move(out));
}

// Separates a call from its queued frame, so that the call can end first. True means that part of
// the frame was already sent and the rest will still go out; false means that the frame was
// removed unsent or that the call has none here.
bool RpcPeer::Forget(RpcCall *call) {
  for (auto it = xmit_.begin(); it != xmit_.end(); ++it) {
    if (it->call != call) continue;
    // Nothing of this frame is on the wire yet, so it can vanish without putting the byte stream
    // out of step.
    if (it->written == 0) {
      xmit_.erase(it);
      return false;
    }
    // A frame already on its way must be finished: keep a copy of the
    // caller's data, which may go away once the call is completed.
    for (const iovec &v : it->data) {
      // WriteQueue sends the frame, then owned_data, then the borrowed buffers. Appending the
      // copies in buffer order therefore keeps each byte at its old offset, and `total` and
      // `written` stay right.
      it->owned_data.append(static_cast<const char *>(v.iov_base), v.iov_len);
    }
    it->data.clear();
    it->call = nullptr;
    return true;
  }
  return false;
}

// Writes until the queue and the calls the binding feeds it run out, or until the socket is full.
// In the latter case WatchWrite is set and Continue comes back here. FeedIdlePeer and FrameWritten
// can lead to Close, hence the state tests after them.
void RpcPeer::WriteQueue() {
  if (state_ != State::kConnected) return;
  iovec buffers[kMaxWriteBuffers];
  for (;;) {
    // While none of its own frames is half written, the connection takes
    // the binding's queued calls, so that one write carries them all.
    while (xmit_.size() < kMaxBatchFrames && (xmit_.empty() || xmit_.front().written == 0) &&
           binding_->FeedIdlePeer(this)) {
    }
    if (state_ != State::kConnected) return;
    if (xmit_.empty()) break;
    int count = 0;
    // Adds one piece less the part already sent. With 120 bytes written of a 100-byte frame and 50
    // bytes of data, the frame is passed over, `skip` falls to 20, and the last 30 bytes of the
    // data are added.
    auto add = [&](const void *base, size_t length, size_t *skip) {
      if (count == kMaxWriteBuffers || length == 0) return;
      if (*skip >= length) {
        *skip -= length;
        return;
      }
      buffers[count].iov_base = const_cast<char *>(static_cast<const char *>(base)) + *skip;
      buffers[count].iov_len = length - *skip;
      *skip = 0;
      ++count;
    };
    for (const Outgoing &out : xmit_) {
      if (count == kMaxWriteBuffers) break;
      size_t skip = out.written;
      add(out.frame.data(), out.frame.size(), &skip);
      add(out.owned_data.data(), out.owned_data.size(), &skip);
      for (const iovec &v : out.data) add(v.iov_base, v.iov_len, &skip);
    }
    msghdr message{};
    message.msg_iov = buffers;
    message.msg_iovlen = static_cast<size_t>(count);
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
    // SIGPIPE, which by default ends the process.
    const ssize_t n = sendmsg(socket_, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The queue stays as it is: `written` of the first frame marks where the next write
        // resumes.
        server_->WatchWrite(socket_);
        return;
      }
      const int error = errno;
      RPC_LOG_TO(server_->log_target(), 0, "ntrw: Hard error %d, sock %d \n", error, socket_);
      Close(error);
      return;
    }
    binding_->bytes_sent_ += static_cast<uint64_t>(n);
    // The bytes written complete the frames in queue order.
    size_t left = static_cast<size_t>(n);
    // One write can end several frames or stop inside one. With frames of 100 and 200 bytes and
    // 150 written, the first is popped and the second stays with `written` at 50.
    while (left > 0 && !xmit_.empty()) {
      Outgoing &out = xmit_.front();
      const size_t taken = std::min(left, out.total - out.written);
      out.written += taken;
      left -= taken;
      if (out.written < out.total) break;
      // Copied out first, because pop_front destroys the entry that `out` refers to. The pop in
      // turn precedes FrameWritten, so that code run from there does not find the finished frame
      // still queued.
      RpcCall *call = out.call;
      xmit_.pop_front();
      // From the first whole frame on, the connection's peer may take the
      // session key's frames.
      key_in_use_ = true;
      if (call) FrameWritten(call);
      if (state_ != State::kConnected) return;
    }
  }
  server_->StopWrite(socket_);
  if (!Parked()) server_->WatchRead(socket_);
}

// Moves a call on once the socket has taken its whole frame: a reply is complete with that, while
// a request still waits for its answer.
void RpcPeer::FrameWritten(RpcCall *call) {
  if (call->state != RpcCall::State::kSending) return;  // ended meanwhile
  const RpcLogTarget target = server_ ? server_->log_target() : RpcLogTarget{0, 0};
  if (RpcTraceAtLeast(target, 3)) {
    char text[kIpTextSize];
    peer_.Format(text, sizeof text);
    RPC_LOG_TO(target, 3,
               call->is_reply
                   ? "<ReplySent ip [%s]:%u proc %d.%d seq %lld callId %u peerconnid %u sock %d "
                     "epoch %u rdmapayload %d\n"
                   : "<RequestSent ip [%s]:%u proc %d.%d seq %lld callId %u connid %u sock %d "
                     "epoch %u rdmapayload %d\n",
               text, port_, int(call->program), int(call->procedure),
               static_cast<long long>(call->seq_no), call->call_id,
               call->is_reply ? call->peer_connection_id : connection_id_, socket_, call->epoch,
               call->no_data ? 1 : 0);
  }
  if (call->is_reply) {
    binding_->CompleteReply(call, 0);
    return;
  }
  ActivateTransportAfter(*call);
  // From here on Close no longer lists the call among the unsent ones that it hands back to the
  // binding.
  call->state = RpcCall::State::kSent;
}

// Runs the activation hook at most once per connection: after a bulk request has been written,
// provided that the capability handshake is over and the binding has an RDMA port. Bulk means
// program 1234, or procedures 122 and 123 of program 28.
void RpcPeer::ActivateTransportAfter(const RpcCall &call) {
  constexpr uint16_t kFileServerProgram = 28;
  constexpr uint16_t kFileReadMCProc = 122;
  constexpr uint16_t kFileWriteMCProc = 123;
  constexpr uint16_t kBulkProgram = 1234;
  if (transport_activated_ || !capabilities_.handshake || binding_->rdma_port() == 0) return;
  // The no-timeout bit is part of the procedure number on the wire; it is cleared so that a marked
  // request still matches.
  const uint16_t procedure = call.procedure & ~kNoTimeoutProcedureBit;
  const bool bulk = call.program == kBulkProgram ||
                    (call.program == kFileServerProgram &&
                     (procedure == kFileReadMCProc || procedure == kFileWriteMCProc));
  if (!bulk) return;
  transport_activated_ = true;
  HookPeerActivate(this);
}

// Reads until the socket is empty, a frame is done, reading is parked or the connection closes.
// The order of the tests matters: an abandoned read, a call's data and parked data each own the
// next bytes of the stream, so the record and frame readers must not see them.
void RpcPeer::DataArrived() {
  uint8_t buffer[kReadChunk];
  while (state_ == State::kConnected) {
    if (abandoned_read_) {
      RPC_LOG_TO(server_->log_target(), 1,
                 "GetData in DataReadStarted, dataWA not found, closing socket %d, ctx %p\n",
                 socket_, static_cast<void *>(this));
      Close(kRpcTimedOut);
      return;
    }
    if (reading_call_data_) {
      if (!ReadCallData()) return;
      continue;
    }
    if (data_call_ || data_context_) {
      server_->StopRead(socket_);  // the call's owner decides first
      return;
    }
    if (binding_->onc_records()) {
      if (!ReadOncRecord()) return;
      continue;
    }
    uint8_t *into = buffer;
    // No more than the decoder wants is taken, so that what follows stays on the socket and can be
    // read into its own buffer.
    size_t want = std::min(kReadChunk, decoder_.BytesWanted());
    if (reading_data_) {
      // Bulk data goes from the socket straight into its buffer, which grows
      // with the data that actually arrives.
      if (data_received_ == data_capacity_) {
        // The capacity starts at 1 MiB and doubles up to the announced length: 3 MiB of data goes
        // through 1, 2 and then 3 MiB. A large announced length alone thus reserves no more than
        // the first step.
        const size_t grown = static_cast<size_t>(
            std::min<uint64_t>(data_expected_, std::max(2 * data_capacity_, kFirstDataBuffer)));
        auto *bigger = static_cast<uint8_t *>(realloc(data_, grown));
        // When realloc fails, the old block remains valid in data_, and the destructor frees it.
        if (!bigger) {
          Close(ENOMEM);
          return;
        }
        data_ = bigger;
        data_capacity_ = grown;
      }
      into = data_ + data_received_;
      want = static_cast<size_t>(
          std::min<uint64_t>(data_expected_ - data_received_, data_capacity_ - data_received_));
    }
    size_t n = 0;
    // With nothing wanted the receive must be skipped: recv of 0 bytes returns 0, which Receive
    // would take for the peer's end of stream.
    if (want > 0 && !Receive(into, want, &n)) return;
    if (reading_data_) {
      data_received_ += n;
      if (data_received_ < data_expected_) continue;
      reading_data_ = false;
      HandleFrame(std::string_view(reinterpret_cast<const char *>(data_),
                                   static_cast<size_t>(data_expected_)),
                  0, &data_);
      // HandleRequest may have taken the buffer over and set data_ to null; the capacity must
      // follow, so that the next bulk frame allocates anew. Otherwise the buffer is kept for
      // reuse.
      if (!data_) data_capacity_ = 0;
      if (state_ != State::kConnected) return;
      // These bytes went past the decoder, which has to be told of them to find the start of the
      // next frame.
      decoder_.ConsumeData(data_expected_);
      // One frame per readiness report: the loop's next poll tells whether
      // more came, which spares the receive that would find the socket empty.
      if (decoder_.AtFrameStart()) return;
      continue;
    }
    if (!FeedDecoder(buffer, n)) return;
    if (decoder_.AtFrameStart()) return;
  }
}

// True means that at least one byte arrived. False means either that the socket is empty for now,
// with the connection still open, or that Close has run; callers stop reading in both cases.
bool RpcPeer::Receive(uint8_t *into, size_t want, size_t *got) {
  for (;;) {
    const ssize_t n = recv(socket_, into, want, 0);
    const int read_error = n < 0 ? errno : 0;
    RPC_LOG_TO(server_->log_target(), 6, "read(%d) ask %d, ret %d, errno %d\n", socket_, int(want),
               int(n), read_error);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      // The peer's end of stream fails the calls with 108: the 1 of a
      // receive's "closed" result would read as "operation not
      // permitted", which no caller takes for a lost connection.
      Close(kRpcConnectionClosed);
      return false;
    }
    if (read_error == EINTR) continue;
    if (read_error != EAGAIN && read_error != EWOULDBLOCK) Close(read_error);
    return false;
  }
}

// Drops data that nobody will read, so that the next record or frame starts in step. For ONC
// records the bytes are counted and thrown away as they arrive; the decoder knows what is left of
// its own frame, so `bytes` is not used there.
void RpcPeer::SkipUnreadData(uint64_t bytes) {
  if (binding_->onc_records()) {
    onc_.discard += bytes;
  } else {
    decoder_.DiscardData();
  }
}

// Drives the decoder over the n bytes and acts on each step it reports. True lets DataArrived go
// on reading. False makes it return, which need not mean that the connection is closed: a request
// or reply whose data stays on the socket also ends here.
bool RpcPeer::FeedDecoder(const uint8_t *bytes, size_t n) {
  size_t offset = 0;
  FrameKeyContext keys;
  keys.peer = &peer_;
  keys.session_keys = &binding_->session_keys_;
  keys.now_tick = static_cast<int64_t>(binding_->table()->scan_tick());
  // The answer to the authentication comes sealed with the user key.
  if (binding_->state_ == RpcBinding::State::kAuthenticating && binding_->GetTicketKey() &&
      !binding_->AwaitsProof(this)) {
    // The closure holds its own copy of the key and so does not depend on the binding's ticket
    // staying in place.
    const fs::Key user_key = *binding_->GetTicketKey();
    keys.obtain_session_key = [user_key](fs::Key *out) {
      *out = user_key;
      return true;
    };
  }
  for (;;) {
    size_t used = 0;
    const FrameStep step = decoder_.Feed(bytes + offset, n - offset, &used);
    offset += used;
    switch (step) {
      case FrameStep::kNeedMore:
        return true;
      case FrameStep::kEmptyFrame:
        if (server_) server_->ClearWakePending();
        break;
      case FrameStep::kHeaderReady: {
        if (server_ && server_->TraceAtLeast(5)) {
          const FramePrefix &p = decoder_.prefix();
          char text[kIpTextSize];
          peer_.Format(text, sizeof text);
          RPC_LOG_TO(server_->log_target(), 5,
                     "*** <Start: tLen %d, ticketLen %d, hdrLen %d, reqLen %d, received from "
                     "[%s]:%u\n",
                     int(p.total_length), int(p.ticket_length), int(p.header_length),
                     int(p.message_length), text, port_);
        }
        const FrameError error = decoder_.DecodeHeader(keys);
        if (decoder_.TakeChangedSessionKey()) LogSessionKeyChange(false);
        // Only a header sealed with the session key may carry the next one.
        if (error == FrameError::kNone && decoder_.secure_call() && !decoder_.ticket() &&
            binding_->TakeOfferedSessionKey(decoder_.header(), keys.now_tick)) {
          LogSessionKeyChange(true);
        }
        if (!Accept(error)) return state_ == State::kConnected;
        if (error == FrameError::kNone && decoder_.header().has_rdmainfo()) {
          fs::RdmaAccessInfo access;
          if (access.ParseFromString(decoder_.header().rdmainfo())) {
            HookAccessDataReceived(binding_, access);
          }
        }
        if (error == FrameError::kNone) {
          // The program is looked up as soon as the header is read, before
          // the frame is judged against its binding.
          if (RefuseUnknownProgram()) return false;
          if (unattached_ && decoder_.header().isrequest() && !AttachBySender()) return false;
          // Comes after AttachBySender, because the frame must be judged by the binding that the
          // connection has by then. Only a frame that passes may set sealed_frame_taken_, which
          // later rules out plain refusals.
          if (RefuseSecureSetting()) return false;
          if (decoder_.secure_call()) sealed_frame_taken_ = true;
          if (!CheckProof()) return false;
          // Taken again because binding_ may have changed since the top of the function, and the
          // message must be opened with the keys of the current binding.
          keys.session_keys = &binding_->session_keys_;
        }
        break;
      }
      case FrameStep::kMessageReady: {
        const FrameError error = decoder_.DecodeMessage(keys);
        if (decoder_.TakeChangedSessionKey()) LogSessionKeyChange(false);
        if (!Accept(error)) return state_ == State::kConnected;
        // The session key the ticket frame named is the binding's.
        if (decoder_.ticket() && decoder_.key_found_on_binding() && binding_->AwaitsProof(this)) {
          binding_->FinishAuthentication(this);
        }
        if (RefusePeerId()) return false;
        // A request counts once it passed the replay check (HandleFrame).
        if (!decoder_.header().isrequest()) CountReceived();
        if (server_) {
          GetRpcInstanceStats(server_->instance())
              .bytes_received.fetch_add(decoder_.prefix().RestLength(decoder_.layout()) + 13,
                                        std::memory_order_relaxed);
        }
        // Counted before the frame is handled, so what the frame sets off already sees the new
        // state: the 17th request, or the 17th reply, ends the handshake.
        capabilities_.CountMessage(decoder_.header().ctxcap(), decoder_.header().isrequest());
        LogArrival();
        // Without bulk data the frame is complete and handled here; with data, handling waits for
        // kCallReady.
        if (decoder_.DataRemaining() == 0) {
          HandleFrame(std::string_view());
          if (state_ != State::kConnected) return false;
        }
        break;
      }
      case FrameStep::kCallReady: {
        // Non-empty when the decoder already holds the bulk data; it is then used from there and
        // consumed afterwards. When empty, the data is still to be read, and DataRemaining tells
        // how much.
        const std::string_view buffered = decoder_.BufferedData();
        if (!decoder_.header().isrequest()) {
          binding_->ReplyArrived(this, decoder_.header(), decoder_.message(), buffered,
                                 buffered.empty() ? decoder_.DataRemaining() : 0);
          if (state_ != State::kConnected) return false;
          if (!buffered.empty()) {
            decoder_.ConsumeData(buffered.size());
          } else if (!data_call_) {
            decoder_.DiscardData();
          } else {
            // True if the read has already been set up, and DataArrived goes on with ReadCallData;
            // false leaves the data on the socket until the call's owner asks.
            return reading_call_data_;
          }
          break;
        }
        if (!buffered.empty()) {
          HandleFrame(buffered);
          if (state_ != State::kConnected) return false;
          decoder_.ConsumeData(buffered.size());
          break;
        }
        // The program gets such a request ahead of its data and only learns the length. Reading
        // stops, since the next bytes on the socket are that data and not a new frame.
        if (RequestDataOnDemand()) {
          HandleFrame(std::string_view(), decoder_.DataRemaining());
          if (state_ == State::kConnected) server_->StopRead(socket_);
          return false;
        }
        // DataArrived reads the data into data_ from its next turn on and calls HandleFrame once
        // all of it is there.
        reading_data_ = true;
        data_expected_ = decoder_.DataRemaining();
        data_received_ = 0;
        return true;
      }
      case FrameStep::kFrameSkipped:
        // The decoder has passed the end of the refused frame, so the stream is in step and the
        // connection can go on after the rejection.
        SendRejection(decoder_.RejectProcedure());
        if (state_ != State::kConnected) return false;
        break;
      case FrameStep::kDataDiscarded:
        break;
      case FrameStep::kFailed:
        LogRefusal();
        // An error without a close errno of its own must still close with a nonzero one, or the
        // calls would seem to end without a failure.
        Close(FrameErrorCloseErrno(decoder_.error()) ? FrameErrorCloseErrno(decoder_.error())
                                                     : kRpcConnectionClosed);
        return false;
    }
  }
}

void RpcPeer::SendRejection(uint32_t procedure) {
  // The refused frame could not be read: the control reply names no call,
  // and the peer takes it for the whole connection.
  fs::RpcHeader request;
  request.set_isrequest(true);
  fs::RpcHeader header;
  FillReplyHeader(request, 0, false, false, nullptr, &header);
  // The program sits in the upper 16 bits and the procedure in the lower, so 28.122 is 28 * 65536
  // + 122 = 1835130. The procedure must fit in 16 bits, or it would alter the program.
  header.set_progproc((uint32_t{kErrorReplyProgram} << 16) | procedure);
  // Capabilities and addresses go as in every other reply.
  uint32_t common = 0;
  if (!binding_->PeerCapabilitiesKnown(&common) || decoder_.header().ctxcap() != 0) {
    header.set_ctxcap(kOwnCapabilities);
  }
  binding_->FillSenderFields(&header);
  OutgoingFrame frame;
  frame.layout = decoder_.layout();
  std::string bytes;
  // If encoding fails, nothing is sent and the connection stays open. The null call means that
  // nobody is told when the frame is written.
  if (EncodeFrame(frame, &header, &bytes) == 0) Queue(std::move(bytes), {}, nullptr);
}

void RpcPeer::LogRefusal() {
  if (!server_) return;
  FramePeerText text;
  char address[kIpTextSize];
  peer_.Format(address, sizeof address);
  text.address = address;
  text.port = port_;
  text.socket = socket_;
  const FrameLogLine line = DescribeFrameError(decoder_, text, BindingNowMs(),
                                               &ProcessTicketFailureRateLimit());
  if (!line.text.empty()) RPC_LOG_TO(server_->log_target(), line.level, "%s", line.text.c_str());
}

// Closes the connection for errors whose action is kClose. True does not say that the frame is
// good, as skipped and dropped frames return it too; the header step therefore tests for kNone
// before it uses the header.
bool RpcPeer::Accept(FrameError error) {
  switch (FrameErrorAction(error)) {
    case FrameAction::kAccept:
      return true;
    case FrameAction::kClose:
      LogRefusal();
      Close(FrameErrorCloseErrno(error));
      return false;
    case FrameAction::kSkipAndReject:
    case FrameAction::kDrop:
      return true;  // the decoder consumes the rest of the frame
  }
  return true;
}

// True only when both ids are known and differ: a binding without a recorded id, an anonymous
// binding and a header without an id all pass. After true the binding has removed this connection,
// and the caller must stop decoding.
bool RpcPeer::RefusePeerId() {
  const fs::RpcHeader &header = decoder_.header();
  const uint64_t known = binding_->peer_id_;
  if (known == 0 || binding_->anonymous_ || !header.has_peerid() || header.peerid() == known) {
    return false;
  }
  char text[kIpTextSize];
  peer_.Format(text, sizeof text);
  RPC_LOG_TO(server_->log_target(), 0,
             "peerid %llx in binding %llx, conn %llx, ip [%s]:%u doesn't match peerid %llx in rpc "
             "hdr from [%s]:%u\n",
             static_cast<unsigned long long>(known),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(binding_)),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)), text, port_,
             static_cast<unsigned long long>(header.peerid()), text, port_);
  binding_->RemovePeer(this, kRpcConnectionClosed);  // fails its calls with 108
  return true;
}

void RpcPeer::LogSessionKeyChange(bool offered) {
  if (!server_) return;
  char text[kIpTextSize];
  peer_.Format(text, sizeof text);
  if (offered) {
    RPC_LOG_TO(server_->log_target(), 3, "Got new session key, changing session key for [%s]:%u\n",
               text, port_);
    return;
  }
  FramePeerText peer;
  peer.address = text;
  peer.port = port_;
  peer.socket = socket_;
  const FrameLogLine line = DescribeSessionKeyChange(peer);
  RPC_LOG_TO(server_->log_target(), line.level, "%s", line.text.c_str());
}

void RpcPeer::LogArrival() {
  if (!server_ || !server_->TraceAtLeast(3)) return;
  const fs::RpcHeader &header = decoder_.header();
  char text[kIpTextSize];
  peer_.Format(text, sizeof text);
  uint32_t common = 0;
  binding_->PeerCapabilitiesKnown(&common);
  // "disable encryption": the frame's own flag that its body came in plain.
  RPC_LOG_TO(server_->log_target(), 3,
             "[%s]:%u seenrequests %llu seenreplies %llu handshake %llu ctx_cap %u bind_cap %u "
             "disable encryption %u sock %d\n",
             text, port_, static_cast<unsigned long long>(capabilities_.seen_requests),
             static_cast<unsigned long long>(capabilities_.seen_replies),
             static_cast<unsigned long long>(capabilities_.handshake ? 1 : 0), header.ctxcap(),
             common, (header.flags() & kPlainBodyHeaderFlag) != 0 ? 1u : 0u, socket_);
  // Packed like progproc: 2345 * 65536 + 33 = 153681953. Heartbeats and replies get the capability
  // line above but no request line.
  constexpr uint32_t kHeartbeat = (2345u << 16) | 33u;
  if (!header.isrequest() || header.progproc() == kHeartbeat) return;
  RPC_LOG_TO(server_->log_target(), 3,
             "<RequestArrived ip %s proc %d.%d seq %lld callid %u connid %u sock %d len %d mtr %d "
             "peerEpoch %u rdmapayload %d\n",
             text, int(ProgramOf(header.progproc())), int(ProcedureOf(header.progproc())),
             static_cast<long long>(header.seqno()), header.callid(), header.connid(), socket_,
             int(decoder_.message().size()), int(decoder_.DataRemaining()), header.epoch(),
             header.rdmapayload() ? 1 : 0);
}

// Closes the connection on a request for a program the server does not have, before its message is
// opened or its data read. Replies pass, and so does the reserved program id, which is not looked
// up.
bool RpcPeer::RefuseUnknownProgram() {
  const fs::RpcHeader &header = decoder_.header();
  if (!header.isrequest() || !server_) return false;
  const int32_t program = static_cast<int32_t>(ProgramOf(header.progproc()));
  if (program == kReservedProgramId || server_->FindProgram(program)) return false;
  RPC_LOG_TO(server_->log_target(), 0, "prog: %d, proc %d, RpcProgram not found\n", int(program),
             int(ProcedureOf(header.progproc())));
  Close(kRpcErrorReply);
  return true;
}

// Keeps the rule that frames are sealed exactly when the binding is secure. A mismatch in either
// direction closes the connection, except for the plain error replies let through below.
bool RpcPeer::RefuseSecureSetting() {
  const bool secure_call = decoder_.secure_call();
  if (binding_->secure_ == secure_call) return false;
  const fs::RpcHeader &header = decoder_.header();
  const uint32_t program = ProgramOf(header.progproc());
  const uint32_t procedure = ProcedureOf(header.progproc());
  // A peer that could not open a frame of ours (no server key, a refused
  // ticket) can only answer it in plain; such an answer fails the binding
  // and completes no call. A peer that has sealed a frame to us could seal
  // its refusal too: a plain one then comes from someone else on the path.
  if (!secure_call && !sealed_frame_taken_ && !header.isrequest() &&
      program == kErrorReplyProgram &&
      (procedure == kErrorReplyTicketRefused || procedure == kErrorReplyServerKeyMissing)) {
    return false;
  }
  char text[kIpTextSize];
  peer_.Format(text, sizeof text);
  const RpcLogTarget target = server_ ? server_->log_target() : RpcLogTarget{0, 0};
  if (!binding_->secure_) {
    RPC_LOG_TO(target, 0,
               "Received encrypted message on non-secure binding from [%s]:%u. Closing "
               "connection\n",
               text, port_);
  } else if (header.isrequest()) {
    RPC_LOG_TO(target, 0,
               "Received an unencrypted request (%d.%d) on secure binding from [%s]:%u. Closing "
               "connection\n",
               int(program), int(procedure), text, port_);
  } else {
    RPC_LOG_TO(target, 0,
               "Received an unencrypted response for %d.%d on secure binding from [%s]:%u. "
               "Closing connection\n",
               int(program), int(procedure), text, port_);
  }
  Close(kRpcFrameRefused);
  return true;
}

// Whether the program wants to read this request's bulk data itself. Without a server or a
// matching program the answer is no, and the data is buffered before the request is handled.
bool RpcPeer::RequestDataOnDemand() const {
  if (!server_) return false;
  const uint32_t progproc = decoder_.header().progproc();
  const RpcProgram *program = server_->FindProgram(static_cast<int32_t>(progproc >> 16));
  return program && program->DataOnDemand(static_cast<uint16_t>(progproc & 0xffff));
}

// Runs between header and message of a frame while the binding still waits for proof of its
// session key. False means that the connection has been closed with EACCES. True for a ticket
// frame only lets its message be opened; it is not yet the proof.
bool RpcPeer::CheckProof() {
  if (!binding_->AwaitsProof(this)) return true;
  if (decoder_.secure_call() && !decoder_.ticket()) {
    // Sealed with the binding's session key: the sender holds it.
    binding_->FinishAuthentication(this);
    return true;
  }
  // A ticket proves who the user is, not that the sender is this
  // binding's peer: only a binding made for incoming connections lets it
  // authenticate (its answer is sealed with the ticket's own key). A
  // ticket frame that names the binding's session key proves it once its
  // message opens (FeedDecoder).
  if (decoder_.ticket() && (binding_->anonymous_ || decoder_.header().has_sessionkey())) {
    return true;
  }
  char text[kIpTextSize];
  peer_.Format(text, sizeof text);
  RPC_LOG_TO(server_->log_target(), 0,
             "Closing connection from [%s] sock %d: it has not proved the binding's session key\n",
             text, socket_);
  Close(EACCES);
  return false;
}

// Passes on a frame whose header and message were accepted. `data` is bulk data already in memory,
// and `unread` counts bytes still on the socket. `owned`, when given, points to the heap buffer
// behind `data`, which a request may take over; a reply leaves it alone.
void RpcPeer::HandleFrame(std::string_view data, uint64_t unread, uint8_t **owned) {
  if (decoder_.header().isrequest()) {
    // A connection id is checked against the other connections of the
    // binding until this connection has recorded its own.
    std::vector<const ReplayState *> siblings;
    // Filled in step with `siblings`, so that the index in the verdict finds the connection as
    // well as its state.
    std::vector<RpcPeer *> sibling_connections;
    if (decoder_.secure_call() && !replay_.has_connection_id) {
      binding_->ForEachConnection([&](RpcPeer *other) {
        if (other == this) return;
        siblings.push_back(&other->replay_);
        sibling_connections.push_back(other);
      });
    }
    const ReplayVerdict verdict =
        CheckReplay(decoder_.header(), decoder_.secure_call(), &replay_, siblings);
    if (verdict.error != FrameError::kNone) {
      LogReplayRefusal(verdict, verdict.error == FrameError::kConnectionIdReplayed
                                    ? sibling_connections[verdict.sibling]
                                    : nullptr);
      Close(FrameErrorCloseErrno(verdict.error));
      return;
    }
    CountReceived();
    HandleRequest(data, unread, owned);
  } else {
    binding_->ReplyArrived(this, decoder_.header(), decoder_.message(), data, 0);
  }
}

// Adds the lengths announced in the prefix, not the bytes read so far, so bulk data counts before
// it has arrived. The sum is formed in 64 bits, which keeps two large lengths from wrapping.
void RpcPeer::CountReceived() {
  const FramePrefix &prefix = decoder_.prefix();
  binding_->bytes_received_ += uint64_t{prefix.message_length} + prefix.DataLength(layout());
}

// `other` is the connection that already used the repeated connection id, or null for the other
// kinds of refusal.
void RpcPeer::LogReplayRefusal(const ReplayVerdict &verdict, RpcPeer *other) {
  auto text_of = [](RpcPeer *connection) {
    FramePeerText text;
    IpAddr address;
    uint16_t port = 0;
    if (connection->GetPeerAddress(&address, &port)) {
      char buffer[kIpTextSize];
      address.Format(buffer, sizeof buffer);
      text.address = buffer;
      text.port = port;
    }
    text.socket = connection->socket_;
    return text;
  };
  const FrameLogLine line = DescribeReplayRefusal(decoder_.header(), verdict, text_of(this),
                                                  other ? text_of(other) : FramePeerText{});
  if (!line.text.empty()) RPC_LOG_TO(server_->log_target(), line.level, "%s", line.text.c_str());
}

// Leaves a reply's bulk data on the socket for `call`. reading_call_data_ stays false, which makes
// DataArrived stop at this data; ReadReplyData or DropReplyData has to follow before another frame
// can be read.
void RpcPeer::ParkReplyData(RpcCall *call) {
  data_call_ = call;
  data_progproc_ = (uint32_t{call->program} << 16) | call->procedure;
  data_for_request_ = false;
}

// The deadline is a scan tick, not a time of day. The tick is stored even when the call has no
// time-out, because ExpireData looks at the flag first.
void RpcPeer::ArmDataDeadline(bool no_timeout) {
  data_deadline_armed_ = !no_timeout && !binding_->no_timeout();
  data_deadline_tick_ = binding_->DeadlineTick(binding_->call_timeout_ms());
}

// Starts the read that a program asks for: `read` brings the buffers and is completed when they
// are filled. data_context_ must be set on entry. data_call_ has to be in place before
// ReadReplyData, which takes the buffers from it; the bytes themselves move later, in
// ReadCallData.
void RpcPeer::ReadRequestData(RpcCall *read) {
  RpcCallContext *context = data_context_;
  data_context_ = nullptr;
  context->state = RpcCallContext::InitiatedDataRead;
  data_call_ = read;
  data_progproc_ = context->header.progproc();
  data_for_request_ = true;
  ArmDataDeadline(context->header.notimeout());
  ReadReplyData(context->data_pending);
}

// For a program that does not want its request's data. The length is taken from the context, so
// the skip has to come before the pointer is cleared.
void RpcPeer::DropRequestData() {
  data_context_->state = RpcCallContext::MessageComplete;
  SkipUnreadData(data_context_->data_pending);
  data_context_ = nullptr;
  data_deadline_armed_ = false;
}

void RpcPeer::LogDataTimeout(uint32_t progproc, bool request) {
  char text[kIpTextSize];
  peer_.Format(text, sizeof text);
  // The binding's port, as in the binding's own time-out lines: on an
  // incoming connection the peer's port is only its source port.
  RPC_LOG_TO(server_->log_target(), 0,
             "Timing out GetData %u.%u from [%s]:%u request %d\nbinding ips are:%s \n",
             progproc >> 16, progproc & 0xffff, text, binding_->port(), request ? 1 : 0,
             binding_->AddressesText().c_str());
}

// Ends a data read whose deadline has passed. The deadline must lie strictly before the current
// tick: one of 40 holds at tick 40 and expires at 41. If no read is running, it is merely
// disarmed.
void RpcPeer::ExpireData(uint64_t tick) {
  if (!data_deadline_armed_ || data_deadline_tick_ >= tick || state_ != State::kConnected) return;
  data_deadline_armed_ = false;
  if (!reading_call_data_) return;
  binding_->events_.Note(BindingEvent::kDataTimedOut);
  // The rest of the frame may still come; its first bytes end the
  // connection, since nothing can read past them.
  RpcCall *call = data_call_;
  LogDataTimeout(data_progproc_, data_for_request_);
  // The read is cleared away before Complete, so that code run by the completion finds none
  // pending; `call` and the log line above took what they need first.
  data_call_ = nullptr;
  reading_call_data_ = false;
  abandoned_read_ = true;
  binding_->Complete(call, kRpcTimedOut);
}

// Lays the pending bytes over the call's buffers and trims the last one used. With 5000 bytes
// pending and buffers of 4096 and 512, 4608 are read and 392 are surplus; ReadCallData skips those
// and reports them. Nothing is received here.
void RpcPeer::ReadReplyData(uint64_t pending) {
  call_iov_.clear();
  call_iov_index_ = 0;
  uint64_t left = pending;
  for (const iovec &v : data_call_->reply_buffers) {
    if (left == 0) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(v.iov_len, left));
    // Empty buffers are left out: a readv over nothing else would return 0, which ReadCallData
    // takes for a closed connection.
    if (n == 0) continue;
    call_iov_.push_back({v.iov_base, n});
    left -= n;
  }
  call_data_left_ = pending - left;
  call_data_surplus_ = left;
  data_call_->reply_data_length = call_data_left_;
  reading_call_data_ = true;
}

void RpcPeer::DropReplyData() {
  data_call_ = nullptr;
  data_deadline_armed_ = false;
  decoder_.DiscardData();
}

// Reads at once instead of waiting for a report, as bytes may have gathered while the socket was
// not watched. Watching starts again only if the connection is still open and nothing holds its
// data back.
void RpcPeer::ResumeReading() {
  DataArrived();
  if (state_ == State::kConnected && !Parked()) server_->WatchRead(socket_);
}

// Does at most one readv into the call's buffers. True means that DataArrived should go on,
// because more is due, the read was interrupted or the call is complete; false means that the
// socket is empty or the connection closed.
bool RpcPeer::ReadCallData() {
  const RpcLogTarget target = server_ ? server_->log_target() : RpcLogTarget{0, 0};
  if (call_data_left_ > 0) {
    if (RpcTraceAtLeast(target, 3)) {
      char text[kIpTextSize];
      peer_.Format(text, sizeof text);
      RPC_LOG_TO(target, 3,
                 "GetData ip %s proc %d.%d seq %lld callid %u connid %u sock %d len %d datalen %d "
                 "ctx %p\n",
                 text, int(data_progproc_ >> 16), int(data_progproc_ & 0xffff),
                 static_cast<long long>(data_call_->seq_no), data_call_->call_id,
                 data_call_->peer_connection_id, socket_, int(call_data_left_),
                 int(call_data_left_ + call_data_surplus_), static_cast<void *>(this));
    }
    const size_t first = call_iov_index_;
    const size_t count = std::min<size_t>(call_iov_.size() - first, kMaxWriteBuffers);
    const ssize_t n = readv(socket_, call_iov_.data() + first, static_cast<int>(count));
    const int read_error = n < 0 ? errno : 0;
    RPC_LOG_TO(target, 6, "readv(%d) mtr %d, ret %d, errno %d\n", socket_, int(call_data_left_),
               int(n), read_error);
    errno = read_error;
    if (n == 0) {
      RPC_LOG_TO(target, 1, "Getdata read failed. socket %d closed. ctx %p\n", socket_,
                 static_cast<void *>(this));
      Close(kRpcConnectionClosed);
      return false;
    }
    if (n < 0) {
      if (read_error == EINTR) return true;
      if (read_error != EAGAIN && read_error != EWOULDBLOCK) {
        RPC_LOG_TO(target, 1, "Getdata read failed. socket %d closed. ctx %p\n", socket_,
                   static_cast<void *>(this));
        Close(read_error);
      } else {
        RPC_LOG_TO(target, 1, "Getdata TCP_CORK attempted for socket %d ctx %p\n", socket_,
                   static_cast<void *>(this));
      }
      return false;
    }
    decoder_.ConsumeData(static_cast<uint64_t>(n));
    call_data_left_ -= static_cast<uint64_t>(n);
    // Moves the buffers past what was read. With buffers of 100 and 200 bytes and 150 read, the
    // index goes to 1 and the second buffer now starts 50 bytes in, with 150 left.
    for (size_t got = static_cast<size_t>(n); got > 0;) {
      iovec &v = call_iov_[call_iov_index_];
      const size_t step = std::min(got, v.iov_len);
      v.iov_base = static_cast<char *>(v.iov_base) + step;
      v.iov_len -= step;
      got -= step;
      if (v.iov_len == 0) ++call_iov_index_;
    }
    TESK_RPC_ASSERT(call_iov_index_ <= call_iov_.size(), "wa->iovIdx <= wa->iovlen");
    // The read is done when the data came or the buffers it was given are full.
    if (call_data_left_ == 0 || call_iov_index_ == first + count) {
      RPC_LOG_TO(target, 6, "state %d ---> %d\n", 14, 15);
    }
    if (call_data_left_ > 0) {
      RPC_LOG_TO(target, 3, "GetData got %d bytes, ctx %p\n", int(n), static_cast<void *>(this));
      return true;
    }
    RPC_LOG_TO(target, 3, "GetData got final %d bytes, ctx %p\n", int(n),
               static_cast<void *>(this));
  }
  // Also reached without any read when the call brought no room, in which case all the data is
  // surplus. The fields are reset before Complete, so that the connection is free again when the
  // caller's code runs.
  RpcCall *call = data_call_;
  data_call_ = nullptr;
  reading_call_data_ = false;
  data_deadline_armed_ = false;
  int result = 0;
  if (call_data_surplus_ > 0) {
    // The surplus is skipped to keep the stream in step. The buffers hold the first part of the
    // data, but the call still ends with kRpcDataLength to show that it was cut.
    SkipUnreadData(call_data_surplus_);
    result = kRpcDataLength;
  }
  binding_->Complete(call, result);
  return true;
}

// Builds the context of a request and dispatches it. Header, message and data are copied, since
// the decoder's views do not outlive the frame; only a buffer given through `owned` is handed over
// instead.
void RpcPeer::HandleRequest(std::string_view data, uint64_t unread, uint8_t **owned) {
  RpcCallContext *context = RpcCallContext::Acquire(binding_->instance(), binding_->slot());
  const std::string_view message = decoder_.message();
  context->socket = socket_;
  context->connection = this;
  context->header = decoder_.header();
  context->client_address = peer_;
  context->arrival_ms = BindingNowMs();
  context->SetRequestBuffer(message.size());
  if (!message.empty()) std::memcpy(context->request, message.data(), message.size());
  context->expected = static_cast<uint32_t>(message.size());
  if (owned && *owned) {
    context->AdoptDataBuffer(*owned);  // bulk data changes hands, not places
    *owned = nullptr;
  } else {
    context->SetDataBuffer(data.size());
    if (!data.empty()) std::memcpy(context->data, data.data(), data.size());
  }
  context->received = static_cast<uint32_t>(data.size());
  context->state = RpcCallContext::MessageComplete;
  if (unread > 0) {
    // The program reads the data itself; the connection waits for it.
    context->state = RpcCallContext::WaitingForDataRead;
    context->data_pending = unread;
    // Set before the dispatch, in which the program may already ask for its data. It also makes
    // DataArrived stop at these bytes.
    data_context_ = context;
  }
  context->binding = binding_;
  context->binding_epoch = binding_->epoch_;
  if (server_) {
    GetRpcInstanceStats(server_->instance())
        .requests_received.fetch_add(1, std::memory_order_relaxed);
  }
  if (decoder_.secure_call()) context->flags |= kContextSecureCall;
  if (decoder_.is_challenge_response()) context->flags |= kContextChallengeResponse;
  if (decoder_.key_found_on_binding()) context->flags |= kContextKeyOnBinding;
  if (decoder_.layout() == FrameLayout::kSecure) context->flags |= kContextSecureLayout;
  if (const fs::Ticket *ticket = decoder_.ticket()) {
    // The context owns its ticket: the one it still holds is freed first, and it gets its own copy
    // because the decoder keeps the original.
    delete context->ticket;
    context->ticket = new fs::Ticket(*ticket);
    context->origin = static_cast<uint8_t>(decoder_.ticket_key_type());
  } else if (binding_->peer_ticket()) {
    // A frame without a ticket is credited with the key type recorded for the binding's ticket.
    context->origin = binding_->peer_ticket_key_type_;
  }
  DispatchIncomingCall(binding_, server_, context);
}

// Ends the connection once; later calls return at the first test. The order is fixed: the read
// state is reset, the socket leaves the table and the server, the queue is emptied, and only then
// are the interrupted call and the binding told.
void RpcPeer::Close(int error) {
  if (state_ == State::kClosed) return;
  HookPeerClosed(this);
  state_ = State::kClosed;
  // A call whose data was being read fails; one whose owner has not asked
  // yet learns it when it asks.
  if ((reading_call_data_ || data_context_) &&
      binding_->PeerStateOf(this) == RpcBinding::PeerState::kAuthenticating && server_) {
    RPC_LOG_TO(server_->log_target(), 0, "ClearReadDataMode in Authenticating state\n");
  }
  // A reply whose data waits for its caller's read is only forgotten: the
  // call itself has completed.
  if (data_call_ && !reading_call_data_) {
    RPC_LOG_TO((RpcLogTarget{binding_->instance(), binding_->slot()}), 0,
               "*********Not readdatamode, but waiting for getdata\n");
  }
  // Kept aside and completed only after socket and queue are gone, so that code run by the
  // completion meets a connection that is fully closed.
  RpcCall *reading = reading_call_data_ ? data_call_ : nullptr;
  data_call_ = nullptr;
  reading_call_data_ = false;
  data_deadline_armed_ = false;
  abandoned_read_ = false;
  // A request's program learns it when it asks for the data.
  if (data_context_) data_context_->state = RpcCallContext::CallFailed;
  data_context_ = nullptr;
  if (socket_ >= 0) {
    binding_->table_->RemoveSocket(socket_);
    if (server_) server_->RemoveSocket(socket_);
    socket_ = -1;
  }
  // Requests whose frames were not written out completely go back to the
  // binding; other frames die with the connection.
  std::vector<RpcCall *> unsent;
  for (const Outgoing &out : xmit_) {
    if (out.call && out.call->state == RpcCall::State::kSending) unsent.push_back(out.call);
  }
  xmit_.clear();
  if (reading) binding_->Complete(reading, error);
  // Comes last, with nothing of this object used after it, because the binding may drop the
  // connection in response.
  binding_->PeerClosed(this, error, unsent);
}

}  // namespace tesk
