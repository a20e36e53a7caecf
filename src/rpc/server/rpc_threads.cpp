/*
 * Runs one RPC server thread per slot and moves the calls it receives onto other threads.
 * StartSlot fills the slot's start record, launches the thread, waits for its listen result and
 * then adds workers and, on request, a completion thread. Dispatched calls go to the host's hook
 * if one is set, otherwise into the slot's queue, which workers and WaitForIncomingCall empty.
 * Finished replies can take a second queue to the completion thread. A non-null server pointer
 * marks a slot as started; the slot mutex serialises starting and stopping.
 */
#include "rpc/server/rpc_threads.h"

#include <cstdlib>
#include <cstring>

#include "platform/clock_lease.h"
#include "platform/thread_start.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/server/rpc_request_queue.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_thread_call.h"
#include "rpc/server/rpc_thread_slots.h"

#if __has_include(<jni.h>)
#include <jni.h>
#define TESK_HAVE_JNI 1
#endif

namespace tesk {

namespace {

constexpr int kBindPortAttempts = 20;

RpcThreadSlot g_slots[MAX_RPC_THREADS_PER_INSTANCE];
std::atomic<uint16_t> g_started_threads{0};
std::atomic<RpcCallHook> g_call_hook{nullptr};

// Tries up to 20 times with a one-second sleep after each failure, then returns without a reserved
// port. It runs after the starter has been told the result, so it delays the server's loop but not
// the starter.
void ReserveSourcePort(RpcServer &server) {
  for (int attempt = 0; attempt < kBindPortAttempts; ++attempt) {
    uint16_t port = 0;
    if (server.BindToEphemeralPort(&port) == 0) {
      TESK_RPC_ASSERT(port != 0, "bindPort");
      server.set_reserved_source_port(port);
      return;
    }
    LeasedSleepNanos(1'000'000'000);
  }
}

void *RpcThreadMain(void *arg) {
  auto *info = static_cast<RpcThreadStartInfo *>(arg);
  const int slot = info->slot;
  RpcThreadSlot &owner = g_slots[slot];
  // The server lives on this thread's stack, so pointers to it are valid just until this function
  // returns; that is why the slot's pointer is cleared after Run.
  RpcServer server;
  RpcServerInitParams params;
  params.cluster_name = info->cluster_name;
  params.populate_hostnames = info->populate_hostnames;
  params.log_stream = stderr;
  params.instance = 0;
  params.thread_index = slot;
  params.server_id = info->server_id;
  params.peer_stats_area = info->peer_stats_area;
  params.peer_stats_size = info->peer_stats_size;
  server.Init(params);
  free(info->cluster_name);
  info->cluster_name = nullptr;
  if (info->disable_splice) server.DisableSplice();
  for (int i = 0; i < info->program_count; ++i) {
    auto *program = new RpcProgram(info->program_ids[i]);
    owner.programs.push_back(program);
    // Registration comes before Listen, so no call can arrive for a program the server does not
    // know yet. It finds the server through GetRpcServer, as the slot's own pointer is still null
    // here.
    RegisterRpcProgram(program, slot);
  }

  const int result = server.Listen(info->port, false, 0);
  if (result > 0) {
    // Stored before ready is signalled, because StartSlot uses this pointer without a null check
    // once it sees a positive result.
    owner.server.store(&server, std::memory_order_release);
  } else {
    // The server dies with this thread: nobody may find it afterwards.
    UnpublishRpcServer(&server);
  }
  pthread_mutex_lock(&info->mutex);
  info->result = result;
  info->ready = true;
  pthread_cond_signal(&info->cond);
  pthread_mutex_unlock(&info->mutex);
  if (result <= 0) return nullptr;

  if (info->reserve_bind_port) ReserveSourcePort(server);
  server.Run();

  owner.server.store(nullptr, std::memory_order_release);
  return nullptr;
}

// Attaches the calling thread to the Java virtual machine of the start
// record, when there is one, as a daemon thread: its environment, or null.
// A thread that cannot attach ends the process.
void *AttachToJava(const RpcThreadStartInfo *info) {
  void *environment = nullptr;
#ifdef TESK_HAVE_JNI
  if (info->java_vm) {
    JNIEnv *env = nullptr;
    auto *vm = static_cast<JavaVM *>(info->java_vm);
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void **>(&env), nullptr) != JNI_OK)
      exit(1);
    environment = env;
  }
#else
  (void)info;
#endif
  return environment;
}

void *RpcWorkerThread(void *arg) {
  RpcThreadStartInfo *info = static_cast<RpcThreadStartInfo *>(arg);
  const int slot = info->slot;
  void *worker_context = AttachToJava(info);
  // StartSlot creates the queue before it starts any thread of the slot, so one load is enough for
  // the worker's lifetime.
  RpcRequestQueue *queue = g_slots[slot].calls.load(std::memory_order_acquire);
  for (;;) {
    RpcThreadCall *record = queue->Pop();
    if (record->stop) {
      // Stop records come from plain new and are not counted in the slot's allocated figure, so
      // they are deleted instead of joining the free list.
      delete record;
      return nullptr;
    }
    // The call and program are copied out so that the record can go back to the pool before the
    // handler runs. A long call then ties up no record, but the record must not be read after
    // Release, since another thread may already be refilling it.
    const RpcIncomingCall call = record->call;
    RpcProgram *program = record->program;
    RpcThreadCall::Release(record);
    if (worker_context) {
      program->HandleCallWithContext(worker_context, call.binding, call.context, call.procedure,
                                     call.request_length, call.request);
    } else {
      program->HandleCall(call.binding, call.context, call.procedure, call.request_length,
                          call.request);
    }
  }
}

// Runs the completions of the slot's replies, off the RPC thread.
void *ReplyCompletionThread(void *arg) {
  RpcThreadStartInfo *info = static_cast<RpcThreadStartInfo *>(arg);
  RpcRequestQueue *queue = g_slots[info->slot].completions.load(std::memory_order_acquire);
  // Completions take no environment argument, so the result is dropped; the attachment itself is
  // what lets them use Java from this thread.
  AttachToJava(info);
  for (;;) {
    RpcThreadCall *record = queue->Pop();
    if (record->stop) {
      delete record;
      return nullptr;
    }
    record->completion(record->user_data, record->result);
    // Released after the completion has run, since the callback, its argument and the result are
    // read from the record.
    RpcThreadCall::Release(record);
  }
}

void StartReplyCompletionThread(RpcThreadSlot &owner, RpcThreadStartInfo &info) {
  if (owner.completions.load(std::memory_order_acquire)) return;  // one per slot
  auto *queue = new RpcRequestQueue;
  // Published before the thread starts, because the thread loads its queue from the slot. If the
  // start fails the pointer goes back to null, so QueueReplyCompletion refuses records that nobody
  // would take.
  owner.completions.store(queue, std::memory_order_release);
  if (StartThread(&owner.completion_thread, ReplyCompletionThread, &info) != 0) {
    owner.completions.store(nullptr, std::memory_order_release);
    delete queue;
  }
}

// Arguments of one start, shared by both entry points. The pointers are borrowed: StartSlot copies
// the cluster name, and the RPC thread reads the program ids before it reports ready, so that
// array need not outlive the call.
struct StartRequest {
  uint16_t port;
  const char *cluster_name;
  int worker_count;
  int program_count;
  const int32_t *program_ids;
  void *java_vm;
  bool populate_hostnames;
  bool disable_splice;
  bool reserve_bind_port;
  uint64_t server_id;
  void *peer_stats_area;
  size_t peer_stats_size;
  bool start_completion_thread;
};

int StartSlot(int slot, const char *service_name, const StartRequest &request) {
  RpcThreadSlot &owner = g_slots[slot];
  if (owner.server.load(std::memory_order_acquire)) return request.port;
  pthread_mutex_lock(&owner.mutex);
  // Checked again under the mutex, because another thread may have completed the start while this
  // one waited. The first check spares callers the lock once the slot runs.
  if (owner.server.load(std::memory_order_acquire)) {
    pthread_mutex_unlock(&owner.mutex);
    return request.port;
  }
  RpcThreadStartInfo &info = owner.start;
  info.java_vm = request.java_vm;
  info.slot = slot;
  // The start record is reused after a failed or stopped start; a ready flag left true would end
  // the wait below before the new thread had listened.
  info.ready = false;
  info.port = request.port;
  info.result = 0;
  info.worker_count = request.worker_count;
  info.program_count = request.program_count;
  info.program_ids = request.program_ids;
  info.peer_stats_area = request.peer_stats_area;
  info.peer_stats_size = request.peer_stats_size;
  info.cluster_name = request.cluster_name ? strdup(request.cluster_name) : nullptr;
  info.populate_hostnames = request.populate_hostnames;
  info.disable_splice = request.disable_splice;
  info.reserve_bind_port = request.reserve_bind_port;
  info.server_id = request.server_id;
  info.start_completion_thread = request.start_completion_thread;
  SetRpcServiceName(service_name);
  // Calls of the slot's programs may arrive as soon as it listens.
  if (!owner.calls.load(std::memory_order_relaxed)) {
    // The queue is created once and survives a stop and restart of the slot, so a pointer loaded
    // from it earlier stays valid.
    owner.calls.store(new RpcRequestQueue, std::memory_order_release);
  }

  const int error = StartThread(&owner.thread, RpcThreadMain, &info);
  if (error != 0) {
    // No thread: nothing was published; the slot stays unstarted.
    free(info.cluster_name);
    info.cluster_name = nullptr;
    // Keeps failures apart from ports, which are positive: error 11 becomes -11.
    info.result = -error;
  } else {
    pthread_mutex_lock(&info.mutex);
    while (!info.ready) pthread_cond_wait(&info.cond, &info.mutex);
    pthread_mutex_unlock(&info.mutex);
    if (info.result <= 0) {
      // A thread that failed to listen returns right after signalling, so this join is short and
      // leaves the slot free for another attempt.
      pthread_join(owner.thread, nullptr);
    } else {
      g_started_threads.fetch_add(1, std::memory_order_relaxed);
      owner.server.load(std::memory_order_acquire)->Wakeup();
      for (int i = 0; i < info.worker_count; ++i) {
        pthread_t worker;
        // A worker that fails to start is left out and the slot's result stays positive. The list
        // therefore holds exactly the threads that need a stop record and a join later.
        if (StartThread(&worker, RpcWorkerThread, &info) == 0) owner.workers.push_back(worker);
      }
      if (info.start_completion_thread) StartReplyCompletionThread(owner, info);
    }
  }
  // Read before unlocking, since the next start of this slot overwrites the record.
  const int result = info.result;
  pthread_mutex_unlock(&owner.mutex);
  return result;
}

}  // namespace

