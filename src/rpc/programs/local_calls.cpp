/*
 * Carries a call from this process to its own RPC server, and the answer back, without building a
 * frame. LocalCall copies the request into a call context, enters the call in the binding's call
 * table and dispatches the context as if it had arrived on a socket. The reply step recognises
 * such a context by its `local_binding` and ends in DeliverLocalReply, which takes the call from
 * the same table by call id and epoch. The call must therefore be in the table, under the epoch
 * its header carries, before it is dispatched.
 */
#include "rpc/programs/local_calls.h"

#include <cstring>
#include <string>

#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame.h"
#include "rpc/frame/frame_header.h"
#include "rpc/frame/frame_reply.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

namespace {

// Results of the preparation of a local call.
constexpr int kMessageNotSerializable = -2;
constexpr int kMessageTooLarge = -3;
constexpr int kBuffersTooLarge = -4;
// Results of a local reply the caller cannot take.
constexpr int kLocalReplyNotSerializable = -1;
constexpr int kLocalReplyNotParsable = -2;

}  // namespace

// A failure returns before `state` becomes MessageComplete and leaves the context with the caller,
// which has to release it as LocalCall does.
int LocalRpcPrepare(RpcCallContext *context, const google::protobuf::MessageLite *request,
                    const std::vector<iovec> &buffers, RpcLogTarget target) {
  size_t data_length = 0;
  for (const iovec &v : buffers) data_length += v.iov_len;
  if (request) {
    const size_t size = request->ByteSizeLong();
    if (size >= kMaxFrameLength24) {
      RPC_LOG_TO(target, 0, "localrpc: msglen %d too large\n", int(size));
      return kMessageTooLarge;
    }
    context->SetRequestBuffer(size);
    // Missing required fields are tested here because SerializeToArray checks them only in debug
    // builds.
    if (!request->IsInitialized() || !request->SerializeToArray(context->request, int(size))) {
      RPC_LOG_TO(target, 0, "localrpc: body serialize failed\n");
      return kMessageNotSerializable;
    }
    context->expected = static_cast<uint32_t>(size);
    // The buffers stay with the call as its bulk data.
    context->SetDataBuffer(data_length);
    // Each buffer lands right behind the one before: lengths 3 and 5 make a `data_length` of 8,
    // copied to offsets 0 and 3.
    size_t offset = 0;
    for (const iovec &v : buffers) {
      // An empty buffer may have a null base, which memcpy must not be given even for zero bytes.
      if (v.iov_len) std::memcpy(context->data + offset, v.iov_base, v.iov_len);
      offset += v.iov_len;
    }
    context->received = static_cast<uint32_t>(data_length);
  } else {
    if (data_length > kMaxFrameLength24) {
      RPC_LOG_TO(target, 0, "localrpc: iov data len %d too large\n", int(data_length));
      return kBuffersTooLarge;
    }
    // Without a message the buffers are the message.
    context->SetRequestBuffer(data_length);
    size_t offset = 0;
    for (const iovec &v : buffers) {
      if (v.iov_len) std::memcpy(context->request + offset, v.iov_base, v.iov_len);
      offset += v.iov_len;
    }
    // With no buffers at all this is a request of length 0, not an error.
    context->expected = static_cast<uint32_t>(data_length);
    context->received = 0;
  }
  context->state = RpcCallContext::MessageComplete;
  return 0;
}

