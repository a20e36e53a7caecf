#include "rpc/server/rpc_threads.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/thread_start.h"
#include "rpc/call_test_support.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_thread_call.h"
#include "rpc/server/rpc_thread_slots.h"

namespace tesk {
namespace {

class RpcThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { StopRpcThreadsForTest(); }

  static int Start(int threads, uint16_t port = 0, int workers = 0) {
    return InitRpcThreads("svc", port, nullptr, workers, nullptr, false, true, threads, false, 0);
  }

  testing_rpc::ServiceNameKeeper service_name_;  // the start names the process
};

TEST_F(RpcThreadTest, NoThreadsForACountOfZero) {
  EXPECT_EQ(Start(0), 0);
  EXPECT_EQ(StartedRpcThreadCount(), 0);
  EXPECT_EQ(GetRpcThreadServer(0), nullptr);
}

TEST_F(RpcThreadTest, ThreadsListenRegisterAndStop) {
  const int port = Start(6);  // clamped to four
  ASSERT_GT(port, 0);
  EXPECT_EQ(StartedRpcThreadCount(), 4);
  for (int slot = 0; slot < 4; ++slot) {
    RpcServer *server = GetRpcThreadServer(slot);
    ASSERT_NE(server, nullptr) << slot;
    EXPECT_EQ(GetRpcServer(0, slot), server);
    EXPECT_GT(GetFirstListenPort(0, slot), 0);
    EXPECT_FALSE(server->splice_enabled());  // asked to clear it
    ASSERT_NE(server->FindProgram(3001), nullptr);
    EXPECT_EQ(server->FindProgram(3001)->cpu(), GetRpcThreadCpu(slot));
  }
  EXPECT_EQ(GetRpcThreadServer(0)->listen_port(0), port);
  char name[16];
  GetRpcServiceName(name);
  EXPECT_STREQ(name, "svc");

  // A program registered on every started thread keeps its last CPU slot.
  RpcProgram debug(779);
  for (int slot = 0; slot < StartedRpcThreadCount(); ++slot) RegisterRpcProgram(&debug, slot);
  EXPECT_EQ(debug.cpu(), 26);
  EXPECT_EQ(debug.dispatch_callback(), &RpcDispatchToQueue);
  for (int slot = 0; slot < 4; ++slot)
    EXPECT_EQ(GetRpcThreadServer(slot)->FindProgram(779), &debug);

  // A second start returns the given port and starts nothing.
  EXPECT_EQ(Start(4, 1234), 1234);
  EXPECT_EQ(StartedRpcThreadCount(), 4);

  StopRpcThreadsForTest();
  EXPECT_EQ(StartedRpcThreadCount(), 0);
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(GetRpcThreadServer(slot), nullptr);
    EXPECT_EQ(GetRpcServer(0, slot), nullptr);
  }
}

TEST_F(RpcThreadTest, WorkQueuedToTheSlotWakesTheSleepingLoop) {
  ASSERT_GT(Start(2), 0);
  struct Item {
    WorkItemHeader header{};
    std::promise<int> ran;
  } item;
  DispatchToCpu(24, [](void *data, int32_t) {
    static_cast<Item *>(data)->ran.set_value(DispatchGetCpu());
  }, &item, 0, 0, &item.header);
  auto ran = item.ran.get_future();
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ran.get(), 24);  // on the RPC thread of slot 1
}

TEST_F(RpcThreadTest, AFailedListenPublishesNoServer) {
  // Something else listens on the port the threads are asked for.
  const int blocker = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  int zero = 0;
  setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  socklen_t length = sizeof address;
  getsockname(blocker, reinterpret_cast<sockaddr *>(&address), &length);
  const uint16_t port = ntohs(address.sin6_port);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Start(2, port), -EADDRINUSE);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(StartedRpcThreadCount(), 0);
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ(GetRpcThreadServer(slot), nullptr);
    EXPECT_EQ(GetRpcServer(0, slot), nullptr);  // no pointer to the dead server
  }
  close(blocker);
  // The slots stay unstarted: a later start succeeds (on a free port: the
  // one given up may already be another process's).
  EXPECT_GT(Start(1), 0);
  EXPECT_EQ(StartedRpcThreadCount(), 1);
}

// The CPU slots of the RPC threads in the order they were started.
std::vector<int> g_started_cpus;

int RecordRpcThreadStarts(pthread_t *thread, ThreadBody body, void *arg) {
  // Without worker threads, every thread started is an RPC thread.
  g_started_cpus.push_back(GetRpcThreadCpu(static_cast<RpcThreadStartInfo *>(arg)->slot));
  return StartSystemThread(thread, body, arg);
}

TEST_F(RpcThreadTest, SlotsStartFromTheHighestDownToSlotZero) {
  g_started_cpus.clear();
  {
    ScopedThreadStarterOverride record(RecordRpcThreadStarts);
    ASSERT_GT(Start(6), 0);
  }
  EXPECT_EQ(g_started_cpus, (std::vector<int>{26, 25, 24, 1}));
}

int RefuseThreads(pthread_t *, ThreadBody, void *) { return EAGAIN; }

