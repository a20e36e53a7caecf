// rpc/connection: one TCP connection of a binding (a peer): connect,
// transmit with partial writes and write batches, receive through the frame
// decoder, keepalive, the capability handshake, socket calls, and who is at
// the other end of a loopback connection. Its headers use rpc/frame,
// rpc/address and rpc/runtime; its implementation also reaches the binding
// that owns the connection and the server whose RPC thread runs it (the
// connection, binding, programs and server folders form the call road
// together and are implemented against each other's headers).
//
// One TCP connection of a binding: connect, the transmit queue with partial
// writes, and the receive state of the frame decoder. RPC CPU only.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "rpc/address/ip_addr.h"
#include "rpc/connection/peer_capabilities.h"
#include "rpc/frame/frame_decoder.h"
#include "rpc/frame/frame_onc.h"
#include "rpc/frame/replay_guard.h"

namespace tesk {

class RpcBinding;
class RpcCall;
class RpcProgram;
class RpcServer;
struct RpcCallContext;

class RpcPeer {
 public:
  enum class State { kConnecting, kConnected, kClosed };

  // An outgoing connection (not yet started) or an accepted one, for the
  // binding's peer slot `slot`.
  RpcPeer(RpcBinding *binding, RpcServer *server, const IpAddr &peer, uint16_t port,
                int socket, FrameLayout layout, int slot = 0);
  ~RpcPeer();
  RpcPeer(const RpcPeer &) = delete;
  RpcPeer &operator=(const RpcPeer &) = delete;

  // Starts a non-blocking connect: 0 (connected or in progress) or an error
  // number. Nothing ends the process on a network condition.
  int StartConnect();
  // The socket became writable: finish the connect or go on writing.
  void Continue();
  // Queues a frame, then `owned_data`, then the caller's bulk data (which
  // must stay valid until `call` completes), and writes what the socket takes.
  void Queue(std::string frame, std::vector<iovec> data, RpcCall *call,
             std::string owned_data = {});
  // A connect started at least `limit_sec` seconds ago whose socket handle
  // is no longer a socket: leaves the socket alone and closes with 138.
  // Whether it did.
  bool CloseIfConnectStale(int64_t now_sec, int64_t limit_sec);
  // The same without writing (the caller is about to write).
  void Push(std::string frame, std::vector<iovec> data, RpcCall *call,
            std::string owned_data = {});
  // Writes what is queued, then what the binding's send queue holds.
  void WriteQueue();
  // Nothing of this connection is being written.
  bool idle() const { return xmit_.empty(); }
  // A frame was written whole on the connection: frames sealed with the
  // binding's session key may go on it.
  bool key_in_use() const { return key_in_use_; }
  // Bytes are ready on the socket.
  void DataArrived();
  // Fails the connection's calls with `error` and closes the socket; the
  // binding decides what becomes of the object.
  void Close(int error);
  // Reply data left on the socket for `call`: the connection reads
  // nothing until ReadReplyData or DropReplyData.
  void ParkReplyData(RpcCall *call);
  RpcCall *data_call() const { return data_call_; }
  // The deadline (a scan tick) of the data read being started; parked
  // data waits for its owner without one. Armed with the binding's call
  // time-out from now, unless `no_timeout`.
  void ArmDataDeadline(bool no_timeout);
  // A read still going at scan tick `tick` past its deadline fails its
  // call with 138, and the connection closes with 138 when its next bytes
  // arrive (the frame cannot go on).
  void ExpireData(uint64_t tick);
  // A received request whose data waits on the socket for its program.
  RpcCallContext *data_context() const { return data_context_; }
  // Reads the waiting data of the request into `read`'s reply buffers
  // and completes `read` as ReadReplyData does.
  void ReadRequestData(RpcCall *read);
  // Drops the waiting data of the request and goes on reading.
  void DropRequestData();
  // Reads the parked data into the call's reply buffers (trimmed to the
  // data) and completes the call; the surplus beyond the buffers is dropped
  // and fails the call with 22.
  void ReadReplyData(uint64_t pending);
  void DropReplyData();
  // Goes on with the socket after a parked read was decided.
  void ResumeReading();
  // Takes a completed call out of the transmit queue; a frame already
  // partly written is finished with a copy of its data (then true).
  bool Forget(RpcCall *call);