RpcThreadSlot &GetRpcThreadSlot(int slot) {
  if (slot < 0 || slot >= MAX_RPC_THREADS_PER_INSTANCE) abort();
  return g_slots[slot];
}

int InitRpcThreads(const char *service_name, uint16_t port, const char *cluster_name,
                   int worker_count, void *java_vm, bool populate_hostnames,
                   bool disable_splice, int thread_count, bool reserve_bind_port,
                   uint64_t server_id) {
  const int count = thread_count < MAX_RPC_THREADS_PER_INSTANCE ? thread_count
                                                                : MAX_RPC_THREADS_PER_INSTANCE;
  if (count <= 0) return 0;
  const StartRequest request{port, cluster_name, worker_count, 0, nullptr, java_vm,
                             populate_hostnames, disable_splice, reserve_bind_port,
                             server_id, nullptr, 0, false};
  int result = 0;
  // Counting down leaves slot 0's result as the return value. With thread_count 6, count is 4 and
  // slots 3, 2, 1 and 0 are started; a failure in slots 3 to 1 shows up in StartedRpcThreadCount,
  // not here.
  for (int slot = count - 1; slot >= 0; --slot) result = StartSlot(slot, service_name, request);
  return result;
}

int InitRpcThreadsForServer(const char *service_name, uint16_t port, const char *cluster_name,
                            int worker_count, int program_count, const int32_t *program_ids,
                            int slot, bool populate_hostnames, bool disable_splice,
                            bool reserve_bind_port, uint64_t server_id, void *java_vm,
                            bool start_completion_thread, void *peer_stats_area,
                            size_t peer_stats_size) {
  TESK_RPC_ASSERT(slot >= 0 && slot < MAX_RPC_THREADS_PER_INSTANCE,
                  "rsIdx <= MAX_RPC_THREADS_PER_INSTANCE");
  const StartRequest request{port, cluster_name, worker_count, program_count, program_ids,
                             java_vm, populate_hostnames, disable_splice, reserve_bind_port,
                             server_id, peer_stats_area, peer_stats_size,
                             start_completion_thread};
  return StartSlot(slot, service_name, request);
}

