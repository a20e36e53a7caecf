// The clusters file changing under a running client: a location server it
// newly names is taken up when the known ones fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

#include "cache_fixture.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {
namespace testing_cidcache {
namespace {

void WriteClusters(const std::string &path, const std::string &hosts, time_t mtime) {
  std::ofstream(path) << "cache.test " << hosts << "\n";
  const timeval times[2] = {{mtime, 0}, {mtime, 0}};
  utimes(path.c_str(), times);
}

TEST(ClustersFileTest, NewLocationServerIsFollowed) {
  CacheCluster sim;
  const std::string path = sim.cluster->folder().home() + "/conf/own-clusters.conf";
  const std::string first = sim.cluster->node(0).Endpoint();
  const std::string second = sim.cluster->node(1).Endpoint();
  // The location servers tell of the first one only.
  sim.cluster->grix().SetGrixEndpoints({{"127.0.0.1", sim.cluster->node(0).port()}});
  WriteClusters(path, first, 1000000);
  CidCacheOptions options = sim.Options();
  options.clusterConfPath = path;
  options.grixHosts = GrixHostsOfCluster(path, "cache.test");
  ASSERT_EQ(options.grixHosts.size(), 1u);
  CidCache cache("cache.test", &sim.owner);
  uint32_t root = 0;
  ASSERT_EQ(cache.Init("root.vol", options, &root), 0);
  cache.SetHardMount(false);
  ASSERT_EQ(cache.NumGrixBindings(), 1);

  // The clusters file names the second one, which the servers now tell of
  // too; the new host is asked for the list before it joins.
  WriteClusters(path, first + " " + second, 2000000);
  sim.cluster->grix().SetGrixEndpoints({{"127.0.0.1", sim.cluster->node(0).port()},
                                        {"127.0.0.2", sim.cluster->node(1).port()}});
  sim.cluster->node(0).Stop();
  sim.cluster->grix().SetMasterGrix(1);
  sim.board().Reset();
  int row = 0, error = -1;
  EXPECT_NE(cache.GetBinding(200, false, &row, &error), nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(cache.NumGrixBindings(), 2);
  const auto lookups = sim.board().Requests(kGrix, 4);
  ASSERT_FALSE(lookups.empty());
  EXPECT_EQ(lookups.back().node, "node2");
  const auto asked = sim.board().Requests(kGrix, 5);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().node, "node2");
  EXPECT_LT(asked.front().order, lookups.back().order);
}

// A host the clusters file newly names but that does not answer is left
// out of the table; the client keeps the location servers it has.
TEST(ClustersFileTest, ANewHostThatDoesNotAnswerIsNotTaken) {
  CacheCluster sim;
  const std::string path = sim.cluster->folder().home() + "/conf/own-clusters.conf";
  const std::string first = sim.cluster->node(0).Endpoint();
  sim.cluster->grix().SetGrixEndpoints({{"127.0.0.1", sim.cluster->node(0).port()}});
  WriteClusters(path, first, 1000000);
  CidCacheOptions options = sim.Options();
  options.clusterConfPath = path;
  options.grixHosts = GrixHostsOfCluster(path, "cache.test");
  CidCache cache("cache.test", &sim.owner);
  uint32_t root = 0;
  ASSERT_EQ(cache.Init("root.vol", options, &root), 0);
  cache.SetHardMount(false);
  // Nothing listens on 127.0.0.8.
  WriteClusters(path, first + " 127.0.0.8:" + std::to_string(sim.cluster->node(0).port()),
                2000000);
  sim.board().Reset();
  sim.clock.Advance(601LL * 1000000000);  // the clusters file is looked at again
  fs::grix::ContainerLookupResponse reply;
  EXPECT_EQ(cache.GetContainerInfo({200}, &reply), 0);
  EXPECT_EQ(cache.NumGrixBindings(), 1);
  for (const auto &request : sim.board().Requests()) EXPECT_EQ(request.node, "node1");
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
