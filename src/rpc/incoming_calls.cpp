/*
 * Hands incoming calls to their programs and carries the replies back. DispatchIncomingCall looks
 * up the program and runs its handler at once or posts it to another CPU slot. The reply methods
 * all lead to SendReply, which posts a step to the RPC CPU of the call's connection, where the
 * reply is framed, sealed if the call was, and queued. Replying gives up the call context, so a
 * handler must not use it afterwards.
 */
#include "rpc/incoming_calls.h"

#include <atomic>
#include <cstring>

#include "rpc/binding_table.h"
#include "rpc/frame_encoder.h"
#include "rpc/frame_header.h"
#include "rpc/local_calls.h"
#include "rpc/rpc_binding.h"
#include "rpc/rpc_call_context.h"
#include "rpc/rpc_peer.h"
#include "rpc/rpc_log.h"
#include "rpc/rpc_server.h"

namespace tesk {

namespace {

// Stored with release and read with acquire, so a thread that sees the hook also sees what was set
// up before it was installed.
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
    // The handler may reply, and so give up the context, before it returns; after this call only
    // the step itself is touched.
    step->program->HandleCall(step->binding, context, context->header.progproc() & 0xffff,
                              static_cast<int32_t>(context->expected), context->request);
    delete step;
  }
};

// A reply on its way to the RPC CPU of its connection, where it is framed
// (with the key the connection's binding holds) and queued.
struct ReplyStep {
  WorkItemHeader item{};
  RpcCallContext *context;
  fs::RpcHeader header;
  std::string message;
  bool carries_secrets = false;
  bool control = false;  // an error reply: never encrypted
  std::string data;

  static void Run(void *data, int32_t) {
    auto *step = static_cast<ReplyStep *>(data);
    RpcCallContext *context = step->context;
    // A local call is answered directly, without EncodeFrame and without the connection checks
    // below.
    if (context->local_binding) {
      DeliverLocalReply(context->local_binding, step->header, step->message, step->data);
      RpcCallContext::Release(context);
      delete step;
      return;
    }
    BindingTable *table = BindingTableOf(context->instance, context->rpc_slot);
    RpcPeer *connection = context->connection;
    // A connection that closed meanwhile takes no reply.
    if (table->IsLive(context->socket, connection) &&
        connection->state() == RpcPeer::State::kConnected &&
        connection->binding()->MayReplyOn(connection, context->ticket != nullptr)) {
      step->Send(connection);
    }
    RpcCallContext::Release(context);
    delete step;
  }

  void Send(RpcPeer *connection) {
    OutgoingFrame frame;
    frame.layout = connection->layout();
    if (frame.layout == FrameLayout::kSecure && !control &&
        (context->flags & kSecureCallContext) != 0) {
      // The answer goes the way the call came: sealed with the user key of
      // the ticket it carried, else with the binding's session key.
      frame.secure_call = true;
      frame.key = context->ticket ? &context->ticket->userkey()
                                  : connection->binding()->CurrentSessionKey();
      // Only the session key can be null here. The connection is then closed rather than the
      // answer sent unsealed.
      if (!frame.key) {
        connection->Close(kRpcConnectionClosed);
        return;
      }
      // The header is passed for change, so this has to come before EncodeFrame.
      if (!context->ticket) connection->binding()->OfferNextSessionKey(&header);
    }
    frame.message = message;
    frame.carries_secrets = carries_secrets;
    frame.data_length = data.size();
    std::string bytes;
    if (EncodeFrame(frame, &header, &bytes) != 0) {
      RPC_LOG_TO(connection->server()->log_target(), 1, "reply frame could not be built\n");
      return;
    }
    ReplySendHook hook = g_reply_hook.load(std::memory_order_acquire);
    if (!hook) {
      // The data goes out after the frame without being copied into it.
      connection->Queue(std::move(bytes), {}, nullptr, std::move(data));
      return;
    }
    // The hook gets frame and data as one buffer that it can change: 80 bytes of frame and 4096 of
    // data arrive as 4176.
    bytes += data;
    const ReplyHookAction action = hook(*context, &bytes);
    if (action == ReplyHookAction::kSend || action == ReplyHookAction::kSendThenClose) {
      connection->Queue(std::move(bytes), {}, nullptr);
    }
    if (action == ReplyHookAction::kSendThenClose || action == ReplyHookAction::kClose) {
      connection->Close(kRpcConnectionClosed);
    }
  }
};

// The pieces are copied because the reply goes out later from a posted step, when the caller's
// buffers may be gone.
std::string Gather(const std::vector<iovec> &data) {
  std::string out;
  for (const iovec &v : data) out.append(static_cast<const char *>(v.iov_base), v.iov_len);
  return out;
}