bool RegisterRpcProgram(RpcProgram *program, int slot) {
  const int cpu = GetRpcThreadCpu(slot);
  // Set before registration, so the first call the server dispatches already finds the callback.
  program->set_dispatch_callback(RpcDispatchToQueue);
  RpcServer *server = GetRpcServer(0, slot);
  TESK_RPC_ASSERT(server != nullptr, "server");
  return server->RegisterProgram(program, cpu);
}

void SetRpcCallHook(RpcCallHook hook) { g_call_hook.store(hook, std::memory_order_release); }

int RpcDispatchToQueue(RpcBinding *binding, RpcCallContext *context, RpcProgram *program) {
  RpcIncomingCall call;
  call.binding = binding;
  call.context = context;
  call.program_id = program->program_id();
  if (const auto describe = GetRpcCallLayer().describe_call) describe(binding, context, &call);
  // The calling RPC thread is the thread of the binding's slot.
  const int slot = RpcThreadIndexOfCpu(DispatchGetCpu());
  if (RpcCallHook hook = g_call_hook.load(std::memory_order_acquire)) {
    // The hook runs on the RPC thread and its result becomes the dispatch result, so a hook that
    // blocks holds up the server's loop.
    return hook(slot, binding, context, call.program_id, call.procedure, call.request,
                call.request_length);
  }
  RpcRequestQueue *queue = g_slots[slot].calls.load(std::memory_order_acquire);
  if (!queue) return -1;
  RpcThreadCall *record = RpcThreadCall::Acquire(slot);
  record->call = call;
  record->program = program;
  // The record must be complete before the push: from then on it belongs to the thread that pops
  // it, which may release it at once.
  queue->Push(record);
  return 0;
}

