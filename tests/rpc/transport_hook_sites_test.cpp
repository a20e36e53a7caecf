// Where the call road calls the transport hooks: a table installed for the
// test counts the calls of a connection's life and of one request.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "call_test_support.h"
#include "rdma.pb.h"
#include "rpc/transport_hooks.h"

namespace tesk {
namespace testing_rpc {
namespace {

std::atomic<int> g_address_set{0};
std::atomic<int> g_closed{0};
std::atomic<int> g_frame_context{0};
std::atomic<int> g_access_filled{0};
std::atomic<uint32_t> g_access_received{0};

TEST(TransportHookSitesTest, ConnectionsAndRequestFramesCallTheInstalledHooks) {
  RdmaTransportHooks hooks{};
  hooks.peer_address_set = [](RpcPeer *) { ++g_address_set; };
  hooks.peer_closed = [](RpcPeer *) {
    ++g_closed;
    return 0;
  };
  hooks.frame_context = [](RpcWorkArea *) { ++g_frame_context; };
  hooks.fill_access_data = [](RpcPeer *, fs::RdmaAccessInfo *info) {
    ++g_access_filled;
    info->add_segments()->set_word1(77);
  };
  hooks.access_data_received = [](RpcBinding *, const fs::RdmaAccessInfo &info) {
    if (info.segments_size() == 1) g_access_received = info.segments(0).word1();
  };
  SetRdmaTransportHooks(&hooks);
  {
    CallFixture fixture;
    std::string answer;
    ASSERT_EQ(fixture.Echo("hooked", &answer), 0);
    // The client's connect and the server's accepted connection.
    EXPECT_GE(g_address_set.load(), 2);
    EXPECT_EQ(g_frame_context.load(), 1);
    EXPECT_EQ(g_access_filled.load(), 1);
    // The access data travelled in the request's header.
    EXPECT_EQ(g_access_received.load(), 77u);
    // The client's connection closes before CloseAndWait returns; the
    // server's side may follow.
    const int closed = g_closed.load();
    EXPECT_EQ(fixture.Binding()->CloseAndWait(), 0);
    EXPECT_GT(g_closed.load(), closed);
  }
  SetRdmaTransportHooks(nullptr);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
