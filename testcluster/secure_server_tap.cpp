#include "testcluster/secure_server_tap.h"

#include "rpc/frame/frame.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/programs/rpc_call_context.h"
#include "testcluster/answer_path.h"
#include "testcluster/node.h"

namespace tesk {
namespace testcluster {

SecureServerTap::SecureServerTap(Node *node, RpcServer *server, int instance)
    : RpcProgram(kSecureServerProgram), node_(node), builtin_(server, instance, 0) {}

int SecureServerTap::HandleCall(RpcBinding *binding, RpcCallContext *context, uint16_t procedure,
                                int32_t request_length, const uint8_t *request) {
  RequestRecord record;
  record.node = node_->config().name;
  record.program = program_id();
  record.procedure = procedure;
  if (request && request_length > 0) {
    record.message.assign(reinterpret_cast<const char *>(request), request_length);
  }
  record.call_id = context->header.callid();
  record.seq_no = context->header.seqno();
  record.epoch = context->header.epoch();
  record.secure = (context->flags & kContextSecureCall) != 0;
  record.header_flags = context->header.flags();
  record.capabilities = context->header.ctxcap();
  const Outcome outcome = node_->switchboard().Take(std::move(record));
  if (outcome.fault == Fault::kAnswer || outcome.fault == Fault::kDelay) {
    return builtin_.HandleCall(binding, context, procedure, request_length, request);
  }
  return SendFault(node_, context, outcome, Answer());
}

}  // namespace testcluster
}  // namespace tesk
