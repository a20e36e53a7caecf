#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "rpc/call_test_support.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_call_layer.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_thread_call.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {
namespace testing_rpc {
namespace {

// The library's own RPC threads (instance 0) with the binding layer: a
// program registered for the worker threads answers a call from slot 1 to
// slot 0 of the same process.
TEST(CallRpcThreadsTest, AProgramServedByTheWorkerThreadsAnswersOverTheBindingLayer) {
  ServiceNameKeeper service_name;  // the start names the process
  InstallBindingLayer();
  const int port = InitRpcThreads("calls", 0, nullptr, 2, nullptr, false, true, 2, false, 0);
  ASSERT_GT(port, 0);
  EchoProgram echo;
  ASSERT_TRUE(RegisterRpcProgram(&echo, 0));
  RpcBinding *binding = GetBindingToOn(0, LoopbackRequest(static_cast<uint16_t>(port), 1));
  for (int i = 0; i < 20; ++i) {
    fs::RpcBindingRequest request, reply;
    request.set_text13("worker " + std::to_string(i));
    ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply), 0);
    EXPECT_EQ(reply.text13(), request.text13() + "!");
  }
  EXPECT_EQ(echo.calls.load(), 20);
  StopRpcThreadsForTest();
  SetRpcCallLayer(nullptr);
}

// Slot 0 serves a program whose calls the test takes itself (a host);
// slot 1 carries the client's binding to slot 0.
class HostServedCalls {
 public:
  explicit HostServedCalls(bool completion_thread) : program_(kProgram) {
    InstallBindingLayer();
    port_ = InitRpcThreadsForServer(nullptr, 0, nullptr, 0, 0, nullptr, 0, false, true, false, 0,
                                    nullptr, completion_thread, nullptr, 0);
    InitRpcThreadsForServer(nullptr, 0, nullptr, 0, 0, nullptr, 1, false, true, false, 0, nullptr,
                            false, nullptr, 0);
    RegisterRpcProgram(&program_, 0);
    binding_ = GetBindingToOn(0, LoopbackRequest(static_cast<uint16_t>(port_), 1));
  }
  ~HostServedCalls() {
    StopRpcThreadsForTest();
    SetRpcCallLayer(nullptr);
  }
  bool started() const { return port_ > 0; }
  RpcBinding *binding() { return binding_; }

  // A call of `procedure` from a thread of its own; its result comes later.
  std::future<int> Call(uint16_t procedure, fs::RpcBindingRequest *reply) {
    return std::async(std::launch::async, [this, procedure, reply] {
      fs::RpcBindingRequest request;
      request.set_text13("host");
      return binding_->SendRequest(kProgram, procedure, &request, reply);
    });
  }
  // The next call, as the host takes it.
  RpcCallContext *Take(RpcBinding **server_binding, uint16_t *procedure) {
    int32_t program_id = 0, length = 0;
    const uint8_t *request = nullptr;
    return WaitForIncomingCall(0, server_binding, &program_id, procedure, &length, &request);
  }

  static constexpr int kProgram = 5011;

 private:
  RpcProgram program_;
  int port_ = 0;
  RpcBinding *binding_ = nullptr;
};

TEST(CallRpcThreadsTest, ARejectedCallFailsAtTheCallerAndIsCounted) {
  HostServedCalls host(false);
  ASSERT_TRUE(host.started());
  std::vector<uint64_t> area(43200 / 8, 0);
  SetRpcStatsArea(reinterpret_cast<uint64_t>(area.data()));
  fs::RpcBindingRequest reply;
  auto result = host.Call(9, &reply);
  RpcBinding *server_binding = nullptr;
  uint16_t procedure = 0;
  RpcCallContext *context = host.Take(&server_binding, &procedure);
  EXPECT_EQ(procedure, 9);
  EXPECT_EQ(RejectIncomingCall(server_binding, context), 0);
  EXPECT_EQ(result.get(), kRpcErrorReply);
  const uint64_t *counters = area.data() + 33;  // 264 bytes
  EXPECT_EQ(counters[9 * 3 + 1], 1u);           // rejected
  EXPECT_EQ(counters[9 * 3 + 0], 1u);           // handed out

  // The records went back to the pool; the figures land at their places.
  CopyRpcSlabInfo();
  const uint64_t *records = area.data() + 42888 / 8;
  const RpcThreadCallPoolFigures figures = GetRpcThreadCallPoolFigures(0);
  EXPECT_EQ(records[0], 0u);
  EXPECT_EQ(records[1], figures.free);
  EXPECT_GT(records[1], 0u);
  EXPECT_EQ(records[2], 4608u);
  EXPECT_EQ(area[42792 / 8 + 2], 2520u);
  SetRpcStatsArea(0);
}