  RpcBinding *binding() const { return binding_; }
  RpcServer *server() const { return server_; }
  int socket() const { return socket_; }
  State state() const { return state_; }
  const IpAddr &peer() const { return peer_; }
  // The connection's address (read from the socket when it has none yet)
  // and the binding's port; false when there is still no address or no
  // output.
  bool GetPeerAddress(IpAddr *address, uint16_t *port);
  // The same as "%s:%u" (IPv4) or "[%s]:%u" (IPv6); "INVALID IP:PORT" and
  // false without an address.
  bool FormatPeer(char *buffer, size_t size);
  // What the replay check learnt from this connection's requests.
  const ReplayState &replay_state() const { return replay_; }
  uint64_t NextSequence() { return ++send_seq_; }
  uint32_t connection_id() const { return connection_id_; }
  void set_connection_id(uint32_t id) { connection_id_ = id; }
  int slot() const { return slot_; }
  // An accepted connection still on the anonymous binding it got before
  // its first request told who sent it.
  bool unattached() const { return unattached_; }
  void set_unattached(bool value) { unattached_ = value; }
  // Moves the connection to peer slot `slot` of `binding`.
  void MoveTo(RpcBinding *binding, int slot) {
    binding_ = binding;
    slot_ = slot;
  }
  FrameLayout layout() const { return decoder_.layout(); }
  // What the peer announced in its first messages.
  const PeerCapabilities &capabilities() const { return capabilities_; }
  // Whether the connection was handed to the transport's activate hook.
  bool transport_activated() const { return transport_activated_; }

 private:
  // Once per connection: after a bulk-data request (file-server procedure
  // 122 or 123, or program 1234) went out on a connection whose capability
  // handshake ended, to a server with a transport port, the connection is
  // handed to the transport's activate hook.
  void ActivateTransportAfter(const RpcCall &call);
  // The last byte of `call`'s frame went out: a request is Sent, a reply
  // done.
  void FrameWritten(RpcCall *call);
  // Adds the decoded frame's message and data lengths to the binding's
  // received bytes.
  void CountReceived();
  // Writes the line of a replay refusal; `other` holds the connection id
  // this one repeated.
  void LogReplayRefusal(const ReplayVerdict &verdict, RpcPeer *other);
  struct Outgoing {
    std::string frame;
    std::string owned_data;
    std::vector<iovec> data;
    RpcCall *call = nullptr;
    size_t written = 0;
    size_t total = 0;
  };
  // One connect attempt, from `source` when given: 0 or an error number.
  int ConnectFrom(const IpAddr *source);
  // False once the connection closed or waits for bulk data.
  bool FeedDecoder(const uint8_t *bytes, size_t n);
  // One receive of at most `want` bytes into `into`: false when there is
  // nothing to read now or the connection closed.
  bool Receive(uint8_t *into, size_t want, size_t *got);
  // The rest of the data being received goes by unread: that of the
  // decoder's frame, or `bytes` of the ONC record.
  void SkipUnreadData(uint64_t bytes);
  // ONC RPC records (connections accepted on the server's ONC listening
  // port): one receive of the mark, the first piece of the call or the
  // dropped rest of a record, and what follows from it; false when the
  // loop must stop.
  bool ReadOncRecord();
  bool OncRecordMarkRead();
  bool OncCallRead();
  bool RefuseOncRecord(FrameError error, const OncCallHeader &call);
  void DispatchOncCall(RpcProgram *program, const OncCallHeader &call);
  bool Accept(FrameError error);
  // Writes the RPC log line of the decoder's refusal of a frame.
  void LogRefusal();
  // The trace line of a piece of a frame that is all in (the decoder's
  // observer).
  static void LogPieceRead(void *peer, int from, int to);
  // Takes the peer out of its binding and closes it (108) when the frame
  // names a peer id other than the one the binding knows; whether it did.
  bool RefusePeerId();
  // The first request of an accepted connection: ties it to the binding
  // its sender's header asks for; false when the connection closed.
  bool AttachBySender();
  // Closes the connection (14) when the frame's secure-call bit is not the
  // binding's secure setting (a plain refusal of the ticket is taken until
  // the connection took a sealed frame); whether it did.
  bool RefuseSecureSetting();
  // Closes the connection (40) on a request for a program the server does
  // not serve; whether it did.
  bool RefuseUnknownProgram();
  // The trace lines of a decoded frame: the capability exchange, and what
  // request arrived.
  void LogArrival();
  // "Changing session key" when the binding's other key opened the frame,
  // "Got new session key" when the frame's offer was taken.
  void LogSessionKeyChange(bool offered);
  // A peer that has not proved the session key yet may send only what
  // proves it or authenticates; false when the connection closed.
  bool CheckProof();
  void SendRejection(uint32_t procedure);
  // `unread`: bytes of the frame's data still on the socket, left there
  // for the program of a request that reads its data on demand. `*owned`
  // (when given) is the malloc'd buffer holding `data`: a request takes it
  // over and clears it.
  void HandleFrame(std::string_view data, uint64_t unread = 0, uint8_t **owned = nullptr);
  void HandleRequest(std::string_view data, uint64_t unread, uint8_t **owned);
  // Whether the program of the decoded request reads its data on demand.
  bool RequestDataOnDemand() const;

