#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "rpc/call_test_support.h"
#include "rpc/server/rpc_server.h"

namespace tesk {
namespace testing_rpc {
namespace {

struct LocalCase {
  const char *name;
  bool loopback;      // else the server's first local address
  uint32_t flags;
  uint16_t program;
  int expected;
  bool runs_locally;  // no connection is accepted
};

TEST(LocalCallTest, CallsToTheOwnServerRunWithoutASocketUnlessAConnectionIsAskedFor) {
  const int instance = NextTestInstance();
  InstallBindingLayer();
  EchoProgram echo;
  LoopServer server(instance, 0);
  server.server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
  ASSERT_GT(server.port(), 0);
  // The loop's wake-up connection (to its own listener) is accepted before
  // counting. The instance's count may hold what earlier servers of the
  // process accepted on it.
  const auto initial = GetRpcInstanceStats(instance).connections.load();
  server.server().Wakeup();
  for (int i = 0; i < 1000 && GetRpcInstanceStats(instance).connections.load() == initial; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(GetRpcInstanceStats(instance).connections.load(), initial);
  const LocalCase cases[] = {
      {"own address", false, 0, kEchoProgram, 0, true},
      {"loopback", true, 0, kEchoProgram, 0, true},
      {"no such program", false, 0, 5999, kRpcErrorReply, true},
      {"a connection asked for", false, kNoLocalBindingFlag, kEchoProgram, 0, false},
  };
  for (const LocalCase &c : cases) {
    fs::RpcBindingRequest where;
    const IpAddr address = c.loopback ? IpAddr(0x7f000001) : server.server().local_ip(0);
    address.ToIPAddress(where.add_ips());
    where.set_port(server.port());
    where.set_moduleidx(0);
    where.set_flags(c.flags);
    RpcBinding *binding = GetBindingToOn(instance, where);
    const auto before = GetRpcInstanceStats(instance).connections.load();
    fs::RpcBindingRequest request, reply;
    request.set_text13(c.name);
    char data[] = "bulk";
    char back[16] = {};
    const int result = binding->SendRequest(c.program, kEcho, &request, &reply,
                                            {{data, 4}}, {{back, sizeof back}});
    EXPECT_EQ(result, c.expected) << c.name;
    if (c.expected == 0) {
      EXPECT_EQ(reply.text13(), std::string(c.name) + "!") << c.name;
      EXPECT_STREQ(back, "bulk") << c.name;
    }
    const auto accepted = GetRpcInstanceStats(instance).connections.load() - before;
    EXPECT_EQ(accepted, c.runs_locally ? 0u : 1u) << c.name;
    EXPECT_EQ(binding->state() == RpcBinding::State::kLocal, c.runs_locally) << c.name;
  }
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
