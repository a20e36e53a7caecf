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

// Status 3 from the master location server, repeated beyond the bound of
// a soft mount: a hard mount (which status 3 turns on) waits it out and
// gets its answer; a soft mount gives up with 3 after the bound. The user
// look-up first learns the master from an answer 30, as the fill does.
TEST(TryAgainBoundTest, MasterRetryAnswersEndOnlyASoftMount) {
  enum What { kReport, kFill, kUser };
  const struct {
    const char *name;
    What what;
    uint16_t procedure;
    bool soft;
    int result;
    size_t asked;  // requests of the procedure
  } cases[] = {
      {"failure report, hard mount", kReport, 8, false, 0, kMaxTryAgainAnswers + 6},
      {"fill after 30, hard mount", kFill, 4, false, 0, kMaxTryAgainAnswers + 7},
      {"user after 30, hard mount", kUser, 194, false, 0, kMaxTryAgainAnswers + 7},
      {"user after 30, soft mount", kUser, 194, true, 3, kMaxTryAgainAnswers + 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CacheCluster sim;
    sim.cluster->model().AddUser({"alice", 1000, {1000, 20}});
    GetCidCacheSettings().softMount.store(c.soft);
    auto cache = sim.OpenCache();
    int row = 0, error = -1;
    RpcBinding *master = nullptr;
    if (c.what == kReport) {
      master = cache->GetBinding(200, true, &row, &error);
      ASSERT_NE(master, nullptr);
    }
    sim.board().Reset();
    std::vector<Outcome> script;
    if (c.what == kFill || c.what == kUser) script.push_back(Outcome::Status(30));
    script.insert(script.end(), kMaxTryAgainAnswers + 5, Outcome::Status(3));
    sim.board().Script(kGrix, c.procedure, script);
    switch (c.what) {
      case kReport:
        EXPECT_EQ(cache->ReportNodeFailure(200, master, row), c.result);
        break;
      case kFill:
        EXPECT_NE(cache->GetBinding(200, false, &row, &error), nullptr);
        break;
      case kUser: {
        int32_t uid = -1;
        std::vector<uint32_t> gids;
        std::string bytes, name;
        bool hasBytes = false;
        EXPECT_EQ(cache->GetUserInfoFromGrix("alice", 0, &uid, &gids, &bytes, &hasBytes, &name),
                  c.result);
        if (c.result == 0) {
          EXPECT_EQ(uid, 1000);
        }
        break;
      }
    }
    EXPECT_EQ(cache->hardMount(), !c.soft);
    EXPECT_EQ(sim.Count(c.procedure), c.asked);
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
