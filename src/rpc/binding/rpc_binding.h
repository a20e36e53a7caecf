// rpc/binding: bindings, the library's picture of a remote server: the
// binding table of each RPC slot, look-up and re-identification, time-outs,
// close, the caller entries (synchronous, asynchronous and timed replies),
// secure bindings with ticket refresh and session-key rotation, and steps
// run on a binding's RPC thread. Its headers use rpc/frame, rpc/address and
// rpc/runtime; its implementation also uses rpc/connection, rpc/programs and
// rpc/server, the other parts of the call road.
//
// Bindings: the library's picture of one remote endpoint (one server
// process on one port, reachable through up to 16 addresses), one
// connection per address, its outstanding calls, and the calls it answers.
//
// A binding belongs to one (RPC instance, RPC slot): its peers, call table,
// waiting list and send queue are touched only on that slot's RPC CPU.
// Other threads hand their work over through the dispatcher.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "common.pb.h"
#include "platform/error_numbers.h"
#include "rpcheader.pb.h"
#include "rpc/binding/binding_event_ring.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/address/ip_addr.h"
#include "rpc/runtime/rpc_work_area.h"
#include "rpc/frame/session_keys.h"
#include "security.pb.h"

namespace tesk {

class BindingTable;
class RpcPeer;
struct AuthenticationWA;
struct RpcCallContext;
struct OutgoingFrame;

// Results a caller can see besides 0.
constexpr int kRpcBindingClosed = kReplyUnparsable;      // binding closed; unparsable reply
constexpr int kRpcTimedOut = kCallTimedOut;              // no reply within the time-out
constexpr int kRpcStaleEpoch = kStale;                   // the binding reconnected meanwhile
constexpr int kRpcBindingClosing = kNoKey;               // binding Closing when dispatched
constexpr int kRpcBindingRetired = kNetUnreachable;      // binding Retired when dispatched
constexpr int kRpcConnectionClosed = kShutdown;          // connection closed; no address to try
constexpr int kRpcWrongReply = kRemoteIo;                // reply of another call; no addresses
constexpr int kRpcErrorReply = kSymlinkLoop;             // other error reply of the server
constexpr int kRpcNoTicket = kTicketMissing;             // secure binding without a ticket
constexpr int kRpcTicketRefused = kTicketInvalid;        // the server refused the ticket
constexpr int kRpcServerKeyMissing = kServerKeyMissing;  // the server lacks its key
constexpr int kRpcFrameTooBig = kTooBig;
constexpr int kRpcHeaderNotSerializable = kNoSuchProcess;
constexpr int kRpcTicketExpired = kExpired;       // the peer's ticket expired as a new key was due
constexpr int kRpcFrameRefused = kFault;          // a frame the connection may not take
constexpr int kRpcTicketNotUsable = kKeyExpired;  // the binding's ticket can no longer be used
constexpr int kRpcNoBinding = kMultihop;          // no binding for a received request's sender

// Procedure bit asking for a call without time-out (sent cleared).
constexpr uint16_t kNoTimeoutProcedureBit = 0x8000;
// Error replies travel as program 1; their procedure says why.
constexpr uint16_t kErrorReplyProgram = 1;
constexpr uint16_t kErrorReplyUnknownProcedure = 2;  // unknown procedure or program
constexpr uint16_t kErrorReplyTicketRefused = 3;
constexpr uint16_t kErrorReplyServerKeyMissing = 4;

constexpr int kMaxBindingIps = 16;
// Room for the printable peer of a binding ("[IPv6]:port").
constexpr size_t kPeerTextSize = 266;
// Binding-request flag: a real connection even to the process's own server.
constexpr uint32_t kNoLocalBindingFlag = 0x200;
// Period of the scan that times calls out.
constexpr uint64_t kBindingScanPeriodMs = 100;

// Given the message bytes of a reply to a call without a reply message:
// (user data, length, bytes), before the call completes.
using RawReplyConsumer = void (*)(void *user_data, size_t length, const uint8_t *bytes);
// Told the length of a reply's data before it is read; may replace the
// buffers that receive it.
using ReplySizer = void (*)(void *sizer_data, uint64_t pending, std::vector<iovec> *buffers);
// Reply data longer than the buffers, or not the expected length.
constexpr int kRpcDataLength = kInvalid;
// Told of a call that failed before it was started: (user data, error,
// procedure, request).
using CallFailureNotifier = void (*)(void *user_data, int error, uint16_t procedure,
                                     const google::protobuf::MessageLite *request);

// One outstanding request. The caller fills the call fields; the binding
// layer owns the rest until the completion has run. The completion gets
// (user data, result) on the CPU slot that started the call; afterwards the
// record may be reused at once.
class RpcCall : public RpcWorkArea {
 public:
  // kOffloaded: a reply whose message is serialised on an offload CPU slot.
  enum class State { kIdle, kWaitingToSend, kSending, kSent, kOffloaded };