// Takes over `context` on every path: a refused message releases it here, otherwise ReplyStep::Run
// does, so the caller must not reply again after an error. A `progproc` of 0 keeps the number
// echoed from the call. The result 0 means that the reply was posted, not that it was sent.
int SendReply(RpcCallContext *context, uint32_t progproc, bool control,
              const google::protobuf::MessageLite *reply, std::string data,
              std::string_view raw_message = {}) {
  auto *step = new ReplyStep;
  step->context = context;
  FillReplyHeader(context->header, 0, false, false, nullptr, &step->header);
  if (progproc) step->header.set_progproc(progproc);
  step->control = control;
  if (reply) {
    if (reply->ByteSizeLong() >= kMaxFrameLength24 || !reply->SerializeToString(&step->message)) {
      delete step;
      RpcCallContext::Release(context);
      return kRpcFrameTooBig;
    }
    step->carries_secrets = MessageCarriesSecrets(*reply);
  } else if (raw_message.size() >= kMaxFrameLength24) {
    delete step;
    RpcCallContext::Release(context);
    return kRpcFrameTooBig;
  } else {
    step->message.assign(raw_message);
  }
  step->data = std::move(data);
  PostToSlot(context->instance, RpcCpuOfThreadIndex(context->rpc_slot), &step->item,
             ReplyStep::Run, step, 0);
  return 0;
}

}  // namespace

void SetReplySendHook(ReplySendHook hook) { g_reply_hook.store(hook, std::memory_order_release); }

int RpcBinding::ReplyWithMessage(RpcCallContext *context, const google::protobuf::MessageLite &reply,
                                 std::vector<iovec> data) {
  return SendReply(context, 0, false, &reply, Gather(data));
}

int RpcBinding::ReplyRaw(RpcCallContext *context, std::string_view message,
                         std::vector<iovec> data) {
  return SendReply(context, 0, false, nullptr, Gather(data), message);
}

int RpcBinding::ReplyRaw(RpcCallContext *context, std::string_view message, std::string data) {
  return SendReply(context, 0, false, nullptr, std::move(data), message);
}

int RpcBinding::ReplyError(RpcCallContext *context, uint16_t error_procedure) {
  return SendReply(context, (uint32_t{kErrorReplyProgram} << 16) | error_procedure, true, nullptr,
                   {});
}

// The view is no copy, so it must be used before the context is given up by a reply.
std::string_view RpcBinding::ReceivedData(const RpcCallContext *context) {
  return std::string_view(reinterpret_cast<const char *>(context->data), context->received);
}

RpcBinding *RpcBinding::OfContext(const RpcCallContext *context) {
  if (context->local_binding) return context->local_binding;
  return context->connection ? context->connection->binding() : nullptr;
}

void DispatchIncomingCall(RpcBinding *binding, RpcServer *server, RpcCallContext *context) {
  // The upper 16 bits name the program and the lower 16 the procedure: 0x00030007 is program 3,
  // procedure 7.
  const int32_t program_id = static_cast<int32_t>(context->header.progproc() >> 16);
  const uint16_t procedure = static_cast<uint16_t>(context->header.progproc() & 0xffff);
  RpcProgram *program = server ? server->FindProgram(program_id) : nullptr;
  if (!program) {
    const RpcLogTarget target = server ? server->log_target() : RpcLogTarget{0, 0};
    RPC_LOG_TO(target, 1, "No program %d for procedure %u\n", program_id, procedure);
    RpcBinding::ReplyError(context, 1);
    return;
  }
  // The callback takes over the whole call, including the choice of where it runs.
  if (RpcProgram::DispatchCallback callback = program->dispatch_callback()) {
    callback(binding, context, program);
    return;
  }
  const int cpu = program->GetCpu(procedure);
  // Zero, a negative number, a slot out of range and the binding's own RPC CPU all mean running
  // the handler right here. With an RPC CPU of 2, an answer of 5 is posted if it is below the slot
  // limit.
  if (cpu <= 0 || cpu == binding->rpc_cpu() || cpu >= kDispatchCpuSlots) {
    program->HandleCall(binding, context, procedure, static_cast<int32_t>(context->expected),
                        context->request);
    return;
  }
  // The step is on the heap because its work item outlives this function. Binding and program are
  // held as plain pointers and must stay valid until it runs.
  auto *step = new ProgramStep;
  step->program = program;
  step->binding = binding;
  step->context = context;
  PostToSlot(binding->instance(), cpu, &step->item, ProgramStep::Run, step, 0);
}

}  // namespace tesk
