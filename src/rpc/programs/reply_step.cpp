// The road of a reply to a received call: framed on the RPC CPU of the
// call's binding (with the key the binding holds), its message serialised
// (and encrypted) on an offload CPU slot when the server has them and the
// message reaches their threshold, and handed to the binding's send road.
#include <memory>
#include <mutex>
#include <vector>

#include "rpc/binding/binding_slabs.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/frame_build_lines.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/connection/peer_capabilities.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/frame/frame_crypto.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/programs/local_calls.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

namespace {

std::atomic<ReplySendHook> g_reply_hook{nullptr};

// The file servers' heartbeat to the location server, too frequent to trace.
constexpr uint32_t kHeartbeatProgProc = (2345u << 16) | 33u;

}  // namespace

struct ReplyStep;

// The free list of the steps of control replies made on one (instance, CPU
// slot); a step goes back to the list it came from, from whichever thread
// ends it.
struct ControlStepList {
  std::mutex mutex;
  std::vector<ReplyStep *> free;
  size_t made = 0;
};

namespace {

// Never destroyed: the steps on the lists live for the process, and RPC
// threads may still end control replies while it exits.
ControlStepList &ControlSteps(int instance, int cpu) {
  static auto *const lists = new ControlStepList[MAX_INSTANCES][kDispatchCpuSlots];
  return lists[instance][cpu];
}

}  // namespace

// A reply on its way to the RPC CPU of its binding, where it is framed
// (with the key the binding holds) and handed to the binding's send road:
// the connection its request came on, or another one of the binding.
struct ReplyStep {
  WorkItemHeader item{};
  RpcCall call;  // the reply as the send road carries it
  RpcCallContext *context = nullptr;
  fs::RpcHeader header;
  // The reply message, kept (a copy) while it waits to be serialised on an
  // offload CPU slot; else the serialised message: in a scratch buffer of
  // the slot's pool when the reply was made on its RPC thread, the
  // caller's own bytes when it lent them, else in `message`.
  std::unique_ptr<google::protobuf::MessageLite> owned;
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
  bool unserializable = false;  // why: the message does not serialise
  size_t message_size = 0;      // else: its size is beyond a frame's
  bool message_is_buffer = false;  // a buffer in the message position
  std::string data;
  std::string frame;  // the reply frame but its bulk data
  // The key a sealed reply goes with, copied when it was chosen.
  fs::Key key;
  // The message serialised on an offload CPU slot: as the frame carries it
  // (cipher text when `offload_sealed`, made from the plain serialisation
  // in `scratch`), where the step goes on afterwards.
  bool offloaded = false;
  bool offload_sealed = false;
  std::string offload_output;
  int return_instance = 0;
  int return_cpu = 0;
  // Told how the reply ended: 0 once it was written, 116 when it was
  // dropped (its binding reconnected or holds no key for it), -126 when
  // the binding closed (a prepared frame also when its binding
  // reconnected), 138 when it could not be written in time, a negative
  // frame error.
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
  // The free list of a control reply's step; null for other replies.
  ControlStepList *control_list = nullptr;

  // A step for a control reply from the free list of the calling thread's
  // (instance, CPU slot), made when the list is empty.
  static ReplyStep *TakeControl() {
    int instance = 0;
    const int cpu = DispatchGetCpuAndInstance(&instance);
    ControlStepList &list = ControlSteps(instance, cpu);
    ReplyStep *step = nullptr;
    {
      std::lock_guard<std::mutex> lock(list.mutex);
      if (!list.free.empty()) {
        step = list.free.back();
        list.free.pop_back();
      } else {
        ++list.made;
      }
    }
    if (!step) step = new ReplyStep;
    step->control_list = &list;
    return step;
  }

