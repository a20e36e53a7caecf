// Faults that once hung or misled callers: a waiter woken without cause,
// a master that answers "retry" for ever, and a container whose chosen
// server never becomes usable (both binding requests give up the same way).
#include <gtest/gtest.h>

#include <thread>

#include "cache_fixture.h"
#include "cidcache/cid_cache_types.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

int StackLength(CidCache::Waiter *head) {
  int n = 0;
  for (; head; head = head->next) ++n;
  return n;
}

// A wake-up that nobody sent leaves the waiter linked once, still waiting;
// the real wake-up unlinks it and lets it go.
TEST(WaiterStackTest, SpuriousWakeUpDoesNotLinkTwice) {
  std::mutex mutex;
  CidCache::Waiter *head = nullptr;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    WaitOnWaiterStack(&head, &lock);
    done.store(true);
  });
  for (;;) {
    std::lock_guard<std::mutex> lock(mutex);
    if (head) break;
  }
  for (int i = 0; i < 5; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      head->cv.notify_all();  // not unlinked: a spurious wake-up
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(StackLength(head), 1);
    EXPECT_FALSE(done.load());
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    WakeWaiterStack(&head);
    EXPECT_EQ(head, nullptr);
  }
  waiter.join();
  EXPECT_TRUE(done.load());
}

// Status 3 from the master location server, repeated: the failure report
// and a fill that went to the master both end after the bounded count
// even with the hard mount that status 3 turns on.
TEST(TryAgainBoundTest, MasterRetryAnswersAreBounded) {
  const std::vector<Outcome> retries(kMaxTryAgainAnswers + 5, Outcome::Status(3));
  {
    CacheCluster sim;
    auto cache = sim.OpenCache();
    int row = 0, error = -1;
    RpcBinding *master = cache->GetBinding(200, true, &row, &error);
    ASSERT_NE(master, nullptr);
    sim.board().Reset();
    sim.board().Script(kGrix, 8, retries);
    EXPECT_EQ(cache->ReportNodeFailure(200, master, row), 3);
    EXPECT_TRUE(cache->hardMount());
    EXPECT_EQ(sim.Count(8), static_cast<size_t>(kMaxTryAgainAnswers));
  }
  {
    CacheCluster sim;
    auto cache = sim.OpenCache();
    std::vector<Outcome> script{Outcome::Status(30)};
    script.insert(script.end(), retries.begin(), retries.end());
    sim.board().Reset();
    sim.board().Script(kGrix, 4, script);
    int row = 0, error = -1;
    EXPECT_EQ(cache->GetBinding(200, false, &row, &error), nullptr);
    EXPECT_EQ(error, 3);
    EXPECT_EQ(sim.Count(4), static_cast<size_t>(kMaxTryAgainAnswers) + 1);
  }
}

// Container 200's master (fs2) is dead and the location server will not
// name another: both binding requests give up after three tries.
TEST(TryAgainBoundTest, DeadMasterEndsBothBindingRequests) {
  for (bool all : {false, true}) {
    CacheCluster sim;
    auto cache = sim.OpenCache();
    int row = 0, error = -1;
    RpcBinding *master = cache->GetBinding(200, true, &row, &error);
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(cache->RemoveServer(200, master, false, row), 1);
    sim.board().Reset();
    sim.board().Script(kGrix, 8, std::vector<Outcome>(10, Outcome::Status(13)));
    error = -1;
    if (all) {
      int count = 0;
      EXPECT_EQ(cache->GetAllBindings(200, true, &count, &error), nullptr);
    } else {
      EXPECT_EQ(cache->GetBinding(200, true, &row, &error), nullptr);
    }
    EXPECT_EQ(error, 19) << all;
    EXPECT_EQ(sim.Count(8), 3u) << all;
  }
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