  // Call fields.
  uint16_t program = 0;
  uint16_t procedure = 0;  // kNoTimeoutProcedureBit: never timed out
  const google::protobuf::MessageLite *request = nullptr;
  google::protobuf::MessageLite *reply = nullptr;
  // Without `reply`: takes the reply's message bytes.
  RawReplyConsumer raw_reply = nullptr;
  void *raw_reply_data = nullptr;
  std::vector<iovec> data;           // bulk data sent after the request
  std::vector<iovec> reply_buffers;  // filled with the reply's bulk data
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
  uint64_t timeout_ms = 0;  // 0: the binding's call time-out
  // On a secure binding whose peers all accept a plain message body, false
  // lets the message travel unencrypted (messages carrying keys or
  // credentials are encrypted all the same).
  bool encrypt_message = true;
  // The bulk data travels outside the frame: `data` is not sent and the
  // header says so.
  bool no_data = false;
  // Called (before the completion) when the call fails at once because the
  // binding is Closing or Retired.
  CallFailureNotifier failure_notifier = nullptr;

  // Reply data: the binding reads it into reply_buffers before the
  // completion, after `sizer` (when set) saw its length and could replace
  // the buffers. With `data_on_demand` the completion runs first, with
  // reply_data_pending bytes still unread; the owner then calls
  // RpcBinding::GetData or RpcBinding::DiscardData exactly once, and the
  // connection reads nothing else meanwhile.
  ReplySizer sizer = nullptr;
  void *sizer_data = nullptr;
  bool data_on_demand = false;
  uint64_t reply_data_pending = 0;
  // After the data was read: bytes written into reply_buffers. Data longer
  // than the buffers fills them, the rest is dropped, and the read fails
  // with 22.
  uint64_t reply_data_length = 0;

  // Binding-layer state.
  State state = State::kIdle;
  uint32_t call_id = 0;
  uint32_t epoch = 0;
  uint64_t seq_no = 0;
  bool no_timeout = false;
  // The scan tick whose run fails the call (BindingTable::scan_tick).
  uint64_t deadline_tick = 0;
  int32_t result = 0;
  int home_instance = 0;
  int home_cpu = 0;
  RpcPeer *connection = nullptr;
  std::string held_data;  // reply data that came inside its frame
  // A reply message parsed on an offload CPU slot: a copy of the message
  // and of the data that came with it in the frame, and the length of the
  // data still on the socket (which the connection keeps for the call).
  std::string offload_message;
  std::string offload_data;
  uint64_t offload_unread = 0;
  // Its deadline passed while it was being parsed elsewhere: it is no
  // longer timed out, its parse ends it.
  bool moved_to_dispatch_list = false;
  // A reply to a received call, framed once: `data` holds the frame and
  // its bulk data. It goes out on a connection of the binding, the one
  // its request came on (`arrival`) or another; `sealed` when it is
  // encrypted.
  bool is_reply = false;
  bool sealed = false;
  RpcPeer *arrival = nullptr;
  // The reply answers an authentication (the answer or its refusal): it
  // goes back on the connection that authenticates.
  bool answers_authentication = false;
  // The connection id of the frame: a request's, of the connection it went
  // out on; a reply's, of its request.
  uint32_t peer_connection_id = 0;
};

class RpcBinding {
 public:
  // kLocal: the binding of the process's own server; its calls run in
  // this process without a socket.
  enum class State { kIdle, kConnecting, kAuthenticating, kConnected, kClosing, kRetired, kLocal };
  // State of one peer slot (one address and its connection).
  enum class PeerState : uint8_t {
    kNotConnected = 0,
    kConnecting = 1,
    kConnected = 2,
    kConnectFailed = 3,
    kRemoved = 4,
    kDisabled = 5,
    kAuthenticating = 6,
  };

  // Synchronous when `completion` is null: waits on its own condition
  // variable for the result and must not run on this binding's RPC thread.
  // Otherwise returns 0 and `completion`(user data, result) runs on the
  // binding's RPC thread. `reply` may be null (the reply message is not
  // parsed, or given to `raw_reply` on the RPC thread). Reply data fills
  // `reply_buffers`, or the buffers `sizer` chooses once it knows the
  // data's length. `encrypt_message` and `no_data` are those of RpcCall.
  int SendRequest(uint16_t program, uint16_t procedure,
                  const google::protobuf::MessageLite *request,
                  google::protobuf::MessageLite *reply,
                  std::vector<iovec> data = {}, std::vector<iovec> reply_buffers = {},
                  WorkItemCallback completion = nullptr, void *user_data = nullptr,
                  ReplySizer sizer = nullptr, void *sizer_data = nullptr,
                  bool encrypt_message = true, bool no_data = false,
                  RawReplyConsumer raw_reply = nullptr, void *raw_reply_data = nullptr);
  // Asynchronous call of a filled `call`; its completion runs on the CPU
  // slot of the calling (dispatcher) thread. On a Closing or Retired
  // binding the completion runs at once with 134 and its value is returned.
  int StartCall(RpcCall *call);
  // The same with the call's time-out in seconds (callers pass
  // RpcTimeoutSec()).
  int StartCall(RpcCall *call, int32_t timeout_sec);
  // Submits a filled `call` from a step that already runs on this binding's
  // RPC CPU; its completion runs there too.
  void SubmitOnRpcCpu(RpcCall *call);
  // A call of the transport's own programs (secure server, administration)
  // on this binding, from any thread: `call` is filled here and submitted
  // on the RPC CPU with the process-wide call time-out; `completion`(user
  // data, result) runs on the binding's RPC thread. On a Closing or Retired
  // binding `before` (when given) and then `completion` get 134 at once.
  void SendInternalCall(uint16_t program, uint16_t procedure,
                        const google::protobuf::MessageLite *request, std::vector<iovec> data,
                        google::protobuf::MessageLite *reply, WorkItemCallback before,
                        WorkItemCallback completion, void *user_data, RpcCall *call);
  // The pending reply data of a completed `data_on_demand` call: read into
  // its reply_buffers, then its completion (set anew by the caller) runs
  // with 0, 22 (data longer than the buffers) or 126 (the connection went
  // away), on the calling dispatcher thread's CPU slot, or from any other
  // thread where the call's completion ran. Returns at once.
  void GetData(RpcCall *call);
  // The same for a reader that knows how many buffers the data fills. A
  // reply's data comes in its frame or on the connection, never moved by a
  // transport, so the count is not needed: it is read as by GetData.
  void GetDataExact(RpcCall *call, size_t /*expected_count*/) { GetData(call); }
  // Drops the pending reply data of a completed `data_on_demand` call; the
  // call may be reused at once. Any thread.
  void DiscardData(RpcCall *call);