  // Back on its free list, emptied (buffers it owns are kept for reuse).
  void FreeControl() {
    ControlStepList *list = control_list;
    call.ReleaseBuffers();
    call.Reset();
    call.work_item = WorkItemHeader{};
    call.program = call.procedure = 0;
    call.data.clear();
    call.completion = nullptr;
    call.user_data = nullptr;
    call.state = RpcCall::State::kIdle;
    call.call_id = call.epoch = 0;
    call.seq_no = 0;
    call.no_timeout = false;
    call.deadline_tick = 0;
    call.result = 0;
    call.home_instance = call.home_cpu = 0;
    call.connection = nullptr;
    call.moved_to_dispatch_list = false;
    call.is_reply = call.sealed = call.answers_authentication = false;
    call.arrival = nullptr;
    call.peer_connection_id = 0;
    item = WorkItemHeader{};
    context = nullptr;
    header.Clear();
    sealed = true;
    prepared = unsendable = unserializable = message_is_buffer = carries_secrets = offloaded =
        false;
    message_size = 0;
    encrypt_message = true;
    frame.clear();
    key.Clear();
    completion = nullptr;
    user_data = nullptr;
    std::lock_guard<std::mutex> lock(list->mutex);
    list->free.push_back(this);
  }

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
    Finish(unsendable ? -kRpcFrameTooBig : 0);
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
      char text[kPeerTextSize];
      binding->FormatCurrentPeer(text, sizeof text);
      BuiltFrame failed;
      failed.target = RpcLogTarget{binding->instance(), binding->slot()};
      failed.peer = text;
      failed.program = header.progproc() >> 16;
      failed.procedure = header.progproc() & 0xffff;
      failed.message_size = message_size;
      failed.message_is_buffer = message_is_buffer;
      failed.message_unserializable = unserializable;
      failed.error = kFrameMessageTooBig;
      LogBuiltFrame(failed);
      Drop(-kRpcFrameTooBig);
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
    // A prepared frame says nothing of the request's no-time-out wish.
    call.no_timeout = !prepared && context->header.notimeout();
    call.deadline_tick = binding->DeadlineTick(binding->call_timeout_ms());
    call.state = RpcCall::State::kWaitingToSend;
    call.seq_no = context->header.seqno();
    call.call_id = context->header.callid();
    call.epoch = context->header.epoch();
    call.peer_connection_id = context->header.connid();
    if (binding->epoch_ != context->binding_epoch) {
      // The connection the request came on is gone.
      if (prepared) {
        Drop(-kRpcBindingClosing);
        return;
      }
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
    const int result = prepared ? PrepareFrame(binding) : Serialize(binding, arrival);
    if (held && table->IsLive(arrival->socket(), arrival)) arrival->ResumeReading();
    if (result != 0) return;  // ended already, or being serialised elsewhere
    Send(binding);
  }

