#include "testcluster/answer_path.h"

#include <mutex>
#include <unordered_map>

#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "testcluster/fault_frames.h"
#include "testcluster/node.h"

namespace tesk {
namespace testcluster {

namespace {

// Faults waiting for their reply frame, by the receive context of the call:
// the reply path calls the hook on the connection's RPC thread, after the
// program has handed the reply over.
struct PendingFault {
  Node *node = nullptr;
  Outcome outcome;
  std::string message;
  std::string bulk;
};
std::mutex g_pending_mutex;
std::unordered_map<const RpcCallContext *, PendingFault> g_pending;

// The hook is the process's: it stays only while a fault waits, so that
// every other reply of the process takes the ordinary send road
// (g_pending_mutex held).
void ReleaseHookIfIdle() {
  if (g_pending.empty()) SetReplySendHook(nullptr);
}

ReplyHookAction FaultHook(const RpcCallContext &context, const fs::Key *key,
                          std::string *frame) {
  PendingFault found;
  {
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    auto entry = g_pending.find(&context);
    if (entry == g_pending.end()) return ReplyHookAction::kSend;
    found = std::move(entry->second);
    g_pending.erase(entry);
    ReleaseHookIfIdle();
  }
  const PendingFault *pending = &found;
  switch (pending->outcome.fault) {
    case Fault::kNoAnswer:
      return ReplyHookAction::kDrop;
    case Fault::kCloseConnection:
      return ReplyHookAction::kClose;
    default:
      break;
  }
  FaultFrame spoilt;
  if (!BuildFaultFrame(pending->outcome, context.header, pending->node->layout(), key,
                       pending->node->server_id(), pending->message, &spoilt,
                       pending->bulk)) {
    return ReplyHookAction::kSend;
  }
  frame->assign(spoilt.bytes, 0, spoilt.send_length);
  return spoilt.close_after ? ReplyHookAction::kSendThenClose : ReplyHookAction::kSend;
}

}  // namespace

int SendAnswer(RpcCallContext *context, Answer answer) {
  return RpcBinding::ReplyRaw(context, answer.message, std::move(answer.bulk));
}

int SendFault(Node *node, RpcCallContext *context, const Outcome &outcome, Answer answer) {
  {
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    g_pending[context] = PendingFault{node, outcome, answer.message, answer.bulk};
    SetReplySendHook(FaultHook);
  }
  const int result = RpcBinding::ReplyRaw(context, answer.message);
  if (result != 0) {
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    g_pending.erase(context);
    ReleaseHookIfIdle();
  }
  return result;
}

}  // namespace testcluster
}  // namespace tesk