  RpcBinding *binding_;
  int slot_;
  bool unattached_ = false;
  RpcServer *server_;
  IpAddr peer_;
  uint16_t port_;
  int socket_;
  State state_;
  FrameDecoder decoder_;
  std::deque<Outgoing> xmit_;
  uint64_t send_seq_ = 0;
  uint32_t connection_id_;   // sent in the headers of this side's requests
  ReplayState replay_;       // what the peer's requests showed so far
  PeerCapabilities capabilities_;
  bool transport_activated_ = false;
  bool key_in_use_ = false;
  // A frame with the secure-call bit was taken on this connection.
  bool sealed_frame_taken_ = false;
  // Bulk data of the request being read in parts (malloc'd; its receive
  // context takes it over).
  uint8_t *data_ = nullptr;
  size_t data_capacity_ = 0;
  uint64_t data_expected_ = 0;
  size_t data_received_ = 0;
  bool reading_data_ = false;
  // A reply's data read into its call's buffers.
  RpcCall *data_call_ = nullptr;
  bool reading_call_data_ = false;
  std::vector<iovec> call_iov_;
  size_t call_iov_index_ = 0;
  uint64_t call_data_left_ = 0;
  uint64_t call_data_surplus_ = 0;
  // A received request's data waiting for its program.
  RpcCallContext *data_context_ = nullptr;
  bool data_deadline_armed_ = false;
  uint64_t data_deadline_tick_ = 0;
  int64_t connect_started_sec_ = 0;
  uint32_t data_progproc_ = 0;  // of the frame whose data waits
  bool data_for_request_ = false;
  // A data read gave up at its deadline with bytes still to come.
  bool abandoned_read_ = false;
  // The ONC record being read.
  struct OncRecord {
    uint8_t mark[kOncRecordMarkSize] = {};
    std::vector<uint8_t> call;  // its first piece, once the mark is in
    bool in_call = false;
    size_t filled = 0;     // of the mark or of the piece
    uint32_t length = 0;   // from the mark
    uint64_t discard = 0;  // of an earlier record's data, dropped unread
  } onc_;
  // One read of a reply's data; false when the loop must stop.
  bool ReadCallData();
  // Whether the connection holds data that nobody reads yet.
  bool Parked() const { return (data_call_ && !reading_call_data_) || data_context_; }
  void LogDataTimeout(uint32_t progproc, bool request);
};

}  // namespace tesk
