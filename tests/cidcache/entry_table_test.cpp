// The entry pool without a location server: entries handed over by other
// requests, reuse in least-recently-used order, the snapshot map, and a
// fill whose servers give no binding.
#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {
namespace testing_cidcache {
namespace {

class EntryTableTest : public ::testing::Test {
 protected:
  CacheCluster sim;
};

TEST_F(EntryTableTest, PoolReusesTheLeastRecentlyUsedEntry) {
  auto cache = sim.OpenCache();
  const std::vector<IpAddr> addresses{IpAddr(0x7f000009)};
  const std::vector<uint16_t> ports{5660};
  for (uint32_t cid = 10000; cid < 10000 + kCidCacheEntries; ++cid) {
    ASSERT_NE(cache->AddEntriesForCid(cid, addresses, ports, true, "test"), nullptr) << cid;
  }
  EXPECT_EQ(cache->NumUsableServers(10000), 1);
  EXPECT_EQ(cache->NumUsableServers(kRootCid), 0) << "the oldest entries went first";
  cache->NumUsableServers(10001);
  // Touching 10001 through a binding request keeps it young.
  int row = 0, error = 0;
  ASSERT_NE(cache->GetBinding(10001, false, &row, &error), nullptr);
  ASSERT_NE(cache->AddEntriesForCid(20000, addresses, ports, true, "test"), nullptr);
  ASSERT_NE(cache->AddEntriesForCid(20001, addresses, ports, true, "test"), nullptr);
  EXPECT_EQ(cache->NumUsableServers(10001), 1);
  EXPECT_EQ(cache->NumUsableServers(10000), 0);
  EXPECT_EQ(cache->NumUsableServers(20001), 1);
  EXPECT_EQ(cache->AddEntriesForCid(30000, {}, {}, true, "test"), nullptr);
}

TEST_F(EntryTableTest, SnapshotMapKeepsTheFirstReadWriteContainer) {
  auto cache = sim.OpenCache();
  struct Case {
    uint32_t snap;
    uint32_t rw;
    uint32_t want;
  } cases[] = {
      {256000048, 7, 0},      // the lower bound is not a snapshot container
      {2147483600, 7, 0},     // nor the upper one
      {256000049, 7, 7},
      {256000049, 9, 7},      // the first read-write container stays
      {300000000, 11, 11},
  };
  for (const Case &c : cases) {
    cache->AddSnapMapEntry(c.snap, c.rw);
    EXPECT_EQ(cache->GetRWCid(c.snap), c.want) << c.snap;
  }
  cache->RemoveSnapMapEntry(256000049);
  EXPECT_EQ(cache->GetRWCid(256000049), 0u);
  EXPECT_EQ(cache->GetRWCid(300000000), 11u);
}

// Servers listed without any address: a failed fill (19), and the next
// caller asks again rather than waiting on an empty entry.
TEST_F(EntryTableTest, FillWithoutUsableServerFailsAndLeavesNoEntry) {
  testcluster::SimFileServer bare;
  bare.id = 2001;
  sim.cluster->grix().AddFileServer(bare);
  sim.cluster->grix().AddContainer({600, 1, 2001, {2001}, false, 0, 0});
  auto cache = sim.OpenCache();
  for (int attempt = 0; attempt < 2; ++attempt) {
    int row = 0, error = -1;
    EXPECT_EQ(cache->GetBinding(600, false, &row, &error), nullptr);
    EXPECT_EQ(error, 19);
  }
  EXPECT_EQ(sim.Count(4), 2u);
  EXPECT_EQ(cache->NumUsableServers(600), 0);
}

TEST_F(EntryTableTest, ForcedServerIndexChecksItsRange) {
  auto cache = sim.OpenCache();
  int row = 0, error = -1;
  GetCidCacheSettings().serverIndex.store(1);
  EXPECT_NE(cache->GetBinding(200, false, &row, &error), nullptr);
  GetCidCacheSettings().serverIndex.store(2);
  EXPECT_EQ(cache->GetBinding(200, false, &row, &error), nullptr);
  EXPECT_EQ(error, 22);
  GetCidCacheSettings().serverIndex.store(-1);
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