// Where a reply's completion runs: on the RPC thread (a dispatcher CPU
// slot), or on the slot's reply-completion thread when it was asked for.
TEST(CallRpcThreadsTest, AReplyCompletionRunsOnTheCompletionThreadWhenOneWasStarted) {
  for (const bool completion_thread : {false, true}) {
    SCOPED_TRACE(completion_thread);
    HostServedCalls host(completion_thread);
    ASSERT_TRUE(host.started());
    fs::RpcBindingRequest reply;
    auto result = host.Call(4, &reply);
    RpcBinding *server_binding = nullptr;
    uint16_t procedure = 0;
    RpcCallContext *context = host.Take(&server_binding, &procedure);
    fs::RpcBindingRequest answer;
    answer.set_text13("answered");
    const std::string bytes = answer.SerializeAsString();
    struct Completion {
      std::promise<std::pair<int, int>> ran;  // (CPU slot, result)
      static void Run(void *data, int32_t result) {
        static_cast<Completion *>(data)->ran.set_value({DispatchGetCpu(), result});
      }
    } completion;
    auto ran = completion.ran.get_future();
    ASSERT_EQ(RpcBinding::SendReply(context, {const_cast<char *>(bytes.data()), bytes.size()},
                                    Completion::Run, &completion),
              0);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(reply.text13(), "answered");
    const std::pair<int, int> where = ran.get();
    EXPECT_EQ(where.first, completion_thread ? 0 : GetRpcThreadCpu(0));
    EXPECT_EQ(where.second, 0);
  }
}

// A reply whose connection went before it could go out ends with an error,
// and its completion learns it, on the completion thread as elsewhere.
TEST(CallRpcThreadsTest, AReplyThatCannotGoOutReportsItsErrorToItsCompletion) {
  for (const bool completion_thread : {false, true}) {
    SCOPED_TRACE(completion_thread);
    HostServedCalls host(completion_thread);
    ASSERT_TRUE(host.started());
    fs::RpcBindingRequest reply;
    auto result = host.Call(4, &reply);
    RpcBinding *server_binding = nullptr;
    uint16_t procedure = 0;
    RpcCallContext *context = host.Take(&server_binding, &procedure);
    ASSERT_EQ(server_binding->CloseAndWait(), 0);
    const std::string bytes = "late";
    std::promise<int> ran;
    auto outcome = ran.get_future();
    ASSERT_EQ(
        RpcBinding::SendReply(
            context, {const_cast<char *>(bytes.data()), bytes.size()},
            [](void *data, int32_t r) { static_cast<std::promise<int> *>(data)->set_value(r); },
            &ran),
        0);
    EXPECT_NE(outcome.get(), 0);
    EXPECT_NE(result.get(), 0);
  }
}

TEST(CallRpcThreadsTest, CloseAndWaitClosesTheConnectionsAndTheNextCallReconnects) {
  ServiceNameKeeper service_name;  // the start names the process
  InstallBindingLayer();
  const int port = InitRpcThreads("calls", 0, nullptr, 2, nullptr, false, true, 2, false, 0);
  ASSERT_GT(port, 0);
  EchoProgram echo;
  ASSERT_TRUE(RegisterRpcProgram(&echo, 0));
  RpcBinding *binding = GetBindingToOn(0, LoopbackRequest(static_cast<uint16_t>(port), 1));
  fs::RpcBindingRequest request, reply;
  request.set_text13("before");
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply), 0);
  const uint64_t connections = GetRpcInstanceStats(0).connections.load();
  EXPECT_EQ(binding->CloseAndWait(), 0);
  request.set_text13("after");
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply), 0);
  EXPECT_EQ(reply.text13(), "after!");
  // One new connection, counted at both of its ends.
  EXPECT_EQ(GetRpcInstanceStats(0).connections.load(), connections + 2);
  StopRpcThreadsForTest();
  SetRpcCallLayer(nullptr);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
