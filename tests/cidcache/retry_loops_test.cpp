// Location-server loops driven by scripted answers: the result, how many
// requests were sent, and the pauses taken (on the recorded clock).
#include <gtest/gtest.h>

#include <thread>

#include "cache_fixture.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

struct LoopCase {
  const char *name;
  std::vector<Outcome> script;
  int result;
  size_t requests;
  std::vector<int64_t> sleeps;
};

// The generic request (user and group resolution goes through it).
TEST(RetryLoopsTest, GenericRequestWithErrorHandling) {
  const std::vector<Outcome> repeatedTryAgain(kMaxTryAgainAnswers, Outcome::Status(11));
  const LoopCase cases[] = {
      {"answer", {}, 0, 1, {}},
      {"no such entry, then answer", {Outcome::Status(2)}, 0, 2, {1000}},
      {"try-again for ever is bounded", repeatedTryAgain, 11, kMaxTryAgainAnswers,
       std::vector<int64_t>(kMaxTryAgainAnswers - 1, 1000)},
      {"retry moves to the other server", {Outcome::Status(3)}, 0, 2, {}},
      {"not master switches without pause", {Outcome::Status(30)}, 0, 2, {}},
      {"closed connection: next server after a fast back-off",
       {Outcome::Of(Fault::kCloseConnection)}, 0, 2, {1000}},
      {"other status is the caller's", {Outcome::Status(13)}, 13, 1, {}},
  };
  for (const LoopCase &c : cases) {
    CacheCluster sim;
    sim.cluster->model().AddUser({"alice", 1234, {50}});
    auto cache = sim.OpenCache();
    sim.board().Reset();
    sim.board().Script(kGrix, 195, c.script);
    int32_t uid = -1;
    uint32_t gid = 0;
    EXPECT_EQ(cache->GetUserCredsFromGrix("alice", nullptr, &uid, &gid), c.result) << c.name;
    EXPECT_EQ(sim.Count(195), c.requests) << c.name;
    EXPECT_EQ(sim.clock.SleptMillis(), c.sleeps) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(uid, 1234) << c.name;
    }
  }
}

// The fill of an entry on a miss (container lookup).
TEST(RetryLoopsTest, ContainerLookupOnAMiss) {
  const LoopCase cases[] = {
      {"answer", {}, 0, 1, {}},
      {"retry then answer from the other server", {Outcome::Status(3)}, 0, 2, {}},
      {"not master, then the master answers", {Outcome::Status(30)}, 0, 2, {}},
      {"stale-less failure status is returned", {Outcome::Status(13)}, 13, 1, {}},
      {"no such container", {Outcome::Status(2)}, 2, 1, {}},
  };
  for (const LoopCase &c : cases) {
    CacheCluster sim;
    GetCidCacheSettings().softMount.store(true);
    auto cache = sim.OpenCache();
    sim.board().Reset();
    sim.board().Script(kGrix, 4, c.script);
    int row = 0, error = -1;
    RpcBinding *binding = cache->GetBinding(200, false, &row, &error);
    EXPECT_EQ(error, c.result) << c.name;
    EXPECT_EQ(binding != nullptr, c.result == 0) << c.name;
    EXPECT_EQ(sim.Count(4), c.requests) << c.name;
    EXPECT_EQ(sim.clock.SleptMillis(), c.sleeps) << c.name;
  }
}

// Many threads asking for one missing container: one lookup, every thread
// gets the binding it filled.
TEST(CacheConcurrencyTest, OneLookupForManyWaiters) {
  CacheCluster sim;
  auto cache = sim.OpenCache();
  sim.board().Script(kGrix, 4, {Outcome::Delay(200)});
  constexpr int kThreads = 16;
  std::vector<RpcBinding *> got(kThreads, nullptr);
  std::vector<int> errors(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      int row = 0;
      got[i] = cache->GetBinding(200, false, &row, &errors[i]);
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(sim.Count(4), 1u);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(errors[i], 0) << i;
    EXPECT_EQ(got[i], got[0]) << i;
  }
  EXPECT_NE(got[0], nullptr);
}

// A failed fill wakes the waiters; each asks on its own and none hangs.
TEST(CacheConcurrencyTest, FailedFillWakesWaitersWhoAskAgain) {
  CacheCluster sim;
  auto cache = sim.OpenCache();
  sim.board().Script(kGrix, 4, {Outcome{Fault::kStatus, 2, 200}});
  constexpr int kThreads = 8;
  std::vector<int> errors(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      int row = 0;
      cache->GetBinding(200, false, &row, &errors[i]);
    });
  }
  for (auto &thread : threads) thread.join();
  int failed = 0;
  for (int error : errors) failed += error == 2;
  EXPECT_GE(failed, 1);
  for (int error : errors) EXPECT_TRUE(error == 0 || error == 2) << error;
  EXPECT_LE(sim.Count(4), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
