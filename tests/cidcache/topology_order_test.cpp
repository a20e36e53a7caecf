// Replica ordering by topology: distances, the tie shuffle's bounds, the
// unreachable tail, and lagging volume copies.
#include <gtest/gtest.h>

#include <set>

#include "cidcache/topology_order.h"

namespace tesk {
namespace {

// The distance is the number of components each path has below their common ancestor, added up.
// /rack1/node1 and /rack2/node3 share none, so 2 + 2 = 4. Components are compared whole: /a/b and
// /a/bc share only /a, which gives 1 + 1 = 2. A path that is empty or lacks the leading slash
// gives kUnknownDistance.
TEST(TopologyOrderTest, DistanceCountsComponentsBelowTheCommonOne) {
  struct Case {
    const char *client;
    const char *server;
    int32_t distance;
  } cases[] = {
      {"/rack1/node1", "/rack1/node1", 0},
      {"/rack1/node1", "/rack1/node2", 2},
      {"/rack1/node1", "/rack2/node3", 4},
      {"/a/b", "/a/b/c", 1},
      {"/a/b/c", "/a/b", 1},
      {"/a/b", "/a/bc", 2},
      {"/a/b/c", "/a/d/e", 4},
      {"", "/a", kUnknownDistance},
      {"rack1/node1", "/rack1/node1", kUnknownDistance},
      {"/rack1", "", kUnknownDistance},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(TopologyDistance(c.client, c.server), c.distance) << c.client << " " << c.server;
  }
}

fs::Server ServerAt(uint64_t id, const char *topology) {
  fs::Server server;
  server.set_serverid(id);
  if (topology) server.set_text11(topology);
  return server;
}

std::vector<uint64_t> Ids(const fs::grix::ContainerInfo &info) {
  std::vector<uint64_t> ids;
  for (const auto &server : info.aservers()) ids.push_back(server.serverid());
  return ids;
}

TEST(TopologyOrderTest, ClosestFirstTiesShuffledAmongThemselvesOnly) {
  std::set<std::vector<uint64_t>> seen;
  for (int round = 0; round < 40; ++round) {
    fs::grix::ContainerInfo info;
    *info.add_aservers() = ServerAt(4, "/rack2/node3");
    *info.add_aservers() = ServerAt(2, "/rack1/node2");
    *info.add_aservers() = ServerAt(3, "/rack1/node3");
    *info.add_aservers() = ServerAt(5, nullptr);
    OrderServersByTopology(&info, "/rack1/node1");
    const std::vector<uint64_t> ids = Ids(info);
    ASSERT_EQ(ids.size(), 4u);
    // From /rack1/node1, servers 2 and 3 are both 2 away and may come in either order, so they are
    // compared as a set, round after round. Server 4 at distance 4 and server 5 without a topology
    // have fixed places behind them.
    EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.begin() + 2), (std::set<uint64_t>{2, 3}));
    EXPECT_EQ(ids[2], 4u);
    EXPECT_EQ(ids[3], 5u);
  }
}

TEST(TopologyOrderTest, UnreachableServersStayLastAndUnknownTopologyKeepsOrder) {
  fs::grix::ContainerInfo info;
  *info.add_aservers() = ServerAt(1, "/rack9/x");
  *info.add_aservers() = ServerAt(2, "/rack1/node1");
  *info.add_aservers() = ServerAt(3, "/rack1/node1");
  *info.add_unreachableservers() = ServerAt(3, "/rack1/node1");
  OrderServersByTopology(&info, "/rack1/node1");
  // Server 3 is as close as server 2, yet being listed as unreachable moves it behind server 1,
  // which is 4 away.
  EXPECT_EQ(Ids(info), (std::vector<uint64_t>{2, 1, 3}));

  fs::grix::ContainerInfo unknown;
  for (uint64_t id : {7, 8, 9}) *unknown.add_aservers() = ServerAt(id, nullptr);
  OrderServersByTopology(&unknown, "/rack1/node1");
  EXPECT_EQ(Ids(unknown), (std::vector<uint64_t>{7, 8, 9}));
  OrderServersByTopology(&unknown, "no-slash");
  EXPECT_EQ(Ids(unknown), (std::vector<uint64_t>{7, 8, 9}));
}

TEST(TopologyOrderTest, LaggingMirrorCopyIsDropped) {
  fs::grix::ContainerRootLookupResponse reply;
  for (int i = 0; i < 2; ++i) {
    reply.add_containers()->set_cid(10 + i);
    // Entry i of volprops belongs to entry i of containers, so dropping a copy has to remove both.
    // The second copy's num23 is half the first's, and container 11 goes.
    auto *props = reply.add_volprops();
    props->mutable_mirrorinfo()->set_num23(i == 0 ? 10000000 : 5000000);
  }
  OrderVolumesByTopology(&reply, "/r");
  ASSERT_EQ(reply.containers_size(), 1);
  EXPECT_EQ(reply.containers(0).cid(), 10);
  EXPECT_EQ(reply.volprops_size(), 1);

  fs::grix::ContainerRootLookupResponse single;
  // A lone container with no volprops entry has nothing to lag behind and must survive.
  single.add_containers()->set_cid(5);
  OrderVolumesByTopology(&single, "/r");
  EXPECT_EQ(single.containers_size(), 1);
}

}  // namespace
}  // namespace tesk
