#include "rpc/programs/local_calls.h"

#include <cstring>
#include <string>

#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame.h"
#include "rpc/frame/frame_header.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

struct LocalCalls {
  static void Reply(RpcBinding *binding, const fs::RpcHeader &header, std::string_view message,
                    std::string_view data) {
    binding->ReplyArrived(nullptr, header, message, data, 0);
  }
};

void DeliverLocalReply(RpcBinding *binding, const fs::RpcHeader &header, std::string_view message,
                       std::string_view data) {
  LocalCalls::Reply(binding, header, message, data);
}

void RpcBinding::LocalCall(RpcCall *call) {
  std::string message;
  size_t data_length = 0;
  for (const iovec &v : call->data) data_length += v.iov_len;
  if (call->request && (call->request->ByteSizeLong() >= kMaxFrameLength24 ||
                        !call->request->SerializeToString(&message))) {
    Complete(call, kRpcErrorReply);
    return;
  }
  if (data_length >= kMaxFrameLength24) {
    Complete(call, kRpcErrorReply);
    return;
  }
  RpcCallContext *context = RpcCallContext::Acquire(instance_, slot_);
  context->SetRequestBuffer(message.size());
  if (!message.empty()) std::memcpy(context->request, message.data(), message.size());
  context->expected = static_cast<uint32_t>(message.size());
  context->SetDataBuffer(data_length);
  size_t offset = 0;
  for (const iovec &v : call->data) {
    if (v.iov_len) std::memcpy(context->data + offset, v.iov_base, v.iov_len);
    offset += v.iov_len;
  }
  context->received = static_cast<uint32_t>(data_length);
  context->state = RpcCallContext::MessageComplete;
  context->local_binding = this;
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
  const RpcLogTarget target{instance_, slot_};
  RPC_LOG_TO(target, 4, ">LRpc %d.%d len:%zu dlen:%zu\n", call->program, call->procedure,
             message.size(), data_length);
  DispatchIncomingCall(this, table_->server(), context);
}

}  // namespace tesk
