#include "rpc/incoming_calls.h"

#include <atomic>
#include <cstring>

#include "rpc/binding_table.h"
#include "rpc/frame_encoder.h"
#include "rpc/frame_header.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_call_context.h"
#include "rpc/rpc_connection.h"
#include "rpc/rpc_log.h"
#include "rpc/rpc_server.h"

namespace tesk {

namespace {

std::atomic<ReplySendHook> g_reply_hook{nullptr};

// A call handed to a program that runs on another CPU slot.
struct ProgramStep {
  WorkItemHeader item{};
  RpcProgram *program;
  RpcBinding *binding;
  RpcCallContext *context;

  static void Run(void *data, int32_t) {
    auto *step = static_cast<ProgramStep *>(data);
    RpcCallContext *context = step->context;
    step->program->HandleCall(step->binding, context, context->header.progproc() & 0xffff,
                              static_cast<int32_t>(context->expected), context->request);
    delete step;
  }
};

// A reply frame on its way to the RPC CPU of its connection.
struct ReplyStep {
  WorkItemHeader item{};
  RpcCallContext *context;
  std::string frame;
  ReplyHookAction action;

  static void Run(void *data, int32_t) {
    auto *step = static_cast<ReplyStep *>(data);
    RpcCallContext *context = step->context;
    BindingTable *table = BindingTableOf(context->instance, context->rpc_slot);
    RpcConnection *connection = context->connection;
    // A connection that closed meanwhile takes no reply.
    if (table->IsLive(context->socket, connection) &&
        connection->state() == RpcConnection::State::kConnected) {
      if (step->action == ReplyHookAction::kSend || step->action == ReplyHookAction::kSendThenClose) {
        connection->Queue(std::move(step->frame), {}, nullptr);
      }
      if (step->action == ReplyHookAction::kSendThenClose || step->action == ReplyHookAction::kClose) {
        connection->Close(kRpcConnectionClosed);
      }
    }
    RpcCallContext::Release(context);
    delete step;
  }
};

FrameLayout Layout() { return RpcSecureCluster() ? FrameLayout::kSecure : FrameLayout::kPlain; }

int SendReplyFrame(RpcCallContext *context, fs::RpcHeader *header,
                   const google::protobuf::MessageLite *reply, const std::vector<iovec> &data,
                   std::string_view raw_message = {}) {
  OutgoingFrame frame;
  frame.layout = Layout();
  frame.message = raw_message;
  for (const iovec &v : data) frame.data_length += v.iov_len;
  auto *step = new ReplyStep;
  step->context = context;
  const int error = reply ? EncodeMessageFrame(frame, header, *reply, &step->frame)
                          : EncodeFrame(frame, header, &step->frame);
  if (error != 0) {
    delete step;
    RpcCallContext::Release(context);
    return error == kFrameHeaderNotSerializable ? kRpcHeaderNotSerializable : kRpcFrameTooBig;
  }
  for (const iovec &v : data) step->frame.append(static_cast<const char *>(v.iov_base), v.iov_len);
  ReplySendHook hook = g_reply_hook.load(std::memory_order_acquire);
  step->action = hook ? hook(*context, &step->frame) : ReplyHookAction::kSend;
  if (step->action == ReplyHookAction::kDrop) {
    delete step;
    RpcCallContext::Release(context);
    return 0;
  }
  PostToSlot(context->instance, RpcCpuOfThreadIndex(context->rpc_slot), &step->item,
             ReplyStep::Run, step, 0);
  return 0;
}

}  // namespace

void SetReplySendHook(ReplySendHook hook) { g_reply_hook.store(hook, std::memory_order_release); }

int RpcBinding::ReplyWithMessage(RpcCallContext *context, const google::protobuf::MessageLite &reply,
                                 std::vector<iovec> data) {
  fs::RpcHeader header;
  FillReplyHeader(context->header, 0, false, false, nullptr, &header);
  return SendReplyFrame(context, &header, &reply, data);
}

int RpcBinding::ReplyRaw(RpcCallContext *context, std::string_view message,
                         std::vector<iovec> data) {
  fs::RpcHeader header;
  FillReplyHeader(context->header, 0, false, false, nullptr, &header);
  return SendReplyFrame(context, &header, nullptr, data, message);
}

int RpcBinding::ReplyError(RpcCallContext *context, uint16_t error_procedure) {
  fs::RpcHeader header;
  FillReplyHeader(context->header, 0, false, false, nullptr, &header);
  header.set_progproc((uint32_t{kErrorReplyProgram} << 16) | error_procedure);
  return SendReplyFrame(context, &header, nullptr, {});
}

std::string_view RpcBinding::ReceivedData(const RpcCallContext *context) {
  return std::string_view(reinterpret_cast<const char *>(context->data), context->received);
}

RpcBinding *RpcBinding::OfContext(const RpcCallContext *context) {
  return context->connection ? context->connection->binding() : nullptr;
}

void DispatchIncomingCall(RpcBinding *binding, RpcServer *server, RpcCallContext *context) {
  const int32_t program_id = static_cast<int32_t>(context->header.progproc() >> 16);
  const uint16_t procedure = static_cast<uint16_t>(context->header.progproc() & 0xffff);
  RpcProgram *program = server ? server->FindProgram(program_id) : nullptr;
  if (!program) {
    const RpcLogTarget target = server ? server->log_target() : RpcLogTarget{0, 0};
    RPC_LOG_TO(target, 1, "No program %d for procedure %u\n", program_id, procedure);
    RpcBinding::ReplyError(context, 1);
    return;
  }
  if (RpcProgram::DispatchCallback callback = program->dispatch_callback()) {
    callback(binding, context, program);
    return;
  }
  const int cpu = program->GetCpu(procedure);
  if (cpu <= 0 || cpu == binding->rpc_cpu() || cpu >= kDispatchCpuSlots) {
    program->HandleCall(binding, context, procedure, static_cast<int32_t>(context->expected),
                        context->request);
    return;
  }
  auto *step = new ProgramStep;
  step->program = program;
  step->binding = binding;
  step->context = context;
  PostToSlot(binding->instance(), cpu, &step->item, ProgramStep::Run, step, 0);
}

}  // namespace tesk
