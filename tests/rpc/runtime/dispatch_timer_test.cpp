/*
 * Checks the timers of a dispatcher slot and the cached clock of the time keeper. Most tests move
 * a manual clock by hand and then run one pass of the slot's loop, so each expiry happens at an
 * exact millisecond without real waiting. Two tests use real threads instead: one wakes a sleeping
 * slot, the other watches the time keeper advance its clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "rpc/dispatch_test_util.h"
#include "platform/clock.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {
namespace {

// Nanoseconds in a millisecond, the unit ManualClock::Advance takes.
constexpr int64_t kMs = 1'000'000;

// Runs on a thread registered as a slot, with a manual clock in force.
class DispatchTimerTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  // Declared after the clock it refers to, so the override ends before the clock is destroyed.
  ScopedClockOverride use_{clock_};
  std::vector<int> log_;
  RecordingItem items_[4];

  void SetUp() override {
    for (auto &item : items_) item.log = &log_;
  }
  // The index goes along as the callback's argument, so log_ lists the timers in the order they
  // fired.
  void Arm(int i, uint64_t delay_ms) {
    DispatchAddTimer(delay_ms, RecordingItem::Run, &items_[i], i, 0, &items_[i].header);
  }
  void Pass() { DispatchRunLoop(false); }
};

// The deadlines are 30, 10, 20 and 10 ms. At 10 ms nothing runs, at 11 ms items 1 and 3 do, and at
// 31 ms item 2 runs before item 0.
TEST_F(DispatchTimerTest, FireInDeadlineOrderAndEqualDeadlinesInInsertionOrder) {
  RunAsSlot(10, [&] {
    Arm(0, 30);
    Arm(1, 10);
    Arm(2, 20);
    Arm(3, 10);
    clock_.Advance(10 * kMs);
    Pass();
    EXPECT_TRUE(log_.empty()) << "a deadline equal to now has not expired";
    clock_.Advance(1 * kMs);
    Pass();
    EXPECT_EQ(log_, (std::vector<int>{1, 3}));
    clock_.Advance(20 * kMs);
    Pass();
    EXPECT_EQ(log_, (std::vector<int>{1, 3, 2, 0}));
  });
}

// With arming at 0, the step goes from 50 to -5950 ms and the next pass moves the deadline from
// 100 to -5850. The timer fires at -5849; with its old deadline it would have waited some six
// seconds more.
TEST_F(DispatchTimerTest, ClockStepBackOfMoreThanFiveSecondsRearmsFullDelay) {
  RunAsSlot(11, [&] {
    Arm(0, 100);
    clock_.Advance(50 * kMs);
    Pass();
    clock_.Advance(-6000 * kMs);
    Pass();  // re-armed to now + 100
    clock_.Advance(100 * kMs);
    Pass();
    EXPECT_TRUE(log_.empty());
    clock_.Advance(1 * kMs);
    Pass();
    EXPECT_EQ(log_, std::vector<int>{0});
  });
}

// Exactly 5000 ms is still a small step: the clock goes from 50 to -4950 ms, but the deadline
// stays at 100. The timer fires at 101, so it comes late by the size of the step.
TEST_F(DispatchTimerTest, ClockStepBackOfFiveSecondsOrLessDelaysByTheStep) {
  RunAsSlot(12, [&] {
    Arm(0, 100);
    clock_.Advance(50 * kMs);
    Pass();
    clock_.Advance(-5000 * kMs);
    Pass();
    clock_.Advance(5050 * kMs);  // back at the original deadline
    Pass();
    EXPECT_TRUE(log_.empty());
    clock_.Advance(1 * kMs);
    Pass();
    EXPECT_EQ(log_, std::vector<int>{0});
  });
}

TEST_F(DispatchTimerTest, NextTimerTimeoutIsAtLeastOneMillisecond) {
  RunAsSlot(20, [&] {
    int64_t sec = -1, usec = -1, now_sec = 0, now_usec = 0;
    EXPECT_FALSE(DispatchNextTimerTimeout(&sec, &usec));
    Arm(0, 2250);
    ASSERT_TRUE(DispatchNextTimerTimeout(&sec, &usec, &now_sec, &now_usec));
    EXPECT_EQ(sec, 2);
    EXPECT_EQ(usec, 250'000);
    // The current time is handed back as well, split into seconds and microseconds.
    EXPECT_EQ(now_sec * 1'000'000'000 + now_usec * 1000, clock_.RealtimeNanos());
    clock_.Advance(2250 * kMs);
    ASSERT_TRUE(DispatchNextTimerTimeout(&sec, &usec));
    EXPECT_EQ(sec, 0);
    // Nothing is left to wait at the deadline, yet the timer expires only after it. A timeout of
    // zero would let a sleeper spin through that last stretch, so one millisecond is reported.
    EXPECT_EQ(usec, 1000);
    clock_.Advance(1 * kMs);
    Pass();
    EXPECT_FALSE(DispatchNextTimerTimeout(&sec, &usec));
  });
}

// A plain dispatcher thread sleeping on a pending timer runs it once the
// clock has passed the deadline and the slot is woken.
TEST_F(DispatchTimerTest, SleepingSlotRunsTimerWhenWokenAfterDeadline) {
  struct Arming {
    WorkItemHeader header{};
    // A header of its own for the timer, apart from the one that queued the arming callback.
    WorkItemHeader timer{};
    std::promise<void> armed;
    std::promise<void> fired;
  };
  Arming arming;
  StartSlotThread(13);
  RunUnregistered([&] {
    DispatchToCpu(13, [](void *data, int32_t) {
      auto *a = static_cast<Arming *>(data);
      // DispatchAddTimer takes no slot, so the timer is armed from a callback running on slot 13
      // itself.
      DispatchAddTimer(50, [](void *data, int32_t) {
        static_cast<Arming *>(data)->fired.set_value();
      }, a, 0, 0, &a->timer);
      a->armed.set_value();
    }, &arming, 0, 0, &arming.header);
  });
  // The clock may move only once the timer is armed. Armed after the advance, its deadline would
  // be 101 ms and the clock would stay at 51, so it would never fire.
  arming.armed.get_future().wait();
  clock_.Advance(51 * kMs);
  DispatchSlot(0, 13).Wake();
  EXPECT_EQ(arming.fired.get_future().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
}

TEST(TimeKeeper, RefreshStoresTimeAndWarnsWhenLate) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  TimeKeeperClock keeper{};
  // Starts the stored time 600 ms behind, so the first refresh sees a late thread, while the
  // second comes 400 ms later and must stay silent.
  keeper.milliseconds = clock.RealtimeNanos() / kMs - 600;
  testing::internal::CaptureStderr();
  TimeKeeperRefresh(&keeper);
  clock.Advance(400 * kMs);
  TimeKeeperRefresh(&keeper);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("TimeKeeper thread is not scheduled for 600 ms\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("not scheduled for 400"), std::string::npos) << err;
  EXPECT_EQ(keeper.milliseconds.load(), clock.RealtimeNanos() / kMs);
  EXPECT_EQ(keeper.seconds.load() * int64_t{1000} + keeper.microseconds.load() / 1000,
            keeper.milliseconds.load());
}

TEST(TimeKeeper, ClockReadsComeFromTheCachedClockOnceInstalled) {
  TimeKeeperClock keeper{};
  keeper.seconds = 1234;
  keeper.microseconds = 567'890;
  keeper.milliseconds = 1'234'567;
  SetTimeKeeperClock(&keeper);
  int64_t sec = 0, usec = 0;
  EXPECT_EQ(DispatchGetTimeMs(&sec, &usec), 1'234'567u);
  // The keeper lives on this test's stack, so it is uninstalled before it goes out of scope.
  SetTimeKeeperClock(nullptr);
  EXPECT_EQ(sec, 1234);
  EXPECT_EQ(usec, 567'890);
  EXPECT_EQ(keeper.reads.load(), 1);
}

TEST(TimeKeeper, ThreadKeepsTheCachedClockMoving) {
  static TimeKeeperClock keeper{};  // lives as long as its thread
  StartTimeKeeper(&keeper);
  const int64_t first = keeper.milliseconds.load();
  // Real time is used here, as the keeper's thread runs without a manual clock; 30 seconds is just
  // the limit, and the loop ends at the first change.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (keeper.milliseconds.load() == first && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  EXPECT_GT(keeper.milliseconds.load(), first);
}

}  // namespace
}  // namespace tesk
