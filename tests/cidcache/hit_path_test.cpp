// The lock-free hit path: every change of the cache is seen by the next
// hit, hits count as uses for the reuse order, and hits racing with
// changes only ever see answers the cache gave at some moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "cache_fixture.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {
namespace testing_cidcache {
namespace {

uint16_t PortOf(RpcBinding *binding) { return binding ? binding->port() : 0; }

class HitPathTest : public ::testing::Test {
 protected:
  CacheCluster sim;
  uint16_t NodePort(int i) { return sim.cluster->node(i).port(); }
  // Two reads of container 200 (the second answered without the lock).
  uint16_t WarmRead(CidCache *cache, int *row) {
    int error = -1;
    cache->GetBinding(200, false, row, &error);
    return PortOf(cache->GetBinding(200, false, row, &error));
  }
};

TEST(HitPathChangesTest, NextHitSeesEveryChange) {
  struct Case {
    const char *name;
    void (*change)(CidCache *cache, int row);
    bool refilled;  // the change costs a container lookup
  } cases[] = {
      {"server removed", [](CidCache *c, int row) { c->RemoveServer(200, nullptr, false, row); },
       false},
      {"server answered ENODEV",
       [](CidCache *c, int row) { c->HandleEnodevForCid(200, nullptr, false, row); }, false},
      {"entry invalidated", [](CidCache *c, int) { c->InvalidateCid(200); }, true},
      {"forced server index", [](CidCache *, int) { GetCidCacheSettings().serverIndex.store(1); },
       false},
  };
  for (const Case &c : cases) {
    CacheCluster sim;
    auto cache = sim.OpenCache();
    int row = 0, error = -1;
    cache->GetBinding(200, false, &row, &error);
    RpcBinding *first = cache->GetBinding(200, false, &row, &error);
    ASSERT_NE(first, nullptr) << c.name;
    const size_t lookups = sim.Count(4);
    c.change(cache.get(), row);
    RpcBinding *next = cache->GetBinding(200, false, &row, &error);
    ASSERT_NE(next, nullptr) << c.name;
    if (c.refilled) {
      EXPECT_EQ(sim.Count(4), lookups + 1) << c.name;
    } else {
      EXPECT_NE(next, first) << c.name << ": the other replica answers";
      EXPECT_EQ(sim.Count(4), lookups) << c.name;
    }
    GetCidCacheSettings().serverIndex.store(-1);
  }
}

TEST_F(HitPathTest, ExpiryAndMasterChangeReachTheHitPath) {
  CidCache::SetExpirySeconds(100);
  auto cache = sim.OpenCache();
  int row = 0, error = -1;
  ASSERT_NE(WarmRead(cache.get(), &row), 0);
  sim.clock.Advance(101LL * 1000000000);
  ASSERT_NE(cache->GetBinding(200, false, &row, &error), nullptr);
  EXPECT_EQ(sim.Count(4), 2u) << "an expired entry is not answered from the hit table";

  // The master moves: the failure report installs the new master and the
  // next update goes there, not to the published old one.
  RpcBinding *master = cache->GetBinding(200, true, &row, &error);
  ASSERT_EQ(cache->GetBinding(200, true, &row, &error), master);
  sim.cluster->node(1).Stop();  // the master's server no longer answers
  ASSERT_EQ(cache->ReportNodeFailure(200, master, row), 0);
  RpcBinding *now = cache->GetBinding(200, true, &row, &error);
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, master);
}

struct Step {
  uint32_t cid;
  int hits;  // 0: a locked use (GetAllBindings)
};

// Hits of 300 and 200 by turns fill the hit log (one place per entry of
// the pool); then 100 is hit.
std::vector<Step> FullLogThenHit() {
  std::vector<Step> steps;
  for (int i = 0; i < kCidCacheEntries / 2; ++i) {
    steps.push_back({300, 1});
    steps.push_back({200, 1});
  }
  steps.push_back({100, 1});
  return steps;
}

// Entries are reused in the order of their last use, whether the hit table
// or the locked path answered it; a hit that finds the hit log full is
// answered by the locked path and still counts.
TEST(HitPathReuseTest, EntriesAreReusedInTheOrderOfTheirLastUse) {
  struct Case {
    const char *name;
    std::vector<Step> steps;
    std::vector<uint32_t> reused;  // the order in which 100, 200 and 300 go
  } cases[] = {
      {"hit, locked use, hit", {{200, 1}, {300, 0}, {100, 1}}, {200, 300, 100}},
      {"a hit past a full log", FullLogThenHit(), {300, 200, 100}},
  };
  const std::vector<IpAddr> addresses{IpAddr(0x7f000009)};
  const std::vector<uint16_t> ports{5660};
  for (const Case &c : cases) {
    CacheCluster sim;
    auto cache = sim.OpenCache();
    int row = 0, error = -1, count = 0;
    for (uint32_t cid : {100u, 200u, 300u}) {
      ASSERT_NE(cache->GetBinding(cid, false, &row, &error), nullptr) << c.name << " " << cid;
    }
    for (const Step &step : c.steps) {
      if (step.hits == 0) {
        ASSERT_NE(cache->GetAllBindings(step.cid, false, &count, &error), nullptr) << c.name;
      }
      for (int i = 0; i < step.hits; ++i) {
        ASSERT_NE(cache->GetBinding(step.cid, false, &row, &error), nullptr) << c.name;
      }
    }
    std::vector<uint32_t> reused;
    for (uint32_t cid = 10000; reused.size() < 3 && cid < 10000 + kCidCacheEntries; ++cid) {
      ASSERT_NE(cache->AddEntriesForCid(cid, addresses, ports, true, "test"), nullptr) << cid;
      for (uint32_t known : {100u, 200u, 300u}) {
        const bool gone = std::find(reused.begin(), reused.end(), known) != reused.end();
        if (!gone && cache->NumUsableServers(known) == 0) reused.push_back(known);
      }
    }
    EXPECT_EQ(reused, c.reused) << c.name;
  }
}

// Readers on the hit path while the entry is dropped and refilled and a
// replica fails: every answer is one of the container's servers.
TEST_F(HitPathTest, HitsRacingWithChangesSeeWholeAnswers) {
  auto cache = sim.OpenCache();
  int row = 0;
  ASSERT_NE(WarmRead(cache.get(), &row), 0);
  const std::set<uint16_t> servers{NodePort(0), NodePort(1)};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      while (!stop.load()) {
        int r = 0, error = -1;
        RpcBinding *binding = cache->GetBinding(200, t % 2 == 0, &r, &error);
        if (!binding || error != 0 || !servers.count(binding->port())) bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    cache->InvalidateCid(200);
    int r = 0, error = -1;
    ASSERT_NE(cache->GetBinding(200, false, &r, &error), nullptr);
    cache->HandleEnodevForCid(200, nullptr, false, r);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop.store(true);
  for (auto &reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
