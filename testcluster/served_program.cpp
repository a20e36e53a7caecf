#include "testcluster/served_program.h"

#include <chrono>
#include <functional>

#include "platform/clock.h"

#include "rpc/runtime/dispatch.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "testcluster/answer_path.h"
#include "testcluster/applied_status.h"
#include "testcluster/fault_frames.h"
#include "testcluster/real_time_requeue.h"
#include "testcluster/node.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

namespace {

int64_t RealNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsSpoilt(const Outcome &outcome) {
  return outcome.fault == Fault::kNoAnswer || outcome.fault == Fault::kCloseConnection ||
         IsFrameFault(outcome.fault);
}

// A reply (good or spoilt) waiting on a timer of the node's dispatcher slot.
// A node that stopped meanwhile has closed the call's connection (and may
// be gone): the reply is then dropped.
struct DelayedReply {
  WorkItemHeader item{};
  Node *node;
  int instance;
  uint64_t generation;
  RpcCallContext *context;
  Outcome outcome;
  testcluster::Answer answer;
  int64_t park_until_ms = 0;  // real time

  // Looks at a parked answer's condition again after its step: a step of
  // the slot's timers on the system clock, of real time under a test's
  // clock (which may stand still while the caller waits).
  void Park(uint32_t step_ms) {
    if (&CurrentClock() == &SystemClock()) {
      DispatchAddTimer(step_ms, Send, this, 0, 0, &item);
    } else {
      int slot_instance = 0;
      const int cpu = DispatchGetCpuAndInstance(&slot_instance);
      RequeueAfterRealMs(step_ms, slot_instance, cpu, Send, this, &item);
    }
  }

  static void Send(void *data, int32_t) {
    auto *delayed = static_cast<DelayedReply *>(data);
    const bool node_alive = NodeRunGeneration(delayed->instance) == delayed->generation;
    testcluster::Answer &answer = delayed->answer;
    if (node_alive && answer.park && RealNowMs() < delayed->park_until_ms &&
        !answer.park(&answer)) {
      delayed->Park(answer.park_step_ms);
      return;
    }
    if (node_alive && IsSpoilt(delayed->outcome)) {
      SendFault(delayed->node, delayed->context, delayed->outcome, std::move(delayed->answer));
    } else if (node_alive) {
      SendAnswer(delayed->context, std::move(delayed->answer));
    }
    delete delayed;
  }
};

// A held answer waits, looking again each millisecond of real time, until
// `released` says the switchboard let it go (and a long poll of its own is
// done). Ten minutes bound a hold a test forgot.
void HoldAnswer(std::function<bool()> released, Answer *answer) {
  constexpr uint32_t kHoldLimitMs = 600000;
  std::function<bool(Answer *)> own = std::move(answer->park);
  answer->park = [released, own](Answer *held) { return released() && (!own || own(held)); };
  answer->park_step_ms = 1;
  if (answer->park_limit_ms < kHoldLimitMs) answer->park_limit_ms = kHoldLimitMs;
}

}  // namespace

ServedProgram::ServedProgram(Node *node, ProgramModule *module)
    : RpcProgram(module->program_id()), node_(node), module_(module) {}

int ServedProgram::HandleCall(RpcBinding *, RpcCallContext *context, uint16_t procedure,
                              int32_t request_length, const uint8_t *request) {
  RequestRecord record;
  record.node = node_->config().name;
  record.program = program_id();
  record.procedure = procedure;
  if (request && request_length > 0) {
    record.message.assign(reinterpret_cast<const char *>(request), request_length);
  }
  const std::string_view bulk = RpcBinding::ReceivedData(context);
  record.bulk_bytes = bulk.size();
  record.call_id = context->header.callid();
  record.seq_no = context->header.seqno();
  record.epoch = context->header.epoch();
  record.secure = (context->flags & kContextSecureCall) != 0;
  record.header_flags = context->header.flags();
  record.capabilities = context->header.ctxcap();
  const std::string message = record.message;
  const Outcome outcome = node_->switchboard().Take(std::move(record));

  testcluster::Answer answer;
  bool served = false;
  int32_t appliedStatus = 0;
  {
    // What the call changes is kept, as one change, before it is answered.
    SimStore::Change stored(node_->store());
    if (outcome.fault == Fault::kAnswer &&
        TakeAppliedStatus(&node_->switchboard(), program_id(), procedure, &appliedStatus)) {
      testcluster::Answer applied;
      served = module_->Serve(procedure, message, bulk, &applied) &&
               module_->ServeStatus(procedure, message, appliedStatus, &answer);
    } else if (outcome.fault == Fault::kStatus) {
      served = module_->ServeStatus(procedure, message, outcome.value, &answer);
    } else {
      served = module_->Serve(procedure, message, bulk, &answer);
    }
  }
  if (!served) {
    return RpcBinding::ReplyUnknownProcedure(context);
  }
  const Switchboard *board = &node_->switchboard();
  if (board->Holding(program_id(), procedure)) {
    const int32_t program = program_id();
    HoldAnswer([board, program, procedure] { return !board->Holding(program, procedure); },
               &answer);
  }
  if (outcome.hold != 0) {
    const uint32_t tag = outcome.hold;
    HoldAnswer([board, tag] { return board->HoldReleased(tag); }, &answer);
  }
  if (answer.park && (answer.park_step_ms == 0 || answer.park(&answer))) answer.park = nullptr;
  const uint32_t delay_ms = outcome.delay_ms + answer.delay_ms;
  if (delay_ms == 0 && !answer.park) {
    return IsSpoilt(outcome) ? SendFault(node_, context, outcome, std::move(answer))
                             : SendAnswer(context, std::move(answer));
  }
  const int instance = node_->instance();
  auto *delayed = new DelayedReply{{}, node_, instance, NodeRunGeneration(instance), context,
                                   outcome, std::move(answer)};
  delayed->park_until_ms = RealNowMs() + delayed->answer.park_limit_ms;
  if (delay_ms == 0) {
    delayed->Park(delayed->answer.park_step_ms);
  } else {
    DispatchAddTimer(delay_ms, DelayedReply::Send, delayed, 0, 0, &delayed->item);
  }
  return 0;
}

}  // namespace testcluster
}  // namespace tesk
