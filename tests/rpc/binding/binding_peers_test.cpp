// Bindings with several addresses: parallel connects, calls spread over
// the established connections, closing one of them, and the idle close.
// The echo server listens on every interface, so 127.0.0.1 and 127.0.0.2
// are two addresses of one server; 224.0.0.1 (multicast) is refused at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "rpc/call_test_support.h"
#include "platform/clock.h"
#include "rpc/binding/binding_table.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/runtime/rpc_timeout.h"

namespace tesk {
namespace testing_rpc {
namespace {

using PeerState = RpcBinding::PeerState;

fs::RpcBindingRequest RequestFor(std::initializer_list<uint32_t> ipv4, uint16_t port) {
  fs::RpcBindingRequest request;
  for (uint32_t address : ipv4) IpAddr(address).ToIPAddress(request.add_ips());
  request.set_port(port);
  request.set_moduleidx(1);
  return request;
}

// A port bound on every address but not listening: connects to it are
// refused, and nobody else takes it while the socket is open.
class RefusingPort {
 public:
  RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(socket_); }
  uint16_t port() const { return port_; }

 private:
  int socket_;
  uint16_t port_ = 0;
};

class BindingPeersTest : public ::testing::Test, public CallFixture {
 protected:
  // Runs `fn` on the client's RPC thread, where binding state lives.
  void OnClient(const std::function<void()> &fn) {
    RunOnSlot(instance, RpcCpuOfThreadIndex(1), fn);
  }
  // Waits (real time, bounded) until `done` holds on the client's thread.
  bool WaitOnClient(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      bool ok = false;
      OnClient([&] { ok = done(); });
      if (ok) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
  }
  std::vector<PeerState> States(RpcBinding *binding) {
    std::vector<PeerState> states;
    OnClient([&] {
      for (int i = 0; i < binding->address_count(); ++i) states.push_back(binding->peer_state(i));
    });
    return states;
  }
  int Connected(RpcBinding *binding) {
    int n = 0;
    OnClient([&] { n = binding->ips_connected(); });
    return n;
  }
  int Call(RpcBinding *binding, uint16_t procedure = kEcho) {
    fs::RpcBindingRequest request, reply;
    return binding->SendRequest(kEchoProgram, procedure, &request, &reply);
  }
  void Hold(RpcBinding *binding, Completion *done) {
    ASSERT_EQ(binding->SendRequest(kEchoProgram, kHold, &request_, nullptr, {}, {},
                                   Completion::Done, done),
              0);
  }
  // A binding of the echo server through 127.0.0.1, 127.0.0.2 and an
  // address refused at once, with both live connections established.
  RpcBinding *ThreeAddressBinding() {
    RpcBinding *binding =
        GetBindingToOn(instance, RequestFor({0x7f000001, 0x7f000002, 0xe0000001}, server->port()));
    EXPECT_EQ(Call(binding), 0);
    EXPECT_TRUE(WaitOnClient([&] { return binding->ips_connected() == 2; }));
    return binding;
  }

