#include "rpc/programs/rpc_call_context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rpc/rpc_log_test.h"

namespace tesk {
namespace {

// Each test starts from empty pools.
class CallContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CapturedRpcLog quiet;
    ShrinkCallContexts();
  }
};

TEST_F(CallContextTest, AcquireReusesReleasedContextsNewestFirst) {
  RpcCallContext *a = RpcCallContext::Acquire(0, 0);
  RpcCallContext *b = RpcCallContext::Acquire(0, 0);
  EXPECT_EQ(a->instance, 0);
  EXPECT_FALSE(a->is_free());
  EXPECT_EQ(GetCallContextPoolStats(0, 0).in_use, 2);
  RpcCallContext::Release(a);
  RpcCallContext::Release(b);
  EXPECT_TRUE(b->is_free());
  CallContextPoolStats stats = GetCallContextPoolStats(0, 0);
  EXPECT_EQ(stats.in_use, 0);
  EXPECT_EQ(stats.free, 2);
  EXPECT_EQ(stats.context_size, sizeof(RpcCallContext));
  EXPECT_EQ(RpcCallContext::Acquire(0, 0), b);
  EXPECT_EQ(RpcCallContext::Acquire(0, 0), a);
  EXPECT_EQ(GetCallContextPoolStats(0, 0).free, 0);
  RpcCallContext::Release(a);
  RpcCallContext::Release(b);
}

TEST_F(CallContextTest, InUseListSurvivesReleaseInAnyOrder) {
  std::vector<RpcCallContext *> contexts;
  for (int i = 0; i < 5; ++i) contexts.push_back(RpcCallContext::Acquire(1, 3));
  for (int i : {2, 0, 4, 1, 3}) RpcCallContext::Release(contexts[i]);
  EXPECT_EQ(GetCallContextPoolStats(1, 3).in_use, 0);
  EXPECT_EQ(GetCallContextPoolStats(1, 3).free, 5);
}

TEST_F(CallContextTest, BuffersStayInlineUntilTheyMustGrow) {
  RpcCallContext *c = RpcCallContext::Acquire(0, 1);
  c->SetDataBuffer(1536);
  EXPECT_FALSE(c->data_on_heap);
  EXPECT_EQ(c->data, c->inline_data);
  c->SetDataBuffer(1537);
  EXPECT_TRUE(c->data_on_heap);
  c->data[1536] = 1;
  c->SetRequestBuffer(256);
  EXPECT_FALSE(c->request_on_heap);
  c->SetRequestBuffer(257);
  EXPECT_TRUE(c->request_on_heap);
  c->ticket = new fs::Ticket();
  c->header.set_callid(9);
  RpcCallContext::Release(c);  // frees the heap buffers and the ticket
  EXPECT_FALSE(c->data_on_heap);
  EXPECT_EQ(c->ticket, nullptr);
  RpcCallContext *again = RpcCallContext::Acquire(0, 1);
  ASSERT_EQ(again, c);
  EXPECT_FALSE(again->header.has_callid());  // reset on acquire
  EXPECT_EQ(again->data, again->inline_data);
  RpcCallContext::Release(again);
}

TEST_F(CallContextTest, ShrinkReleasesFreeContextsAndReportsRunningTotals) {
  std::vector<RpcCallContext *> keep;
  auto make_free = [](int instance, int slot, int n) {
    std::vector<RpcCallContext *> made;
    for (int i = 0; i < n; ++i) made.push_back(RpcCallContext::Acquire(instance, slot));
    for (RpcCallContext *c : made) RpcCallContext::Release(c);
  };
  make_free(0, 0, 3);
  make_free(0, 2, 2);
  make_free(1, 1, 3);
  keep.push_back(RpcCallContext::Acquire(1, 1));  // in use: not released
  CapturedRpcLog log;
  EXPECT_EQ(ShrinkCallContexts(), 7u);
  std::string expected;
  for (int instance = 0; instance < 32; ++instance) {
    expected += std::string("RpcCallContext Shrink: Released memory ") +
                (instance == 0 ? "5" : "7") + " avail\n";
  }
  EXPECT_EQ(log.Text(), expected);
  EXPECT_EQ(GetCallContextPoolStats(1, 1).in_use, 1);
  EXPECT_EQ(GetCallContextPoolStats(1, 1).free, 0);
  RpcCallContext::Release(keep[0]);
}

TEST_F(CallContextTest, PoolsAreSharedSafelyBetweenThreads) {
  // Contexts an earlier test of the process holds stay as they are.
  const CallContextPoolStats before = GetCallContextPoolStats(2, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        RpcCallContext *c = RpcCallContext::Acquire(2, 0);
        RpcCallContext::Release(c);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  CallContextPoolStats stats = GetCallContextPoolStats(2, 0);
  EXPECT_EQ(stats.in_use, before.in_use);
  EXPECT_LE(stats.free, before.free + 4);
}

TEST(CallContextDeathTest, DoubleReleaseEndsTheProcess) {
  EXPECT_DEATH(
      {
        RpcCallContext *c = RpcCallContext::Acquire(3, 0);
        RpcCallContext::Release(c);
        RpcCallContext::Release(c);
      },
      "isFree == false");
}

}  // namespace
}  // namespace tesk
