/*
 * Checks which requests share a binding and which get their own, by comparing the pointers that
 * lookups return. Each test takes an instance number from NextTestInstance, and its lookups stay
 * within that instance. The lookup tests send no calls: they go through GetBindingToOn and then
 * look at the binding's addresses, slot, security and log text. The last test hands the table a
 * connected socket instead, on the slot's RPC CPU, and compares the two ways of making an
 * anonymous binding.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/call_test_support.h"
#include "rpc/binding/binding_table.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/rpc_log_test.h"
#include "security/security.h"

namespace tesk {
namespace testing_rpc {
namespace {

// Addresses are integers with the first octet highest, so 0x0a000001 is 10.0.0.1. They enter the
// request in the order given, which matters to tests that look at address positions.
fs::RpcBindingRequest Request(std::initializer_list<uint32_t> ips, uint16_t port, int slot = 0,
                              bool secure = false) {
  fs::RpcBindingRequest request;
  for (uint32_t ip : ips) IpAddr(ip).ToIPAddress(request.add_ips());
  request.set_port(port);
  request.set_moduleidx(slot);
  request.set_secure(secure);
  return request;
}

TEST(BindingTableTest, OneEndpointHasOneBindingThatLearnsFurtherAddresses) {
  const int instance = NextTestInstance();
  RpcBinding *first = GetBindingToOn(instance, Request({0x0a000001}, 5660));
  EXPECT_EQ(GetBindingToOn(instance, Request({0x0a000001}, 5660)), first);
  EXPECT_EQ(first->state(), RpcBinding::State::kIdle);
  // A request naming a known address and a new one: the same endpoint.
  EXPECT_EQ(GetBindingToOn(instance, Request({0x0a000002, 0x0a000001}, 5660)), first);
  ASSERT_EQ(first->address_count(), 2);
  EXPECT_TRUE(first->address(1) == IpAddr(0x0a000002));
}

TEST(BindingTableTest, PortSecurityAndSlotSeparateBindings) {
  const int instance = NextTestInstance();
  RpcBinding *plain = GetBindingToOn(instance, Request({0x0a000001}, 5660));
  // Each request from here on differs from the plain one in a single property, so a different
  // pointer can only come from that property.
  EXPECT_NE(GetBindingToOn(instance, Request({0x0a000001}, 5661)), plain);
  EXPECT_NE(GetBindingToOn(instance, Request({0x0a000001}, 5660, 0, true)), plain);
  RpcBinding *other_slot = GetBindingToOn(instance, Request({0x0a000001}, 5660, 2));
  EXPECT_NE(other_slot, plain);
  EXPECT_EQ(other_slot->slot(), 2);
  EXPECT_EQ(other_slot->rpc_cpu(), 25);
  // A slot out of range falls back to slot 0.
  EXPECT_EQ(GetBindingToOn(instance, Request({0x0a000001}, 5660, 9)), plain);
}

TEST(BindingTableTest, SixteenAddressesAtMost) {
  const int instance = NextTestInstance();
  fs::RpcBindingRequest request;
  for (uint32_t i = 0; i < 20; ++i) IpAddr(0x0a000100 + i).ToIPAddress(request.add_ips());
  request.set_port(7222);
  EXPECT_EQ(GetBindingToOn(instance, request)->address_count(), kMaxBindingIps);
}

// Between plain clusters and between secure ones alike. A secure binding
// serves another node of the other cluster no requests: that node gets a
// binding of its own, which it cannot be reported against.
TEST(BindingTableTest, AnEndpointAskedForUnderAnotherClusterIsReportedOnlyWhenItChanged) {
  const int instance = NextTestInstance();
  uint16_t port = 5670;
  for (const char *secure : {"false", "true"}) {
    SCOPED_TRACE(std::string("secure ") + secure);
    const std::string first = std::string("first.") + secure;
    const std::string second = std::string("second.") + secure;
    for (const std::string &cluster : {first, second}) {
      // Both clusters need the option before the first lookup: the requests below leave their
      // secure flag false, yet the binding must come out as secure as its cluster.
      ASSERT_EQ(fs::Security::GetSecurityInstance()->SetClusterOption(cluster.c_str(), "secure",
                                                                      secure),
                0);
    }
    const bool is_secure = std::string(secure) == "true";
    // Each round has its own port, 5671 and then 5672, so the second does not meet the endpoint of
    // the first. The lambda below copies the port and therefore has to come after this step.
    ++port;
    auto named = [port](std::initializer_list<uint32_t> ips, const std::string &cluster,
                        uint64_t peer_id) {
      fs::RpcBindingRequest request = Request(ips, port);
      request.set_clustername(cluster);
      request.set_peerid(peer_id);
      return request;
    };
    // The binding all cases are compared with: two addresses, known under the first cluster as
    // peer 7.
    RpcBinding *binding = GetBindingToOn(instance, named({0x0a000001, 0x0a000002}, first, 7));
    ASSERT_EQ(binding->secure(), is_secure);
    struct Case {
      const char *name;
      fs::RpcBindingRequest request;
      // Whether the lookup must return the binding made above.
      bool same;
      const char *expected;  // in the log; null: nothing logged
    };
    const Case cases[] = {
        {"same addresses", named({0x0a000002}, second, 7), true, nullptr},
        {"another node", named({0x0a000001}, second, 8), !is_secure,
         is_secure ? nullptr : "Old peerId 7 new peerId 8\n"},
        {"a new address", named({0x0a000001, 0x0a000003}, second, 7), true,
         "This node now has an IP address 10.0.0.3that was not reported earlier\n"},
    };
    for (const Case &c : cases) {
      // A new capture for each case, opened before the lookup, so the text holds nothing from
      // earlier cases.
      CapturedRpcLog log(RpcLogTarget{instance, 0});
      EXPECT_EQ(GetBindingToOn(instance, c.request) == binding, c.same) << c.name;
      const std::string text = log.Text();
      if (!c.expected) {
        EXPECT_EQ(text, "") << c.name;
      } else {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: the log must begin with the expected line, and more may follow.
        EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.name << ": " << text;
      }
    }
  }
}

// On a secure cluster an accepted socket authenticates first; a connection
// a transport hook accepted is the hook's: plain, Connected at once, its
// server port also its RDMA port.
TEST(BindingTableTest, ATransportsConnectionIsPlainAndConnectedAtOnce) {
  FrameLayoutKeeper layout;
  const int instance = NextTestInstance();
  InstallBindingLayer();
  LoopServer server(instance, 0);
  SetRpcSecureClusterForTest(true);  // the server's start set it from its cluster
  struct Case {
    bool transport;
    RpcBinding::State state;
    const char *line;
  };
  const Case cases[] = {
      {false, RpcBinding::State::kAuthenticating,
       "Created AnonBinding with: 10.0.0.9 listenPort:7222 binding:"},
      {true, RpcBinding::State::kConnected,
       "Created AnonBinding with: [10.0.0.9]:7300 listenPort:7222 binding:"},
  };
  for (const Case &c : cases) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    CapturedRpcLog log(RpcLogTarget{instance, 0}, 5);
    RpcBinding *binding = nullptr;
    RunOnSlot(instance, RpcCpuOfThreadIndex(0), [&] {
      BindingTable *table = BindingTableOf(instance, 0);
      RpcPeer *peer = c.transport ? table->CreateTransportAnonBinding(
                                        sockets[0], IpAddr(0x0a000009), 7222, 7300)
                                  : table->GetAnonBinding(sockets[0], IpAddr(0x0a000009), 7222);
      binding = peer->binding();
    });
    ASSERT_NE(binding, nullptr);
    EXPECT_TRUE(binding->anonymous());
    EXPECT_EQ(binding->state(), c.state) << c.transport;
    EXPECT_EQ(binding->secure(), !c.transport);
    EXPECT_EQ(binding->transport_served(), c.transport);
    // A plainly accepted socket leaves both ports 0, and its log line shows the address without a
    // port; the transport's connection carries 7300 in both.
    EXPECT_EQ(binding->port(), c.transport ? 7300 : 0);
    EXPECT_EQ(binding->rdma_port(), c.transport ? 7300 : 0);
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    // Only the test's own end is closed here; sockets[0] was handed to the table.
    close(sockets[1]);
  }
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