RpcCallContext *WaitForIncomingCall(int slot, RpcBinding **binding, int32_t *program_id,
                                    uint16_t *procedure, int32_t *request_length,
                                    const uint8_t **request) {
  RpcRequestQueue *queue = GetRpcThreadSlot(slot).calls.load(std::memory_order_acquire);
  if (!queue) return nullptr;
  // Workers pop from the same queue, so a call goes either to a worker or to this caller. A host
  // that wants every call here starts the slot with no workers.
  RpcThreadCall *record = queue->Pop();
  const RpcIncomingCall call = record->call;
  CountRpcStat(slot, call.procedure, 0, 1);
  *binding = call.binding;
  *program_id = call.program_id;
  *procedure = call.procedure;
  *request_length = call.request_length;
  *request = call.request;
  RpcThreadCall::Release(record);
  return call.context;
}

bool ReplyCompletionThreadRuns(int slot) {
  return slot >= 0 && slot < MAX_RPC_THREADS_PER_INSTANCE &&
         g_slots[slot].completions.load(std::memory_order_acquire) != nullptr;
}

bool QueueReplyCompletion(RpcThreadCall *record) {
  if (!ReplyCompletionThreadRuns(record->slot)) return false;
  // On true the record belongs to the completion thread and must not be touched again. On false
  // the caller still owns it and has to see to its completion and release.
  g_slots[record->slot].completions.load(std::memory_order_acquire)->Push(record);
  return true;
}

int StartedRpcThreadCount() { return g_started_threads.load(std::memory_order_relaxed); }

RpcServer *GetRpcThreadServer(int slot) {
  return GetRpcThreadSlot(slot).server.load(std::memory_order_acquire);
}

void StopRpcThreadsForTest() {
  for (int slot = 0; slot < MAX_RPC_THREADS_PER_INSTANCE; ++slot) {
    RpcThreadSlot &owner = g_slots[slot];
    pthread_mutex_lock(&owner.mutex);
    RpcServer *server = owner.server.load(std::memory_order_acquire);
    if (server) {
      RpcRequestQueue *queue = owner.calls.load(std::memory_order_acquire);
      // Each worker ends at the first stop record it pops, so one is needed per worker: three
      // workers take three.
      for (size_t i = 0; i < owner.workers.size(); ++i) {
        auto *stop = new RpcThreadCall;
        stop->stop = true;
        queue->Push(stop);
      }
      // Workers and the completion thread give their records back under
      // the slot's mutex: it is free while they are joined.
      pthread_mutex_unlock(&owner.mutex);
      for (pthread_t worker : owner.workers) pthread_join(worker, nullptr);
      pthread_mutex_lock(&owner.mutex);
      owner.workers.clear();
      // The workers are gone by now, but the server object stays valid until its thread leaves
      // Run, which this request brings about.
      server->RequestStop();
      pthread_join(owner.thread, nullptr);
      // No reply completes any more: the completion thread can go.
      if (RpcRequestQueue *completions = owner.completions.load(std::memory_order_acquire)) {
        auto *stop = new RpcThreadCall;
        stop->stop = true;
        completions->Push(stop);
        pthread_mutex_unlock(&owner.mutex);
        pthread_join(owner.completion_thread, nullptr);
        pthread_mutex_lock(&owner.mutex);
        owner.completions.store(nullptr, std::memory_order_release);
        delete completions;
      }
      // Deleted last, when the server and the workers that call into these programs have ended.
      for (RpcProgram *program : owner.programs) delete program;
      owner.programs.clear();
      g_started_threads.fetch_sub(1, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&owner.mutex);
  }
}

}  // namespace tesk