  // Replies to a received call (any thread) and gives the receive context
  // back. 0, or an error when the reply frame cannot be built; a reply whose
  // connection has gone is dropped. `encrypt_message` is that of RpcCall.
  static int ReplyWithMessage(RpcCallContext *context,
                              const google::protobuf::MessageLite &reply,
                              std::vector<iovec> data = {}, bool encrypt_message = true);
  // The same with a message that is already serialised (a peer that keeps
  // its callers' messages opaque answers with bytes).
  static int ReplyRaw(RpcCallContext *context, std::string_view message,
                      std::vector<iovec> data = {});
  // The same taking over `data` instead of copying it.
  static int ReplyRaw(RpcCallContext *context, std::string_view message, std::string data);
  // Replies whose end the caller learns: with `completion` they return 0 and
  // completion(user data, result) runs on the binding's RPC thread once the
  // reply was written (0), or dropped (116), timed out (138), found the
  // binding closed (-126) or not built (-3, -7, or the encryption's own
  // error, negated); it must not block. Without one they wait for that
  // result (not on that RPC thread: EDEADLK). The caller's buffers are
  // copied before the call returns.
  //
  // A reply made of one data buffer in the message position.
  static int SendReply(RpcCallContext *context, iovec buffer,
                       WorkItemCallback completion = nullptr, void *user_data = nullptr);
  // A reply message and its bulk data, counted in the statistics area
  // (latency since the call arrived; a rejection when `count_error`).
  static int SendReplyTimed(RpcCallContext *context, const google::protobuf::MessageLite &reply,
                            std::vector<iovec> data, bool count_error,
                            WorkItemCallback completion = nullptr, void *user_data = nullptr);
  // The same with a message that is already serialised, framed from the
  // caller's buffer without a copy: the buffer must stay valid until the
  // completion has run (until the call returns without one). A result
  // other than 0 means no completion runs.
  static int SendReplyTimed(RpcCallContext *context, iovec message, bool count_error,
                            WorkItemCallback completion = nullptr, void *user_data = nullptr);
  // `frame` already holds a complete reply frame for the connection's
  // layout; it goes out as it is.
  static int SendPreparedReply(RpcCallContext *context, std::vector<iovec> frame,
                               WorkItemCallback completion = nullptr, void *user_data = nullptr);
  // A header-only reply of program 1 to a received call, with `code` as its
  // procedure; sealed on a secure binding when `encrypt` (a side that
  // could not read the call answers in plain).
  static int SendControlReply(RpcCallContext *context, uint16_t code, bool encrypt);
  // The control reply of a call whose program or procedure is not served.
  static int ReplyUnknownProcedure(RpcCallContext *context) {
    return SendControlReply(context, kErrorReplyUnknownProcedure, true);
  }
  // The bulk data that came with a received call (whole, in the context).
  // Empty while the data waits on the socket for a program that reads it on
  // demand (RpcProgram::DataOnDemand).
  static std::string_view ReceivedData(const RpcCallContext *context);
  // Bytes of bulk data that came with a received call, in the context or
  // still on the socket.
  static uint64_t DataLength(const RpcCallContext *context);
  // Reads the bulk data of a received call into `buffers` (trimmed to the
  // data), once; meanwhile its connection reads nothing else. The
  // completion gets (user data, result) on the calling dispatcher thread's
  // CPU slot (the RPC CPU for other threads): 0; 22 when the data is longer
  // than the buffers (they are filled, the rest is dropped); 138 when the
  // program asked after the call time-out, which dropped the data; 126 when
  // the connection went away; 116 when the connection is no longer the
  // one the call came on. Reply only after the completion ran.
  static void GetData(RpcCallContext *context, std::vector<iovec> buffers,
                      WorkItemCallback completion, void *user_data);
  // The same for data a transport may move. Data it already moved (context
  // state DataMovedByTransport): no buffers complete with 0 at once;
  // `expected_count` buffers go to the transport's direct read (129 without
  // one); any other count gets 22. On a binding a transport serves, the
  // buffers go to its read (129 without one). Otherwise as GetData.
  static void GetDataExact(RpcCallContext *context, std::vector<iovec> buffers,
                           size_t expected_count, WorkItemCallback completion, void *user_data);
  // Drops the unread bulk data of a received call; the call may still be
  // answered. Replying drops data that was neither read nor dropped.
  static void DiscardData(RpcCallContext *context);
  // The binding that received the call of `context`.
  static RpcBinding *OfContext(const RpcCallContext *context);

