#include "rpc/programs/incoming_calls.h"

#include <atomic>
#include <cstring>

#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/frame_build_lines.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/programs/local_calls.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

namespace {

std::atomic<ReplySendHook> g_reply_hook{nullptr};

}  // namespace

void RpcCallContext::DispatchToProgram(void *data, int32_t) {
  auto *context = static_cast<RpcCallContext *>(data);
  context->program->HandleCall(context->binding, context, context->procedure,
                               static_cast<int32_t>(context->expected), context->request);
}

// The file servers' heartbeat to the location server, too frequent to trace.
constexpr uint32_t kHeartbeatProgProc = (2345u << 16) | 33u;

// A reply on its way to the RPC CPU of its binding, where it is framed
// (with the key the binding holds) and handed to the binding's send road:
// the connection its request came on, or another one of the binding.
struct ReplyStep {
  WorkItemHeader item{};
  RpcCall call;  // the reply as the send road carries it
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
  // Encrypted on a secure binding (control replies of a peer that could
  // not read the request go in plain).
  bool sealed = true;
  bool prepared = false;    // `data` is a whole frame built by the caller
  bool unsendable = false;  // the frame could not be built: only let go
  bool message_is_buffer = false;  // a buffer in the message position
  std::string data;
  std::string frame;  // the reply frame but its bulk data
  // Told how the reply ended: 0 once it was written, 116 when it was
  // dropped (its binding reconnected or holds no key for it), -126 when
  // the binding closed, 138 when it could not be written in time, a
  // negative frame error.
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;

  static void Run(void *data, int32_t) {
    auto *step = static_cast<ReplyStep *>(data);
    RpcCallContext *context = step->context;
    context->Record(__LINE__, __FILE__);
    if (context->local_binding) {
      step->ReplyLocally(context->local_binding);
      return;
    }
    step->Prepare(context->binding);
  }

  // The reply of a call this process made to its own server.
  void ReplyLocally(RpcBinding *binding) {
    if (binding->epoch_ != context->binding_epoch) {
      LogDrop(binding, "Epoch mistmach: Dropping reply (binding reused as local)");
      Drop(kRpcStaleEpoch);
      return;
    }
    LocalReply reply;
    reply.message = Message();
    reply.message_is_buffer = message_is_buffer;
    reply.unsendable = unsendable;
    reply.data = data;
    DeliverLocalReply(binding, header, reply);
    RpcCallContext::Release(context);
    Finish(0);
  }

  void LogDrop(RpcBinding *binding, const char *why) {
    RPC_LOG_TO((RpcLogTarget{binding->instance(), binding->slot()}), 1,
               "%s, seqno %lld binding epoch %u epoch %u ", why,
               static_cast<long long>(context->header.seqno()), context->binding_epoch,
               binding->epoch_);
  }

  // Releases the context and ends the reply with `result`.
  void Drop(int result) {
    RpcCallContext::Release(context);
    Finish(result);
  }

  void Prepare(RpcBinding *binding) {
    if (unsendable) {
      Drop(0);
      return;
    }
    if (!binding->secure_) sealed = false;
    call.binding = binding;
    call.is_reply = true;
    call.sealed = sealed;
    call.program = static_cast<uint16_t>(header.progproc() >> 16);
    call.procedure = static_cast<uint16_t>(header.progproc() & 0xffff);
    call.completion = Sent;
    call.user_data = this;
    call.home_instance = binding->instance();
    call.home_cpu = binding->rpc_cpu();
    call.no_timeout = context->header.notimeout();
    call.deadline_ms = BindingNowMs() + static_cast<int64_t>(binding->call_timeout_ms());
    call.state = RpcCall::State::kWaitingToSend;
    call.seq_no = context->header.seqno();
    call.call_id = context->header.callid();
    call.epoch = context->header.epoch();
    call.peer_connection_id = context->header.connid();
    if (binding->epoch_ != context->binding_epoch) {
      // The connection the request came on is gone.
      LogDrop(binding, "Epoch mistmach: Dropping reply (to be sent)");
      Drop(kRpcStaleEpoch);
      return;
    }
    BindingTable *table = binding->table();
    RpcPeer *arrival =
        table->IsLive(context->socket, context->connection) ? context->connection : nullptr;
    call.arrival = arrival;
    call.answers_authentication = (context->flags & kContextChallengeResponse) != 0;
    // Data the program neither read nor dropped goes with the answer.
    const bool held = arrival && arrival->data_context() == context;
    if (held) arrival->DropRequestData();
    const int result = prepared ? PrepareFrame(binding) : SerializeReply(binding, arrival);
    if (held && table->IsLive(arrival->socket(), arrival)) arrival->ResumeReading();
    if (result != 0) return;  // ended already
    if (binding->state_ == RpcBinding::State::kClosing ||
        binding->state_ == RpcBinding::State::kRetired) {
      Finish(-kRpcBindingClosing);
      return;
    }
    GetRpcInstanceStats(binding->instance())
        .reply_bytes_sent.fetch_add(frame.size() + data.size(), std::memory_order_relaxed);
    call.data = {{const_cast<char *>(frame.data()), frame.size()},
                 {const_cast<char *>(data.data()), data.size()}};
    binding->TransmitReply(&call);
  }

