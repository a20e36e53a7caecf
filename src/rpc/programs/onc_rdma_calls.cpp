// ONC calls that a transport received itself and hands to the program that
// serves them.
#include <cstring>

#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/frame/frame_onc.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

// Turns an ONC message into a whole received call: finds the program, ties a context to the
// connection of `socket`, copies the message in and dispatches it. A return of 0 means the call
// was handed over, not that it was answered.
int RpcServer::OncRdmaCall(int socket, const uint8_t *receive_buffer, int32_t receive_length,
                           uint8_t *reply_buffer, int32_t rdma_header_size,
                           uint64_t transport_value, void *rdma_work_area) {
  // A negative length counts as 0; cast straight to size_t, -1 would become a huge size.
  const OncCallHeader call =
      ReadOncCallHeader(receive_buffer, receive_length > 0 ? size_t(receive_length) : 0);
  RPC_LOG_TO(log_target(), 5,
             "RDMA ONC: len %d, msgtype %d, rpcvers %d, prog %d, progvers %d, proc %d\n",
             int(receive_length), int(call.message_type), int(call.rpc_version),
             int(call.program), int(call.program_version), int(call.procedure));
  // Looked up before a context is acquired, so this failure has nothing to release.
  RpcProgram *program = FindProgram(static_cast<int32_t>(call.program));
  if (!program) {
    RPC_LOG_TO(log_target(), 0,
               "***ONC prog not found, len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n",
               int(receive_length), int(call.message_type), int(call.rpc_version),
               int(call.program), int(call.procedure));
    return -1;
  }
  RpcCallContext *context = RpcCallContext::Acquire(instance_, thread_index_);
  context->socket = socket;
  // Without a connection there is no binding to answer through, so the context goes back and the
  // transport gets -1, as for a missing program.
  RpcPeer *connection = GetCallBinding(context, socket, listen_ports_[0]);
  if (!connection) {
    RpcCallContext::Release(context);
    return -1;
  }
  const size_t length = receive_length > 0 ? size_t(receive_length) : 0;
  // The message is copied whole, ONC header included, so the call does not depend on the receive
  // buffer if the program runs later on another CPU slot.
  context->SetRequestBuffer(length);
  if (length) std::memcpy(context->request, receive_buffer, length);
  context->expected = static_cast<uint32_t>(length);
  context->received = 0;
  context->state = RpcCallContext::MessageComplete;
  // Unlike the request, these are kept as bare pointers and values: the reply buffer and work area
  // stay the transport's and must outlive the call.
  context->onc.reply_buffer = reply_buffer;
  context->onc.header_size = rdma_header_size;
  context->onc.value = transport_value;
  context->onc.work_area = rdma_work_area;
  RpcBinding *binding = connection->binding();
  context->client_address = connection->peer();
  context->binding = binding;
  // The reply step compares this epoch with the binding's and drops the reply if they differ, as
  // after a reconnect.
  context->binding_epoch = binding->epoch();
  // An ONC message brings no RpcHeader, so the epoch that the reply copies from the header is
  // filled in by hand.
  context->header.set_epoch(binding->epoch());
  context->arrival_ms = BindingNowMs();
  // The program was found by its ONC number above, so the call skips DispatchIncomingCall and goes
  // straight to it.
  DispatchCallToProgram(binding, this, context, program, static_cast<uint16_t>(call.procedure));
  return 0;
}

int DataArrivedOncRdma(int instance, int thread_index, int socket, const uint8_t *receive_buffer,
                       int32_t receive_length, uint8_t *reply_buffer, int32_t rdma_header_size,
                       uint64_t transport_value, void *rdma_work_area) {
  RpcServer *server = GetRpcServer(instance, thread_index);
  // Has to come before the trace, which takes its log target from the server.
  if (!server) return -1;
  RPC_LOG_TO(server->log_target(), 5,
             "DataArrivedOncRdma iid:%d, qid:%d, sock:%d, recvBuf:%llx, recvBufLen:%d, "
             "replyBuf:%llx, rdmaHeaderSize:%d, rdmaWA:%llx\n",
             instance, thread_index, socket,
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(receive_buffer)),
             int(receive_length),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(reply_buffer)),
             int(rdma_header_size),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(rdma_work_area)));
  return server->OncRdmaCall(socket, receive_buffer, receive_length, reply_buffer,
                             rdma_header_size, transport_value, rdma_work_area);
}

}  // namespace tesk
