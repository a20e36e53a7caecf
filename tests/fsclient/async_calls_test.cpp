// The asynchronous file-server call on the simulated cluster: replies come
// back through the event queue (to a completion or a waiting thread), the
// reply policy decides on retries, and a client being destroyed waits for
// the calls it still has in flight.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "braskgateway.pb.h"
#include "client_fixture.h"
#include "dbserver.pb.h"
#include "fs/client/library_startup.h"
#include "fs/client/reply_status.h"
#include "fs/client/rpc_event_queue.h"
#include "platform/client_thread_pools.h"
#include "rpc/runtime/dispatch.h"
#include "support/slot_thread.h"
#include "testcluster/programs/file_server.h"

namespace tesk {
namespace testing_fs {
namespace {

using testcluster::Outcome;

TEST(ReplyStatusOfTest, FindsTheStatusFieldOfEachKnownReply) {
  fs::GetattrResponse getattr;
  getattr.set_status(13);
  fs::SetattrResponse setattr;
  setattr.set_status(5);
  fs::MkdirResponse mkdir;
  mkdir.set_status(17);
  fs::KvstoreScanResponse kvScan;
  kvScan.set_status(2);
  fs::ScanResponse scan;
  scan.set_status(7);
  fs::braskgateway::CGAllocStripeResponse stripe;
  stripe.set_status(28);
  fs::AllocateFidResponse import;
  import.set_status(19);
  // The gateway procedures without a reply type of their own read field 1
  // of whatever reply object the caller passes (here one of another type).
  fs::braskgateway::IsVcdPresentResponse vcd;
  vcd.set_status(-5);
  vcd.add_ispresent(true);
  fs::braskgateway::IsVcdPresentResponse unset;
  const struct {
    uint16_t program, procedure;
    const google::protobuf::MessageLite *reply;
    int32_t status;
  } cases[] = {
      {28, 1, &getattr, 13},   {28, 2, &setattr, 5},    {28, 125, &setattr, 5},
      {28, 12, &mkdir, 17},    {28, 124, &mkdir, 17},   {28, 35, &kvScan, 2},
      {35, 2, &scan, 7},       {35, 2, nullptr, -1},    {38, 1000, &stripe, 28},
      {28, 22, &getattr, 22},  {28, 9999, &getattr, 22}, {35, 3, &scan, 22},
      {39, 1, &getattr, 22},   {28, 50, &import, 19},   {28, 403, &setattr, 5},
      {28, 406, &mkdir, 17},   {38, 16, &vcd, -5},      {38, 17, &vcd, -5},
      {38, 19, &vcd, -5},      {38, 20, &vcd, -5},      {38, 1004, &vcd, -5},
      {38, 1005, &unset, 0},   {38, 18, &vcd, 22},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ReplyStatusOf(c.program, c.procedure, c.reply), c.status)
        << c.program << "." << c.procedure;
  }
}

// One asynchronous getattr of the root, its credentials filled as the
// synchronous operations fill them.
struct AsyncGetattr {
  fs::GetattrRequest request;
  fs::GetattrResponse reply;
  AsyncFileServerRequest record;

  int Submit(FennClient *client, fs::RpcEventQueue *queue, AsyncRpcCallback callback = nullptr,
             void *userData = nullptr) {
    *request.mutable_node() = RootFid();
    const int error = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    if (error != 0) return error;
    return client->SubmitAsyncFileServerRpc(RootFid(), 28, 1, "GetattrProc", &request, &reply,
                                            false, callback, userData, queue, &record, false,
                                            nullptr);
  }
};

class AsyncCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartLibrary();
    SetRpcTimeout(30);
    cluster_ = StartCluster("async.calls", false);
    int error = 0;
    client_ = OpenDirect(*cluster_, &error);
    ASSERT_NE(client_, nullptr) << error;
  }
  void TearDown() override { DeleteFennClient(client_); }

  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
};

TEST_F(AsyncCallTest, WaitingThreadCollectsFinishedCallsWithTheirReplies) {
  fs::RpcEventQueue queue(client_);
  AsyncGetattr calls[3];
  for (AsyncGetattr &call : calls) ASSERT_EQ(call.Submit(client_, &queue), 0);
  AsyncFileServerRequest *finished[3] = {};
  ASSERT_EQ(queue.WaitForEvents(3, finished), 3);
  for (AsyncFileServerRequest *record : finished) {
    EXPECT_EQ(record->result, 0);
    const auto &reply = static_cast<const fs::GetattrResponse &>(*record->reply);
    EXPECT_EQ(reply.attr().type(), fs::FTDirectory);
  }
  EXPECT_EQ(queue.Outstanding(), 0);
  const auto sent = cluster_->switchboard().Requests(28, 1);
  ASSERT_EQ(sent.size(), 3u);
  fs::GetattrRequest onWire;
  ASSERT_TRUE(onWire.ParseFromString(sent[0].message));
  EXPECT_EQ(onWire.creds().uid(), testcluster::ProcessUser().uid);
}

struct Completion {
  std::mutex lock;
  std::condition_variable cond;
  std::vector<int> results;
  static int Done(void *self, int result) {
    auto *completion = static_cast<Completion *>(self);
    std::lock_guard<std::mutex> guard(completion->lock);
    completion->results.push_back(result);
    completion->cond.notify_all();
    return 0;
  }
  // The results once `count` completions ran (or what came in 20 s).
  std::vector<int> Wait(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    cond.wait_for(guard, std::chrono::seconds(20), [&] { return results.size() >= count; });
    return results;
  }
};

