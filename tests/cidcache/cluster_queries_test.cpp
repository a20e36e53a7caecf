// Cluster capacity from the master location server: sizes in bytes,
// outputs the answer lacks keep the caller's value, used capped at the
// capacity, and a master that keeps asking to retry is not waited on for
// ever.
#include <gtest/gtest.h>

#include "cache_fixture.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Outcome;

TEST(ClusterQueriesTest, ClusterCapacity) {
  struct Case {
    const char *name;
    int64_t capacityMb, usedMb;
    bool wantCapacity, wantUsed;
    uint64_t capacity, used;
  } cases[] = {
      {"no capacity in the answer", -1, 5, true, false, UINT64_MAX, 0},
      {"capacity only", 100, 5, true, false, 104857600, 0},
      {"used above capacity", 10, 12, true, true, 10485760, 10485760},
      {"used only", 10, 3, false, true, 0, 3145728},
  };
  for (const Case &c : cases) {
    CacheCluster sim;
    sim.cluster->grix().SetClusterSpace(c.capacityMb, c.usedMb);
    auto cache = sim.OpenCache();
    uint64_t capacity = UINT64_MAX, used = UINT64_MAX;
    cache->GetClusterCapacity(c.wantCapacity ? &capacity : nullptr, c.wantUsed ? &used : nullptr);
    if (c.wantCapacity) {
      EXPECT_EQ(capacity, c.capacity) << c.name;
    }
    if (c.wantUsed) {
      EXPECT_EQ(used, c.used) << c.name;
    }
    const auto asked = sim.board().Requests(kGrix, 61);
    ASSERT_EQ(asked.size(), 1u) << c.name;
    EXPECT_EQ(asked[0].node, "node1") << c.name << ": the master is asked";
  }
}

TEST(ClusterQueriesTest, RetryingMasterIsBounded) {
  CacheCluster sim;
  sim.cluster->grix().SetClusterSpace(100, 5);
  auto cache = sim.OpenCache();
  sim.board().Script(kGrix, 61, std::vector<Outcome>(kMaxTryAgainAnswers + 5, Outcome::Status(3)));
  fs::grix::ClusterInfoResponse reply;
  cache->GetClusterInfo(&reply, true);
  EXPECT_EQ(reply.status(), 3);
  EXPECT_LE(sim.Count(61), static_cast<size_t>(kMaxTryAgainAnswers));
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
