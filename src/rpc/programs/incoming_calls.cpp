#include "rpc/programs/incoming_calls.h"

#include <atomic>
#include <cstring>

#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/programs/local_calls.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"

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

}  // namespace

// A reply on its way to the RPC CPU of its connection, where it is framed
// (with the key the connection's binding holds) and queued.
struct ReplyStep {
  WorkItemHeader item{};
  RpcCallContext *context;
  fs::RpcHeader header;
  // The serialised message: in a scratch buffer of the slot's pool when
  // the reply was made on its RPC thread, the caller's own bytes when it
  // lent them, else in `message`.
  std::string message;
  std::string_view borrowed;
  ScratchSpace *scratch = nullptr;
  size_t scratch_length = 0;
  int scratch_slot = 0;  // the context is let go before the step ends
  bool carries_secrets = false;
  bool encrypt_message = true;
  bool control = false;  // an error reply: never encrypted
  bool prepared = false;    // `data` is a whole frame built by the caller
  bool unsendable = false;  // the frame could not be built: only let go
  std::string data;
  // Told how the reply ended (0: handed to the connection).
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;

  static void Run(void *data, int32_t) {
    auto *step = static_cast<ReplyStep *>(data);
    RpcCallContext *context = step->context;
    int result = 0;
    if (context->local_binding) {
      if (!step->unsendable) {
        DeliverLocalReply(context->local_binding, step->header, step->Message(), step->data);
      }
      RpcCallContext::Release(context);
      step->Finish(result);
      return;
    }
    BindingTable *table = BindingTableOf(context->instance, context->rpc_slot);
    RpcPeer *connection = context->connection;
    // A connection that closed meanwhile takes no reply.
    if (!table->IsLive(context->socket, connection) ||
        connection->state() != RpcPeer::State::kConnected) {
      connection = nullptr;
      result = kRpcBindingClosing;
    }
    // Data the program neither read nor dropped goes with the answer.
    const bool held = connection && connection->data_context() == context;
    if (held) connection->DropRequestData();
    // A peer still proving itself gets only answers sealed with its ticket.
    if (connection && !connection->binding()->MayReplyOn(connection, context->ticket != nullptr)) {
      result = kRpcBindingClosing;
    } else if (connection && !step->unsendable) {
      result = step->prepared ? step->SendPrepared(connection) : step->Send(connection);
    }
    RpcCallContext::Release(context);
    step->Finish(result);
    if (held) connection->ResumeReading();
  }

  std::string_view Message() const {
    if (!borrowed.empty()) return borrowed;
    if (!scratch) return message;
    return std::string_view(reinterpret_cast<const char *>(scratch->buffer), scratch_length);
  }

  // A reply that could not be built was reported to its sender already.
  void Finish(int result) {
    if (scratch) PutScratch(scratch_slot, scratch);
    if (completion && !unsendable) completion(user_data, result);
    delete this;
  }

  int SendPrepared(RpcPeer *connection) {
    connection->Queue(std::move(data), {}, nullptr);
    return 0;
  }

  int Send(RpcPeer *connection) {
    OutgoingFrame frame;
    frame.layout = connection->layout();
    if (frame.layout == FrameLayout::kSecure && !control &&
        (context->flags & kSecureCallContext) != 0) {
      // The answer goes the way the call came: sealed with the user key of
      // the ticket it carried, else with the binding's session key.
      frame.secure_call = true;
      frame.key = context->ticket ? &context->ticket->userkey()
                                  : connection->binding()->CurrentSessionKey();
      if (!frame.key) {
        connection->Close(kRpcConnectionClosed);
        return kRpcBindingClosing;
      }
      if (!context->ticket &&
          connection->binding()->OfferNextSessionKey(&header) == kRpcTicketExpired) {
        connection->binding()->CloseOnTicketExpired();
        return kRpcBindingClosing;
      }
    }
    // Every answer, control replies too, keeps announcing this side's
    // capabilities until the peer's are known, and to a peer that still
    // announces its own; it tells where this side can be reached and who
    // it is.
    uint32_t common = 0;
    const bool known = connection->binding()->PeerCapabilitiesKnown(&common);
    if (!known || context->header.ctxcap() != 0) header.set_ctxcap(kOwnCapabilities);
    connection->binding()->FillSenderFields(&header);
    frame.plain_body = !encrypt_message && known && (common & kCapabilityPlainBody) != 0;
    frame.message = Message();
    frame.carries_secrets = carries_secrets;
    frame.data_length = data.size();
    std::string bytes;
    if (const int error = EncodeFrame(frame, &header, &bytes)) {
      RPC_LOG_TO(connection->server()->log_target(), 1, "reply frame could not be built\n");
      return FrameSendError(error);
    }
    ReplySendHook hook = g_reply_hook.load(std::memory_order_acquire);
    if (!hook) {
      // The data goes out after the frame without being copied into it.
      connection->Queue(std::move(bytes), {}, nullptr, std::move(data));
      return 0;
    }
    bytes += data;
    const ReplyHookAction action = hook(*context, &bytes);
    if (action == ReplyHookAction::kSend || action == ReplyHookAction::kSendThenClose) {
      connection->Queue(std::move(bytes), {}, nullptr);
    }
    if (action == ReplyHookAction::kSendThenClose || action == ReplyHookAction::kClose) {
      connection->Close(kRpcConnectionClosed);
    }
    return 0;
  }
};