  // Closes every connection and fails every call with `error`; the
  // binding reconnects on the next call. Any thread.
  void Close(int error);
  // Closes every connection of the binding with 108 on its RPC thread and
  // waits for it: 0, or EDEADLK on that thread. The binding stays usable.
  int CloseAndWait();

  // The transport hooks of every connection in address order: the
  // peer-closed hook of each, then the peer-activate hook of each (a
  // file-server write that timed out asks for it). Nothing without hooks;
  // any thread, without waiting.
  void RunTransportHooksAllIps();
  // The server's transport (RDMA) port: while none is kept, the port is
  // taken and each connection announced to the peer-address hook; once a
  // nonzero one is kept, later ports change nothing. Any thread, without
  // waiting.
  void SetRdmaPort(uint16_t port);
  uint16_t rdma_port() const { return rdma_port_.load(std::memory_order_relaxed); }
  // Set by a transport that carries the binding's traffic itself: prepared
  // replies and exact data reads of its calls then go through the
  // transport's hooks (129 without them).
  void set_transport_served(bool served) { transport_served_.store(served); }
  bool transport_served() const { return transport_served_.load(); }

  // Secure bindings: takes the cluster's current ticket from the security
  // store and presents it to the server on the live connection (secure
  // server program, procedure 2). Synchronous, any thread but the
  // binding's own: 0, the transport error, or the status with which the
  // server refused the ticket. A binding without connection only takes the
  // new ticket for its next connect.
  int RefreshTicket();
  bool secure() const { return secure_; }
  // Whether the binding holds an agreed session key (RPC CPU, or after a
  // completed call).
  bool HasSessionKey() const { return session_keys_.Current() != nullptr; }
  const fs::Key *CurrentSessionKey() const { return session_keys_.Current(); }
  // Session-key rotation (RPC CPU only). The side that rotates offers a
  // fresh next key in the headers of its frames once the rotation is due,
  // until the peer's first frame under that key rotates it here; the other
  // side takes the offer and switches to it at once.
  // Whether this side introduces a new session key now: a secure,
  // Connected binding with the renewal duty whose renewal time has come.
  bool NeedNewSessionKey() const;
  // Offers the next key in `header` when one is due: 0, or 137 when the
  // ticket the peer presented has expired meanwhile (the caller closes
  // the binding).
  int OfferNextSessionKey(fs::RpcHeader *header);
  // Closes the binding (137) after OfferNextSessionKey found the peer's
  // ticket expired.
  void CloseOnTicketExpired();
  // Takes the next key a frame offers and switches to it; whether it did.
  bool TakeOfferedSessionKey(const fs::RpcHeader &header, int64_t now_tick);

