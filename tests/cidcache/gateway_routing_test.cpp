// Tiering-gateway routing against the simulated location server: gateway
// bindings made from the server records a gateway lookup returns, kept per
// server row, chosen per container, and the tiering code's own
// location-server loop.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cache_fixture.h"
#include "platform/trace/gtrace.h"
#include "platform/trace/trace_modules.h"
#include "rpc/binding/rpc_binding.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Outcome;

struct GatewayCluster : CacheCluster {
  GatewayCluster() {
    SetGateway(1001, 77, {7660, 7661});
    SetGateway(1002, 66, {});  // a gateway id without addresses
    cluster->grix().AddContainer({501, 2, 1001, {1001}, false, 0, 0});
    cluster->grix().AddContainer({502, 2, 1001, {1001}, false, 0, 0});
    cache = OpenCache();
  }
  ~GatewayCluster() { GetCidCacheSettings().rpcServerSelectFuncType.store(0); }
  // The gateway (on 127.0.0.9) that file server `id` names.
  void SetGateway(uint64_t id, uint64_t gwid, std::vector<uint16_t> ports) {
    testcluster::SimFileServer server;
    ASSERT_TRUE(cluster->grix().FindFileServer(id, &server));
    server.gwid = gwid;
    server.gw_address = "127.0.0.9";
    server.gw_ports = std::move(ports);
    cluster->grix().AddFileServer(server);
  }
  std::unique_ptr<CidCache> cache;
};

// What the trace writes while `fn` runs with the location-cache module at
// DEBUG; the module's level is put back afterwards.
std::string CidcacheDebugTraceOf(const std::function<void()> &fn) {
  return testing_support::TraceOf({TraceModule::Cidcache}, fn);
}

TEST(GatewayRoutingTest, ServerRecordsGiveOneBindingPerGatewayPort) {
  GatewayCluster c;
  fs::Server plain;
  plain.set_serverid(5);
  RpcBinding *out[4] = {};
  EXPECT_EQ(c.cache->GetBindingToBraskGw(plain, out, 4), 0);
  fs::Server withGateway;
  fs::GatewayInfo *gw = withGateway.mutable_braskgwinfo();
  gw->set_gwid(9);
  for (uint16_t port : {7700, 7701}) {
    fs::IPAddress *address = gw->add_ips();
    address->set_host(0x7f000009);
    address->set_port(port);
  }
  EXPECT_EQ(c.cache->GetBindingToBraskGw(withGateway, nullptr, 4), 0);
  ASSERT_EQ(c.cache->GetBindingToBraskGw(withGateway, out, 4), 2);
  EXPECT_EQ(out[0]->port(), 7700);
  EXPECT_EQ(out[1]->port(), 7701);
  EXPECT_EQ(c.cache->GetBindingToBraskGw(withGateway, out, 1), 1);
}

// A gateway record with a secondary port: a cache told to use only each
// server's main port makes gateway bindings to that port only, like the
// file-server bindings of the same cache.
TEST(GatewayRoutingTest, GatewayBindingsFollowTheSingleMainPortSetting) {
  CacheCluster sim;
  fs::Server withGateway;
  fs::GatewayInfo *gw = withGateway.mutable_braskgwinfo();
  gw->set_gwid(9);
  fs::IPAddress *address = gw->add_ips();
  address->set_host(0x7f000009);
  address->set_port(7700);
  gw->add_ports(7701);
  for (bool single : {false, true}) {
    CidCacheOptions options = sim.Options();
    options.useSingleKrellPort = single;
    CidCache cache("cache.test", &sim.owner);
    uint32_t root = 0;
    ASSERT_EQ(cache.Init("root.vol", options, &root), 0);
    RpcBinding *out[4] = {};
    const int made = cache.GetBindingToBraskGw(withGateway, out, 4);
    ASSERT_EQ(made, single ? 1 : 2) << single;
    EXPECT_EQ(out[0]->port(), 7700);
    if (!single) {
      EXPECT_EQ(out[1]->port(), 7701);
    }
    // The volume gateway's binding: the first of the same buckets.
    RpcBinding *first = cache.GetBindingForServer(*gw);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, out[0]);
    EXPECT_EQ(first->peer_id(), 9u);
    EXPECT_EQ(first->flags() & 8u, 8u);
    EXPECT_EQ(cache.GetBindingForServer(fs::GatewayInfo()), nullptr);
  }
}