TEST_F(AsyncCallTest, ReplyPolicyRetriesOrEndsTheCallBeforeItsCompletionRuns) {
  const struct {
    std::vector<Outcome> script;
    int result;
    size_t sent;
  } cases[] = {
      {{Outcome::Status(116)}, 0, 2},                          // stale once, then served
      {{Outcome::Status(19)}, 0, 2},                           // moved, then served
      {{Outcome::Status(13)}, 13, 1},                          // final status
      {{Outcome::Status(116), Outcome::Status(116)}, 116, 2},  // stale twice is final
      {{Outcome::Of(testcluster::Fault::kCloseConnection)}, 0, 2},  // lost reply
  };
  for (const auto &c : cases) {
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(28, 1, c.script);
    fs::RpcEventQueue queue(client_);
    Completion completion;
    AsyncGetattr call;
    ASSERT_EQ(call.Submit(client_, &queue, Completion::Done, &completion), 0);
    const std::vector<int> results = completion.Wait(1);
    ASSERT_EQ(results.size(), 1u) << c.script[0].value;
    EXPECT_EQ(results[0], c.result) << c.script[0].value;
    EXPECT_EQ(call.record.result, c.result);
    EXPECT_EQ(cluster_->switchboard().Count(28, 1), c.sent) << c.script[0].value;
  }
}

// The CPU slot of the thread that ran each completion.
struct CompletionThreads : Completion {
  std::vector<int> cpus;
  static int Done(void *self, int result) {
    auto *threads = static_cast<CompletionThreads *>(self);
    {
      std::lock_guard<std::mutex> guard(threads->lock);
      threads->cpus.push_back(DispatchGetCpu());
    }
    return Completion::Done(self, result);
  }
};

TEST_F(AsyncCallTest, RepliesTheReplyPolicyJudgesLeaveTheRpcThread) {
  // The worker pool runs the policy's back-offs and cache repairs; a plain
  // success completes where it arrived (on the RPC thread). The pools are
  // the process's own: started with its settings, never changed here, since
  // the other tests of this process run on them as well.
  ASSERT_EQ(InitClientThreadPools(), 0);
  const struct {
    std::vector<Outcome> script;
    int result;
    bool rpcThread;
  } cases[] = {
      {{}, 0, true},
      {{Outcome::Status(13)}, 13, false},
      {{Outcome::Status(116), Outcome::Status(116)}, 116, false},
  };
  for (const auto &c : cases) {
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(28, 1, c.script);
    fs::RpcEventQueue queue(client_);
    CompletionThreads threads;
    AsyncGetattr call;
    ASSERT_EQ(call.Submit(client_, &queue, CompletionThreads::Done, &threads), 0);
    const std::vector<int> results = threads.Wait(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], c.result);
    std::lock_guard<std::mutex> guard(threads.lock);
    ASSERT_EQ(threads.cpus.size(), 1u);
    // RPC threads run on CPU slots 1, 24, 25 and 26; other threads read 0.
    EXPECT_EQ(threads.cpus[0] != 0, c.rpcThread) << c.script.size();
  }
}

struct SubmitOnSlot {
  WorkItemHeader item{};
  FennClient *client = nullptr;
  fs::RpcEventQueue *queue = nullptr;
  CompletionThreads *threads = nullptr;
  AsyncGetattr call;
  static void Run(void *data, int32_t) {
    auto *self = static_cast<SubmitOnSlot *>(data);
    EXPECT_EQ(self->call.Submit(self->client, self->queue, CompletionThreads::Done, self->threads),
              0);
  }
};

TEST_F(AsyncCallTest, CompletionsRunOnTheSlotThatSubmitted) {
  // Whether the reply completes on the RPC thread or goes through the
  // reply policy on a worker, the caller's completion runs on its slot.
  constexpr int kSlot = 21;
  testing::SlotThread slot(kSlot);
  const struct {
    std::vector<Outcome> script;
    int result;
  } cases[] = {
      {{}, 0},
      {{Outcome::Status(13)}, 13},
      {{Outcome::Status(116), Outcome::Status(116)}, 116},
  };
  for (const auto &c : cases) {
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(28, 1, c.script);
    fs::RpcEventQueue queue(client_);
    CompletionThreads threads;
    SubmitOnSlot submit;
    submit.client = client_;
    submit.queue = &queue;
    submit.threads = &threads;
    DispatchToCpu(kSlot, SubmitOnSlot::Run, &submit, 0, 0, &submit.item);
    const std::vector<int> results = threads.Wait(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], c.result);
    std::lock_guard<std::mutex> guard(threads.lock);
    ASSERT_EQ(threads.cpus.size(), 1u);
    EXPECT_EQ(threads.cpus[0], kSlot) << c.script.size();
  }
}

TEST(AsyncCallDestroyTest, DestroyWaitsForAsynchronousCallsInFlight) {
  StartLibrary();
  auto cluster = StartCluster("async.inflight", false);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr);
  cluster->switchboard().SetStanding(28, 1, Outcome::Delay(300));
  fs::RpcEventQueue queue(client);
  Completion completion;
  AsyncGetattr calls[4];
  for (AsyncGetattr &call : calls) {
    ASSERT_EQ(call.Submit(client, &queue, Completion::Done, &completion), 0);
  }
  ASSERT_TRUE(cluster->switchboard().WaitForRequests(28, 1, 4, std::chrono::seconds(10)));
  DeleteFennClient(client);
  // Every call finished, with its reply, before the client went away.
  std::lock_guard<std::mutex> guard(completion.lock);
  ASSERT_EQ(completion.results.size(), 4u);
  for (int result : completion.results) EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
