// The connection that answers an incoming call.
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_call_layer.h"
#include "rpc/server/rpc_server.h"
#include "rpc/address/socket_addr.h"

namespace tesk {

// Tries the sources in a fixed order: connection already stored, owner of the socket, header
// addresses, peer IP. Only a total failure is logged and returns null.
RpcPeer *RpcServer::GetCallBinding(RpcCallContext *context, int socket,
                                         uint16_t listen_port) {
  // Acquire resets this field, so a pooled context never brings along the connection of its
  // previous call.
  if (context->connection) return context->connection;
  const RpcCallLayer &layer = GetRpcCallLayer();
  if (layer.find_connection) {
    if (RpcPeer *owner = layer.find_connection(instance_, thread_index_, socket)) {
      return context->connection = owner;
    }
  }
  const fs::RpcHeader &header = context->header;
  // Either address family will do, but without a listen port the header is passed over. Once this
  // branch is taken its result is final: the anonymous step below is not tried.
  if (header.has_listenport() && (header.ipaddr_size() > 0 || header.ipv6addr_size() > 0) &&
      layer.binding_from_header) {
    return context->connection =
               layer.binding_from_header(header, socket, listen_port, thread_index_);
  }
  SocketAddr peer;
  if (GetPeerIp(socket, &peer) && peer.ip.IsValid() && layer.anon_binding) {
    if (RpcPeer *anon = layer.anon_binding(socket, peer.ip, listen_port, thread_index_, false)) {
      return context->connection = anon;
    }
  }
  RPC_LOG_TO(log_target(), 0, "Failed to create anon for socket %d port %d\n", socket, listen_port);
  return nullptr;
}

}  // namespace tesk