TEST(GatewayRoutingTest, AContainersGatewayInfoAndBinding) {
  GatewayCluster c;
  GetCidCacheSettings().rpcServerSelectFuncType.store(1);
  fs::GatewayInfo infos[4];
  int count = -1;
  ASSERT_EQ(c.cache->GetBraskGatewayInfo(500, infos, 4, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(infos[0].gwid(), 77u);
  EXPECT_EQ(infos[0].ips_size(), 2);
  // The lookup asked the master for gateway information.
  const auto sent = c.board().Requests(kGrix, 4);
  fs::grix::ContainerLookupRequest lookup;
  ASSERT_TRUE(lookup.ParseFromString(sent.back().message));
  EXPECT_TRUE(lookup.needbraskgw());

  // Selection type 1: the container id alone picks among the row's two
  // bindings.
  struct Case {
    uint32_t cid;
    uint16_t port;
  } const cases[] = {{500, 7660}, {501, 7661}};
  int firstRow = -1;
  for (const Case &test : cases) {
    int row = -1, err = -1;
    RpcBinding *binding = c.cache->GetBraskGwBinding(test.cid, 77, &row, &err);
    ASSERT_NE(binding, nullptr) << test.cid;
    EXPECT_EQ(binding->port(), test.port);
    EXPECT_EQ(err, 0);
    if (firstRow < 0) firstRow = row;
    EXPECT_EQ(row, firstRow);  // the same server row
  }
  // A later record naming another gateway leaves the row's first one.
  c.SetGateway(1001, 88, {7670});
  ASSERT_EQ(c.cache->GetBraskGatewayInfo(502, infos, 4, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(infos[0].gwid(), 77u);
  int row = -1, err = -1;
  EXPECT_EQ(c.cache->GetBraskGwBinding(502, 88, &row, &err), nullptr);
  EXPECT_EQ(err, 0);
}

TEST(GatewayRoutingTest, LookupErrorsAndGatewaysWithoutBindings) {
  GatewayCluster c;
  fs::GatewayInfo infos[4];
  int count = 0, row = -1, err = -1;
  EXPECT_EQ(c.cache->GetBraskGatewayInfo(0, infos, 4, &count), 22);
  EXPECT_EQ(c.cache->GetBraskGwBinding(0, 77, &row, &err), nullptr);
  EXPECT_EQ(err, 22);
  // A container the location server does not know.
  EXPECT_EQ(c.cache->GetBraskGatewayInfo(999, infos, 4, &count), 14);
  EXPECT_EQ(c.cache->GetBraskGwBinding(999, 77, &row, &err), nullptr);
  EXPECT_NE(err, 0);
  // Container 200 lists fs2 (a gateway id, no addresses) before fs1: the
  // gateway without bindings is passed over, never divided by.
  EXPECT_EQ(c.cache->GetBraskGwBinding(200, 66, &row, &err), nullptr);
  EXPECT_EQ(err, 0);
  RpcBinding *binding = c.cache->GetBraskGwBinding(200, 77, &row, &err);
  ASSERT_NE(binding, nullptr);
  EXPECT_TRUE(binding->port() == 7660 || binding->port() == 7661);
  ASSERT_EQ(c.cache->GetBraskGatewayInfo(200, infos, 4, &count), 0);
  EXPECT_EQ(count, 1);
}

// The gateway information of a container names each server's gateway in the
// trace: by its first address with that address's port and its id, or as a
// record without id.
TEST(GatewayRoutingTest, GatewayInfoIsTracedPerServer) {
  GatewayCluster c;
  c.cluster->grix().AddContainer({503, 2, 1003, {1003, 1001}, false, 0, 0});
  fs::GatewayInfo infos[4];
  int count = 0;
  const std::string text = CidcacheDebugTraceOf(
      [&] { ASSERT_EQ(c.cache->GetBraskGatewayInfo(503, infos, 4, &count), 0); });
  EXPECT_EQ(count, 1);
  EXPECT_NE(text.find("BGW:gwIp: 127.0.0.9 port: 7660 gwId: 77"), std::string::npos) << text;
  EXPECT_NE(text.find("BGW:has no gwId"), std::string::npos) << text;
}

TEST(GatewayRoutingTest, LocationServerLoopOfTheTieringCode) {
  struct Case {
    const char *name;
    bool toMaster;
    std::vector<Outcome> script;
    int result;
    size_t sent;
  };
  const Case cases[] = {
      {"answered", true, {}, 0, 1},
      {"becoming master, to the master: third answer", true,
       {Outcome::Status(3), Outcome::Status(3), Outcome::Status(3)}, 3, 3},
      {"becoming master, to the current: second answer", false,
       {Outcome::Status(3), Outcome::Status(3), Outcome::Status(3)}, 3, 2},
      {"another status ends it", true, {Outcome::Status(5)}, 5, 1},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    GatewayCluster c;
    GetCidCacheSettings().softMount.store(true);
    c.board().Script(kGrix, 17, test.script);
    fs::grix::VolumePropertiesLookupRequest request;
    request.set_volumeid(1);
    fs::grix::VolumePropertiesLookupResponse reply;
    EXPECT_EQ(c.cache->BraskGwSendReqToGrix(17, request, &reply, test.toMaster), test.result);
    EXPECT_EQ(c.Count(17), test.sent);
  }
  // Statuses are read only for the procedures that carry one.
  fs::grix::VolumePropertiesLookupResponse withStatus;
  withStatus.set_status(7);
  EXPECT_EQ(CidCache::GetGrixReplyStatus(17, withStatus), 7);
  EXPECT_EQ(CidCache::GetGrixReplyStatus(16, withStatus), 0);
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
