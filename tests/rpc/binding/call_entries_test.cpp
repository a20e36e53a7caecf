// Entries of steps that run on the RPC CPU and of the transport's own calls:
// each call ends once, on the binding's RPC thread.
#include <gtest/gtest.h>

#include "rpc/call_test_support.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {
namespace testing_rpc {
namespace {

TEST(CallEntriesTest, ACallSubmittedOnTheRpcCpuCompletesThere) {
  CallFixture calls;
  RpcBinding *binding = calls.Binding();
  fs::RpcBindingRequest request, reply;
  request.set_text13("inside");
  RpcCall call;
  call.program = kEchoProgram;
  call.procedure = kEcho;
  call.request = &request;
  call.reply = &reply;
  Completion done;
  call.completion = Completion::Done;
  call.user_data = &done;
  RunOnSlot(calls.instance, binding->rpc_cpu(), [&] { binding->SubmitOnRpcCpu(&call); });
  EXPECT_EQ(done.Wait(), 0);
  EXPECT_EQ(done.cpu, binding->rpc_cpu());
  EXPECT_EQ(reply.text13(), "inside!");
}

TEST(CallEntriesTest, AnInternalCallFromAnyThreadCompletesOnTheRpcThread) {
  CallFixture calls;
  RpcBinding *binding = calls.Binding();
  fs::RpcBindingRequest request, reply;
  request.set_text13("own");
  RpcCall call;
  Completion done;
  binding->SendInternalCall(kEchoProgram, kEcho, &request, {}, &reply, nullptr, Completion::Done,
                            &done, &call);
  EXPECT_EQ(done.Wait(), 0);
  EXPECT_EQ(done.cpu, binding->rpc_cpu());
  EXPECT_EQ(reply.text13(), "own!");
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
