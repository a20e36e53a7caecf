// The once-only start of the asynchronous layer: the process's registry,
// and the periodic task on slot 4 that re-arms itself every 60 seconds of
// the manual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "async/async_layer.h"
#include "async/async_slab_registry.h"
#include "sender_fixture.h"

namespace tesk {
namespace testing_async {
namespace {

std::atomic<int> g_checks{0};
int g_first_client;
int g_second_client;
std::atomic<void *> g_checked_client{nullptr};

void Check(void *client) {
  g_checked_client.store(client);
  g_checks.fetch_add(1);
}

bool WaitForRuns(uint64_t runs) {
  for (int i = 0; i < 500 && AsyncPeriodicRuns() < runs; ++i) usleep(10000);
  return AsyncPeriodicRuns() == runs;
}

TEST(AsyncLayerTest, StartsOnceAndChecksEverySixtySeconds) {
  StartClientRuntime();
  AsyncSlabRegistry &registry = ProcessAsyncSlabRegistry();
  EXPECT_FALSE(AsyncLayerStarted());
  EXPECT_EQ(registry.flavour, kAsyncSlabNone);
  EXPECT_EQ(registry.place(kKrellRequestPlace), nullptr);

  AsyncLayerInitOnce({Check, &g_first_client});
  EXPECT_TRUE(AsyncLayerStarted());
  EXPECT_EQ(registry.flavour, kAsyncSlabFull);
  WorkAreaSlab *const krell = registry.place(kKrellRequestPlace);
  ASSERT_NE(krell, nullptr);
  ASSERT_NE(registry.place(kGrixRequestPlace), nullptr);
  ASSERT_TRUE(WaitForRuns(1));
  EXPECT_EQ(g_checked_client.load(), &g_first_client);

  // A second start changes the client only.
  AsyncLayerInitOnce({Check, &g_second_client});
  EXPECT_EQ(registry.place(kKrellRequestPlace), krell);
  usleep(50000);
  EXPECT_EQ(AsyncPeriodicRuns(), 1u);

  AdvanceAndWake(kAsyncPeriodicMs - 1, kAsyncPeriodicSlot);
  usleep(50000);
  EXPECT_EQ(AsyncPeriodicRuns(), 1u);
  // A timer fires once its deadline lies behind the clock.
  for (uint64_t runs = 2; runs <= 3; ++runs) {
    AdvanceAndWake(runs == 2 ? 2 : kAsyncPeriodicMs + 1, kAsyncPeriodicSlot);
    ASSERT_TRUE(WaitForRuns(runs));
  }
  EXPECT_EQ(g_checked_client.load(), &g_second_client);
  EXPECT_EQ(g_checks.load(), 3);
}

}  // namespace
}  // namespace testing_async
}  // namespace tesk
