// How a received call reaches its program: inline on the program's own CPU
// slot with every 64th queued, and what the server counts of it (the
// per-peer traffic row, with its "ipstat" line, and the instance's figures).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rpc/binding/binding_table.h"
#include "rpc/call_test_support.h"
#include "rpc/frame_test_support.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/address/socket_addr.h"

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
  {
    // A connection the client makes counts as one the server accepts does.
    const uint64_t connections = stats.connections.load();
    uint16_t port = 0;
    const int listener = ListenLoopback(&port);
    RpcBinding *out = GetBindingToOn(instance, LoopbackRequest(port, 1));
    Completion done;
    ASSERT_EQ(out->SendRequest(kEchoProgram, kEcho, &request, nullptr, {}, {}, Completion::Done,
                               &done),
              0);
    const int accepted = accept(listener, nullptr, nullptr);
    // The client's thread enters the connection once its connect
    // completes, which may be after the accept. The instance's figure
    // also counts what its two servers' other bindings connect meanwhile,
    // so it is at least one more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stats.connections.load() < connections + 1 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(stats.connections.load(), connections + 1);
    close(listener);
    close(accepted);  // fails the call
    EXPECT_NE(done.Wait(), 0);
  }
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

// An ONC program: notes what its call brought and lets the context go.
class OncProgram : public RpcProgram {
 public:
  static constexpr int32_t kNumber = 100003;
  OncProgram() : RpcProgram(kNumber) {}
  int HandleCall(RpcBinding *binding, RpcCallContext *context, uint16_t procedure,
                 int32_t request_length, const uint8_t *request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    this->procedure = procedure;
    message.assign(reinterpret_cast<const char *>(request), size_t(request_length));
    served_by = context->program;
    onc = context->onc;
    bound = binding;
    epoch = context->binding_epoch;
    RpcCallContext::Release(context);
    ++calls;
    arrived_.notify_all();
    return 0;
  }
  void WaitForCall() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return calls > 0; });
  }
  int calls = 0;
  uint16_t procedure = 0;
  std::string message;
  const RpcProgram *served_by = nullptr;
  RpcCallContext::OncTransportCall onc;
  RpcBinding *bound = nullptr;
  uint32_t epoch = 0;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
};

std::string OncCall(uint32_t program, uint32_t version, uint32_t procedure,
                    const std::string &rest) {
  std::string call;
  for (uint32_t word : {0x1234u, 0u, 2u, program, version, procedure}) {
    const uint32_t big = htonl(word);
    call.append(reinterpret_cast<const char *>(&big), 4);
  }
  return call + rest;
}

// The server's end of a connection of ours: the socket whose peer is
// `ours` (the select loop accepted it).
int ServerEndOf(int ours) {
  SocketAddr local;
  sockaddr_storage name{};
  socklen_t length = sizeof name;
  getsockname(ours, reinterpret_cast<sockaddr *>(&name), &length);
  local.FromSockaddr(reinterpret_cast<sockaddr *>(&name));
  for (int fd = 3; fd < 4096; ++fd) {
    length = sizeof name;
    if (fd == ours || getpeername(fd, reinterpret_cast<sockaddr *>(&name), &length) != 0) continue;
    SocketAddr peer;
    peer.FromSockaddr(reinterpret_cast<sockaddr *>(&name));
    if (peer.ip == local.ip && peer.port == local.port) return fd;
  }
  return -1;
}

// A transport hands an ONC call it received on a connection of the server:
// the program serving the call's program number gets the whole buffer, the
// call's procedure and the transport's reply buffer, header size, value and
// work area; the connection's binding and epoch are the call's. A program
// the server does not serve, or a buffer too short to name one, is refused.
TEST(CallDispatchTest, AnOncCallATransportReceivedGoesToItsProgram) {
  CallFixture fixture;
  OncProgram program;
  RpcServer &server = fixture.server->server();
  server.RegisterProgram(&program, RpcCpuOfThreadIndex(0));
  // A connection of ours that the server knows: one plain call on it.
  RawPeer peer(ConnectLoopback(fixture.server->port()), FrameLayout::kPlain);
  fs::RpcBindingRequest request;
  request.set_text13("hello");
  const fs::RpcHeader header = testing::RequestHeader(kEchoProgram, kEcho, 1);
  ASSERT_TRUE(peer.Send(testing::PlainFrame(header.SerializeAsString(),
                                            request.SerializeAsString())));
  ASSERT_TRUE(peer.Read(FrameKeyContext{}));
  const int socket = ServerEndOf(peer.socket());
  ASSERT_GE(socket, 0);

  const std::string call = OncCall(OncProgram::kNumber, 3, 7, "payload");
  uint8_t reply[64];
  int wa = 0;
  int result = -2;
  server.set_trace_level(5);
  ::testing::internal::CaptureStderr();
  RunOnSlot(fixture.instance, RpcCpuOfThreadIndex(0), [&] {
    result = DataArrivedOncRdma(fixture.instance, 0, socket,
                                reinterpret_cast<const uint8_t *>(call.data()),
                                int32_t(call.size()), reply, 28, 0x77, &wa);
  });
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(result, 0);
  program.WaitForCall();
  EXPECT_EQ(program.procedure, 7);
  EXPECT_EQ(program.message, call);
  EXPECT_EQ(program.served_by, &program);
  EXPECT_EQ(program.onc.reply_buffer, reply);
  EXPECT_EQ(program.onc.header_size, 28);
  EXPECT_EQ(program.onc.value, 0x77u);
  EXPECT_EQ(program.onc.work_area, &wa);
  ASSERT_NE(program.bound, nullptr);
  EXPECT_EQ(program.epoch, program.bound->epoch());
  EXPECT_NE(log.find("DataArrivedOncRdma iid:" + std::to_string(fixture.instance) +
                     ", qid:0, sock:" + std::to_string(socket) + ", recvBuf:"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RDMA ONC: len 31, msgtype 0, rpcvers 2, prog 100003, progvers 3, proc 7\n"),
            std::string::npos)
      << log;

  struct Refused {
    std::string buffer;
    const char *line;
  } refused[] = {
      {OncCall(100005, 3, 7, ""),
       "***ONC prog not found, len 24, msgtype 0, rpcvers 2, prog 100005, proc 7\n"},
      {OncCall(OncProgram::kNumber, 3, 7, "").substr(0, 12),
       "***ONC prog not found, len 12, msgtype 0, rpcvers 2, prog 0, proc 0\n"},
  };
  server.set_trace_level(0);
  for (const Refused &r : refused) {
    ::testing::internal::CaptureStderr();
    RunOnSlot(fixture.instance, RpcCpuOfThreadIndex(0), [&] {
      result = DataArrivedOncRdma(fixture.instance, 0, socket,
                                  reinterpret_cast<const uint8_t *>(r.buffer.data()),
                                  int32_t(r.buffer.size()), reply, 28, 0, nullptr);
    });
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
  }
  EXPECT_EQ(program.calls, 1);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
