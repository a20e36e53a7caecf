#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/clock_lease.h"
#include "platform/deferred_sleeps.h"
#include "platform/stop_signal.h"

namespace tesk {
namespace {

TEST(Clock, SystemClockMovesForward) {
  Clock &clock = SystemClock();
  int64_t before = clock.MonotonicNanos();
  clock.SleepNanos(1'000'000);
  EXPECT_GE(clock.MonotonicNanos() - before, 1'000'000);
  EXPECT_GT(clock.RealtimeNanos(), int64_t{1'600'000'000} * 1'000'000'000);
}

TEST(Clock, OverrideIsScoped) {
  ManualClock manual(5'000);
  {
    ScopedClockOverride use(manual);
    EXPECT_EQ(&CurrentClock(), &manual);
    EXPECT_EQ(CurrentClock().RealtimeNanos(), 5'000);
  }
  EXPECT_EQ(&CurrentClock(), &SystemClock());
}

TEST(Clock, ManualSleeperWakesOnlyWhenTimeReachesDeadline) {
  ManualClock manual;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    manual.SleepNanos(100);
    woke = true;
  });
  while (manual.Sleepers() == 0) std::this_thread::yield();
  manual.Advance(99);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(woke);
  manual.Advance(1);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(manual.MonotonicNanos(), 100);
}

// A process thread that outlives a test's clock (it went to sleep while the
// clock was installed) is woken when the clock goes, instead of keeping the
// clock's end, and so the test, waiting for ever.
TEST(Clock, AManualClockThatGoesWakesItsSleepers) {
  auto manual = std::make_unique<ManualClock>();
  std::atomic<bool> woke{false};
  std::thread sleeper([&, clock = manual.get()] {
    clock->SleepNanos(1'000'000'000);
    woke = true;
  });
  while (manual->Sleepers() == 0) std::this_thread::yield();
  manual.reset();  // returns only once the sleeper has left
  sleeper.join();
  EXPECT_TRUE(woke);
}

// A thread that took the clock while it was in use (it holds a lease) may
// still use it when the clock goes: the clock wakes it and ends only once
// the thread let it go.
TEST(Clock, AManualClockThatGoesWaitsForTheThreadsHoldingIt) {
  auto manual = std::make_unique<ManualClock>();
  std::atomic<bool> leased{false};
  std::atomic<bool> leased_manual{false};
  std::atomic<bool> done_with_clock{false};
  std::thread holder;
  {
    ScopedClockOverride use(*manual);
    holder = std::thread([&] {
      ClockLease lease;
      leased_manual = &lease.clock() == manual.get();
      leased = true;
      lease.clock().SleepNanos(1'000'000'000);
      lease.clock().MonotonicNanos();
      done_with_clock = true;
    });
    // The holder's own lease, not some other thread asleep on the clock in
    // use, is what lets the clock go out of use here.
    while (!leased) std::this_thread::yield();
    EXPECT_TRUE(leased_manual);
    while (leased_manual && manual->Sleepers() == 0) std::this_thread::yield();
  }
  manual.reset();
  EXPECT_TRUE(done_with_clock);
  holder.join();
}

TEST(Clock, SkipSleepsAdvancesTimeInstead) {
  ManualClock manual(0, /*skip_sleeps=*/true);
  manual.SleepNanos(3'600'000'000'000);
  EXPECT_EQ(manual.MonotonicNanos(), 3'600'000'000'000);
  EXPECT_EQ(manual.RealtimeNanos(), 3'600'000'000'000);
}

// Sleeps of a thread that defers them are added up, not taken, and only on
// that thread; readings still come from the clock in use.
TEST(Clock, DeferredSleepsAreCountedOnTheirThreadOnly) {
  ManualClock manual(0);
  ScopedClockOverride use(manual);
  manual.Advance(5);
  int64_t other_thread_sleepers = -1;
  {
    DeferredSleeps deferred;
    EXPECT_EQ(CurrentClock().MonotonicNanos(), 5);
    CurrentClock().SleepNanos(2'000'000'000);
    CurrentClock().SleepNanos(500'000'000);
    CurrentClock().SleepNanos(-7);
    EXPECT_EQ(deferred.deferred_nanos(), 2'500'000'000);
    std::thread other([&] { other_thread_sleepers = &CurrentClock() == &manual ? 0 : 1; });
    other.join();
  }
  EXPECT_EQ(other_thread_sleepers, 0);
  EXPECT_EQ(&CurrentClock(), &manual);
  EXPECT_EQ(manual.MonotonicNanos(), 5);
}

// A stop signal raised while a thread sleeps against it wakes that thread at
// once, on a manual clock nobody advances and on the system clock alike; a
// signal raised before the sleep means no sleep at all.
TEST(Clock, AStopSignalEndsASleepOnAnyClock) {
  constexpr int64_t kHour = 3'600'000'000'000;
  {
    ManualClock manual;
    StopSignal stop;
    std::thread sleeper([&] { manual.SleepNanos(kHour, stop); });
    while (manual.Sleepers() == 0) std::this_thread::yield();
    stop.Raise();
    sleeper.join();
    EXPECT_EQ(manual.MonotonicNanos(), 0);
    EXPECT_EQ(manual.Sleepers(), 0);
    manual.SleepNanos(kHour, stop);  // raised already: returns at once
  }
  {
    StopSignal stop;
    const int64_t start = SystemClock().MonotonicNanos();
    std::thread sleeper([&] { SystemClock().SleepNanos(kHour, stop); });
    stop.Raise();
    sleeper.join();
    EXPECT_LT(SystemClock().MonotonicNanos() - start, kHour);
  }
  {
    // A clock whose sleeps do not block keeps them, unless stopped.
    ManualClock skipping(0, /*skip_sleeps=*/true);
    StopSignal stop;
    skipping.SleepNanos(5, stop);
    stop.Raise();
    skipping.SleepNanos(7, stop);
    EXPECT_EQ(skipping.MonotonicNanos(), 5);
  }
}

// The waits of a thread that outlives test clocks: the whole interval on the
// clock in use, cut short by the signal, and carried across a clock that goes.
TEST(Clock, WaitUnlessStoppedEndsOnTheSignalOrTheInterval) {
  auto manual = std::make_unique<ManualClock>();
  StopSignal stop;
  std::atomic<bool> first_done{false};
  std::thread waiter;
  {
    ScopedClockOverride use(*manual);
    waiter = std::thread([&] {
      WaitUnlessStopped(stop, 10'000'000'000);
      first_done = true;
      WaitUnlessStopped(stop, 3'600'000'000'000);
    });
    while (manual->Sleepers() == 0) std::this_thread::yield();
    manual->Advance(10'000'000'000);
    while (!first_done) std::this_thread::yield();
    while (manual->Sleepers() == 0) std::this_thread::yield();
  }
  manual.reset();  // the waiter moves on to the system clock
  stop.Raise();
  waiter.join();
}

// A step that lands between the waiter's look at the clock and its sleep
// still ends the wait it completes.
TEST(Clock, WaitUnlessStoppedCountsAStepBeforeItsSleep) {
  class SteppedAfterFirstLook : public ManualClock {
   public:
    int64_t MonotonicNanos() override {
      const int64_t now = ManualClock::MonotonicNanos();
      if (!stepped_.exchange(true)) Advance(10'000'000'000);
      return now;
    }

   private:
    std::atomic<bool> stepped_{false};
  };
  SteppedAfterFirstLook manual;
  ScopedClockOverride use(manual);
  StopSignal stop;
  WaitUnlessStopped(stop, 10'000'000'000);
  EXPECT_EQ(manual.Sleepers(), 0);
}

}  // namespace
}  // namespace tesk
