// The call road takes its short-lived objects from the slot's pools: a
// connection-ready notice per established connection and a scratch buffer
// per frame, each given back, so that steady calls allocate none anew.
#include <gtest/gtest.h>

#include "rpc/call_test_support.h"
#include "rpc/binding/binding_slabs.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr int kClientSlot = 1;

template <typename T>
Slab<T> *PoolOf(int instance) {
  return BindingSlabFamily<T>(kClientSlot).slab(instance);
}

TEST(BindingPoolsTest, CallsTakeNoticesAndScratchBuffersFromTheSlotsPoolsAndGiveThemBack) {
  CallFixture fixture;
  std::string answer;
  ASSERT_EQ(fixture.Echo("first", &answer), 0);
  Slab<ConnectionWA> *notices = PoolOf<ConnectionWA>(fixture.instance);
  Slab<ScratchSpace> *scratch = PoolOf<ScratchSpace>(fixture.instance);
  ASSERT_NE(notices, nullptr);
  ASSERT_NE(scratch, nullptr);
  int32_t scratch_free = 0;
  RunOnSlot(fixture.instance, RpcCpuOfThreadIndex(kClientSlot), [&] {
    EXPECT_EQ(notices->active_count(), 0);
    EXPECT_GE(notices->free_count(), 1);  // the connection's notice came back
    EXPECT_EQ(scratch->active_count(), 0);
    EXPECT_GE(scratch->free_count(), 1);
    scratch_free = scratch->free_count();
  });
  for (int i = 0; i < 50; ++i) ASSERT_EQ(fixture.Echo("again", &answer), 0);
  EXPECT_EQ(answer, "again!");
  RunOnSlot(fixture.instance, RpcCpuOfThreadIndex(kClientSlot), [&] {
    EXPECT_EQ(scratch->active_count(), 0);
    EXPECT_EQ(scratch->free_count(), scratch_free);  // reused, none added
  });
}

TEST(BindingPoolsTest, RepliesMadeOnTheRpcThreadAreSerialisedIntoTheServerSlotsScratchBuffers) {
  constexpr int kServerSlot = 0;
  CallFixture fixture;
  std::string answer;
  ASSERT_EQ(fixture.Echo("first", &answer), 0);
  Slab<ScratchSpace> *scratch = BindingSlabFamily<ScratchSpace>(kServerSlot).slab(fixture.instance);
  ASSERT_NE(scratch, nullptr);
  int32_t kept = 0;
  RunOnSlot(fixture.instance, RpcCpuOfThreadIndex(kServerSlot), [&] {
    EXPECT_EQ(scratch->active_count(), 0);
    EXPECT_GE(scratch->free_count(), 1);
    kept = scratch->free_count();
  });
  for (int i = 0; i < 50; ++i) ASSERT_EQ(fixture.Echo(std::string(i * 40, 'r'), &answer), 0);
  EXPECT_EQ(answer, std::string(49 * 40, 'r') + "!");  // above the pooled size
  RunOnSlot(fixture.instance, RpcCpuOfThreadIndex(kServerSlot), [&] {
    EXPECT_EQ(scratch->active_count(), 0);
    EXPECT_EQ(scratch->free_count(), kept);
  });
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
