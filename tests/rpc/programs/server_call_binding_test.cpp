/*
 * Checks the order in which GetCallBinding picks the connection that answers a call: the one
 * already in the context, then the owner of the socket, then the sender named by the header, then
 * an anonymous binding for the socket's peer, and otherwise null. The fixture installs a call
 * layer whose callbacks return distinct marker pointers, so the pointer that comes back tells
 * which source was used.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_call_layer.h"
#include "rpc/server/rpc_server.h"

namespace tesk {
namespace {

// Stand-ins for connections of the binding layer: only their addresses count.
RpcPeer *const kOwner = reinterpret_cast<RpcPeer *>(0x10);
RpcPeer *const kFromHeader = reinterpret_cast<RpcPeer *>(0x20);
RpcPeer *const kAnon = reinterpret_cast<RpcPeer *>(0x30);
// SetUp does not reset this, so a value set by one test stays for later tests of the process; the
// header test's 78 differs from the 77 set here.
int g_owned_socket = -1;
IpAddr g_anon_peer;
uint16_t g_anon_port;

class ServerCallBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RpcCallLayer layer{};
    layer.find_connection = [](int, int, int socket) {
      return socket == g_owned_socket ? kOwner : nullptr;
    };
    layer.binding_from_header = [](const fs::RpcHeader &, int, uint16_t, int) {
      return kFromHeader;
    };
    layer.anon_binding = [](int, const IpAddr &peer, uint16_t port, int, bool) {
      g_anon_peer = peer;
      g_anon_port = port;
      return kAnon;
    };
    SetRpcCallLayer(&layer);
  }
  void TearDown() override { SetRpcCallLayer(nullptr); }
  RpcServer server_;
  RpcCallContext context_;
};

TEST_F(ServerCallBindingTest, TheContextsOwnConnectionComesFirst) {
  context_.connection = kFromHeader;
  EXPECT_EQ(server_.GetCallBinding(&context_, 5, 0), kFromHeader);
}

TEST_F(ServerCallBindingTest, ASocketOwnedByAConnectionAnswersThroughIt) {
  g_owned_socket = 77;
  EXPECT_EQ(server_.GetCallBinding(&context_, 77, 0), kOwner);
  // The owner found is also stored in the context, so a further lookup with this context stops at
  // its first step.
  EXPECT_EQ(context_.connection, kOwner);
}

TEST_F(ServerCallBindingTest, AHeaderWithAddressesAndPortNamesTheSender) {
  context_.header.set_listenport(5660);
  // Just the difference is checked, since what the socket step returns depends on whether
  // descriptor 78 is open.
  EXPECT_NE(server_.GetCallBinding(&context_, 78, 0), kFromHeader);  // no address yet
  // A binding the call above left in the context would win over the header and hide what is
  // tested.
  context_.connection = nullptr;
  context_.header.add_ipaddr(0x0a000001);
  EXPECT_EQ(server_.GetCallBinding(&context_, 78, 0), kFromHeader);
}

TEST_F(ServerCallBindingTest, OtherwiseTheSocketsPeerGetsAnAnonymousBinding) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one at bind; getsockname then reads it back
  // for the client to connect to.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(server_.GetCallBinding(&context_, accepted, 4242), kAnon);
  EXPECT_TRUE(g_anon_peer == IpAddr(0x7f000001));
  // The port is the one given to GetCallBinding, not the port the client's end of the connection
  // really has; just the address comes from the socket.
  EXPECT_EQ(g_anon_port, 4242);
  close(accepted);
  close(client);
  close(listener);
}

TEST_F(ServerCallBindingTest, ASocketWithoutPeerAddressGetsNothing) {
  int pair[2];
  // Unix domain sockets have no IP peer address, so the anonymous step has nothing to build a
  // binding from.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(server_.GetCallBinding(&context_, pair[0], 9), nullptr);
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      written.find("Failed to create anon for socket " + std::to_string(pair[0]) + " port 9\n"),
      std::string::npos)
      << written;
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
}  // namespace tesk
