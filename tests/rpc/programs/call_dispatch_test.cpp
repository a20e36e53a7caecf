// How a received call reaches its program: inline on the program's own CPU
// slot with every 64th queued, and what the server counts of it (the
// per-peer traffic row, with its "ipstat" line, and the instance's figures).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/binding/binding_table.h"
#include "rpc/call_test_support.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/programs/rpc_call_context.h"

namespace tesk {
namespace testing_rpc {
namespace {

// A program that notes each call and lets its context go.
class CountingProgram : public RpcProgram {
 public:
  CountingProgram() : RpcProgram(kEchoProgram + 7) {}
  int HandleCall(RpcBinding *, RpcCallContext *context, uint16_t, int32_t,
                 const uint8_t *) override {
    RpcCallContext::Release(context);
    std::lock_guard<std::mutex> lock(mutex_);
    calls.fetch_add(1);
    arrived_.notify_all();
    return 0;
  }
  // Waits until `n` calls have run, wherever they were queued.
  void WaitForCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return calls.load() >= n; });
  }
  std::atomic<int> calls{0};

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
};

TEST(CallDispatchTest, AProgramOnTheCallersSlotRunsInlineButEvery64thCallIsQueued) {
  constexpr int kProgramCpu = 9;
  CallFixture fixture;
  DispatcherThread slot(fixture.instance, kProgramCpu);
  CountingProgram program;
  fixture.server->server().RegisterProgram(&program, kProgramCpu);
  RpcBinding *binding = fixture.Binding();
  std::vector<int> queued;  // the calls that did not run at once
  RunOnSlot(fixture.instance, kProgramCpu, [&] {
    for (int n = 1; n <= 128; ++n) {
      RpcCallContext *context = RpcCallContext::Acquire(fixture.instance, 0);
      context->header.set_progproc(uint32_t(program.program_id()) << 16 | 1);
      const int before = program.calls.load();
      DispatchIncomingCall(binding, &fixture.server->server(), context);
      if (program.calls.load() == before) queued.push_back(n);
    }
  });
  // The queued ones run once the slot goes on with its queue.
  program.WaitForCalls(128);
  EXPECT_EQ(program.calls.load(), 128);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[1] - queued[0], 64);
}

TEST(CallDispatchTest, AProgramOnSlotOneIsAlwaysQueued) {
  CallFixture fixture;
  CountingProgram program;
  fixture.server->server().RegisterProgram(&program, 1);  // the RPC thread of slot 0
  int inline_calls = 0;
  RunOnSlot(fixture.instance, 1, [&] {
    for (int n = 0; n < 10; ++n) {
      RpcCallContext *context = RpcCallContext::Acquire(fixture.instance, 0);
      context->header.set_progproc(uint32_t(program.program_id()) << 16 | 1);
      const int before = program.calls.load();
      DispatchIncomingCall(fixture.Binding(), &fixture.server->server(), context);
      if (program.calls.load() != before) ++inline_calls;
    }
  });
  program.WaitForCalls(10);
  EXPECT_EQ(inline_calls, 0);
  EXPECT_EQ(program.calls.load(), 10);
}

// Servers given traffic tables of their own: each binding takes a row,
// which counts the calls its peer made (in) and the requests it sent (out).
TEST(CallDispatchTest, EachCallCountsInItsPeersRowAndTheInstancesFigures) {
  FrameLayoutKeeper layout;
  const int instance = NextTestInstance();
  InstallBindingLayer();
  RpcPeerStatsEntry rows[8];
  RpcPeerStatsEntry client_rows[8];
  EchoProgram echo;
  LoopServer server(instance, 0, 0, nullptr, false, rows, sizeof rows);
  server.server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
  LoopServer client(instance, 1, 0, nullptr, false, client_rows, sizeof client_rows);
  RpcBinding *binding = GetBindingToOn(instance, LoopbackRequest(server.port(), 1));
  RpcInstanceStats &stats = GetRpcInstanceStats(instance);
  const uint64_t received = stats.requests_received.load();
  const uint64_t bytes = stats.bytes_received.load();
  fs::RpcBindingRequest request, reply;
  request.set_text13("counted");
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply), 0);
  EXPECT_EQ(stats.requests_received.load(), received + 1);
  EXPECT_GT(stats.bytes_received.load(), bytes);
  // The row of the server's binding for the connection.
  int row = 0;
  for (int i = 2; i < 8; ++i) {
    if (rows[i].port == server.port() && rows[i].peer == IpAddr(0x7f000001)) row = i;
  }
  ASSERT_NE(row, 0);
  EXPECT_EQ(rows[row].counter_or_link, 1);
  SetRpcPeerStatsPrinting(true);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  SetRpcPeerStatsPrinting(false);
  EXPECT_NE(log.find("[127.0.0.1]:" + std::to_string(server.port()) + " ipstat in 2 out 0\n"),
            std::string::npos)
      << log;
  // The client's binding took its row for the server it calls.
  const int sent = binding->stats_row();
  ASSERT_GE(sent, 2);
  EXPECT_EQ(client_rows[sent].port, server.port());
  EXPECT_EQ(client_rows[sent].counter2, 2);
  EXPECT_EQ(client_rows[sent].counter_or_link, 0);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
