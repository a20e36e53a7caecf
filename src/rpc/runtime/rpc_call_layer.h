// The seam between the RPC server and the call layer (bindings, connections,
// the receive path and the binding-layer pools). The call layer installs its
// functions once, before the first RPC thread starts; the server calls them
// from its RPC thread. Without an installed call layer a server still
// listens, accepts and serves its wake-up connections, and closes any other
// connection that sends data.
#pragma once

#include <cstdint>

namespace tesk {

namespace fs {
class RpcBindingRequest;
class RpcHeader;
}  // namespace fs

class BindingTable;
class RpcBinding;
class RpcPeer;
class IpAddr;
class RpcServer;
struct RpcCallContext;

// One received call, as the hand-over to worker threads needs it.
struct RpcIncomingCall {
  RpcBinding *binding = nullptr;
  RpcCallContext *context = nullptr;
  int32_t program_id = 0;
  uint16_t procedure = 0;
  int32_t request_length = 0;
  const uint8_t *request = nullptr;
};

struct RpcCallLayer {
  // Receive path: bytes are ready on `socket` (an accepted or connected
  // socket). Returns 0 once it has read what it can.
  int (*data_arrived)(RpcServer *server, int socket, uint16_t listen_port);
  // Drops the incoming call context of `socket`, if any.
  void (*forget_socket)(RpcServer *server, int socket);
  // The connection of this thread's binding table that owns `socket`.
  RpcPeer *(*find_connection)(int instance, int thread_index, int socket);
  // A connection's socket is writable: go on with its connect or output.
  void (*continue_connection)(RpcPeer *connection);
  // Fails the calls of a connection with `error` and closes its socket.
  void (*close_connection)(RpcPeer *connection, int error);
  // The binding table of (instance, RPC thread index), created when absent.
  BindingTable *(*create_binding_table)(int instance, int thread_index);
  // Starts the periodic scan of the thread's bindings when its loop begins.
  void (*start_binding_scan)(int thread_index);
  // Expires idle entries of the binding table (`now_sec` 0: none).
  void (*expire_idle_bindings)(int instance, int thread_index, int64_t now_sec);
  // The binding of a server to itself (`flags` 512); made the local binding.
  void (*bind_to_self)(RpcServer *server, const fs::RpcBindingRequest &request);
  // The connection back to the sender of `header` (its addresses and
  // listening port), found or created.
  RpcPeer *(*binding_from_header)(const fs::RpcHeader &header, int socket,
                                        uint16_t listen_port, int thread_index);
  // An anonymous binding connection for an accepted socket.
  RpcPeer *(*anon_binding)(int socket, const IpAddr &peer, uint16_t port,
                                 int thread_index, bool onc);
  // Describes a received call (procedure and request bytes) for the
  // hand-over to worker threads.
  void (*describe_call)(RpcBinding *binding, RpcCallContext *context,
                        RpcIncomingCall *out);
};

// Installs the call layer (before the RPC threads start) or, with null,
// returns to the built-in behaviour.
void SetRpcCallLayer(const RpcCallLayer *layer);
// The installed call layer, with null entries where nothing is installed.
const RpcCallLayer &GetRpcCallLayer();

}  // namespace tesk
