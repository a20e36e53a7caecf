#include "testcluster/served_program.h"

#include <sys/socket.h>

#include "rpc/dispatch.h"
#include "rpc/rpc_call_context.h"
#include "testcluster/answer_path.h"
#include "testcluster/fault_frames.h"
#include "testcluster/node.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int kFaultWriteLimitMs = 10000;
// Control reply of the transport for a procedure the program lacks.
constexpr int32_t kUnknownProcedureReply = 2;

// A reply waiting on a timer of the node's dispatcher slot.
struct DelayedAnswer {
  WorkItemHeader item{};
  Node *node;
  RpcBinding *binding;
  RpcCallContext *context;
  testcluster::Answer answer;
};

void SendDelayedAnswer(void *data, int32_t) {
  auto *delayed = static_cast<DelayedAnswer *>(data);
  SendAnswer(delayed->node, delayed->binding, delayed->context, delayed->answer);
  delete delayed;
}

}  // namespace

ServedProgram::ServedProgram(Node *node, ProgramModule *module)
    : RpcProgram(module->program_id()), node_(node), module_(module) {}

int ServedProgram::HandleCall(RpcBinding *binding, RpcCallContext *context, uint16_t procedure,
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
  record.secure = node_->config().secure;
  const std::string message = record.message;
  const Outcome outcome = node_->switchboard().Take(std::move(record));

  switch (outcome.fault) {
    case Fault::kNoAnswer:
      return 0;
    case Fault::kCloseConnection:
      shutdown(context->socket, SHUT_RDWR);
      return 0;
    default:
      break;
  }
  testcluster::Answer answer;
  if (!module_->Serve(procedure, message, std::string(), &answer)) {
    // A procedure the program lacks: the transport's error reply.
    ApplyFrameFault(context, Outcome::ControlReply(kUnknownProcedureReply), std::string());
    return 0;
  }
  if (IsFrameFault(outcome.fault)) {
    ApplyFrameFault(context, outcome, answer.message);
    return 0;
  }
  Answer(binding, context, std::move(answer), outcome.delay_ms);
  return 0;
}

void ServedProgram::Answer(RpcBinding *binding, RpcCallContext *context,
                           testcluster::Answer answer, uint32_t delay_ms) {
  delay_ms += answer.delay_ms;
  if (delay_ms == 0) {
    SendAnswer(node_, binding, context, answer);
    return;
  }
  auto *delayed = new DelayedAnswer{{}, node_, binding, context, std::move(answer)};
  DispatchAddTimer(delay_ms, SendDelayedAnswer, delayed, 0, 0, &delayed->item);
}

void ServedProgram::ApplyFrameFault(RpcCallContext *context, const Outcome &outcome,
                                    const std::string &message) {
  FaultFrame frame;
  if (!BuildFaultFrame(outcome, context->header, node_->layout(), node_->server_id(), message,
                       &frame)) {
    return;
  }
  WriteAll(context->socket, frame.bytes.data(), frame.send_length, kFaultWriteLimitMs);
  if (frame.close_after) shutdown(context->socket, SHUT_RDWR);
}

}  // namespace testcluster
}  // namespace tesk