  // A frame the caller built: it goes out as it is. 0, or the reply ended.
  int PrepareFrame(RpcBinding *) {
    RpcCallContext::Release(context);
    frame = std::move(data);
    data.clear();
    return 0;
  }

  // The key a sealed reply goes with: the key of the ticket the caller
  // authenticated with for the authentication answer, else the binding's
  // session key; without one, the user key of the binding's own ticket for
  // a request that came with a ticket. Null: the reply is dropped.
  const fs::Key *ReplyKey(RpcBinding *binding) {
    const fs::Key *key = nullptr;
    if ((context->flags & kContextChallengeResponse) != 0) {
      if (const fs::Ticket *ticket = binding->peer_ticket()) {
        static const fs::Key kEmptyKey;
        key = ticket->has_userkey() ? &ticket->userkey() : &kEmptyKey;
      }
    } else {
      key = binding->session_keys_.Current();
    }
    if (key) return key;
    const bool under_session_key = !context->ticket;
    if (under_session_key || !binding->GetTicketKey()) return nullptr;
    RPC_LOG_TO((RpcLogTarget{binding->instance(), binding->slot()}), 0,
               "Using userkey as request arrived with it\n");
    return binding->GetTicketKey();
  }

  // Builds the frame: 0, or the reply ended (dropped, or not built).
  int SerializeReply(RpcBinding *binding, RpcPeer *arrival) {
    const RpcLogTarget target{binding->instance(), binding->slot()};
    OutgoingFrame out;
    out.layout = binding->secure_ || RpcSecureCluster() ? FrameLayout::kSecure
                                                        : FrameLayout::kPlain;
    if (arrival) out.layout = arrival->layout();
    if (sealed) {
      out.secure_call = true;
      out.key = ReplyKey(binding);
      if (!out.key) {
        LogDrop(binding, "Null key: Dropping reply (to be sent)");
        Drop(kRpcStaleEpoch);
        return -1;
      }
      if (binding->OfferNextSessionKey(&header) == kRpcTicketExpired) {
        RpcCallContext::Release(context);
        Finish(-kRpcTicketExpired);
        binding->CloseOnTicketExpired();
        return -1;
      }
    }
    // Every answer, control replies too, keeps announcing this side's
    // capabilities until the peer's are known, and to a peer that still
    // announces its own; it tells where this side can be reached and who
    // it is.
    uint32_t common = 0;
    const bool known = binding->PeerCapabilitiesKnown(&common);
    if (!known || context->header.ctxcap() != 0) header.set_ctxcap(kOwnCapabilities);
    binding->FillSenderFields(&header);
    out.plain_body = !encrypt_message && known && (common & kCapabilityPlainBody) != 0;
    out.message = Message();
    out.carries_secrets = carries_secrets;
    out.data_length = data.size();
    FrameReport report;
    const int error = EncodeFrame(out, &header, &frame, &report);
    if (error != 0) LogFrameEncodeFailure(target, error, report);
    // The frame holds the message now: its scratch buffer goes back.
    if (scratch) {
      PutScratch(scratch_slot, scratch);
      scratch = nullptr;
    }
    if (RpcTraceAtLeast(target, 4) && header.progproc() != kHeartbeatProgProc) {
      char text[kPeerTextSize];
      binding->FormatCurrentPeer(text, sizeof text);
      RPC_LOG_TO(target, 4, "<Rpc %s %d.%d e:%d seq:%lld callId %u  connId %u len:%d\n", text,
                 int(call.program), int(call.procedure), int(header.epoch()),
                 static_cast<long long>(header.seqno()), header.callid(), header.connid(),
                 error != 0 ? error : int(frame.size() + data.size()));
    }
    // The request is done with: its context goes.
    const ReplySendHook hook = g_reply_hook.load(std::memory_order_acquire);
    if (error != 0) {
      RpcCallContext::Release(context);
      Finish(-FrameSendError(error));
      return -1;
    }
    if (hook && arrival) {
      // A test's server misbehaves on the connection the call came on.
      std::string bytes = frame + data;
      const ReplyHookAction action = hook(*context, out.key, &bytes);
      RpcCallContext::Release(context);
      if (action == ReplyHookAction::kSend || action == ReplyHookAction::kSendThenClose) {
        arrival->Queue(std::move(bytes), {}, nullptr);
      }
      if (action == ReplyHookAction::kSendThenClose || action == ReplyHookAction::kClose) {
        arrival->Close(kRpcConnectionClosed);
      }
      Finish(0);
      return -1;
    }
    RpcCallContext::Release(context);
    return 0;
  }