  fs::RpcBindingRequest request_;
};

// The binding's lowest IPv4 address is taken among its first ipsConnected_
// peers in address order, whatever their state: with one connection, the
// first address even though it was refused.
TEST_F(BindingPeersTest, TheLowestAddressIsTakenAmongTheFirstPeersInAddressOrder) {
  RpcBinding *binding =
      GetBindingToOn(instance, RequestFor({0xe0000002, 0x7f000003}, server->port()));
  ASSERT_EQ(Call(binding), 0);
  ASSERT_EQ(Connected(binding), 1);
  EXPECT_EQ(States(binding),
            (std::vector<PeerState>{PeerState::kConnectFailed, PeerState::kConnected}));
  uint32_t lowest = 0;
  OnClient([&] { lowest = binding->LowestIpv4(); });
  EXPECT_EQ(lowest, 0xe0000002u);
}

TEST_F(BindingPeersTest, EveryAddressIsConnectedAndARefusedOneIsPassedOver) {
  RpcBinding *binding = ThreeAddressBinding();
  EXPECT_EQ(binding->state(), RpcBinding::State::kConnected);
  EXPECT_EQ(States(binding),
            (std::vector<PeerState>{PeerState::kConnected, PeerState::kConnected,
                                    PeerState::kConnectFailed}));
  uint32_t lowest = 0;
  OnClient([&] { lowest = binding->LowestIpv4(); });
  EXPECT_EQ(lowest, 0x7f000001u);
  // Calls go out on both connections, each with a connection id of its own.
  Completion first, second;
  Hold(binding, &first);
  Hold(binding, &second);
  std::vector<RpcCallContext *> held = echo.WaitForHeld(2);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_NE(held[0]->socket, held[1]->socket);
  EXPECT_NE(held[0]->header.connid(), held[1]->header.connid());
  fs::RpcBindingRequest reply;
  for (RpcCallContext *context : held) ASSERT_EQ(RpcBinding::ReplyWithMessage(context, reply), 0);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  // The binding's history shows the round robin that spread them.
  std::vector<uint16_t> codes;
  OnClient([&] { codes = binding->RecentEvents(); });
  EXPECT_NE(std::find(codes.begin(), codes.end(),
                      static_cast<uint16_t>(BindingEvent::kRoundRobinConnected)),
            codes.end());
}

TEST_F(BindingPeersTest, RequestsTellWhereTheSenderListens) {
  fs::RpcBindingRequest elsewhere = RequestFor({0x7f000001}, server->port());
  elsewhere.set_listenport(4242);
  const struct {
    const char *name;
    RpcBinding *binding;
    uint16_t listen_port;
  } cases[] = {
      {"the slot's listening port", Binding(), client->port()},
      {"the listening port the binding was asked for", GetBindingToOn(instance, elsewhere), 4242},
  };
  for (const auto &c : cases) {
    Completion done;
    Hold(c.binding, &done);
    std::vector<RpcCallContext *> held = echo.WaitForHeld(1);
    ASSERT_EQ(held.size(), 1u) << c.name;
    const fs::RpcHeader &header = held[0]->header;
    EXPECT_EQ(header.listenport(), c.listen_port) << c.name;
    EXPECT_EQ(header.peerid(), client->server().server_id()) << c.name;
    // The sender's usable addresses: neither loopback nor link-local.
    IpAddr usable[kMaxBindingIps];
    const int count = client->server().addresses().GetLocalIpAddresses(usable, kMaxBindingIps, 0);
    ASSERT_EQ(header.ipaddr_size() + header.ipv6addr_size(), count) << c.name;
    for (int i = 0; i < header.ipaddr_size(); ++i) {
      EXPECT_FALSE(IpAddr(header.ipaddr(i)).IsLoopback()) << c.name;
    }
    EXPECT_TRUE(header.has_flags()) << c.name;
    fs::RpcBindingRequest reply;
    ASSERT_EQ(RpcBinding::ReplyWithMessage(held[0], reply), 0);
    EXPECT_EQ(done.Wait(), 0) << c.name;
  }
}

// A sender reached both behind a translating gateway and locally names
// up to 16 addresses of each list: its external ones do not crowd out its
// local ones.
TEST(SenderAddressesTest, ExternalAndLocalListsEachGiveUpToSixteen) {
  std::string external;
  for (int i = 1; i <= 16; ++i)
    external += (i > 1 ? ",10.200.0." : "10.200.0.") + std::to_string(i);
  ASSERT_EQ(setenv("TESK_EXTERNAL", (external + ";5660").c_str(), 1), 0);
  CallFixture fixture;  // its servers read the variable as they start
  unsetenv("TESK_EXTERNAL");
  IpAddr local[kMaxBindingIps];
  const int local_count =
      fixture.client->server().addresses().GetLocalIpAddresses(local, kMaxBindingIps, 0);
  if (local_count == 0) GTEST_SKIP() << "no usable local address";
  fs::RpcBindingRequest both = LoopbackRequest(fixture.server->port(), 1);
  both.set_flags(0x03);
  RpcBinding *binding = GetBindingToOn(fixture.instance, both);
  fs::RpcBindingRequest request;
  Completion done;
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kHold, &request, nullptr, {}, {}, Completion::Done,
                                 &done),
            0);
  std::vector<RpcCallContext *> held = fixture.echo.WaitForHeld(1);
  ASSERT_EQ(held.size(), 1u);
  const fs::RpcHeader &header = held[0]->header;
  EXPECT_EQ(header.ipaddr_size() + header.ipv6addr_size(), 16 + local_count);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(header.ipaddr(i), 0x0ac80001u + uint32_t(i)) << i;
  fs::RpcBindingRequest reply;
  ASSERT_EQ(RpcBinding::ReplyWithMessage(held[0], reply), 0);
  EXPECT_EQ(done.Wait(), 0);
}