  // Server side, from the ticket the peer presented (RPC CPU, or after the
  // peer's call arrived): whether it may act for other users, whether that
  // right is limited to the ticket's id lists, and the ticket's binding
  // flag. The process's own binding may act for others without limit.
  bool PeerMayActForOthers() const {
    return state_.load() == State::kLocal || (peer_rights_ & kPeerActsForOthers) != 0;
  }
  bool PeerLimitedToIdLists() const { return (peer_rights_ & kPeerLimitedToIdLists) != 0; }
  bool PeerBindingFlag() const { return peer_binding_flag_; }
  // Server side: the ticket the peer presented, once it authenticated.
  const fs::Ticket *peer_ticket() const { return peer_ticket_.get(); }
  // The credentials of that ticket; null without one or without them.
  const fs::CredentialsMsg *GetPeerCredentials() const {
    return peer_ticket_ && peer_ticket_->has_usercreds() ? &peer_ticket_->usercreds() : nullptr;
  }
  // Client side: the user key the binding's ticket was issued with (an
  // empty one when the record holds none); null without a ticket.
  fs::Key *GetTicketKey() {
    return ticket_and_key_ ? ticket_and_key_->mutable_userkey() : nullptr;
  }
  static const fs::Ticket *PeerTicketOf(const RpcBinding *binding) {
    return binding->peer_ticket();
  }
  State state() const { return state_.load(); }
  // The state as the binding's state word numbers it, for listings and
  // log lines: 0 Unconnected, 1 Connecting, 2 Connected, 3 Closing,
  // 4 Retired, 6 Authenticating, 8 InProcess.
  uint32_t StateCode() const;
  // Peers (RPC CPU only): established connections, and the state and
  // connection of the peer at `position` of the address order.
  int ips_connected() const { return ips_connected_; }
  PeerState peer_state(int position) const { return peers_[peer_order_[position]].state; }
  // The state of the peer slot `connection` holds (NotConnected when it
  // holds none).
  PeerState PeerStateOf(const RpcPeer *connection) const {
    const PeerSlot *peer = SlotOf(connection);
    return peer ? peer->state : PeerState::kNotConnected;
  }
  RpcPeer *peer_connection(int position) const { return peers_[peer_order_[position]].connection; }
  // Lowest IPv4 address (host order) of the established peers; 0 when one
  // of them is not IPv4. Without established peers: the first address when
  // it is IPv4, else 0. RPC CPU only.
  uint32_t LowestIpv4() const;
  // (cached IPv4 address << 32) | port: the address is LowestIpv4(), taken
  // on the RPC thread and kept once it is not 0. Any thread; on the
  // binding's RPC thread, at once.
  uint64_t GetIpPort();
  // Whether a reply may go out on `connection` (RPC CPU only): on a
  // Connected peer, or on an Authenticating one when the reply answers a
  // request that carried its own ticket (it is sealed with that ticket's key).
  bool MayReplyOn(const RpcPeer *connection, bool answers_ticket) const;
  // Calls close every connection of the binding with 108 when the binding
  // was idle for more than `ticks` scan ticks (100 ms each) before them;
  // 0 never closes.
  void set_idle_close_ticks(uint32_t ticks) { idle_close_ticks_ = ticks; }
  uint32_t idle_close_ticks() const { return idle_close_ticks_; }
  uint32_t epoch() const { return epoch_; }
  int instance() const { return instance_; }
  int slot() const { return slot_; }
  int rpc_cpu() const;
  BindingTable *table() const { return table_; }
  uint16_t port() const { return port_; }
  bool anonymous() const { return anonymous_; }
  // Made by the RPC server for a connection that carries ONC RPC records
  // (state-word bit 8).
  bool onc_records() const { return onc_records_; }
  // Whether the first address was one of the RPC server's local addresses
  // when the binding was made (state-word bit 10).
  bool first_address_local() const { return first_address_local_; }
  int address_count() const { return address_count_; }
  // The server identity and the flags the binding was asked for with.
  uint64_t peer_id() const { return peer_id_; }
  uint32_t flags() const { return flags_.load(); }
  // The binding's current server as "%s:%u" (IPv4) or "[%s]:%u" (IPv6)
  // for log lines: the first Connected peer in address order, else its
  // first address (the last one taken out when none is left), and the
  // binding's port; "INVALID IP:PORT" and false without an address. Any
  // thread: the peer comes from the copy the RPC CPU keeps, the address
  // from the list under the table's lookup mutex.
  bool FormatCurrentPeer(char *buffer, size_t size);
  // The same peer as an address and port (the address is invalid, and
  // the result false, without one). The connected peer's address is read
  // back from its socket when its family was not known.
  bool CurrentPeer(IpAddr *address, uint16_t *port);
  // Calls `visit`(connection) for every connection of the binding's peers
  // (RPC CPU only).
  template <typename Visit>
  void ForEachConnection(Visit visit) const {
    for (const PeerSlot &peer : peers_) {
      if (peer.connection) visit(peer.connection);
    }
  }
  // The i-th address in address order; beyond address_count() the slots
  // keep the addresses taken out last (empty when a slot never had one).
  const IpAddr &address(int i) const { return addresses_[peer_order_[i]]; }
  // Whether the binding's calls, replies and data reads are never timed
  // out (the process's own binding). Any thread.
  bool no_timeout() const { return no_timeout_.load(); }
  // Time-outs of this binding's calls; 0 (the default) follows the
  // process-wide RpcTimeoutSec() and ConnectTimeoutMs().
  void set_call_timeout_ms(uint64_t ms) { call_timeout_ms_ = ms; }
  void set_connect_timeout_ms(uint64_t ms) { connect_timeout_ms_ = ms; }
  uint64_t call_timeout_ms() const;
  // The time-out of a call submitted now: the connect time-out while the
  // binding is not Connected (when there is one), else the call time-out.
  uint64_t CallTimeoutMs() const;
  // The deadline of a time-out of `timeout_ms` armed now: whole scan
  // periods from the table's current scan tick. RPC CPU only.
  uint64_t DeadlineTick(uint64_t timeout_ms) const;
  // Whether the capability values of the binding's connection are known,
  // and the value it announced (bit 0: it accepts a plain message body).
  // RPC CPU only.
  bool PeerCapabilitiesKnown(uint32_t *common);
  // Codes of the binding's most recent steps, oldest first (diagnosis).
  std::vector<uint16_t> RecentEvents() const { return events_.Codes(); }
  // The peer slot of the binding's current server: its first Connected
  // peer in address order, else the slot of its first address. RPC CPU only.
  int CurrentPeerSlot() const;
  // The port this side announces for the binding: the server's external
  // port when it has one, else the binding's listening port (the slot's
  // first one when the binding asked for none).
  uint16_t ExternalPort() const;
  // Traffic figures (RPC CPU only): message and data bytes of the frames
  // taken from the binding's connections, bytes written to its sockets, and
  // its connections closed with an error since the count was last reset.
  uint64_t bytes_received() const { return bytes_received_; }
  uint64_t bytes_sent() const { return bytes_sent_; }
  uint16_t error_closes() const { return error_closes_; }
  void ResetErrorCloses() { error_closes_ = 0; }
  // The binding's row in its server's per-peer traffic table (1: the shared
  // row; 0: none, the binding has no server).
  int stats_row() const { return stats_row_; }

