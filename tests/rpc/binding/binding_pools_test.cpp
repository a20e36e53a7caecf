// The call road takes its short-lived objects from the slot's pools: a
// connection-ready notice per established connection and a scratch buffer
// per frame, each given back, so that steady calls allocate none anew.
#include <gtest/gtest.h>

#include "rpc/call_test_support.h"
#include "rpc/binding/binding_slabs.h"
#include "rpc/programs/incoming_calls.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr int kClientSlot = 1;

constexpr int kServerCpu = 1;  // the echo server's RPC thread

template <typename T>
Slab<T> *PoolOf(int instance) {
  return BindingSlabFamily<T>(kClientSlot).slab(instance);
}

// The server CPU's control-reply figures once every step made is back (a
// written reply's step goes back in a step of that thread of its own), or
// as they are after a bounded number of its turns.
ControlReplyFigures SettledControlFigures(const CallFixture &fixture) {
  ControlReplyFigures now;
  for (int turn = 0; turn < 10000; ++turn) {
    RunOnSlot(fixture.instance, kServerCpu, [] {});
    now = GetControlReplyFigures(fixture.instance, kServerCpu);
    if (now.free == now.made) break;
  }
  return now;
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

// Control replies (program 1, header only) take their work areas from the
// free list of the CPU that made them: after the first, none is made anew.
TEST(BindingPoolsTest, ControlRepliesReuseTheWorkAreasOfTheirCpusFreeList) {
  CallFixture fixture;
  fs::RpcBindingRequest request;
  // An unknown procedure and an error reply of the program, each answered
  // by the server's RPC thread with a control reply.
  for (uint16_t procedure : {uint16_t{99}, kErrorReply}) {
    ASSERT_EQ(fixture.Binding()->SendRequest(kEchoProgram, procedure, &request, nullptr),
              kRpcErrorReply);
  }
  const ControlReplyFigures warm = SettledControlFigures(fixture);
  EXPECT_GE(warm.made, 1u);
  for (int i = 0; i < 20; ++i) {
    const uint16_t procedure = i % 2 ? uint16_t{99} : kErrorReply;
    ASSERT_EQ(fixture.Binding()->SendRequest(kEchoProgram, procedure, &request, nullptr),
              kRpcErrorReply);
  }
  // Each went back to the list once written.
  const ControlReplyFigures after = SettledControlFigures(fixture);
  EXPECT_EQ(after.made, warm.made);
  EXPECT_EQ(after.free, warm.made);
}

// A control reply to a call whose connection is gone goes back to the list
// as well: a server whose callers went away keeps none of the steps.
TEST(BindingPoolsTest, AControlReplyToAClosedConnectionGoesBackToItsList) {
  CallFixture fixture;
  fs::RpcBindingRequest request;
  Completion done;
  ASSERT_EQ(fixture.Binding()->SendRequest(kEchoProgram, kHold, &request, nullptr, {}, {},
                                           Completion::Done, &done),
            0);
  std::vector<RpcCallContext *> held = fixture.echo.WaitForHeld(1);
  ASSERT_EQ(held.size(), 1u);
  RpcBinding::OfContext(held[0])->Close(kRpcConnectionClosed);
  const int caller = done.Wait();  // the connection's end or its reset
  EXPECT_NE(caller, 0);
  EXPECT_NE(caller, -1000);
  // Answered on the server's RPC thread, as its programs answer.
  RunOnSlot(fixture.instance, kServerCpu,
            [&] { EXPECT_EQ(RpcBinding::ReplyUnknownProcedure(held[0]), 0); });
  const ControlReplyFigures after = SettledControlFigures(fixture);
  EXPECT_GE(after.made, 1u);
  EXPECT_EQ(after.free, after.made);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