namespace {

// Whether the calling thread is the RPC thread of the call's connection.
bool OnRpcThreadOf(const RpcCallContext *context) {
  if (context->local_binding) return false;
  int instance = 0;
  const int cpu = DispatchGetCpuAndInstance(&instance);
  return cpu == RpcCpuOfThreadIndex(context->rpc_slot) && instance == context->instance;
}

}  // namespace

int QueueReply(RpcCallContext *context, OutgoingReply reply_parts) {
  const google::protobuf::MessageLite *reply = reply_parts.message;
  const std::string_view raw_message = reply_parts.raw_message;
  auto *step = new ReplyStep;
  step->context = context;
  FillReplyHeader(context->header, 0, false, false, nullptr, &step->header);
  if (reply_parts.progproc) step->header.set_progproc(reply_parts.progproc);
  step->control = reply_parts.control;
  step->prepared = reply_parts.prepared;
  step->completion = reply_parts.completion;
  step->user_data = reply_parts.user_data;
  if (reply) {
    const size_t size = reply->ByteSizeLong();
    step->unsendable = size >= kMaxFrameLength24 || !reply->IsInitialized();
    if (!step->unsendable && OnRpcThreadOf(context)) {
      step->scratch = GetScratch(context->rpc_slot, size);
      step->scratch_length = size;
      step->scratch_slot = context->rpc_slot;
      reply->SerializeWithCachedSizesToArray(step->scratch->buffer);
    } else if (!step->unsendable) {
      step->unsendable = !reply->SerializeToString(&step->message);
    }
    if (!step->unsendable) step->carries_secrets = MessageCarriesSecrets(*reply);
    step->encrypt_message = reply_parts.encrypt_message;
  } else {
    step->unsendable = raw_message.size() >= kMaxFrameLength24;
    if (!step->unsendable && reply_parts.borrowed) {
      step->borrowed = raw_message;
    } else if (!step->unsendable) {
      step->message.assign(raw_message);
    }
  }
  if (!step->unsendable) step->data = std::move(reply_parts.data);
  const int result = step->unsendable ? kRpcFrameTooBig : 0;
  // The context is let go on the RPC CPU, where its connection may hold it.
  PostToSlot(context->instance, RpcCpuOfThreadIndex(context->rpc_slot), &step->item,
             ReplyStep::Run, step, 0);
  return result;
}

namespace {

int QueueReplyParts(RpcCallContext *context, uint32_t progproc, bool control,
              const google::protobuf::MessageLite *reply, std::string data,
              std::string_view raw_message = {}, bool encrypt_message = true) {
  OutgoingReply parts;
  parts.progproc = progproc;
  parts.control = control;
  parts.message = reply;
  parts.raw_message = raw_message;
  parts.data = std::move(data);
  parts.encrypt_message = encrypt_message;
  return QueueReply(context, std::move(parts));
}

}  // namespace

std::string GatherBuffers(const std::vector<iovec> &buffers) {
  std::string out;
  for (const iovec &v : buffers) out.append(static_cast<const char *>(v.iov_base), v.iov_len);
  return out;
}

void SetReplySendHook(ReplySendHook hook) { g_reply_hook.store(hook, std::memory_order_release); }

int RpcBinding::ReplyWithMessage(RpcCallContext *context, const google::protobuf::MessageLite &reply,
                                 std::vector<iovec> data, bool encrypt_message) {
  return QueueReplyParts(context, 0, false, &reply, GatherBuffers(data), {}, encrypt_message);
}

int RpcBinding::ReplyRaw(RpcCallContext *context, std::string_view message,
                         std::vector<iovec> data) {
  return QueueReplyParts(context, 0, false, nullptr, GatherBuffers(data), message);
}

int RpcBinding::ReplyRaw(RpcCallContext *context, std::string_view message, std::string data) {
  return QueueReplyParts(context, 0, false, nullptr, std::move(data), message);
}

int RpcBinding::ReplyError(RpcCallContext *context, uint16_t error_procedure) {
  return QueueReplyParts(context, (uint32_t{kErrorReplyProgram} << 16) | error_procedure, true, nullptr,
                   {});
}

std::string_view RpcBinding::ReceivedData(const RpcCallContext *context) {
  return std::string_view(reinterpret_cast<const char *>(context->data), context->received);
}

RpcBinding *RpcBinding::OfContext(const RpcCallContext *context) {
  if (context->local_binding) return context->local_binding;
  return context->connection ? context->connection->binding() : nullptr;
}

void DispatchIncomingCall(RpcBinding *binding, RpcServer *server, RpcCallContext *context) {
  const int32_t program_id = static_cast<int32_t>(context->header.progproc() >> 16);
  const uint16_t procedure = static_cast<uint16_t>(context->header.progproc() & 0xffff);
  RpcProgram *program = server ? server->FindProgram(program_id) : nullptr;
  if (!program) {
    // The caller's call fails; the connection stays for its other calls.
    const RpcLogTarget target = server ? server->log_target() : RpcLogTarget{0, 0};
    RPC_LOG_TO(target, 0, "prog: %d, proc %d, RpcProgram not found\n", program_id, procedure);
    RpcBinding::ReplyUnknownProcedure(context);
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
