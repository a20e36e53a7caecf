// The location-server rotation as the asynchronous senders use it: on a
// dispatcher slot it must never pause, so once every location server has
// failed it says so at once and the sender backs off on a timer; the
// synchronous callers' rotation still pauses 5 seconds there.
#include <gtest/gtest.h>

#include "async/steps/cid_cache_grix_route.h"
#include "cache_fixture.h"

namespace tesk {
namespace testing_cidcache {
namespace {

TEST(GrixRotationTest, TheSendersRotationGivesUpWithoutPausing) {
  CacheCluster sim;
  std::unique_ptr<CidCache> cache = sim.OpenCache();
  ASSERT_NE(cache, nullptr);
  const int hosts = cache->NumGrixBindings();
  ASSERT_GE(hosts, 1);
  BackoffClock::RecordSleeps();
  for (const bool master : {false, true}) {
    SCOPED_TRACE(master ? "master" : "any");
    sim.clock.ClearSleeps();
    CidCacheGrixRoute route(cache.get());
    int32_t tries = 0;
    bool gave_up = false;
    for (int moves = 0; moves <= 2 * hosts && !gave_up; ++moves) {
      gave_up = route.MoveToNextGrix(route.GetGrixBinding(master), &tries, master, true);
    }
    EXPECT_TRUE(gave_up);
    EXPECT_TRUE(sim.clock.SleptMillis().empty()) << "the rotation paused";
  }
  // The waiting form pauses where the senders' form gave up.
  sim.clock.ClearSleeps();
  int tries = 2 * hosts;
  EXPECT_TRUE(cache->MoveToNextGrix(cache->GetGrixBindingChecked(false), &tries, false, true));
  EXPECT_EQ(sim.clock.SleptMillis(), std::vector<int64_t>{5000});
}

TEST(GrixRotationTest, TheSendersSeeTheCachesMountSwitches) {
  CacheCluster sim;
  std::unique_ptr<CidCache> cache = sim.OpenCache();
  ASSERT_NE(cache, nullptr);
  CidCacheGrixRoute route(cache.get());
  EXPECT_FALSE(route.hard_mount());
  route.set_hard_mount();
  EXPECT_TRUE(cache->hardMount());
  EXPECT_TRUE(route.hard_mount());
  EXPECT_EQ(route.GetGrixBinding(false), cache->GetGrixBindingChecked(false));
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
