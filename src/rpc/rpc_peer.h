// One TCP connection of a binding: connect, the transmit queue with partial
// writes, and the receive state of the frame decoder. RPC CPU only.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "rpc/frame_decoder.h"
#include "rpc/ip_addr.h"
#include "rpc/replay_guard.h"

namespace tesk {

class RpcBinding;
class RpcCall;
class RpcServer;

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
  // The same without writing (the caller is about to write).
  void Push(std::string frame, std::vector<iovec> data, RpcCall *call,
            std::string owned_data = {});
  // Writes what is queued, then what the binding's send queue holds.
  void WriteQueue();
  // Nothing of this connection is being written.
  bool idle() const { return xmit_.empty(); }
  // Bytes are ready on the socket.
  void DataArrived();
  // Fails the connection's calls with `error` and closes the socket; the
  // binding decides what becomes of the object.
  void Close(int error);
  // Reply data left on the socket for `call`: the connection reads
  // nothing until ReadReplyData or DropReplyData.
  void ParkReplyData(RpcCall *call) { data_call_ = call; }
  RpcCall *data_call() const { return data_call_; }
  // Reads the parked data into the call's reply buffers (trimmed to the
  // data) and completes the call; the surplus beyond the buffers is dropped
  // and fails the call with 22.
  void ReadReplyData(uint64_t pending);
  void DropReplyData();
  // Goes on with the socket after a parked read was decided.
  void ResumeReading();
  // Takes a completed call out of the transmit queue; a frame already
  // partly written is finished with a copy of its data.
  void Forget(RpcCall *call);

  RpcBinding *binding() const { return binding_; }
  RpcServer *server() const { return server_; }
  int socket() const { return socket_; }
  State state() const { return state_; }
  const IpAddr &peer() const { return peer_; }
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

 private:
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
  bool Accept(FrameError error);
  // Takes the peer out of its binding and closes it (108) when the frame
  // names a peer id other than the one the binding knows; whether it did.
  bool RefusePeerId();
  // The first request of an accepted connection: ties it to the binding
  // its sender's header asks for; false when the connection closed.
  bool AttachBySender();
  // A peer that has not proved the session key yet may send only what
  // proves it or authenticates; false when the connection closed.
  bool CheckProof();
  void SendRejection(uint32_t procedure);
  void HandleFrame(std::string_view data);
  void HandleRequest(std::string_view data);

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
  std::string data_;  // bulk data of the frame being read in parts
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
  // One read of a reply's data; false when the loop must stop.
  bool ReadCallData();
};

}  // namespace tesk
