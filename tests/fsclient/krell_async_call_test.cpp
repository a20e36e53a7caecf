// File-server calls through a call context on the simulated cluster: the
// completion runs on the slot that started the call, every outcome is
// judged without sleeping (a retry at once or after a timer on that slot),
// and bulk data a reply brings lands in the buffers the owner names.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "client_fixture.h"
#include "fs/client/krell_async_call.h"
#include "platform/client_thread_pools.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/runtime/rpc_log.h"
#include "testcluster/programs/bulk_data.h"

namespace tesk {
namespace testing_fs {
namespace {

using testcluster::Outcome;

constexpr int kCallerSlot = 6;  // a file-server work slot of the client's pools

int GetattrCheck(uint16_t, uint16_t, const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::GetattrResponse &>(reply).status();
}

// One owner of a context: a getattr of the root, tried again while the
// judging says so, its final result and the slots its steps ran on.
struct Getattr {
  KrellAsyncRpcCtx ctx;
  FennClient *client = nullptr;
  fs::FidMsg fid = RootFid();
  fs::GetattrRequest request;
  fs::GetattrResponse reply;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int result = -1;
  int tries = 0;
  std::vector<int> slots;

  // The completion of every try: judged, then tried again or finished.
  // Nothing of the owner is touched once it is judged: a final judgement
  // ends the owner's wait, and the owner may be gone.
  static int TryDone(void *data, int error) {
    auto *self = static_cast<Getattr *>(data);
    self->Note();
    ++self->tries;
    return self->client->HandleKrellRpcResultAsync(error, false, &self->ctx.numTries, Judged,
                                                   self, &self->ctx);
  }
  static int Judged(void *data, int result) {
    auto *self = static_cast<Getattr *>(data);
    self->Note();
    if (result == 11) {
      if (self->ctx.binding == nullptr) {  // after a delay: a binding again
        int error = 0;
        self->ctx.binding = self->client->locations()->GetBinding(
            self->fid.cid(), false, &self->ctx.serverIndex, &error, false);
      }
      return self->client->ResendKrellRpcAsync(&self->ctx);
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->result = result;
    self->finished = true;
    self->done.notify_all();
    return 0;
  }
  void Note() {
    std::lock_guard<std::mutex> lock(mutex);
    slots.push_back(DispatchGetCpu());
  }
  static void Start(void *data, int32_t) {
    auto *self = static_cast<Getattr *>(data);
    *self->request.mutable_node() = self->fid;
    self->client->AddCredentials(self->request.mutable_creds(), nullptr, nullptr, nullptr);
    int serverIndex = 0, error = 0;
    RpcBinding *binding =
        self->client->locations()->GetBinding(self->fid.cid(), false, &serverIndex, &error, false);
    self->client->SendKrellRpcAsync(binding, serverIndex, &self->fid, false, false, 28, 1,
                                    &self->request, &self->reply, GetattrCheck, TryDone, self,
                                    &self->ctx);
  }
  int Run() {
    WorkItemHeader item{};
    DispatchToCpu(kCallerSlot, Start, this, 0, 0, &item);
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_for(lock, std::chrono::seconds(30), [this] { return finished; });
    return finished ? result : -1;
  }
};

class KrellAsyncCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartLibrary();
    ASSERT_EQ(InitClientThreadPools(), 0);
    cluster_ = StartCluster("krell.ctx", false);
    int error = 0;
    client_ = OpenDirect(*cluster_, &error);
    ASSERT_NE(client_, nullptr) << error;
  }
  void TearDown() override { DeleteFennClient(client_); }

  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
};

TEST_F(KrellAsyncCallTest, OutcomesAreJudgedOnTheCallersSlot) {
  const struct {
    const char *what;
    std::vector<Outcome> script;
    int result;
    int tries;
  } cases[] = {
      {"served", {}, 0, 1},
      {"stale once: again at once", {Outcome::Status(116)}, 0, 2},
      {"stale twice ends the call", {Outcome::Status(116), Outcome::Status(116)}, 116, 2},
      {"a final status", {Outcome::Status(13)}, 13, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(28, 1, c.script);
    Getattr call;
    call.client = client_;
    EXPECT_EQ(call.Run(), c.result);
    EXPECT_EQ(call.tries, c.tries);
    EXPECT_EQ(cluster_->switchboard().Count(28, 1), static_cast<size_t>(c.tries));
    if (c.result == 0) {
      EXPECT_EQ(call.reply.attr().type(), fs::FTDirectory);
    }
    for (int slot : call.slots) EXPECT_EQ(slot, kCallerSlot);
  }
}

// A try that hears no answer ends at its binding's call time-out, as a
// synchronous call on the binding does, and the call is tried again.
TEST_F(KrellAsyncCallTest, ATryWithoutAnAnswerEndsAtTheBindingsCallTimeout) {
  int serverIndex = 0, error = 0;
  RpcBinding *binding =
      client_->locations()->GetBinding(RootFid().cid(), false, &serverIndex, &error, false);
  ASSERT_NE(binding, nullptr) << error;
  binding->set_call_timeout_ms(200);
  cluster_->switchboard().Script(28, 1, {Outcome::Of(testcluster::Fault::kNoAnswer)});
  Getattr call;
  call.client = client_;
  EXPECT_EQ(call.Run(), 0);
  EXPECT_EQ(call.tries, 2);
  EXPECT_EQ(call.reply.attr().type(), fs::FTDirectory);
  binding->set_call_timeout_ms(0);
}

// A call whose reply announces bulk data: the owner's callback names the
// buffers before the data is read.
struct BulkCall {
  KrellAsyncRpcCtx ctx;
  FennClient *client = nullptr;
  RpcBinding *binding = nullptr;
  fs::FidMsg fid = RootFid();
  fs::GetattrResponse request;  // field 1: the byte count asked for
  fs::GetattrResponse reply;
  std::vector<uint8_t> buffer;
  uint64_t announced = 0;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int result = -1;

  static void Buffers(void *data, uint64_t pending, uint8_t, std::vector<iovec> *buffers) {
    auto *self = static_cast<BulkCall *>(data);
    self->announced = pending;
    self->buffer.assign(pending, 0);
    buffers->assign(1, iovec{self->buffer.data(), self->buffer.size()});
  }
  static int Done(void *data, int error) {
    auto *self = static_cast<BulkCall *>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->result = error;
    self->finished = true;
    self->done.notify_all();
    return 0;
  }
  static void Start(void *data, int32_t) {
    auto *self = static_cast<BulkCall *>(data);
    self->client->InitKrellRpcAsync(self->binding, 0, &self->fid, false, 0,
                                    testcluster::kBulkDataProgramId, testcluster::kBulkSendProc,
                                    &self->request, &self->reply, nullptr, Done, self, &self->ctx);
    self->client->SetKrellRpcGetDataCallback(&self->ctx, Buffers, self);
    self->client->ResendKrellRpcAsync(&self->ctx);
  }
};

TEST_F(KrellAsyncCallTest, BulkDataLandsInTheBuffersTheOwnerNames) {
  BulkCall call;
  call.client = client_;
  int serverIndex = 0, error = 0;
  call.binding = client_->locations()->GetBinding(kRootCid, false, &serverIndex, &error, false);
  ASSERT_NE(call.binding, nullptr);
  call.request.set_status(100000);
  WorkItemHeader item{};
  DispatchToCpu(kCallerSlot, BulkCall::Start, &call, 0, 0, &item);
  std::unique_lock<std::mutex> lock(call.mutex);
  ASSERT_TRUE(call.done.wait_for(lock, std::chrono::seconds(30), [&] { return call.finished; }));
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.announced, 100000u);
  ASSERT_EQ(call.buffer.size(), 100000u);
  for (size_t i = 0; i < call.buffer.size(); ++i) {
    if (call.buffer[i] != testcluster::BulkPatternByte(i)) {
      ADD_FAILURE() << "byte " << i;
      break;
    }
  }
}

// From RPC trace level 1 of the binding's RPC instance on, a reply that
// announces bulk data prints its line to standard error as it stands,
// without the RPC log's time and line prefix; below it, nothing.
TEST_F(KrellAsyncCallTest, AnnouncedBulkDataIsPrintedFromTraceLevelOne) {
  int serverIndex = 0, error = 0;
  RpcBinding *binding =
      client_->locations()->GetBinding(kRootCid, false, &serverIndex, &error, false);
  ASSERT_NE(binding, nullptr);
  const RpcLogTarget target{binding->instance(), binding->slot()};
  const int before = RpcTraceLevel(target);
  char peer[kPeerTextSize];
  binding->FormatCurrentPeer(peer, sizeof peer);
  const std::string line = "RPC: getdata: " + std::string(peer) + " " +
                           std::to_string(testcluster::kBulkDataProgramId) + "." +
                           std::to_string(testcluster::kBulkSendProc) + " mtr:4096\n";
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    BulkCall call;
    call.client = client_;
    call.binding = binding;
    call.request.set_status(4096);
    SetRpcTraceLevel(target, level);
    ::testing::internal::CaptureStderr();
    WorkItemHeader item{};
    DispatchToCpu(kCallerSlot, BulkCall::Start, &call, 0, 0, &item);
    {
      std::unique_lock<std::mutex> lock(call.mutex);
      call.done.wait_for(lock, std::chrono::seconds(30), [&] { return call.finished; });
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();
    SetRpcTraceLevel(target, before);
    ASSERT_TRUE(call.finished);
    EXPECT_EQ(call.result, 0);
    const bool atLineStart =
        printed.rfind(line, 0) == 0 || printed.find("\n" + line) != std::string::npos;
    EXPECT_EQ(atLineStart, level == 1) << printed;
    if (level == 0) {
      EXPECT_EQ(printed.find("getdata"), std::string::npos) << printed;
    }
  }
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
