#include "fs/client/rpc_event_queue.h"

#include <algorithm>

#include "fs/client/fenn_client.h"
#include "fs/client/reply_status.h"
#include "platform/client_thread_pools.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

void AsyncReplyTask::Run() { request->client->AsyncRpcDone(request); }

namespace fs {

namespace {

// A try that failed or was answered with a status goes through the reply
// policy, which may sleep or call the location server: where the reply
// would be handled on the RPC thread itself, that work goes to the client
// worker pool when the pool runs.
bool HandedToWorker(AsyncFileServerRequest *request) {
  const bool judged =
      request->result != 0 ||
      ReplyStatusOf(request->program, request->procedure, request->reply) != 0;
  if (!judged) return false;
  request->replyTask.request = request;
  return ThreadPoolSubmit(&request->replyTask, true);
}

}  // namespace

int RpcEventQueue::Submit(AsyncFileServerRequest *request) {
  request->queue = this;
  request->result = 0;
  {
    // Listed before the send so that a quick reply finds it; the send
    // itself runs unlocked, as its completion may run on this thread.
    std::lock_guard<std::mutex> lock(mutex_);
    outstanding_.push_back(request);
  }
  const int error =
      request->binding->SendRequest(request->program, request->procedure, request->request,
                                    request->reply, {}, {}, RpcReplied, request);
  if (error != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    outstanding_.remove(request);
    request->result = error;
  }
  return error;
}

void RpcEventQueue::RpcReplied(void *data, int32_t result) {
  auto *request = static_cast<AsyncFileServerRequest *>(data);
  RpcEventQueue *queue = request->queue;
  request->result = result;
  {
    std::lock_guard<std::mutex> lock(queue->mutex_);
    queue->outstanding_.remove(request);
    if (request->callback == nullptr) {
      queue->replied_.push_back(request);
      queue->cond_.notify_all();
      return;
    }
  }
  const int cpu = request->submittingCpu;
  if ((cpu == 0 || cpu == DispatchGetCpu()) && HandedToWorker(request)) return;
  CompleteOnCpu(request);
}

void RpcEventQueue::CompleteOnCpu(AsyncFileServerRequest *request) {
  const int cpu = request->submittingCpu;
  if (cpu == 0 || cpu == DispatchGetCpu()) {
    request->client->AsyncRpcDone(request);
    return;
  }
  DispatchToCpu(cpu, RunOnSubmittingCpu, request, 0, 0, &request->slotItem);
}

void RpcEventQueue::RunOnSubmittingCpu(void *data, int32_t) {
  auto *request = static_cast<AsyncFileServerRequest *>(data);
  request->client->AsyncRpcDone(request);
}

int RpcEventQueue::EventDone(AsyncFileServerRequest *request) {
  TESK_TRACE(RPC, Debug, "%s: Event fid %llu.%llu.%llu %d.%d err %d numTries %d",
             "tesk::fs::RpcEventQueue::EventDone",
             static_cast<unsigned long long>(request->fid.cid()),
             static_cast<unsigned long long>(request->fid.cinum()),
             static_cast<unsigned long long>(request->fid.uniq()),
             static_cast<int>(request->program), static_cast<int>(request->procedure),
             request->result, request->budget.numTries);
  if (request->callback != nullptr) return request->callback(request->userData, request->result);
  std::lock_guard<std::mutex> lock(mutex_);
  done_.push_back(request);
  cond_.notify_all();
  return 0;
}

int RpcEventQueue::WaitForEvents(int count, AsyncFileServerRequest **out) {
  int collected = 0;
  while (collected < count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return !done_.empty() || !replied_.empty(); });
    if (!done_.empty()) {
      out[collected++] = done_.front();
      done_.pop_front();
      continue;
    }
    AsyncFileServerRequest *request = replied_.front();
    replied_.pop_front();
    lock.unlock();
    CompleteOnCpu(request);
  }
  return collected;
}

int RpcEventQueue::Outstanding() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(outstanding_.size());
}

}  // namespace fs
}  // namespace tesk