struct LocalCalls {
  static void Reply(RpcBinding *binding, const fs::RpcHeader &header, const LocalReply &reply) {
    RpcCall *call = binding->TakeFromCallTable(header.callid(), header.epoch());
    if (!call) return;  // timed out or failed already
    const RpcLogTarget target{binding->instance(), binding->slot()};
    if (RpcTraceAtLeast(target, 4)) {
      char text[kPeerTextSize];
      binding->FormatCurrentPeer(text, sizeof text);
      RPC_LOG_TO(target, 4, ">Lreply %s %d.%d\n", text, int(header.progproc() >> 16),
                 int(header.progproc() & 0xffff));
    }
    const uint32_t program = header.progproc() >> 16;
    // The control code in the low 16 bits of progproc is not passed on: the caller gets
    // kRpcErrorReply whichever code was sent.
    if (program == kErrorReplyProgram) {
      binding->Complete(call, kRpcErrorReply);
      return;
    }
    // Bulk data of a reply goes to the buffers of a caller that takes a
    // reply message; one that takes the raw bytes (the Java natives) has
    // none.
    if (!reply.data.empty()) {
      TESK_RPC_ASSERT(call->reply || !call->raw_reply, "!iwa->IsJavaCall()");
    }
    int result = 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(reply.message.data());
    // Tested before any parsing, since an unsendable reply brings no usable message, and empty
    // bytes can parse as a valid message.
    if (reply.unsendable) {
      RPC_LOG_TO(target, 0, "******* local serialize failed\n");
      result = kLocalReplyNotSerializable;
    } else if (!call->reply) {
      // The callback sees the reply's own bytes, which the reply step may free or reuse once
      // delivery returns.
      if (call->raw_reply) call->raw_reply(call->raw_reply_data, reply.message.size(), bytes);
    } else if (reply.message_is_buffer) {
      // A parse failure of a buffer reply becomes -2 here, while the branch for a real message
      // keeps ParseReplyMessage's own result.
      if (ParseReplyMessage(reply.message, call->reply) != 0) {
        RPC_LOG_TO(target, 0, "local reply: parse from IOV failed\n");
        result = kLocalReplyNotParsable;
      }
    } else {
      result = ParseReplyMessage(reply.message, call->reply);
    }
    // Failed replies come through here too: the call has left the table, so returning early would
    // leave it without an end.
    binding->DeliverReplyData(call, nullptr, result, reply.data, 0);
  }
};

void DeliverLocalReply(RpcBinding *binding, const fs::RpcHeader &header,
                       const LocalReply &reply) {
  LocalCalls::Reply(binding, header, reply);
}

void RpcBinding::LocalCall(RpcCall *call) {
  const RpcLogTarget target{instance_, slot_};
  RpcServer *server = table_->server();
  RpcCallContext *context = RpcCallContext::Acquire(instance_, slot_);
  const RpcProgram *program = nullptr;
  if (server) {
    // The server itself stands for the reserved program. The pointer only proves that somebody
    // serves the call; DispatchIncomingCall is not given it.
    program = call->program == kReservedProgramId ? server : server->FindProgram(call->program);
  }
  // Without a program nothing is copied. The call is not in the table yet, so it is completed
  // directly, and the caller cannot tell a missing program from a request that could not be
  // prepared.
  if (!program || LocalRpcPrepare(context, call->request, call->data, target) != 0) {
    RpcCallContext::Release(context);
    Complete(call, kRpcErrorReply);
    return;
  }
  // This makes ReplyStep::Run answer through ReplyLocally instead of framing, and keeps the reply
  // off the offload CPU slots.
  context->local_binding = this;
  context->binding = this;
  // ReplyLocally drops the reply if the binding's epoch has moved on from this value by then.
  context->binding_epoch = epoch_;
  context->arrival_ms = BindingNowMs();

  call->epoch = epoch_;
  call->connection = nullptr;
  call->seq_no = 0;
  RequestHeaderFields fields;
  fields.program = call->program;
  fields.procedure = call->procedure;
  fields.call_id = call->call_id;
  fields.epoch = epoch_;
  FillRequestHeader(fields, &context->header);
  if (call->no_timeout) context->header.set_notimeout(true);
  AddToCallTable(call);
  call->state = RpcCall::State::kSent;
  if (RpcTraceAtLeast(target, 4)) {
    char text[kPeerTextSize];
    FormatCurrentPeer(text, sizeof text);
    RPC_LOG_TO(target, 4, ">LRpc %s %d.%d len:%d dlen:%d\n", text, call->program,
               call->procedure, int(context->expected), int(context->received));
  }
  // The context now belongs to the serving side and is released by the reply, so it must not be
  // touched after this call.
  DispatchIncomingCall(this, server, context);
}

}  // namespace tesk
