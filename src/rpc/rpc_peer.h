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

  // An outgoing connection (not yet started) or an accepted one.
  RpcPeer(RpcBinding *binding, RpcServer *server, const IpAddr &peer, uint16_t port,
                int socket, FrameLayout layout);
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
  void WriteQueue();
  // False once the connection closed or waits for bulk data.
  bool FeedDecoder(const uint8_t *bytes, size_t n);
  bool Accept(FrameError error);
  // Closes the connection (108) when the frame names a peer id other than
  // the one the binding knows; whether it did.
  bool RefusePeerId();
  void SendRejection(uint32_t procedure);
  // `*owned` (when given) is the malloc'd buffer holding `data`: a request
  // takes it over and clears it.
  void HandleFrame(std::string_view data, uint8_t **owned = nullptr);
  void HandleRequest(std::string_view data, uint8_t **owned);

  RpcBinding *binding_;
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
  // One read of a reply's data; false when the loop must stop.
  bool ReadCallData();
};

}  // namespace tesk
