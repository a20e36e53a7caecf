/*
 * Counts a request handed to transmission and, at trace level 4 or above, logs its peer, procedure
 * and call id.
 */
#include "rpc/connection/request_sent.h"

#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

namespace {

// The file servers' heartbeat to the location server, too frequent to trace.
constexpr uint16_t kLocationServerProgram = 2345;
constexpr uint16_t kFileServerHeartbeatProc = 33;

}  // namespace

void NoteRequestSent(RpcBinding *binding, const RpcCall &call) {
  GetRpcInstanceStats(binding->instance()).requests_sent.fetch_add(1, std::memory_order_relaxed);
  RpcServer *server = binding->table()->server();
  // The count above comes first, so it includes heartbeats and requests of a binding without a
  // server, which leave no trace line. The peer text is formatted only once a line is sure to be
  // written.
  if (!server || !server->TraceAtLeast(4) ||
      (call.program == kLocationServerProgram && call.procedure == kFileServerHeartbeatProc)) {
    return;
  }
  char text[kPeerTextSize];
  binding->FormatCurrentPeer(text, sizeof text);
  RPC_LOG_TO(server->log_target(), 4, ">Rpc %s  %d.%d e:%u callid:%lld, in pkt %p\n", text,
             call.program, call.procedure, binding->epoch(), static_cast<long long>(call.call_id),
             static_cast<const void *>(&call));
}

}  // namespace tesk
