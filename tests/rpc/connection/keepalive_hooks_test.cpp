/*
 * Checks small parts of the RPC connection layer by calling them directly, with no server started.
 * Keepalive settings go to real sockets and are read back from the kernel; the other parts are
 * plain calls compared with expected values. The RPC timeout and the hook table outlive a single
 * test, so tests that change them put back 300 and null at their end.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common.pb.h"
#include "rdma.pb.h"
#include "rpc/binding/binding_buckets.h"
#include "rpc/connection/keepalive.h"
#include "rpc/address/message_addresses.h"
#include "rpc/connection/peer_capabilities.h"
#include "rpc/runtime/rpc_timeout.h"
#include "rpc/runtime/transport_hooks.h"
#include "rpcheader.pb.h"
#include "rpc/rpc_log_test.h"

namespace tesk {
namespace {

int Option(int s, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(s, level, name, &value, &length), 0);
  return value;
}

TEST(KeepAliveTest, OptionsFollowTheRpcTimeout) {
  struct Case {
    int timeout;
    bool set;
    // Half the timeout in whole seconds, so 301 / 2 gives 150. The 0 beside 99 is not compared, as
    // that case expects the socket's default.
    int idle;
  } cases[] = {{99, false, 0}, {100, true, 50}, {300, true, 150}, {301, true, 150}};
  for (const Case &c : cases) {
    SetRpcTimeoutSec(c.timeout);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    // Defaults can differ between machines, so they are read before SetKeepAlive; the 99-second
    // case must leave both as they were.
    const int default_idle = Option(s, IPPROTO_TCP, TCP_KEEPIDLE);
    const int default_count = Option(s, IPPROTO_TCP, TCP_KEEPCNT);
    SetKeepAlive(0, s);
    EXPECT_EQ(Option(s, SOL_SOCKET, SO_KEEPALIVE), c.set ? 1 : 0) << c.timeout;
    EXPECT_EQ(Option(s, IPPROTO_TCP, TCP_KEEPIDLE), c.set ? c.idle : default_idle)
        << c.timeout;
    EXPECT_EQ(Option(s, IPPROTO_TCP, TCP_KEEPCNT), c.set ? 1 : default_count)
        << c.timeout;
    close(s);
  }
  SetRpcTimeoutSec(300);
}

// Three lines for one bad descriptor show that a failed option does not stop the next from being
// tried.
TEST(KeepAliveTest, FailedSettingsAreReportedAndSkipped) {
  RpcLogTarget first_server;
  first_server.instance = 6;
  CapturedRpcLog log(first_server);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  close(s);  // no longer a socket
  SetKeepAlive(6, s);
  EXPECT_EQ(log.Text(false),
            "keepalive: Bad file descriptor\nkeep IDLE: Bad file descriptor\n"
            "keep CNT: Bad file descriptor\n");
}

// The capability follows each message up to and including the one that ends the handshake: 116
// after sixteen requests, 117 from the reply, 118 from the 17th request. The later 999 is ignored.
TEST(PeerCapabilitiesTest, HandshakeEndsAfterSixteenOfEither) {
  PeerCapabilities peer;
  for (int i = 1; i <= 16; ++i) peer.CountMessage(100 + i, true);
  EXPECT_FALSE(peer.handshake);
  EXPECT_EQ(peer.capability, 116u);
  peer.CountMessage(117, false);  // replies count apart
  EXPECT_FALSE(peer.handshake);
  peer.CountMessage(118, true);  // the 17th request
  EXPECT_TRUE(peer.handshake);
  EXPECT_EQ(peer.capability, 118u);  // taken while the flag was clear
  peer.CountMessage(999, false);
  EXPECT_EQ(peer.capability, 118u);
  // The 16-bit counters wrap; the handshake stays over.
  while (peer.seen_requests != 0xffff) peer.CountMessage(1, true);
  peer.CountMessage(2, true);
  // A count of 0 is below the limit again, so the end of the handshake must be remembered in the
  // flag and cannot be worked out from the count.
  EXPECT_EQ(peer.seen_requests, 0);
  EXPECT_TRUE(peer.handshake);
  EXPECT_EQ(peer.capability, 118u);
  peer.CountMessage(3, true);
  EXPECT_EQ(peer.seen_requests, 1);
  peer.Reset();
  EXPECT_FALSE(peer.handshake);
  EXPECT_EQ(peer.seen_requests, 0);
}

// The result is -1 before each hook call, so a 129 afterwards proves that this very call ran its
// completion, and did so before returning.
struct Recorded {
  int32_t result = -1;
  static void Done(void *data, int32_t result) {
    static_cast<Recorded *>(data)->result = result;
  }
};

TEST(TransportHooksTest, DefaultsWithoutATransport) {
  SetRdmaTransportHooks(nullptr);
  Recorded r;
  HookDumpServerInfo(nullptr, Recorded::Done, &r);
  EXPECT_EQ(r.result, 129);
  r.result = -1;
  HookGetDataExact(nullptr, nullptr, 0, Recorded::Done, &r);
  EXPECT_EQ(r.result, 129);
  r.result = -1;
  HookSendPreparedReply(nullptr, 0, Recorded::Done, &r);
  EXPECT_EQ(r.result, 129);
  EXPECT_FALSE(HookDataThroughTransport(nullptr));
  EXPECT_EQ(HookPeerActivate(nullptr), 0);
  fs::RdmaAccessInfo info;
  HookFillAccessData(nullptr, &info);
  EXPECT_EQ(info.ByteSizeLong(), 0u);
  // An installed table with empty slots behaves the same.
  RdmaTransportHooks empty{};
  SetRdmaTransportHooks(&empty);
  r.result = -1;
  HookListEndPoints(nullptr, Recorded::Done, &r);
  EXPECT_EQ(r.result, 129);
  SetRdmaTransportHooks(nullptr);
}

// The hook lambdas capture nothing, so they report through this global list.
std::vector<std::string> g_calls;

TEST(TransportHooksTest, PeerHooksRunInOrderAndThePortIsSetOnce) {
  RdmaTransportHooks hooks{};
  hooks.peer_closed = [](RpcPeer *p) {
    g_calls.push_back("closed " + std::to_string(reinterpret_cast<uintptr_t>(p)));
    return 0;
  };
  hooks.peer_activate = [](RpcPeer *p) {
    g_calls.push_back("activate " + std::to_string(reinterpret_cast<uintptr_t>(p)));
    return 0;
  };
  hooks.peer_address_set = [](RpcPeer *p) {
    g_calls.push_back("address " + std::to_string(reinterpret_cast<uintptr_t>(p)));
  };
  SetRdmaTransportHooks(&hooks);
  RpcPeer *peers[20];
  // The numbers 1 to 20 only name the peers in the list. They point at no object, so code reached
  // from here must not read through them.
  for (int i = 0; i < 20; ++i) peers[i] = reinterpret_cast<RpcPeer *>(uintptr_t(i + 1));
  g_calls.clear();
  RunTransportHooksAllIps(peers, 2);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"closed 1", "closed 2", "activate 1",
                                               "activate 2"}));
  g_calls.clear();
  uint16_t port = 0;
  EXPECT_TRUE(SetTransportPortOnce(&port, 7000, peers, 20));  // at most 16
  EXPECT_EQ(port, 7000);
  EXPECT_EQ(g_calls.size(), 16u);
  // A port other than 0 counts as set: 7001 is refused and no peer's hook runs again.
  EXPECT_FALSE(SetTransportPortOnce(&port, 7001, peers, 2));
  EXPECT_EQ(port, 7000);
  EXPECT_EQ(g_calls.size(), 16u);
  SetRdmaTransportHooks(nullptr);
}

TEST(MessageAddressesTest, AddressCountsFromPeersAreBounded) {
  fs::RpcBindingRequest request;
  for (int i = 0; i < 40; ++i) {
    request.add_ips()->set_host(0x0A000001 + (i % 20));  // 20 distinct, repeated
  }
  request.add_ips();  // no address
  IpAddr out[kMaxIps];
  ASSERT_EQ(AddressesOfBindingRequest(request, out), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], IpAddr(0x0A000001u + i));

  // The first sixteen entries above are all distinct, so it is this pair that shows a repeated
  // address is dropped and not just cut off by the limit.
  fs::RpcBindingRequest few;
  few.add_ips()->set_host(0x0A000001);
  few.add_ips()->set_host(0x0A000001);
  EXPECT_EQ(AddressesOfBindingRequest(few, out), 1);

  fs::RpcHeader header;
  header.add_ipaddr(0x0A000001);
  header.add_ipv6addr(std::string(15, '\x01'));  // not an address
  std::string v6(16, '\0');
  v6[0] = '\x20';
  header.add_ipv6addr(v6);
  ASSERT_EQ(AddressesOfHeader(header, out), 2);
  EXPECT_TRUE(out[1].IsIpv6());
  for (int i = 0; i < 100; ++i) header.add_ipaddr(0x0B000000 + i);
  EXPECT_EQ(AddressesOfHeader(header, out), 16);
}

TEST(BindingBucketsTest, BucketsOfTheCallAddressAndSocketTables) {
  EXPECT_EQ(CallTableBucket(1020, 1), 0u);
  // Without the wrap, 4294967296 modulo 1021 would give bucket 108.
  EXPECT_EQ(CallTableBucket(0xFFFFFFFFu, 1), 0u);  // the sum wraps at 32 bits
  // 10.0.0.1 hashes to its value 167772161.
  EXPECT_EQ(AddressTableBucket(IpAddr(0x0A000001u), 7222),
            (167772161ull + 7222) % 2053);
  IpAddr v6;
  ASSERT_TRUE(v6.Parse("::1", true));
  EXPECT_EQ(AddressTableBucket(v6, 1), (v6.Hash() + 1) % 2053);
  EXPECT_EQ(SocketTableBucket(2054), 1u);
}

}  // namespace
}  // namespace tesk