 private:
  friend class BindingTable;
  friend class RpcPeer;
  friend struct BindingCalls;
  friend struct SecureServerCalls;
  friend struct RefreshSteps;
  friend struct SecureServerProgram;
  friend struct LocalCalls;
  friend struct TableRefresh;
  friend struct ReplyCalls;
  friend struct IncomingAttach;
  friend struct ResubmitStep;
  friend struct BindingLookup;
  friend struct ReplyStep;
  friend struct RpcAdminCalls;
  friend struct RawRpcNatives;
  friend struct WaitedStep;
  friend struct TransportSteps;

  // One address of the binding and its connection.
  struct PeerSlot {
    IpAddr address;
    PeerState state = PeerState::kNotConnected;
    RpcPeer *connection = nullptr;  // null while the peer has no socket
    int32_t connection_id = 0;
    bool listed = false;            // synced with the address list
    bool in_address_table = false;  // connected by the binding's own calls
    bool incoming = false;          // the connection was accepted
  };

  RpcBinding(BindingTable *table, int instance, int slot);
  // The next epoch of the binding's (instance, slot) (never below 2).
  uint32_t NextEpoch() const;
  // Takes the cluster's ticket from the security store when the binding
  // names a cluster and holds no ticket (or `force`); a failed fetch keeps
  // the old one. Whether the binding holds one. RPC CPU, or before the
  // binding was handed out.
  bool LoadTicket(bool force);

  // RPC CPU only.
  void SubmitCall(RpcCall *call);
  void ConnectToPeer(RpcCall *call);
  void ConnectAllPeers(RpcCall *call);
  // Brings the peer slots up to date with the address list.
  int SyncPeers();
  // Copies the address of the first Connected peer in address order (none
  // when there is none) for FormatCurrentPeer; called after the peers
  // changed.
  void NoteCurrentPeer();
  void ConnectCompleted(RpcPeer *connection);
  void ConnectionEstablished(RpcPeer *connection);
  void ResubmitWaitingCalls(RpcPeer *connection);
  // A connection closed; `unsent` are the calls whose frames it had not
  // written completely (in queue order).
  void PeerClosed(RpcPeer *connection, int error, const std::vector<RpcCall *> &unsent);
  void CloseAllConnections(int error);
  // Closes the binding: every call fails with `error`; the binding ends
  // Unconnected (Retired when anonymous).
  void CloseBinding(int error);
  void Retire();
  // Takes the peer of `connection` out of the address list (its peer id
  // contradicts the binding's) and closes it.
  void RemovePeer(RpcPeer *connection, int error);
  // Writes `call` on an idle Connected peer, or queues it.
  void Transmit(RpcCall *call, bool at_head);
  // A framed reply (RpcCall::is_reply): waits while the binding connects,
  // else goes to Transmit. Its completion runs once it was written (0), or
  // with the error that ended it.
  void TransmitReply(RpcCall *reply);
  // The connection a reply goes out on without a choice: its request's,
  // while that one is idle and, on a plain binding, still announcing
  // capabilities; on a secure binding only for the authentication answer.
  RpcPeer *DirectReplyPeer(const RpcCall *reply);
  // Ends a reply with `result` (0: written).
  void CompleteReply(RpcCall *reply, int result);
  // Frames `call` for `connection` and hands it over; false when the frame
  // could not be built (the call is then completed).
  bool SendOnPeer(RpcCall *call, RpcPeer *connection, bool write_now);
  // The steps of SendOnPeer for a request. The header with the sender's
  // fields (whether it announces capabilities; `common`: the capabilities
  // both sides share).
  bool BuildRequestHeader(RpcCall *call, RpcPeer *connection, fs::RpcHeader *header,
                          uint32_t *common);
  // The key (and, on a connection's first frame, the ticket) of a secure
  // frame; false when the call was failed for want of a usable ticket.
  bool KeySecureFrame(RpcCall *call, RpcPeer *connection, bool handshake, uint32_t common,
                      fs::RpcHeader *header, OutgoingFrame *frame);
  // Places the message and encodes the frame into `bytes`, with its line:
  // 0 or the frame error.
  int EncodeRequestFrame(RpcCall *call, OutgoingFrame *frame, fs::RpcHeader *header,
                         std::vector<iovec> *data, std::string *bytes);
  // Completes a call that never left with `error`.
  void FailUnsent(RpcCall *call, int error);
  // An idle Connected connection asks for the next queued call: whether it
  // got one.
  bool FeedIdlePeer(RpcPeer *connection);
  void KickIdlePeers();
  void Unqueue(RpcCall *call);
  PeerSlot *SlotOf(const RpcPeer *connection);
  const PeerSlot *SlotOf(const RpcPeer *connection) const;
  bool HasPeerIn(PeerState state) const;
  // The connection that holds the unread reply data of `call`, if any.
  RpcPeer *PeerHoldingData(const RpcCall *call) const;
  // Incoming peers of a secure binding wait in Authenticating until they
  // prove the session key (a frame sealed with it) or authenticate.
  bool AwaitsProof(const RpcPeer *connection) const;
  void FinishAuthentication(RpcPeer *connection);
  void LocalCall(RpcCall *call);
  // `data` came inside the frame; `unread` bytes of data are still on the
  // socket, which the connection drops unless the call took them.
  void ReplyArrived(RpcPeer *connection, const fs::RpcHeader &header,
                    std::string_view message, std::string_view data, uint64_t unread);
  // The reply's bulk data goes to `call` (read now, held, or left for its
  // owner), then the call completes with `result` (0: its message parsed).
  // `parked`: the connection already keeps the unread data for the call.
  void DeliverReplyData(RpcCall *call, RpcPeer *connection, int result, std::string_view data,
                        uint64_t unread, bool parked = false);
  // Parses the reply message of `call` on CPU slot `cpu`; the call goes on
  // on the binding's RPC CPU once it is parsed.
  void OffloadReplyParse(RpcCall *call, RpcPeer *connection, int cpu, std::string_view message,
                         std::string_view data, uint64_t unread);
  static void ParseOffloadedReply(void *call, int32_t unused);
  static void OffloadedReplyParsed(void *call, int32_t result);
  void ReadReplyData(RpcCall *call);
  void Complete(RpcCall *call, int result);
  void StartAuthentication(RpcPeer *connection);
  void AuthenticationComplete();
  // `exchange` is the AuthenticationWA of the call; it goes back to its slab.
  static void AuthenticationDone(void *exchange, int32_t result);
  static bool IsAuthentication(const RpcCall *call) {
    return call->completion == AuthenticationDone;
  }
  RpcCall *TakeFromCallTable(uint32_t call_id, uint32_t epoch);
  void AddToCallTable(RpcCall *call);
  // Fails what is due at scan tick `tick` (the tick of the scan now
  // running); `now_ms` dates stale connects.
  void ExpireCalls(uint64_t tick, int64_t now_ms);
  // " [address]:port" for each address of the binding (at most 1024
  // characters), for the time-out lines.
  std::string AddressesText() const;
  void LogTimeout(const RpcCall &call, RpcCall::State state, RpcPeer *connection);
  void FailAll(int error);
  void CloseOnRpcCpu(int error);
  // Reports an endpoint that is asked for under another cluster name than
  // the one it was first known by (lookup mutex held).
  void CheckClusterIdentity(const IpAddr *addresses, int count, const std::string &cluster,
                            uint64_t peer_id, uint32_t flags) const;
  // Where this side is reached and its binding flags, for its requests
  // and replies alike.
  void FillSenderFields(fs::RpcHeader *header) const;

