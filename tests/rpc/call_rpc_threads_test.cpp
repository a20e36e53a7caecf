#include <gtest/gtest.h>

#include <string>

#include "call_test_support.h"
#include "rpc/rpc_call_layer.h"
#include "rpc/rpc_threads.h"

namespace tesk {
namespace testing_rpc {
namespace {

// The library's own RPC threads (instance 0) with the binding layer: a
// program registered for the worker threads answers a call from slot 1 to
// slot 0 of the same process.
TEST(CallRpcThreadsTest, AProgramServedByTheWorkerThreadsAnswersOverTheBindingLayer) {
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

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
