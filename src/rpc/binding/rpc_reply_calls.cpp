// Reply entries whose caller learns how the reply ended: a single buffer in
// the message position, a counted (timed) reply, and a frame the caller
// prepared itself. Synchronous without a completion.
#include <pthread.h>

#include <cerrno>

#include "rpc/binding/binding_table.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/server/rpc_thread_call.h"
#include "rpc/server/rpc_threads.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {

namespace {

constexpr int kStatRejected = 1;
constexpr int kStatLatencyMs = 2;

// The wait of a synchronous caller for its reply's end.
struct ReplyWait {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool done = false;
  int result = 0;

  ~ReplyWait() {
    pthread_mutex_destroy(&mutex);
    pthread_cond_destroy(&cond);
  }
  static void Done(void *data, int32_t result) {
    auto *wait = static_cast<ReplyWait *>(data);
    pthread_mutex_lock(&wait->mutex);
    wait->result = result;
    wait->done = true;
    pthread_cond_signal(&wait->cond);
    pthread_mutex_unlock(&wait->mutex);
  }
  int Wait() {
    pthread_mutex_lock(&mutex);
    while (!done) pthread_cond_wait(&cond, &mutex);
    pthread_mutex_unlock(&mutex);
    return result;
  }
};

// Whether the calling thread is the RPC thread that would run the
// completion a synchronous caller waits for.
bool OnReplyThread(const RpcCallContext *context) {
  if (context->local_binding) return false;
  int instance = 0;
  const int cpu = DispatchGetCpuAndInstance(&instance);
  return cpu == RpcCpuOfThreadIndex(context->rpc_slot) && instance == context->instance;
}

// The completion of a reply of a slot with a reply-completion thread: runs
// there, off the RPC thread, with the reply's result.
void RelayToCompletionThread(void *data, int32_t result) {
  auto *record = static_cast<RpcThreadCall *>(data);
  record->result = result;
  if (QueueReplyCompletion(record)) return;
  const WorkItemCallback completion = record->completion;
  void *user_data = record->user_data;
  RpcThreadCall::Release(record);
  completion(user_data, result);
}

// A reply counted in the statistics area: its latency since the call
// arrived, and a rejection when `count_error`.
void CountReply(const RpcCallContext &context, bool count_error) {
  const int slot = context.rpc_slot;
  const uint32_t procedure = context.header.progproc() & 0xffff;
  const int64_t latency = BindingNowMs() - context.arrival_ms;
  CountRpcStat(slot, procedure, kStatLatencyMs, latency > 0 ? uint64_t(latency) : 0);
  if (count_error) CountRpcStat(slot, procedure, kStatRejected, 1);
}

int Send(RpcCallContext *context, OutgoingReply reply) {
  if (reply.completion) {
    RpcThreadCall *record = nullptr;
    if (context->instance == 0 && ReplyCompletionThreadRuns(context->rpc_slot)) {
      record = RpcThreadCall::Acquire(context->rpc_slot);
      record->completion = reply.completion;
      record->user_data = reply.user_data;
      reply.completion = RelayToCompletionThread;
      reply.user_data = record;
    }
    return QueueReply(context, std::move(reply));
  }
  if (OnReplyThread(context)) return EDEADLK;
  ReplyWait wait;
  reply.completion = ReplyWait::Done;
  reply.user_data = &wait;
  QueueReply(context, std::move(reply));
  return wait.Wait();
}

// A prepared reply handed to the transport: its continuation is queued,
// with the transport's result, to the slot of the thread that replied (the
// RPC CPU for other threads).
struct TransportReply {
  WorkItemHeader item{};
  std::vector<iovec> frame;
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
  int instance = 0;
  int cpu = 0;

  static void Done(void *data, int32_t result) {
    auto *reply = static_cast<TransportReply *>(data);
    PostToSlot(reply->instance, reply->cpu, &reply->item, Run, reply, result);
  }
  static void Run(void *data, int32_t result) {
    auto *reply = static_cast<TransportReply *>(data);
    const WorkItemCallback completion = reply->completion;
    void *user_data = reply->user_data;
    delete reply;
    completion(user_data, result);
  }
};

int SendThroughTransport(RpcCallContext *context, std::vector<iovec> frame,
                         WorkItemCallback completion, void *user_data) {
  if (!completion && OnReplyThread(context)) return EDEADLK;
  const int rpc_cpu = RpcCpuOfThreadIndex(context->rpc_slot);
  const int rpc_instance = context->instance;
  RpcCallContext::Release(context);
  if (!completion) {
    ReplyWait wait;
    HookSendPreparedReply(frame.data(), static_cast<int>(frame.size()), ReplyWait::Done, &wait);
    return wait.Wait();
  }
  auto *reply = new TransportReply;
  reply->frame = std::move(frame);
  reply->completion = completion;
  reply->user_data = user_data;
  reply->cpu = DispatchGetCpuAndInstance(&reply->instance);
  if (reply->cpu == 0) {
    reply->cpu = rpc_cpu;
    reply->instance = rpc_instance;
  }
  HookSendPreparedReply(reply->frame.data(), static_cast<int>(reply->frame.size()),
                        TransportReply::Done, reply);
  return 0;
}

}  // namespace

int RpcBinding::SendReply(RpcCallContext *context, iovec buffer, WorkItemCallback completion,
                          void *user_data) {
  OutgoingReply reply;
  reply.raw_message = std::string_view(static_cast<const char *>(buffer.iov_base), buffer.iov_len);
  reply.completion = completion;
  reply.user_data = user_data;
  return Send(context, std::move(reply));
}

int RpcBinding::SendReplyTimed(RpcCallContext *context,
                               const google::protobuf::MessageLite &message,
                               std::vector<iovec> data, bool count_error,
                               WorkItemCallback completion, void *user_data) {
  CountReply(*context, count_error);
  OutgoingReply reply;
  reply.message = &message;
  reply.data = GatherBuffers(data);
  reply.completion = completion;
  reply.user_data = user_data;
  return Send(context, std::move(reply));
}

int RpcBinding::SendReplyTimed(RpcCallContext *context, iovec message, bool count_error,
                               WorkItemCallback completion, void *user_data) {
  CountReply(*context, count_error);
  OutgoingReply reply;
  reply.raw_message =
      std::string_view(static_cast<const char *>(message.iov_base), message.iov_len);
  reply.borrowed = true;
  reply.completion = completion;
  reply.user_data = user_data;
  return Send(context, std::move(reply));
}

int RpcBinding::SendPreparedReply(RpcCallContext *context, std::vector<iovec> frame,
                                  WorkItemCallback completion, void *user_data) {
  RPC_LOG_TO((RpcLogTarget{context->instance, context->rpc_slot}), 4,
             "Sending reply, seq %lld, callid %d\n",
             static_cast<long long>(context->header.seqno()), int(context->header.callid()));
  // A call of this process's own binding has no connection to write to.
  if (context->local_binding) {
    RpcCallContext::Release(context);
    return EINVAL;
  }
  const RpcBinding *binding = OfContext(context);
  if (binding && binding->transport_served()) {
    return SendThroughTransport(context, std::move(frame), completion, user_data);
  }
  OutgoingReply reply;
  reply.prepared = true;
  reply.data = GatherBuffers(frame);
  reply.completion = completion;
  reply.user_data = user_data;
  return Send(context, std::move(reply));
}

}  // namespace tesk