  BindingTable *table_;
  const int instance_;
  const int slot_;
  // Address list, under the table's lookup mutex: addresses_ by peer slot,
  // peer_order_ the slots in address order, address_count_ of them.
  IpAddr addresses_[kMaxBindingIps];
  uint8_t peer_order_[kMaxBindingIps] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::atomic<int> address_count_{0};  // entries below it are settled
  uint16_t port_ = 0;
  // Written on the RPC CPU only, read anywhere.
  std::atomic<uint16_t> rdma_port_{0};
  std::atomic<uint32_t> cached_ipv4_{0};  // for GetIpPort
  std::atomic<bool> transport_served_{false};
  // The local listening port the binding is associated with.
  uint16_t listen_port_ = 0;
  bool anonymous_ = false;
  bool onc_records_ = false;
  bool first_address_local_ = false;
  bool attached_ = false;  // made for incoming connections by their headers
  // Made by GetBindingTo: its addresses are in the table's address table.
  bool looked_up_ = false;
  // Last asked for anonymously (lookup mutex).
  bool asked_anonymously_ = false;
  std::atomic<uint32_t> flags_{0};  // low bytes of the requests' flags
  IpAddr nat_ip_;
  // Identity of the server's RPC server (0: unknown); a frame naming
  // another one comes from a different process on the address.
  uint64_t peer_id_ = 0;
  std::atomic<State> state_{State::kIdle};
  uint32_t epoch_ = 1;
  uint32_t last_call_id_ = 0;
  int32_t last_connection_id_ = 0;
  uint64_t call_timeout_ms_ = 0;
  uint64_t connect_timeout_ms_ = 0;
  std::atomic<bool> no_timeout_{false};
  BindingEventRing events_;
  // Traffic (RPC CPU); see bytes_received().
  uint64_t bytes_received_ = 0;
  uint64_t bytes_sent_ = 0;
  uint16_t error_closes_ = 0;
  int stats_row_ = 0;  // taken and given back under the lookup mutex
  // The capability exchange: known once a connection's peer finished
  // announcing; cleared when the binding connects anew (RPC CPU only).
  bool capabilities_known_ = false;
  uint32_t common_capability_ = 0;
  // Set while a ticket refresh of the table walks it.
  bool refreshing_ticket_ = false;
  // The copy NoteCurrentPeer takes, read by any thread under the mutex.
  std::mutex current_peer_mutex_;
  IpAddr current_peer_;
  // Peers (RPC CPU).
  PeerSlot peers_[kMaxBindingIps];
  int peer_count_ = 0;  // positions of peer_order_ synced with the list
  int ips_connected_ = 0;
  int rr_index_ = 0;
  bool refused_incoming_ = false;  // an incoming connection found no peer
  uint32_t last_use_tick_ = 0;
  uint32_t idle_close_ticks_ = 0;
  std::deque<RpcCall *> waiting_;     // calls waiting for a usable binding
  std::deque<RpcCall *> send_queue_;  // calls waiting for an idle peer
  std::unordered_map<uint64_t, RpcCall *> calls_;  // (epoch, call id)
  // Replies on their way out (waiting, queued or being written), for their
  // time-outs and the close of the binding.
  std::vector<RpcCall *> replies_;
  // Calls whose reply is being parsed on an offload CPU slot.
  std::vector<RpcCall *> offloaded_;

