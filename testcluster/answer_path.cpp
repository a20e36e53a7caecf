#include "testcluster/answer_path.h"

#include "rpc/rpc_binding.h"
#include "rpc/rpc_call_context.h"
#include "testcluster/fault_frames.h"
#include "testcluster/node.h"

namespace tesk {
namespace testcluster {

namespace {

// The fault of the reply this thread is sending, read by the hook, which
// the reply path calls on the same thread before the frame leaves.
struct PendingFault {
  Node *node = nullptr;
  Outcome outcome;
  const std::string *message = nullptr;
};
thread_local PendingFault *t_pending = nullptr;

ReplyHookAction FaultHook(const RpcCallContext &context, std::string *frame) {
  PendingFault *pending = t_pending;
  if (!pending) return ReplyHookAction::kSend;
  switch (pending->outcome.fault) {
    case Fault::kNoAnswer:
      return ReplyHookAction::kDrop;
    case Fault::kCloseConnection:
      return ReplyHookAction::kClose;
    default:
      break;
  }
  FaultFrame spoilt;
  if (!BuildFaultFrame(pending->outcome, context.header, pending->node->layout(),
                       pending->node->server_id(), *pending->message, &spoilt)) {
    return ReplyHookAction::kSend;
  }
  frame->assign(spoilt.bytes, 0, spoilt.send_length);
  return spoilt.close_after ? ReplyHookAction::kSendThenClose : ReplyHookAction::kSend;
}

}  // namespace

void InstallFaultHook() { SetReplySendHook(FaultHook); }

int SendAnswer(RpcCallContext *context, const Answer &answer) {
  std::vector<iovec> data;
  if (!answer.bulk.empty()) {
    data.push_back({const_cast<char *>(answer.bulk.data()), answer.bulk.size()});
  }
  return RpcBinding::ReplyRaw(context, answer.message, data);
}

int SendFault(Node *node, RpcCallContext *context, const Outcome &outcome,
              const std::string &message) {
  PendingFault pending{node, outcome, &message};
  t_pending = &pending;
  const int result = RpcBinding::ReplyRaw(context, message);
  t_pending = nullptr;
  return result;
}

}  // namespace testcluster
}  // namespace tesk
