// The binding an incoming connection gets from its sender's header. The
// sender's real address is stubbed, so the non-loopback cases run on a
// socket pair: one end is the accepted socket, the test holds the other.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "call_test_support.h"
#include "rpc/binding_table.h"
#include "rpc/frame_decoder.h"
#include "rpc/rpc_peer.h"
#include "rpc/rpc_server.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr uint32_t kAdvertised = 0x0a010203;  // 10.1.2.3
constexpr uint32_t kElsewhere = 0xc0a80707;   // 192.168.7.7
constexpr uint16_t kSenderPort = 7100;

fs::RpcHeader SenderHeader(std::initializer_list<uint32_t> ipv4, uint16_t listen_port) {
  fs::RpcHeader header;
  for (uint32_t address : ipv4) header.add_ipaddr(address);
  header.set_listenport(listen_port);
  header.set_peerid(0x5151);
  header.set_flags(0);
  return header;
}

class IncomingAttachTest : public ::testing::Test, public CallFixture {
 protected:
  ~IncomingAttachTest() override {
    for (int s : ours_) close(s);
  }
  // Attaches the accepted end of a new socket pair on the client's RPC
  // thread, as a sender at `from`; the binding it joined, or null.
  RpcBinding *Attach(const fs::RpcHeader &header, uint32_t from) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ours_.push_back(pair[1]);
    RpcBinding *binding = nullptr;
    OnClient([&] {
      EXPECT_EQ(client->server().AddSocket(pair[0]), 0);
      RpcPeer *peer = AttachIncomingConnectionFrom(header, pair[0], client->port(),
                                                   fs::ServerKey, 1, IpAddr(from));
      if (peer) {
        binding = peer->binding();
      } else {
        client->server().RemoveSocket(pair[0]);
      }
    });
    return binding;
  }
  void OnClient(const std::function<void()> &fn) { RunOnSlot(instance, RpcCpuOfThreadIndex(1), fn); }
  int our_end() const { return ours_.back(); }

  std::vector<int> ours_;
};

TEST_F(IncomingAttachTest, EveryLoopbackConnectionGetsAnAnonymousBindingOfItsOwn) {
  const fs::RpcHeader header = SenderHeader({kAdvertised}, kSenderPort);
  RpcBinding *first = Attach(header, 0x7f000001);
  RpcBinding *second = Attach(header, 0x7f000001);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->anonymous());
  EXPECT_TRUE(second->anonymous());
}

TEST_F(IncomingAttachTest, ASenderThatAdvertisesNoAddressIsRefused) {
  EXPECT_EQ(Attach(SenderHeader({}, kSenderPort), kElsewhere), nullptr);
}

TEST_F(IncomingAttachTest, SendersOfOneAddressShareABindingOfTheirOwn) {
  const fs::RpcHeader header = SenderHeader({kAdvertised}, kSenderPort);
  RpcBinding *first = Attach(header, kAdvertised);
  RpcBinding *second = Attach(header, kAdvertised);
  ASSERT_NE(first, nullptr);
  // A second connection of the same address becomes a further peer.
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->anonymous());
  int connected = 0;
  OnClient([&] { connected = first->ips_connected(); });
  EXPECT_EQ(connected, 2);
  // A NAT sender behind another address gets a binding apart.
  RpcBinding *natted = Attach(header, kElsewhere);
  ASSERT_NE(natted, nullptr);
  EXPECT_NE(natted, first);
}

TEST_F(IncomingAttachTest, APlainClientBindingTakesOnlyAConnectionFromItsOwnAddress) {
  fs::RpcBindingRequest request;
  IpAddr(kAdvertised).ToIPAddress(request.add_ips());
  request.set_port(kSenderPort);
  request.set_moduleidx(1);
  RpcBinding *ours = GetBindingToOn(instance, request);
  const fs::RpcHeader header = SenderHeader({kAdvertised}, kSenderPort);

  // Claiming the binding's address from elsewhere gets a binding apart.
  RpcBinding *claimer = Attach(header, kElsewhere);
  ASSERT_NE(claimer, nullptr);
  EXPECT_NE(claimer, ours);
  EXPECT_EQ(ours->state(), RpcBinding::State::kIdle);

  // The binding's own address joins it, and carries its calls.
  EXPECT_EQ(Attach(header, kAdvertised), ours);
  EXPECT_EQ(ours->state(), RpcBinding::State::kConnected);
  Completion done;
  fs::RpcBindingRequest call;
  ASSERT_EQ(ours->SendRequest(kEchoProgram, kEcho, &call, nullptr, {}, {}, Completion::Done, &done),
            0);
  RawPeer reader(dup(our_end()), FrameLayout::kPlain);
  FrameKeyContext keys;
  ASSERT_TRUE(reader.Read(keys));
  EXPECT_TRUE(reader.decoder().header().isrequest());
  EXPECT_EQ(reader.decoder().header().progproc() >> 16, static_cast<uint32_t>(kEchoProgram));
  ours->Close(kRpcConnectionClosed);
  EXPECT_EQ(done.Wait(), kRpcConnectionClosed);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
