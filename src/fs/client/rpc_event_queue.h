// Asynchronous file-server calls of one client: the request record a caller
// fills, and the queue that sends it, holds it while it is in flight and
// hands it back finished (to its completion, or to a waiting thread).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>

#include <google/protobuf/message_lite.h>

#include "common.pb.h"
#include "fs/client/reply_policy.h"
#include "platform/thread_pool.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {

class FennClient;
class RpcBinding;

namespace fs {
class RpcEventQueue;
}

// Called once when the call is finished: (user data, result).
using AsyncRpcCallback = int (*)(void *userData, int result);

struct AsyncFileServerRequest;

// Carries a reply that the reply policy must judge off the RPC thread (its
// back-offs sleep and its cache repairs ask the location server).
struct AsyncReplyTask final : PoolTask {
  AsyncFileServerRequest *request = nullptr;
  void Run() override;
};

// One asynchronous call; owned by the caller until it is finished.
struct AsyncFileServerRequest {
  fs::FidMsg fid;
  RpcBinding *binding = nullptr;
  bool callerBinding = false;  // the binding was given by the caller
  const google::protobuf::MessageLite *request = nullptr;
  google::protobuf::MessageLite *reply = nullptr;
  uint16_t program = 0;
  uint16_t procedure = 0;
  const char *name = "";
  bool isUpdate = false;
  bool failFast = false;
  AsyncRpcCallback callback = nullptr;
  void *userData = nullptr;
  int32_t result = 0;
  RetryBudget budget;  // numTries and the uncounted retries
  int32_t serverIndex = 0;
  int64_t startMs = 0;  // 0: the try is not timed
  FennClient *client = nullptr;
  fs::RpcEventQueue *queue = nullptr;
  // The dispatcher slot that submitted the call (0: none): its replies are
  // handled and its completion runs there.
  int submittingCpu = 0;
  WorkItemHeader slotItem{};  // carries a reply to that slot
  AsyncReplyTask replyTask;
};

namespace fs {

class RpcEventQueue {
 public:
  explicit RpcEventQueue(FennClient *client) : client_(client) {}
  RpcEventQueue(const RpcEventQueue &) = delete;
  RpcEventQueue &operator=(const RpcEventQueue &) = delete;

  FennClient *client() const { return client_; }
  // Sends the request on its binding; the reply comes back through the
  // client's AsyncRpcDone. A send that fails at once returns its error
  // (also stored in the request) and nothing comes back.
  int Submit(AsyncFileServerRequest *request);
  // The request is finished: its completion runs (the caller is on the
  // submitting slot), or it waits to be collected by WaitForEvents.
  int EventDone(AsyncFileServerRequest *request);
  // Collects `count` finished requests without completion, in the order in
  // which they finished; replies met on the way are processed by the
  // calling thread (their retries included).
  int WaitForEvents(int count, AsyncFileServerRequest **out);
  int Outstanding();

 private:
  static void RpcReplied(void *data, int32_t result);
  // Runs the client's AsyncRpcDone on the submitting slot: here when that
  // is this thread's slot or there is none, else queued to that slot.
  static void CompleteOnCpu(AsyncFileServerRequest *request);
  static void RunOnSubmittingCpu(void *data, int32_t);

  FennClient *client_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::list<AsyncFileServerRequest *> outstanding_;
  std::deque<AsyncFileServerRequest *> replied_;
  std::deque<AsyncFileServerRequest *> done_;
};

}  // namespace fs
}  // namespace tesk