  // The framed reply goes to the binding's send road, unless the binding
  // is closing.
  void Send(RpcBinding *binding) {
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

  // Whether the message of a sealed reply is encrypted: a caller may let it
  // travel in plain once every peer accepts that, unless it carries secrets.
  bool MessageEncrypted(RpcBinding *binding) {
    if (!sealed) return false;
    uint32_t common = 0;
    const bool known = binding->PeerCapabilitiesKnown(&common);
    const bool plain_body = !encrypt_message && known && (common & kCapabilityPlainBody) != 0;
    return !plain_body || carries_secrets;
  }

  // Chooses the key, then frames the reply here or hands its message to an
  // offload CPU slot: 0 (framed), 1 (being serialised elsewhere) or -1
  // (the reply ended).
  int Serialize(RpcBinding *binding, RpcPeer *arrival) {
    if (sealed) {
      const fs::Key *chosen = ReplyKey(binding);
      if (!chosen) {
        LogDrop(binding, "Null key: Dropping reply (to be sent)");
        Drop(kRpcStaleEpoch);
        return -1;
      }
      key = *chosen;
    }
    if (Offload(binding)) return 1;
    return SerializeReply(binding, arrival, 0);
  }

  // A reply message that reaches the offload threshold of a server with
  // offload CPU slots is serialised (and encrypted) on the next of them.
  bool Offload(RpcBinding *binding) {
    if (!owned) return false;
    // The server's offload settings kept the message: they still hold.
    RpcServer *server = binding->table()->server();
    const int cpu = server->OffloadCpu(message_size);
    TESK_RPC_ASSERT(cpu != 0, "cpu != 0");
    call.state = RpcCall::State::kOffloaded;
    offloaded = true;
    offload_sealed = MessageEncrypted(binding);
    return_cpu = DispatchGetCpuAndInstance(&return_instance);
    size_t length = message_size;
    if (offload_sealed) {
      // The plain serialisation goes into a buffer of the slot's pool.
      scratch = GetScratch(binding->slot(), message_size);
      scratch_length = message_size;
      scratch_slot = binding->slot();
      length = EncryptedFramePartSize(message_size);
    }
    offload_output.clear();
    offload_output.reserve(length);
    RPC_LOG_TO(server->log_target(), 5,
               "Going to dispatch RPC work from %d ProgramId: %d ProcedureId:%d Length "
               "serialized/encrypted ProtoBuf:%d\n",
               return_cpu, int(call.program), int(call.procedure), int(length));
    PostToSlot(binding->instance(), cpu, &item, SerializeOnOffloadCpu, this, 0);
    return true;
  }

  // On the offload CPU slot: the message serialised as the frame carries
  // it, then back to the RPC CPU with 0, 134 (it does not serialise) or the
  // encryption's error.
  static void SerializeOnOffloadCpu(void *data, int32_t argument) {
    auto *step = static_cast<ReplyStep *>(data);
    const google::protobuf::MessageLite &reply = *step->owned;
    int result = argument;
    if (!reply.IsInitialized()) {
      result = kRpcBindingClosed;
    } else if (step->offload_sealed) {
      reply.SerializeWithCachedSizesToArray(step->scratch->buffer);
      result = EncryptFramePart(step->key, step->scratch->buffer, step->message_size,
                                &step->offload_output);
    } else {
      step->offload_output.resize(step->message_size);
      reply.SerializeWithCachedSizesToArray(
          reinterpret_cast<uint8_t *>(&step->offload_output[0]));
    }
    PostToSlot(step->return_instance, step->return_cpu, &step->item, Serialized, step, result);
  }

  // Back on the RPC CPU with the offloaded message.
  static void Serialized(void *data, int32_t result) {
    auto *step = static_cast<ReplyStep *>(data);
    RpcCallContext *context = step->context;
    RpcBinding *binding = context->binding;
    step->call.state = RpcCall::State::kWaitingToSend;
    // The frame takes the serialised bytes: the message and the plain
    // serialisation are done with.
    if (result == 0) step->owned.reset();
    step->ReturnScratch();
    if (binding->epoch_ != context->binding_epoch) {
      step->LogDrop(binding, "Epoch mistmach: Dropping reply (to be sent)");
      step->Drop(kRpcStaleEpoch);
      return;
    }
    BindingTable *table = binding->table();
    RpcPeer *arrival =
        table->IsLive(context->socket, context->connection) ? context->connection : nullptr;
    step->call.arrival = arrival;
    if (step->SerializeReply(binding, arrival, result) != 0) return;
    step->Send(binding);
  }

  // Builds the frame: 0, or the reply ended (dropped, or not built). A
  // `serialised` result other than 0 is the error of the message's
  // serialisation on an offload CPU slot.
  int SerializeReply(RpcBinding *binding, RpcPeer *arrival, int serialised) {
    const RpcLogTarget target{binding->instance(), binding->slot()};
    if (serialised != 0) {
      RpcCallContext::Release(context);
      Finish(-serialised);
      return -1;
    }
    OutgoingFrame out;
    out.layout = binding->secure_ || RpcSecureCluster() ? FrameLayout::kSecure
                                                        : FrameLayout::kPlain;
    if (arrival) out.layout = arrival->layout();
    if (sealed) {
      out.secure_call = true;
      out.key = &key;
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
    if (offloaded) {
      // Encrypted or not as the offload slot made it.
      out.message = offload_output;
      out.message_sealed = offload_sealed;
      out.plain_body = sealed && !offload_sealed;
    } else {
      out.message = Message();
      out.plain_body = !encrypt_message && known && (common & kCapabilityPlainBody) != 0;
      out.carries_secrets = carries_secrets;
    }
    out.data_length = data.size();
    FrameReport report;
    const int error = EncodeFrame(out, &header, &frame, &report);
    if (error != 0) LogFrameEncodeFailure(target, error, report);
    // The frame holds the message now: its scratch buffer goes back.
    ReturnScratch();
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

  void ReturnScratch() {
    if (!scratch) return;
    PutScratch(scratch_slot, scratch);
    scratch = nullptr;
  }

  // The send road's end of the reply.
  static void Sent(void *data, int32_t result) { static_cast<ReplyStep *>(data)->Finish(result); }

  void Finish(int result) {
    ReturnScratch();
    if (completion) completion(user_data, result);
    if (control_list) {
      FreeControl();
    } else {
      delete this;
    }
  }
};

namespace {

// Whether a reply message of `size` bytes is serialised on an offload CPU
// slot of the call's server.
bool SerializedOffRpcCpu(const RpcCallContext *context, size_t size) {
  if (context->local_binding || !context->binding) return false;
  const RpcServer *server = context->binding->table()->server();
  return server && server->Offloads(size);
}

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
  // A control reply (program 1, header only) takes a step of the free list.
  const bool control = (reply_parts.progproc >> 16) == kErrorReplyProgram && !reply &&
                       raw_message.empty() && reply_parts.data.empty() && !reply_parts.prepared;
  ReplyStep *step = control ? ReplyStep::TakeControl() : new ReplyStep;
  step->context = context;
  FillReplyHeader(context->header, 0, false, false, nullptr, &step->header);
  if (reply_parts.progproc) step->header.set_progproc(reply_parts.progproc);
  step->sealed = reply_parts.encrypt;
  step->prepared = reply_parts.prepared;
  step->completion = reply_parts.completion;
  step->user_data = reply_parts.user_data;
  if (reply) {
    const size_t size = reply->ByteSizeLong();
    step->message_size = size;
    step->encrypt_message = reply_parts.encrypt_message;
    step->carries_secrets = MessageCarriesSecrets(*reply);
    if (size < kMaxFrameLength24 && SerializedOffRpcCpu(context, size)) {
      // Kept until its offload slot serialises it: the caller's message is
      // its own again once this returns.
      step->owned.reset(reply->New());
      step->owned->CheckTypeAndMergeFrom(*reply);
      step->owned->ByteSizeLong();
    } else {
      step->unserializable = !reply->IsInitialized();
      step->unsendable = size >= kMaxFrameLength24 || step->unserializable;
      if (!step->unsendable && OnRpcThreadOf(context)) {
        step->scratch = GetScratch(context->rpc_slot, size);
        step->scratch_length = size;
        step->scratch_slot = context->rpc_slot;
        reply->SerializeWithCachedSizesToArray(step->scratch->buffer);
      } else if (!step->unsendable) {
        step->unserializable = step->unsendable = !reply->SerializeToString(&step->message);
      }
    }
  } else {
    step->message_is_buffer = true;
    step->message_size = raw_message.size();
    step->unsendable = raw_message.size() >= kMaxFrameLength24;
    if (!step->unsendable && reply_parts.borrowed) {
      step->borrowed = raw_message;
    } else if (!step->unsendable) {
      step->message.assign(raw_message);
    }
  }
  if (!step->unsendable) step->data = std::move(reply_parts.data);
  // The context is let go on the RPC CPU, where its connection may hold it;
  // a reply that cannot be framed ends there too, through its completion.
  PostToSlot(context->instance, RpcCpuOfThreadIndex(context->rpc_slot), &step->item,
             ReplyStep::Run, step, 0);
  return 0;
}

ControlReplyFigures GetControlReplyFigures(int instance, int cpu) {
  ControlStepList &list = ControlSteps(instance, cpu);
  std::lock_guard<std::mutex> lock(list.mutex);
  return ControlReplyFigures{list.made, list.free.size()};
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

int RpcBinding::ReplyWithMessage(RpcCallContext *context,
                                 const google::protobuf::MessageLite &reply,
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

}  // namespace tesk
