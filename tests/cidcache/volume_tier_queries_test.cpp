// Where volumes are mounted and what tiers are, as the location server
// tells the cache, and the cluster's nodes handed to the owning client from
// the location servers' list.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "cache_fixture.h"

namespace tesk {
namespace testing_cidcache {
namespace {

TEST(VolumeTierQueriesTest, MountPointsOfVolumes) {
  CacheCluster sim;
  testcluster::GrixModel &grix = sim.cluster->grix();
  grix.AddVolume({"tesk.cluster.root", 9, 100, false, true});
  grix.AddVolume({"mounted.vol", 3, 500, false, true});
  // Only the middle number is checked below: 40 must come back as the cinum of the mount point.
  const uint32_t at[3] = {100, 40, 5};
  ASSERT_TRUE(grix.SetVolumeMounted("mounted.vol", true, at));
  // Known to the location server but not mounted. It must give the same -2 as volume 77, which is
  // never added.
  grix.AddVolume({"down.vol", 4, 600, false, false});
  auto cache = sim.OpenCache();
  struct Case {
    const char *what;
    uint32_t volume;
    int result;
    const char *name;
    bool isRoot;
    uint32_t mountCinum;
  } cases[] = {
      {"a volume mounted in another", 3, 0, "mounted.vol", false, 40},
      {"the cluster's root volume", 9, 0, "tesk.cluster.root", true, 0},
      {"a volume that is not mounted", 4, -2, "", false, 0},
      {"a volume nobody knows", 77, -2, "", false, 0},
  };
  for (const Case &c : cases) {
    fs::FidMsg mountFid;
    std::string name;
    // Preset to the wrong value, so the check passes only if the call writes the flag.
    bool isRoot = !c.isRoot;
    EXPECT_EQ(cache->GetVolumeMountPoint(c.volume, &mountFid, &name, &isRoot), c.result) << c.what;
    // A failed lookup is judged by its result alone; the name, root flag and cinum in those rows
    // are not compared.
    if (c.result != 0) continue;
    EXPECT_EQ(name, c.name) << c.what;
    EXPECT_EQ(isRoot, c.isRoot) << c.what;
    EXPECT_EQ(mountFid.cinum(), c.mountCinum) << c.what;
  }
}

// Keeps the node lists the cache hands over.
class NodeListOwner : public DefaultCidCacheClient {
 public:
  // Appends each call as a separate entry, so the test can tell one delivery from several.
  void SetHostStatsServers(const std::vector<std::vector<IpAddr>> &servers) override {
    std::lock_guard<std::mutex> lock(mutex);
    lists.push_back(servers);
  }
  std::mutex mutex;
  // Nested as calls, then nodes, then the addresses of one node.
  std::vector<std::vector<std::vector<IpAddr>>> lists;
};

TEST(VolumeTierQueriesTest, TheLocationServersListReachesTheClientOncePerNode) {
  CacheCluster sim;
  // Declared ahead of the cache that points to it, so it is destroyed after the cache.
  NodeListOwner owner;
  CidCache cache("cache.test", &owner);
  uint32_t root = 0;
  ASSERT_EQ(cache.Init("root.vol", sim.Options(), &root), 0);
  // Held to the end of the test because nodes refers into lists, and another push_back could move
  // its elements. Being declared after the cache, the lock is released before the cache is
  // destroyed.
  std::lock_guard<std::mutex> lock(owner.mutex);
  ASSERT_EQ(owner.lists.size(), 1u) << "the start-up lookup asked for the list";
  const std::vector<std::vector<IpAddr>> &nodes = owner.lists[0];
  ASSERT_EQ(nodes.size(), 2u);
  std::vector<std::string> addresses;
  for (const auto &node : nodes) {
    // One address per node, and a guard for node[0] below, which would be undefined on an empty
    // list.
    ASSERT_EQ(node.size(), 1u);
    char text[64];
    node[0].Format(text, sizeof text);
    addresses.push_back(text);
  }
  // Sorted so that the comparison does not depend on the order in which the nodes were listed.
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