  std::string_view Message() const {
    if (!borrowed.empty()) return borrowed;
    if (!scratch) return message;
    return std::string_view(reinterpret_cast<const char *>(scratch->buffer), scratch_length);
  }

  // The send road's end of the reply.
  static void Sent(void *data, int32_t result) { static_cast<ReplyStep *>(data)->Finish(result); }

  // A reply that could not be built was reported to its sender already.
  void Finish(int result) {
    if (scratch) PutScratch(scratch_slot, scratch);
    if (completion && !unsendable) completion(user_data, result);
    delete this;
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
  step->sealed = reply_parts.encrypt;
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
    step->message_is_buffer = true;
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

int QueueReplyParts(RpcCallContext *context, uint32_t progproc, bool encrypt,
              const google::protobuf::MessageLite *reply, std::string data,
              std::string_view raw_message = {}, bool encrypt_message = true) {
  OutgoingReply parts;
  parts.progproc = progproc;
  parts.encrypt = encrypt;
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
  return QueueReplyParts(context, 0, true, &reply, GatherBuffers(data), {}, encrypt_message);
}

int RpcBinding::ReplyRaw(RpcCallContext *context, std::string_view message,
                         std::vector<iovec> data) {
  return QueueReplyParts(context, 0, true, nullptr, GatherBuffers(data), message);
}

int RpcBinding::ReplyRaw(RpcCallContext *context, std::string_view message, std::string data) {
  return QueueReplyParts(context, 0, true, nullptr, std::move(data), message);
}

int RpcBinding::SendControlReply(RpcCallContext *context, uint16_t code, bool encrypt) {
  // A call whose data is being read cannot be answered.
  TESK_RPC_ASSERT(context->state != RpcCallContext::InitiatedDataRead,
                  "ctx->state != InitiatedDataRead");
  context->Record(__LINE__, __FILE__);
  return QueueReplyParts(context, (uint32_t{kErrorReplyProgram} << 16) | code, encrypt, nullptr,
                         {});
}

std::string_view RpcBinding::ReceivedData(const RpcCallContext *context) {
  return std::string_view(reinterpret_cast<const char *>(context->data), context->received);
}

RpcBinding *RpcBinding::OfContext(const RpcCallContext *context) {
  if (context->local_binding) return context->local_binding;
  return context->binding;
}

namespace {

// Requests served inline on their program's CPU slot since the last one
// that was queued there, per (instance, CPU slot).
uint32_t g_inline_calls[MAX_INSTANCES][kDispatchCpuSlots];
std::atomic<bool> g_print_peer_stats{false};

// The caller's identity on a secure binding: the credentials of the ticket
// its peer authenticated with, and the rights that ticket gave.
void TakeCredentials(RpcBinding *binding, RpcCallContext *context, int32_t program,
                     uint16_t procedure, RpcLogTarget target) {
  context->credentials.Clear();
  context->flags &= ~(kContextCredentials | kContextMayImpersonate | kContextIdListsOnly |
                      kContextBindingFlag);
  if (!binding->secure()) {
    context->flags |= kContextMayImpersonate;
    return;
  }
  if (binding->PeerMayActForOthers()) context->flags |= kContextMayImpersonate;
  if (binding->PeerLimitedToIdLists()) context->flags |= kContextIdListsOnly;
  if (binding->PeerBindingFlag()) context->flags |= kContextBindingFlag;
  const fs::Ticket *ticket = RpcBinding::PeerTicketOf(binding);
  if (const fs::CredentialsMsg *credentials = binding->GetPeerCredentials()) {
    context->credentials = *credentials;
    context->flags |= kContextCredentials;
    RPC_LOG_TO(target, 4, "DispatchNewCall: prog %d.%d uid %d\n", int(program), int(procedure),
               int(context->credentials.uid()));
    return;
  }
  if (RpcTraceAtLeast(target, 4)) {
    char text[kPeerTextSize];
    binding->FormatCurrentPeer(text, sizeof text);
    RPC_LOG_TO(target, 4,
               "DispatchNewCall: no ticket user credentials on secure binding %s prog %d.%d, "
               "ticketObtained %d hasUserCreds %d allowImpersonation %d\n",
               text, int(program), int(procedure), ticket ? 1 : 0,
               ticket && ticket->has_usercreds() ? 1 : 0,
               (context->flags & kContextMayImpersonate) != 0 ? 1 : 0);
  }
}

// The per-peer traffic row of the binding counts the call.
void CountPeerCall(RpcBinding *binding, RpcServer *server, RpcLogTarget target) {
  RpcPeerStatsEntry *entry = server ? server->binding_stats_row(binding->stats_row()) : nullptr;
  if (!entry) return;
  ++entry->counter_or_link;
  if (!g_print_peer_stats.load(std::memory_order_relaxed)) return;
  char text[kIpTextSize];
  entry->peer.Format(text, sizeof text);
  RPC_LOG_TO(target, 0, "[%s]:%u ipstat in %u out %u\n", text, entry->port,
             unsigned(entry->counter_or_link), unsigned(entry->counter2));
}

}  // namespace

void SetRpcPeerStatsPrinting(bool on) { g_print_peer_stats.store(on, std::memory_order_relaxed); }

int UnrecognizedProgram(RpcBinding *, RpcCallContext *context, RpcProgram *program) {
  auto *server = static_cast<RpcServer *>(program);
  RPC_LOG_TO(server->log_target(), 1, "unrecognized program invoked: program %d, procedure %d\n",
             int(context->header.progproc() >> 16), int(context->header.progproc() & 0xffff));
  return RpcBinding::ReplyUnknownProcedure(context);
}

void DispatchIncomingCall(RpcBinding *binding, RpcServer *server, RpcCallContext *context) {
  const int32_t program_id = static_cast<int32_t>(context->header.progproc() >> 16);
  const uint16_t procedure = static_cast<uint16_t>(context->header.progproc() & 0xffff);
  const RpcLogTarget target = server ? server->log_target() : RpcLogTarget{0, 0};
  RpcProgram *program = nullptr;
  if (server) program = program_id == kReservedProgramId ? server : server->FindProgram(program_id);
  if (!program) {
    // The receive path closes the connection of such a request; a call of
    // this process to its own server fails with the error reply.
    RPC_LOG_TO(target, 0, "prog: %d, proc %d, RpcProgram not found\n", program_id, procedure);
    RpcBinding::ReplyUnknownProcedure(context);
    return;
  }
  DispatchCallToProgram(binding, server, context, program, procedure);
}

void DispatchCallToProgram(RpcBinding *binding, RpcServer *server, RpcCallContext *context,
                           RpcProgram *program, uint16_t procedure) {
  const int32_t program_id = program->program_id();
  const RpcLogTarget target = server ? server->log_target() : RpcLogTarget{0, 0};
  context->program = program;
  context->procedure = procedure;
  context->binding = binding;
  TakeCredentials(binding, context, program_id, procedure, target);
  if (RpcTraceAtLeast(target, 4)) {
    char text[kIpTextSize];
    context->client_address.Format(text, sizeof text);
    RPC_LOG_TO(target, 4, "<InCall: [%s]:%u c %p pro %p %d.%d e:%d seq:%lld len:%d\n", text,
               binding->port(), static_cast<void *>(context), static_cast<void *>(program),
               int(program_id), int(procedure), int(context->header.epoch()),
               static_cast<long long>(context->header.seqno()), int(context->expected));
  }
  CountPeerCall(binding, server, target);
  if (RpcProgram::DispatchCallback callback = program->dispatch_callback()) {
    callback(binding, context, program);
    return;
  }
  int cpu = program->GetCpu(procedure);
  if (cpu <= 0 || cpu >= kDispatchCpuSlots) cpu = binding->rpc_cpu();
  int instance = 0;
  const int own_cpu = DispatchGetCpuAndInstance(&instance);
  // A program on this thread's own slot runs at once, but every 64th call
  // yields to the work queued there; a program on slot 1 is always queued.
  if (cpu != 1 && cpu == own_cpu && own_cpu != 0 &&
      ++g_inline_calls[instance][own_cpu] % 64 != 0) {
    program->HandleCall(binding, context, procedure, static_cast<int32_t>(context->expected),
                        context->request);
    return;
  }
  PostToSlot(binding->instance(), cpu, &context->work_item, RpcCallContext::DispatchToProgram,
             context, 0);
}

}  // namespace tesk
