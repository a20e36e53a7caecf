// A server listed with an address where nothing answers before the one it
// is reached at: what the cache reports and sends about it is the address
// its binding is connected to, not the first one listed.
#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "rpc/binding/rpc_binding.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace testing_cidcache {
namespace {

constexpr uint32_t kCid = 700;

struct TwoAddressCluster : CacheCluster {
  TwoAddressCluster() {
    // The client is opened on one given file server, so that its binding
    // is made from this record alone.
    fs::Server server;
    // Node 2 listens on 127.0.0.2 only: 127.0.0.1 refuses its port.
    for (uint32_t ip : {0x7f000001u, 0x7f000002u}) {
      fs::IPAddress *address = server.add_ips();
      address->set_host(static_cast<int32_t>(ip));
      address->set_port(cluster->node(1).port());
    }
    cache = std::make_unique<CidCache>("cache.test", &owner);
    uint32_t root = 0;
    EXPECT_EQ(cache->InitWithServer(kCid, server, Options(), &root), 0);
    cache->SetHardMount(false);
    int row = 0, error = -1;
    binding = cache->GetBinding(kCid, true, &row, &error);
  }
  // One call on the binding, so that it connects.
  int Call() {
    fs::GetattrRequest request;
    request.mutable_node()->set_cid(kCid);
    fs::GetattrResponse reply;
    return binding->SendRequest(fs::FileServerProgramId, 1, &request, &reply);
  }
  std::unique_ptr<CidCache> cache;
  RpcBinding *binding = nullptr;
};

TEST(CurrentPeerTest, TheBindingIsConnectedPastTheFirstAddress) {
  TwoAddressCluster sim;
  ASSERT_NE(sim.binding, nullptr);
  ASSERT_EQ(sim.binding->address(0), IpAddr(0x7f000001));
  ASSERT_NE(sim.Call(), kRpcConnectionClosed);
  IpAddr peer;
  uint16_t port = 0;
  ASSERT_TRUE(sim.binding->CurrentPeer(&peer, &port));
  EXPECT_EQ(peer, IpAddr(0x7f000002));
  EXPECT_EQ(port, sim.cluster->node(1).port());
}

TEST(CurrentPeerTest, DebugAccessAndListingsReportTheConnectedPeer) {
  TwoAddressCluster sim;
  ASSERT_NE(sim.Call(), kRpcConnectionClosed);
  fs::GetCidInfoResponse info;
  sim.cache->GetCidInfo(kCid, &info);
  ASSERT_EQ(info.status(), 0);
  ASSERT_EQ(info.servers_size(), 1);
  IpAddr reported;
  reported.FromIpAddrMsg(info.servers(0).address());
  EXPECT_EQ(reported, IpAddr(0x7f000002));
  EXPECT_EQ(info.servers(0).port(), sim.cluster->node(1).port());
  reported.FromIpAddrMsg(info.masterinfo().address());
  EXPECT_EQ(reported, IpAddr(0x7f000002));

  std::vector<IpAddr> addresses;
  std::vector<uint16_t> ports;
  ASSERT_EQ(sim.cache->GetServerAddressesForCid(kCid, &addresses, &ports), 0);
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0], IpAddr(0x7f000002));
}

TEST(CurrentPeerTest, AFailureReportNamesTheConnectedPeer) {
  TwoAddressCluster sim;
  ASSERT_NE(sim.Call(), kRpcConnectionClosed);
  int row = 0, error = -1;
  ASSERT_EQ(sim.cache->GetBinding(kCid, true, &row, &error), sim.binding);
  sim.board().Reset();
  sim.board().SetStanding(kGrix, 8, testcluster::Outcome::Status(22));
  sim.cache->ReportNodeFailure(kCid, sim.binding, row);
  const auto sent = sim.board().Requests(kGrix, 8);
  ASSERT_FALSE(sent.empty());
  const std::string text =
      testing::ProtocDecode("tesk.fs.grix.ContainerOnFileServerFailRequest", sent[0].message);
  // 127.0.0.2 is 2130706434 in host order.
  EXPECT_NE(text.find("host: 2130706434"), std::string::npos) << text;
  EXPECT_EQ(text.find("host: 2130706433"), std::string::npos) << text;
  EXPECT_NE(text.find("port: " + std::to_string(sim.cluster->node(1).port())), std::string::npos)
      << text;
  EXPECT_NE(text.find("serverid: " + std::to_string(sim.binding->peer_id())), std::string::npos)
      << text;
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
