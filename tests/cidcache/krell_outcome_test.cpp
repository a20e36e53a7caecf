// Outcomes of file-server calls that must not sleep: result, counter,
// delay, and the cache update each outcome makes.
#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "cidcache/krell_outcome.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {
namespace testing_cidcache {
namespace {

// Calls the outcome functions directly with chosen status and error numbers, so no server has to
// produce them, and checks the returned result, the try counter and the delay they write. The
// fixture resolves container 200 through a cache on a simulated cluster and keeps binding and row
// in one call record. The outcomes object is built on that same cache, so a later GetBinding or a
// request count shows what an outcome did to it.
TEST(KrellOutcomeTest, CountingTries) {
  struct Case {
    int counter;
    int maxTries;
    bool hard;
    bool hold;
    bool spent;
    int after;
  } cases[] = {
      {0, 3, false, true, false, 1},
      {2, 3, false, true, true, 3},
      {9, 10, true, true, false, 9},
      {9, 10, true, false, false, 0},
  };
  // At 2 of 3 tries the counter becomes 3 and the budget is spent. A hard call at 9 of 10 is not
  // reported as spent: with hold the counter stays at 9, without it the counter goes back to 0.
  for (const Case &c : cases) {
    int counter = c.counter;
    EXPECT_EQ(CountKrellRpcTry(&counter, c.maxTries, c.hard, c.hold), c.spent) << c.counter;
    EXPECT_EQ(counter, c.after) << c.counter;
  }
}

class KrellOutcomeClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = sim.OpenCache();
    outcomes = std::make_unique<CidCacheOutcomes>(*cache);
    int error = 0;
    call.binding = cache->GetBinding(200, false, &call.row, &error);
    ASSERT_NE(call.binding, nullptr);
    call.program = 28;
    call.procedure = 10;
    call.cid = 200;
  }
  // Members are destroyed in reverse order, so the outcomes go before the cache they were built
  // on, and the cache before the cluster. The two flags must stand before the switches that are
  // initialised from them.
  CacheCluster sim;
  std::unique_ptr<CidCache> cache;
  std::unique_ptr<CidCacheOutcomes> outcomes;
  std::atomic<bool> mc{true}, su{true};
  KrellProcSwitches switches{mc, su};
  KrellCall call;
};

TEST_F(KrellOutcomeClusterTest, ReplyStatuses) {
  struct Case {
    const char *name;
    int status;
    int counter;
    int result;
    int counterAfter;
    uint64_t minDelay;
    uint64_t maxDelay;
  } cases[] = {
      {"success", 0, 0, 0, 0, 0, 0},
      {"not on node, first try: at once", 19, 0, 11, 1, 0, 0},
      {"not on node, later: after a second", 19, 1, 19, 2, 1000, 1000},
      {"stale first: retry at once", 116, 0, 11, 1, 0, 0},
      {"stale later: ends", 116, 1, 116, 3, 0, 0},
      {"server asks for a retry", 119, 0, 11, 1, 1000, 1000},
      {"no master: random pause", 3, 0, 3, 1, 100, 500},
      {"any other ends", 13, 0, 13, 3, 0, 0},
      {"budget spent", 119, 2, 11, 3, 0, 0},
  };
  // An outcome that ends the call leaves the counter at 3 instead of adding one: status 13 takes
  // it from 0 to 3, status 116 from 1 to 3.
  for (const Case &c : cases) {
    int counter = c.counter;
    // 99 lies outside every expected range, so a row fails if the delay is left unwritten.
    uint64_t delay = 99;
    EXPECT_EQ(HandleKrellRpcResult(*outcomes, switches, call, 0, c.status, &counter, &delay),
              c.result)
        << c.name;
    EXPECT_EQ(counter, c.counterAfter) << c.name;
    EXPECT_GE(delay, c.minDelay) << c.name;
    EXPECT_LE(delay, c.maxDelay) << c.name;
  }
}

TEST_F(KrellOutcomeClusterTest, NotOnNodeMarksTheReplicaAndReadsMoveOn) {
  int counter = 0;
  uint64_t delay = 0;
  EXPECT_EQ(HandleKrellReplyStatus(*outcomes, call, 19, &counter, &delay), 11);
  int row = 0, error = 0;
  RpcBinding *next = cache->GetBinding(200, false, &row, &error);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(row, call.row) << "a replica that failed in the last minute is skipped";
  // The one lookup is the fill in SetUp; a dropped entry would have made the GetBinding above cost
  // a second.
  EXPECT_EQ(sim.Count(4), 1u) << "the entry stays";
}

TEST_F(KrellOutcomeClusterTest, ProcedureSwitchesAndUnsupportedCalls) {
  int counter = 0;
  uint64_t delay = 0;
  call.procedure = 122;
  EXPECT_EQ(ClassifyKrellRpcError(*outcomes, switches, call, 40, &counter, &delay), 11);
  EXPECT_FALSE(switches.mcReadWrite.load());
  // Error 40 on procedure 122 must clear its own switch only; the other one falls with procedure
  // 125 below.
  EXPECT_TRUE(switches.suMkdirSetattr.load());
  call.procedure = 125;
  EXPECT_EQ(ClassifyKrellRpcError(*outcomes, switches, call, 40, &counter, &delay), 11);
  EXPECT_FALSE(switches.suMkdirSetattr.load());
  // Neither switch covers this call, so error 40 comes back unchanged instead of as 11.
  call.program = 35;
  call.procedure = 3;
  EXPECT_EQ(ClassifyKrellRpcError(*outcomes, switches, call, 40, &counter, &delay), 40);
}

// An update failing three times without hard mount: three reports, two
// random pauses, then 11 with the budget spent.
TEST_F(KrellOutcomeClusterTest, FailedUpdatesReportAndBackOff) {
  call.isUpd = true;
  // Kept outside the loop, because the budget is counted over all three attempts.
  int counter = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int error = 0;
    // Resolved anew for each attempt, since a failure report can install another master and the
    // next report must name the binding and row in use.
    call.binding = cache->GetBinding(100, true, &call.row, &error);
    call.cid = 100;
    ASSERT_NE(call.binding, nullptr);
    uint64_t delay = 0;
    EXPECT_EQ(ClassifyKrellRpcError(*outcomes, switches, call, 138, &counter, &delay), 11);
    if (attempt < 2) {
      EXPECT_GE(delay, 100u);
      EXPECT_LE(delay, 500u);
    } else {
      EXPECT_EQ(delay, 0u);
    }
  }
  EXPECT_EQ(counter, 3);
  EXPECT_EQ(sim.Count(8), 3u);
}

TEST_F(KrellOutcomeClusterTest, LastServerOfAFailFastReadGivesUp) {
  call.failFast = true;
  // Container 500 has a single server, so no replica is left to move to and error 108 itself is
  // returned, without a pause.
  call.cid = 500;
  int error = 0;
  call.binding = cache->GetBinding(500, false, &call.row, &error);
  ASSERT_NE(call.binding, nullptr);
  int counter = 0;
  uint64_t delay = 0;
  EXPECT_EQ(ClassifyKrellRpcError(*outcomes, switches, call, 108, &counter, &delay), 108);
  EXPECT_EQ(delay, 0u);
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