TEST_F(BindingPeersTest, WhenNoAddressCanBeConnectedTheCallFailsWithTheSocketError) {
  RefusingPort refusing;
  const uint16_t unused = refusing.port();
  struct Case {
    const char *name;
    fs::RpcBindingRequest target;
    int expected;
  };
  const Case cases[] = {
      {"refused at once", RequestFor({0xe0000001, 0xe0000002}, unused), ENETUNREACH},
      {"refused later", RequestFor({0x7f000001, 0x7f000002}, unused), ECONNREFUSED},
  };
  for (const Case &c : cases) {
    RpcBinding *binding = GetBindingToOn(instance, c.target);
    EXPECT_EQ(Call(binding), c.expected) << c.name;
    EXPECT_EQ(StateBetweenSteps(binding), RpcBinding::State::kIdle) << c.name;
    EXPECT_EQ(Connected(binding), 0) << c.name;
  }
}

// The calls are started on the binding's RPC CPU in one step, before its
// connection can complete, so that every one of them waits for it (a call
// started once the binding is Connected goes out at once).
TEST_F(BindingPeersTest, CallsThatWaitForTheConnectionGoOutInTheOrderTheyCame) {
  RpcBinding *binding = Binding();
  Completion done[6];
  RunOnSlot(instance, binding->rpc_cpu(), [&] {
    for (Completion &d : done) Hold(binding, &d);
  });
  std::vector<RpcCallContext *> held = echo.WaitForHeld(6);
  ASSERT_EQ(held.size(), 6u);
  for (size_t i = 1; i < held.size(); ++i) {
    EXPECT_EQ(held[i]->header.callid(), held[i - 1]->header.callid() + 1);
  }
  fs::RpcBindingRequest reply;
  for (RpcCallContext *context : held) ASSERT_EQ(RpcBinding::ReplyWithMessage(context, reply), 0);
  for (Completion &d : done) EXPECT_EQ(d.Wait(), 0);
}

TEST_F(BindingPeersTest, ClosingOneOfTwoConnectionsFailsOnlyTheCallsSentOnIt) {
  RpcBinding *binding = ThreeAddressBinding();
  Completion first, second;
  Hold(binding, &first);
  Hold(binding, &second);
  std::vector<RpcCallContext *> held = echo.WaitForHeld(2);
  ASSERT_EQ(held.size(), 2u);
  // The calls may arrive in either order on their two connections.
  if (held[0]->header.callid() > held[1]->header.callid()) std::swap(held[0], held[1]);
  // The server drops the connection of the first call.
  const int dropped = held[0]->socket;
  RunOnSlot(instance, RpcCpuOfThreadIndex(0), [&] {
    BindingTableOf(instance, 0)->FindConnection(dropped)->Close(kRpcConnectionClosed);
  });
  EXPECT_EQ(first.Wait(), kRpcConnectionClosed);
  EXPECT_TRUE(WaitOnClient([&] { return binding->ips_connected() == 1; }));
  EXPECT_EQ(binding->state(), RpcBinding::State::kConnected);
  {
    std::lock_guard<std::mutex> lock(second.mutex);
    EXPECT_FALSE(second.done);
  }
  fs::RpcBindingRequest reply;
  ASSERT_EQ(RpcBinding::ReplyWithMessage(held[1], reply), 0);
  EXPECT_EQ(second.Wait(), 0);
  RpcBinding::ReplyWithMessage(held[0], reply);  // its connection is gone: dropped
  // New calls take the connection that is left.
  EXPECT_EQ(Call(binding), 0);
}

