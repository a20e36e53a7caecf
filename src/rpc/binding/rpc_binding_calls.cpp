// The entries of callers: synchronous and asynchronous requests, closing a
// binding from any thread.
#include <pthread.h>

#include <cerrno>

#include "platform/wait_word.h"
#include "rpc/binding/binding_table.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/server/rpc_server.h"
#include "rpc/runtime/rpc_timeout.h"

namespace tesk {

namespace {

// The record of one SendRequest: the call, and the wait of a synchronous
// caller. Records are pooled per RPC slot and never freed, so the steady
// path allocates nothing; callers take the pool's mutex only to pop or
// push a record, never while the RPC thread works on the call.
struct RequestRecord {
  RpcCall call;
  WaitWord done;
  int32_t result = 0;
  int slot = 0;
  WorkItemCallback user_completion = nullptr;
  void *user_data = nullptr;
  RequestRecord *next = nullptr;

  static RequestRecord *Acquire(int slot);
  static void Release(RequestRecord *record);

  static void Done(void *data, int32_t result) {
    auto *record = static_cast<RequestRecord *>(data);
    if (record->user_completion) {
      WorkItemCallback completion = record->user_completion;
      void *user_data = record->user_data;
      Release(record);
      completion(user_data, result);
      return;
    }
    // The caller, awake for this reply, usually calls again at once.
    if (RpcServer *server = record->call.binding->table()->server()) server->StayAwake();
    record->result = result;
    record->done.Signal();  // the record is the caller's again
  }
};

// Back to a fresh call that keeps the room of its buffers.
void Recycle(RpcCall *call) {
  call->work_item = WorkItemHeader{};
  call->program = 0;
  call->procedure = 0;
  call->request = nullptr;
  call->reply = nullptr;
  call->raw_reply = nullptr;
  call->raw_reply_data = nullptr;
  call->data.clear();
  call->reply_buffers.clear();
  call->completion = nullptr;
  call->user_data = nullptr;
  call->timeout_ms = 0;
  call->encrypt_message = true;
  call->no_data = false;
  call->failure_notifier = nullptr;
  call->sizer = nullptr;
  call->sizer_data = nullptr;
  call->data_on_demand = false;
  call->reply_data_pending = 0;
  call->reply_data_length = 0;
  call->state = RpcCall::State::kIdle;
  call->call_id = 0;
  call->epoch = 0;
  call->seq_no = 0;
  call->no_timeout = false;
  call->deadline_tick = 0;
  call->result = 0;
  call->home_instance = 0;
  call->home_cpu = 0;
  call->connection = nullptr;
  call->held_data.clear();
  call->is_reply = false;
  call->sealed = false;
  call->arrival = nullptr;
  call->answers_authentication = false;
  call->peer_connection_id = 0;
}

struct RequestRecordPool {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  RequestRecord *free_head = nullptr;
};

RequestRecordPool g_request_records[MAX_RPC_THREADS_PER_INSTANCE];

RequestRecordPool &RecordPoolOf(int slot) {
  return g_request_records[static_cast<unsigned>(slot) % MAX_RPC_THREADS_PER_INSTANCE];
}

RequestRecord *RequestRecord::Acquire(int slot) {
  RequestRecordPool &pool = RecordPoolOf(slot);
  pthread_mutex_lock(&pool.mutex);
  RequestRecord *record = pool.free_head;
  if (record) pool.free_head = record->next;
  pthread_mutex_unlock(&pool.mutex);
  if (!record) record = new RequestRecord;
  Recycle(&record->call);
  record->done.Reset();
  record->result = 0;
  record->slot = slot;
  record->next = nullptr;
  return record;
}

void RequestRecord::Release(RequestRecord *record) {
  RequestRecordPool &pool = RecordPoolOf(record->slot);
  pthread_mutex_lock(&pool.mutex);
  record->next = pool.free_head;
  pool.free_head = record;
  pthread_mutex_unlock(&pool.mutex);
}

// How long a synchronous caller spins for its reply before it sleeps,
// learnt per thread from the replies it waited for.
thread_local SpinBudget t_reply_spin;

// Identifies the call whose parked data is dropped; the call itself may
// be reused meanwhile.
struct DiscardRequest {
  WorkItemHeader item{};
  RpcBinding *binding;
  const RpcCall *call;
};

struct CloseRequest {
  WorkItemHeader item{};
  RpcBinding *binding;
  int error;
};

}  // namespace

struct BindingCalls {
  static void Submit(void *data, int32_t) {
    auto *call = static_cast<RpcCall *>(data);
    call->binding->SubmitCall(call);
  }
  static void ReadData(void *data, int32_t) {
    auto *call = static_cast<RpcCall *>(data);
    RpcBinding *binding = call->binding;
    RpcPeer *connection = binding->PeerHoldingData(call);
    if (connection) connection->ArmDataDeadline(call->no_timeout);
    binding->ReadReplyData(call);
    if (connection) connection->ResumeReading();
  }
  static void Discard(void *data, int32_t) {
    auto *request = static_cast<DiscardRequest *>(data);
    // Data gone with its connection needs nothing more.
    if (RpcPeer *connection = request->binding->PeerHoldingData(request->call)) {
      connection->DropReplyData();
      connection->ResumeReading();
    }
    delete request;
  }
  static void Close(void *data, int32_t) {
    auto *request = static_cast<CloseRequest *>(data);
    request->binding->CloseOnRpcCpu(request->error);
    delete request;
  }
};

int RpcBinding::SendRequest(uint16_t program, uint16_t procedure,
                            const google::protobuf::MessageLite *request,
                            google::protobuf::MessageLite *reply, std::vector<iovec> data,
                            std::vector<iovec> reply_buffers, WorkItemCallback completion,
                            void *user_data, ReplySizer sizer, void *sizer_data,
                            bool encrypt_message, bool no_data, RawReplyConsumer raw_reply,
                            void *raw_reply_data) {
  int instance = 0;
  const int cpu = DispatchGetCpuAndInstance(&instance);
  if (!completion && cpu == rpc_cpu() && instance == instance_) {
    return EDEADLK;  // waiting here would stop the thread that completes the call
  }
  RequestRecord *record = RequestRecord::Acquire(slot_);
  RpcCall &call = record->call;
  call.binding = this;
  call.program = program;
  call.procedure = procedure;
  call.request = request;
  call.reply = reply;
  call.raw_reply = raw_reply;
  call.raw_reply_data = raw_reply_data;
  call.data = std::move(data);
  call.reply_buffers = std::move(reply_buffers);
  call.sizer = sizer;
  call.sizer_data = sizer_data;
  call.encrypt_message = encrypt_message;
  call.no_data = no_data;
  call.completion = RequestRecord::Done;
  call.user_data = record;
  call.home_instance = instance_;
  call.home_cpu = rpc_cpu();
  record->user_completion = completion;
  record->user_data = user_data;
  PostToSlot(instance_, rpc_cpu(), &call.work_item, BindingCalls::Submit, &call, 0);
  if (completion) return 0;
  t_reply_spin.Learn(record->done.Wait(t_reply_spin.rounds()));
  const int result = record->result;
  RequestRecord::Release(record);
  return result;
}

int RpcBinding::StartCall(RpcCall *call) {
  if (state_ == State::kClosing || state_ == State::kRetired) {
    if (call->failure_notifier) {
      call->failure_notifier(call->user_data, kRpcBindingClosed, call->procedure, call->request);
    }
    call->completion(call->user_data, kRpcBindingClosed);
    return kRpcBindingClosed;
  }
  call->binding = this;
  call->home_cpu = DispatchGetCpuAndInstance(&call->home_instance);
  PostToSlot(instance_, rpc_cpu(), &call->work_item, BindingCalls::Submit, call, 0);
  return 0;
}

int RpcBinding::StartCall(RpcCall *call, int32_t timeout_sec) {
  call->timeout_ms = timeout_sec > 0 ? uint64_t(timeout_sec) * 1000 : 0;
  return StartCall(call);
}

void RpcBinding::SubmitOnRpcCpu(RpcCall *call) {
  call->binding = this;
  call->home_instance = instance_;
  call->home_cpu = rpc_cpu();
  SubmitCall(call);
}

void RpcBinding::SendInternalCall(uint16_t program, uint16_t procedure,
                                  const google::protobuf::MessageLite *request,
                                  std::vector<iovec> data, google::protobuf::MessageLite *reply,
                                  WorkItemCallback before, WorkItemCallback completion,
                                  void *user_data, RpcCall *call) {
  if (state_ == State::kClosing || state_ == State::kRetired) {
    if (before) before(user_data, kRpcBindingClosed);
    completion(user_data, kRpcBindingClosed);
    return;
  }
  call->binding = this;
  call->program = program;
  call->procedure = procedure;
  call->request = request;
  call->reply = reply;
  call->data = std::move(data);
  call->reply_buffers.clear();
  call->sizer = nullptr;
  call->data_on_demand = false;
  call->completion = completion;
  call->user_data = user_data;
  call->timeout_ms = call_timeout_ms();
  call->encrypt_message = true;
  call->no_data = false;
  call->failure_notifier = nullptr;
  call->home_instance = instance_;
  call->home_cpu = rpc_cpu();
  PostToSlot(instance_, rpc_cpu(), &call->work_item, BindingCalls::Submit, call, 0);
}

void RpcBinding::GetData(RpcCall *call) {
  call->binding = this;
  int instance = 0;
  const int cpu = DispatchGetCpuAndInstance(&instance);
  if (cpu != 0) {  // a dispatcher thread: the completion comes back to it
    call->home_cpu = cpu;
    call->home_instance = instance;
  }
  PostToSlot(instance_, rpc_cpu(), &call->work_item, BindingCalls::ReadData, call, 0);
}

void RpcBinding::DiscardData(RpcCall *call) {
  call->reply_data_pending = 0;
  if (!call->held_data.empty()) {
    call->held_data.clear();
    return;
  }
  auto *request = new DiscardRequest;
  request->binding = this;
  request->call = call;
  PostToSlot(instance_, rpc_cpu(), &request->item, BindingCalls::Discard, request, 0);
}

void RpcBinding::Close(int error) {
  auto *request = new CloseRequest;
  request->binding = this;
  request->error = error;
  PostToSlot(instance_, rpc_cpu(), &request->item, BindingCalls::Close, request, 0);
}

}  // namespace tesk