  // Security.
  bool secure_ = false;
  // Interned cluster name (null: none) and key type of the ticket. A
  // binding without a cluster takes both from a later request, under the
  // lookup mutex: the key type first, then the name.
  std::atomic<const std::string *> cluster_{nullptr};
  std::atomic<fs::ServerKeyType> key_type_{fs::ServerKey};
  std::unique_ptr<fs::TicketAndKey> ticket_and_key_;  // client: what it presents
  std::unique_ptr<fs::Ticket> peer_ticket_;           // server: what the peer presented
  uint8_t peer_ticket_key_type_ = 0;                  // and the key type it was sealed for
  static constexpr uint8_t kPeerActsForOthers = 0x1;
  static constexpr uint8_t kPeerLimitedToIdLists = 0x2;
  uint8_t peer_rights_ = 0;
  bool peer_binding_flag_ = false;
  SessionKeySlots session_keys_;
  // This side introduces new session keys: set on the bindings that
  // lookups make, then as the authentication decides.
  bool renews_session_keys_ = false;
  // The exchange in flight (from the slot's "AuthenticationWA" slab); an
  // older one still in flight only goes back to the slab when it ends.
  AuthenticationWA *auth_ = nullptr;
  RpcPeer *auth_connection_ = nullptr;
  uint32_t auth_epoch_ = 0;
};

// The binding of an RpcBindingRequest in the table (moduleidx) of the
// calling thread's RPC instance; never null. Bindings live for the process
// and reconnect on demand. A request for the module's own server (its
// listening port, a local address, no kNoLocalBindingFlag) gets the local
// binding; bindings of incoming connections are never returned.
RpcBinding *GetBindingTo(const fs::RpcBindingRequest &request);
// The same in the table of a given RPC instance.
RpcBinding *GetBindingToOn(int instance, const fs::RpcBindingRequest &request);

// Updates the blacklist of the RPC thread of (instance, slot) and closes
// (error 106) the incoming connections whose peers presented a ticket of a
// blacklisted user. Asynchronous; any thread.
void BlacklistAndCloseConnections(int instance, int slot, const std::vector<uint32_t> &uids,
                                  const std::vector<uint64_t> &times_ms, bool reset);
// Takes the uids off the blacklist of the RPC thread of (instance, slot).
// Asynchronous; any thread.
void RemoveFromBlacklistAsync(int instance, int slot, const std::vector<uint32_t> &uids);
// The update at once, on the RPC thread of (instance, slot) itself.
void RunBlacklistAndClose(int instance, int slot, const uint32_t *uids, const uint64_t *times_ms,
                          int count, bool reset);
constexpr int kRpcBlacklisted = kAlreadyConnected;

// The binding of an incoming connection, from the sender's addresses block
// in the first request `header` on accepted `socket` (RPC CPU of `slot`).
// Loopback senders get a new anonymous binding; a sender that advertises
// no address none. A sender joins a binding of this process's own calls
// only as that binding's peer: on a plain binding when the socket's real
// address is one of the binding's, on a secure one once it proved the
// session key; otherwise it gets a binding of its own. Null: close it.
RpcPeer *AttachIncomingConnection(const fs::RpcHeader &header, int socket, uint16_t listen_port,
                                  fs::ServerKeyType key_type, int slot);
// The same for a sender at `peer_address` (what the socket's peer is).
RpcPeer *AttachIncomingConnectionFrom(const fs::RpcHeader &header, int socket,
                                      uint16_t listen_port, fs::ServerKeyType key_type, int slot,
                                      const IpAddr &peer_address);

// Installs the binding layer into the RPC server (before servers start).
void InstallBindingLayer();

// What a server's reply-send hook may do with a reply frame before it goes
// out (test peers misbehave through it). It may also change the bytes.
enum class ReplyHookAction { kSend, kDrop, kSendThenClose, kClose };
// `key` is the key the reply is sealed with (null for a plain reply).
using ReplySendHook = ReplyHookAction (*)(const RpcCallContext &context, const fs::Key *key,
                                          std::string *frame);
// Installs (null: removes) the hook consulted for every reply frame.
void SetReplySendHook(ReplySendHook hook);

}  // namespace tesk