TEST_F(RpcThreadTest, AThreadThatCannotStartLeavesTheSlotUnstarted) {
  {
    ScopedThreadStarterOverride refuse(RefuseThreads);
    EXPECT_EQ(Start(1), -EAGAIN);
  }
  EXPECT_EQ(GetRpcThreadServer(0), nullptr);
  EXPECT_EQ(GetRpcServer(0, 0), nullptr);
  EXPECT_EQ(StartedRpcThreadCount(), 0);
  EXPECT_GT(Start(1), 0);
}

// A program whose calls the worker threads serve.
class CountingProgram : public RpcProgram {
 public:
  CountingProgram() : RpcProgram(667) {}
  int HandleCall(RpcBinding *, RpcCallContext *, uint16_t procedure, int32_t length,
                 const uint8_t *) override {
    calls.set_value(procedure * 1000 + length);
    return 0;
  }
  std::promise<int> calls;
};

void DescribeAsProcedure7(RpcBinding *, RpcCallContext *, RpcIncomingCall *out) {
  out->procedure = 7;
  out->request_length = 3;
}

TEST_F(RpcThreadTest, RegisteredProgramsAreServedByWorkerThreads) {
  RpcCallLayer layer{};
  layer.describe_call = DescribeAsProcedure7;
  SetRpcCallLayer(&layer);
  ASSERT_GT(Start(1, 0, /*workers=*/2), 0);
  CountingProgram program;
  RegisterRpcProgram(&program, 0);
  EXPECT_EQ(program.dispatch_callback()(nullptr, nullptr, &program), 0);
  auto served = program.calls.get_future();
  ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(served.get(), 7003);
  StopRpcThreadsForTest();
  SetRpcCallLayer(nullptr);
}

TEST_F(RpcThreadTest, AHostTakesCallsAndTheStatisticsCountThem) {
  RpcCallLayer layer{};
  layer.describe_call = DescribeAsProcedure7;
  SetRpcCallLayer(&layer);
  ASSERT_GT(Start(1), 0);
  RpcProgram program(667);
  RegisterRpcProgram(&program, 0);

  // Before the area is set nothing is counted.
  RpcDispatchToQueue(nullptr, nullptr, &program);
  RpcBinding *binding = nullptr;
  int32_t program_id = 0;
  uint16_t procedure = 0;
  int32_t length = 0;
  const uint8_t *request = nullptr;
  WaitForIncomingCall(0, &binding, &program_id, &procedure, &length, &request);
  EXPECT_EQ(program_id, 667);
  EXPECT_EQ(procedure, 7);
  EXPECT_EQ(length, 3);

  std::vector<uint64_t> area(33 + 4 * 443 * 3, 0);
  SetRpcStatsArea(reinterpret_cast<uint64_t>(area.data()));
  RpcDispatchToQueue(nullptr, nullptr, &program);
  WaitForIncomingCall(0, &binding, &program_id, &procedure, &length, &request);
  const uint64_t *counters = area.data() + 33;  // 264 bytes
  EXPECT_EQ(counters[7 * 3 + 0], 1u);
  EXPECT_EQ(counters[0 * 3 + 0], 1u);  // the slot's total
  CountRpcStat(0, 443, 0, 1);          // past the last procedure: not counted
  CountRpcStat(4, 7, 0, 1);            // no such slot
  CountRpcStat(3, 442, 2, 25);
  EXPECT_EQ(counters[(3 * 443 + 442) * 3 + 2], 25u);
  EXPECT_EQ(counters[(3 * 443 + 0) * 3 + 2], 25u);
  // The records went back to the pool: two handed out, both free again.
  const RpcThreadCallPoolFigures figures = GetRpcThreadCallPoolFigures(0);
  EXPECT_EQ(figures.allocated, figures.free);
  SetRpcStatsArea(0);  // the area is about to go
  StopRpcThreadsForTest();
  SetRpcCallLayer(nullptr);
}

TEST(RpcThreadServicesTest, ResolveHostIpv4HonoursTheBufferSize) {
  uint32_t addresses[2] = {};
  int count = 99;
  EXPECT_EQ(ResolveHostIpv4(nullptr, addresses, sizeof addresses, &count), 0);
  EXPECT_EQ(count, 99);
  EXPECT_EQ(ResolveHostIpv4("127.0.0.1", addresses, 4, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(addresses[0], htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ResolveHostIpv4("no-such-host.invalid", addresses, sizeof addresses, &count), -1);
}

TEST(RpcThreadServicesTest, MemoryUsageComesFromTheStatusFile) {
  RpcProcessMemoryUsage usage{};
  EXPECT_EQ(GetProcessMemoryUsage(&usage), 0);
  EXPECT_GT(usage.VmRSS, 0u);
  EXPECT_GT(usage.VmData, 0u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReadProcessMemoryUsage("/nonexistent/status", &usage), ENOENT);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unable to open /nonexistent/status."),
            std::string::npos);
  EXPECT_EQ(usage.VmRSS, 0u);
  EXPECT_EQ(usage.VmData, 0u);
}

}  // namespace
}  // namespace tesk
