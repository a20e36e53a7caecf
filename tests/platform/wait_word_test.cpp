#include "platform/wait_word.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace tesk {
namespace {

// The scheduler state of thread `tid` of this process ('S': asleep in the
// kernel, here on the futex).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

TEST(WaitWord, ASignalBeforeTheWaitIsSeenWithoutSleeping) {
  WaitWord word;
  word.Signal();
  EXPECT_TRUE(word.Done());
  EXPECT_EQ(word.Wait(8), 0);
  word.Reset();
  EXPECT_FALSE(word.Done());
}

// A waiter that has gone to sleep stays asleep until the signal and is
// woken by it: the sleep has no time-out that could end it instead.
TEST(WaitWord, ASleepingWaiterIsWokenByTheSignal) {
  WaitWord word;
  std::atomic<pid_t> waiter_tid{0};
  std::atomic<bool> signalled{false};
  int spun = 0;
  bool saw_signal = false;
  std::thread waiter([&] {
    waiter_tid = static_cast<pid_t>(syscall(SYS_gettid));
    spun = word.Wait(0);
    saw_signal = signalled.load();
  });
  while (waiter_tid.load() == 0) std::this_thread::yield();
  while (ThreadState(waiter_tid.load()) != 'S') std::this_thread::yield();
  EXPECT_FALSE(word.Done());
  signalled = true;
  word.Signal();
  waiter.join();
  EXPECT_EQ(spun, -1);
  EXPECT_TRUE(saw_signal);
}

// Two threads hand a turn back and forth; a lost wake-up would hang here.
TEST(WaitWord, ManyHandOversBetweenSpinningAndSleepingWaitersLoseNoSignal) {
  constexpr int kRounds = 20000;
  WaitWord ping, pong;
  SpinBudget ping_budget, pong_budget;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      pong_budget.Learn(ping.Wait(i % 3 == 0 ? 0 : pong_budget.rounds()));
      ping.Reset();
      pong.Signal();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Signal();
    ping_budget.Learn(pong.Wait(i % 5 == 0 ? 0 : ping_budget.rounds()));
    pong.Reset();
  }
  other.join();
  EXPECT_GE(ping_budget.rounds(), SpinBudget::kMinRounds);
  EXPECT_LE(ping_budget.rounds(), SpinBudget::kMaxRounds);
}

TEST(SpinBudget, LearnsFromWhatSpinningBrought) {
  struct Case {
    const char *name;
    int sleeps_before;  // waits that ended asleep before the one learnt from
    int spun;
    int expected;
  };
  const Case cases[] = {
      {"a sleep halves the budget", 0, -1, SpinBudget::kFirstRounds / 2},
      {"a quick completion keeps it", 0, 10, SpinBudget::kFirstRounds},
      {"a late completion doubles what it took", 0, 3000, 6000},
      {"a completion restores a shrunk budget", 3, 700, 1400},
      {"never above the maximum", 0, SpinBudget::kMaxRounds, SpinBudget::kMaxRounds},
      {"never below the minimum", 20, -1, SpinBudget::kMinRounds},
  };
  for (const Case &c : cases) {
    SpinBudget budget;
    for (int i = 0; i < c.sleeps_before; ++i) budget.Learn(-1);
    budget.Learn(c.spun);
    EXPECT_EQ(budget.rounds(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tesk