// Log lines of any thread name a binding's current server while its
// connections close and connect again: always one of its addresses, read
// from a copy, never from a connection that is being freed (the thread
// sanitizer run of this program checks the second half).
TEST_F(BindingPeersTest, TheCurrentPeerIsNamedFromAnyThreadWhileConnectionsComeAndGo) {
  RpcBinding *binding = ThreeAddressBinding();
  const std::string first = "127.0.0.1:" + std::to_string(server->port());
  const std::string second = "127.0.0.2:" + std::to_string(server->port());
  std::atomic<bool> stop{false};
  std::atomic<int> others{0};
  std::thread reader([&] {
    while (!stop.load()) {
      char text[kPeerTextSize];
      binding->FormatCurrentPeer(text, sizeof text);
      if (text != first && text != second) others.fetch_add(1);
    }
  });
  fs::RpcBindingRequest reply;
  for (int round = 0; round < 20; ++round) {
    Completion one, two;
    Hold(binding, &one);
    Hold(binding, &two);
    std::vector<RpcCallContext *> held = echo.WaitForHeld(2);
    ASSERT_EQ(held.size(), 2u);
    RunOnSlot(instance, RpcCpuOfThreadIndex(0), [&] {
      for (RpcCallContext *context : held) {
        if (RpcPeer *connection = BindingTableOf(instance, 0)->FindConnection(context->socket)) {
          connection->Close(kRpcConnectionClosed);
        }
      }
    });
    EXPECT_EQ(one.Wait(), kRpcConnectionClosed);
    EXPECT_EQ(two.Wait(), kRpcConnectionClosed);
    for (RpcCallContext *context : held) RpcBinding::ReplyWithMessage(context, reply);
    ASSERT_EQ(Call(binding), 0);
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(others.load(), 0);
  // With the first address's connection up it is the current server.
  ASSERT_TRUE(WaitOnClient([&] { return binding->peer_state(0) == PeerState::kConnected; }));
  char text[kPeerTextSize];
  binding->FormatCurrentPeer(text, sizeof text);
  EXPECT_EQ(text, first);
}

// The idle close counts runs of the binding scan of the binding's slot.
class BindingIdleCloseTest : public ::testing::Test {
 protected:
  BindingIdleCloseTest() : override_(clock_) {}
  uint32_t Epoch(RpcBinding *binding) {
    uint32_t epoch = 0;
    RunOnSlot(calls_.instance, RpcCpuOfThreadIndex(1), [&] { epoch = binding->epoch(); });
    return epoch;
  }

  ManualClock clock_;
  ScopedClockOverride override_;
  CallFixture calls_;
};

TEST_F(BindingIdleCloseTest, TheIdleCloseFiresOnlyWhenTheIdleTimeExceedsTheLimit) {
  struct Case {
    uint32_t limit_ticks;
    int idle_scans;
    bool reconnects;
  };
  const Case cases[] = {
      {5, 5, false},  // exactly the limit: kept
      {5, 6, true},   // beyond it: closed, the call connects again
      {0, 50, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.idle_scans);
    RpcBinding *binding = calls_.Binding();
    binding->set_idle_close_ticks(c.limit_ticks);
    ASSERT_EQ(calls_.Echo("first", nullptr), 0);
    const uint32_t before = Epoch(binding);
    RunScans(clock_, calls_.instance, {RpcCpuOfThreadIndex(1)}, c.idle_scans);
    ASSERT_EQ(calls_.Echo("after idling", nullptr), 0);
    EXPECT_EQ(Epoch(binding) != before, c.reconnects);
  }
}

// The limit the client's start sets holds for every binding made after it.
TEST_F(BindingIdleCloseTest, ABindingMadeAfterTheStartTakesTheProcessLimit) {
  SetBindingIdleCloseTicks(5);
  RpcBinding *binding = calls_.Binding();  // the fixture's instance has none yet
  SetBindingIdleCloseTicks(0);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->idle_close_ticks(), 5u);
  ASSERT_EQ(calls_.Echo("first", nullptr), 0);
  const uint32_t before = Epoch(binding);
  RunScans(clock_, calls_.instance, {RpcCpuOfThreadIndex(1)}, 6);
  ASSERT_EQ(calls_.Echo("after idling", nullptr), 0);
  EXPECT_NE(Epoch(binding), before) << "closed after idling, connected again";
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
