#include "rpc/runtime/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "rpc/dispatch_test_util.h"
#include "platform/clock.h"
#include "platform/load_time_init.h"

namespace tesk {
namespace {

TEST(DispatchLoadTime, EverySlotKnowsItsInstanceBeforeAnyThreadRuns) {
  EXPECT_TRUE(LoadTimeInitDone());
  for (int instance = 0; instance < MAX_INSTANCES; ++instance)
    for (int cpu = 0; cpu < kDispatchCpuSlots; ++cpu)
      ASSERT_EQ(DispatchSlot(instance, cpu).instance(), instance) << cpu;
}

TEST(DispatchLoadTime, UnregisteredThreadIsSlotZero) {
  RunUnregistered([] {
    int instance = -1;
    EXPECT_EQ(DispatchGetCpuAndInstance(&instance), 0);
    EXPECT_EQ(instance, 0);
  });
  RunAsSlot(17, [] {
    EXPECT_EQ(DispatchGetCpu(), 17);
    EXPECT_EQ(DispatchGetInstance(), 0);
  });
}

TEST(DispatchQueue, StampsItemAndRecordsUnregisteredSourceAsCpuZero) {
  std::vector<int> log;
  RecordingItem item;
  item.log = &log;
  item.header.state = 0xf6;
  item.header.state2 = 0x3;
  item.header.source_cpu = 9;
  RunUnregistered([&] {
    EXPECT_EQ(DispatchToCpu(2, RecordingItem::Run, &item, 5, 77, &item.header), 0);
  });
  EXPECT_EQ(item.header.state, 0xf1u);
  EXPECT_EQ(item.header.state2, 0x2u);
  EXPECT_EQ(item.header.source_cpu, 0);
  EXPECT_EQ(item.header.source_instance, 0);
  EXPECT_EQ(item.header.context, 77u);
  EXPECT_STREQ(item.header.file, "fs\\rpc\\dispatch");
  RunAsSlot(2, [] { DispatchRunLoop(false); });
  EXPECT_EQ(log, std::vector<int>{5});
}

// What an in-flight dump prints for a record the dispatcher queued last is
// the dispatcher's module name, never where this build's sources lay.
TEST(DispatchQueue, ALocalItemCarriesTheDispatchersModuleName) {
  std::vector<int> log;
  RecordingItem item;
  item.log = &log;
  item.header.file = "elsewhere";
  RunAsSlot(21, [&] {
    DispatchLocal(RecordingItem::Run, &item, 6, 0, &item.header);
    EXPECT_STREQ(item.header.file, "fs\\rpc\\dispatch");
    DispatchRunLoop(false);
  });
  EXPECT_EQ(log, std::vector<int>{6});
}

TEST(DispatchQueue, NoteCallerLeavesTrackingFieldsAndReportsCallerCpu) {
  std::vector<int> log;
  RecordingItem item;
  item.log = &log;
  item.header.state = 0x6;
  uint16_t caller = 999;
  RunAsSlot(18, [&] {
    EXPECT_EQ(DispatchToCpuNoteCaller(19, &caller, RecordingItem::Run, &item, 1, 0,
                                      &item.header),
              18);
  });
  EXPECT_EQ(caller, 18);
  EXPECT_EQ(item.header.state, 0x6u);
  EXPECT_EQ(item.header.source_cpu, 18);
  RunAsSlot(19, [] { DispatchRunLoop(false); });
  EXPECT_EQ(log, std::vector<int>{1});
}

// Incoming items are drained first, then expired timers, then the local queue.
TEST(DispatchQueue, LocalItemRunsAfterIncomingAndExpiredTimers) {
  std::vector<int> log;
  RecordingItem incoming, timer, local, local2;
  incoming.log = timer.log = local.log = local2.log = &log;
  ManualClock clock;
  ScopedClockOverride use(clock);
  RunAsSlot(3, [&] {
    DispatchToCpu(3, RecordingItem::Run, &local, 3, 0, &local.header);
    DispatchLocal(RecordingItem::Run, &local2, 4, 0, &local2.header);
    DispatchAddTimer(0, RecordingItem::Run, &timer, 2, 0, &timer.header);
    RunUnregistered(
        [&] { DispatchToCpu(3, RecordingItem::Run, &incoming, 1, 0, &incoming.header); });
    clock.Advance(1'000'000);  // past the timer's deadline
    EXPECT_FALSE(DispatchRunLoop(false));
  });
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 4}));
}

// Many producers hand items to one slot; each producer's items arrive in
// order and the slot's own counter needs no lock.
constexpr int kProducers = 4;
constexpr int kItems = 5000;

TEST(DispatchQueue, ItemsFromManyThreadsRunOnTheSlotThreadInProducerOrder) {
  struct Item {
    WorkItemHeader header{};
    int producer;
    std::thread::id ran_on;
  };
  struct Sink {
    int last[kProducers] = {-1, -1, -1, -1};
    bool in_order = true;
    int count = 0;
    std::promise<void> done;
  } sink;
  static Sink *current;
  current = &sink;
  std::vector<Item> items(kProducers * kItems);
  StartSlotThread(7);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        Item &item = items[p * kItems + i];
        item.producer = p;
        DispatchToCpu(
            7,
            [](void *data, int32_t seq) {
              auto *it = static_cast<Item *>(data);
              it->ran_on = std::this_thread::get_id();
              if (DispatchGetCpu() != 7 || seq != current->last[it->producer] + 1)
                current->in_order = false;
              current->last[it->producer] = seq;
              if (++current->count == kProducers * kItems) current->done.set_value();
            },
            &item, i, 0, &item.header);
      }
    });
  }
  for (auto &t : producers) t.join();
  ASSERT_EQ(sink.done.get_future().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  EXPECT_TRUE(sink.in_order);
  for (const Item &item : items) ASSERT_EQ(item.ran_on, items[0].ran_on);
}

// Two sleeping slots hand one item back and forth: every hand-over must wake
// the other slot from its sleep.
TEST(DispatchWake, SleepingSlotsWakeOnEveryQueuedItem) {
  constexpr int kRounds = 20000;
  struct Ball {
    WorkItemHeader header{};
    std::promise<void> done;
    static void Hit(void *data, int32_t left) {
      auto *ball = static_cast<Ball *>(data);
      if (left == 0) {
        ball->done.set_value();
        return;
      }
      DispatchToCpu(DispatchGetCpu() == 8 ? 9 : 8, Hit, ball, left - 1, 0, &ball->header);
    }
  } ball;
  StartSlotThread(8);
  StartSlotThread(9);
  RunUnregistered([&] { DispatchToCpu(8, Ball::Hit, &ball, kRounds, 0, &ball.header); });
  EXPECT_EQ(ball.done.get_future().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
}

TEST(DispatchWake, WakeHookReplacesTheConditionVariableOnlyForAnIdleSlot) {
  static std::atomic<int> wakes;
  static int hook_arg;
  wakes = 0;
  DispatchSetWakeHook(0, 25, [](void *arg) {
    EXPECT_EQ(arg, &hook_arg);
    ++wakes;
  }, &hook_arg);
  std::vector<int> log;
  RecordingItem first, second;
  first.log = second.log = &log;
  RunUnregistered([&] {
    DispatchToCpu(25, RecordingItem::Run, &first, 1, 0, &first.header);
    DispatchToCpu(25, RecordingItem::Run, &second, 2, 0, &second.header);
  });
  EXPECT_EQ(wakes.load(), 1);  // the second found the queue non-empty
  RunAsSlot(25, [] { EXPECT_FALSE(DispatchRunLoop(false)); });
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
  DispatchSetWakeHook(0, 25, nullptr, nullptr);
}

// A server removes its slot's hook before it goes: a wake-up that read the
// hook just before must have left it by the time the removal returns, or it
// runs on a server already deleted. The hook here stays inside until let
// go; the removal, given time to return early, must still be waiting.
TEST(DispatchWake, RemovingTheHookWaitsForTheWakeUpRunningIt) {
  struct Inside {
    std::atomic<bool> entered{false};
    std::atomic<bool> let_go{false};
    std::atomic<bool> removed{false};
    std::atomic<bool> removed_while_inside{false};
  };
  static Inside inside;
  inside.entered = inside.let_go = inside.removed = inside.removed_while_inside = false;
  DispatchSetWakeHook(0, 26, [](void *arg) {
    auto *state = static_cast<Inside *>(arg);
    state->entered = true;
    while (!state->let_go.load()) std::this_thread::yield();
    if (state->removed.load()) state->removed_while_inside = true;
  }, &inside);
  std::thread waker([] { DispatchSlot(0, 26).Wake(); });
  while (!inside.entered.load()) std::this_thread::yield();
  std::thread remover([] {
    DispatchSetWakeHook(0, 26, nullptr, nullptr);
    inside.removed = true;
  });
  const auto window = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!inside.removed.load() && std::chrono::steady_clock::now() < window) {
    std::this_thread::yield();
  }
  inside.let_go = true;
  waker.join();
  remover.join();
  EXPECT_FALSE(inside.removed_while_inside.load());
}

// An RPC slot runs at most 31 callbacks per pass and puts the rest in front
// of incoming queue 0, so they run first in the next pass.
TEST(DispatchRpcSlot, PassRunsAtMost31AndReturnsTheRestFirst) {
  std::vector<int> log;
  std::vector<RecordingItem> items(41);
  for (auto &item : items) item.log = &log;
  RunAsSlot(24, [&] {
    // Work an earlier test of the process left queued for the slot (its RPC
    // threads stopped before running it) goes first, so that it does not
    // count in the pass under test.
    while (DispatchRunLoop(false)) {
    }
    for (int i = 0; i < 40; ++i)
      DispatchToCpu(24, RecordingItem::Run, &items[i], i, 0, &items[i].header);
    EXPECT_TRUE(DispatchRunLoop(false));
    EXPECT_EQ(log.size(), 31u);
    RunUnregistered(
        [&] { DispatchToCpu(24, RecordingItem::Run, &items[40], 40, 0, &items[40].header); });
    EXPECT_FALSE(DispatchRunLoop(false));
  });
  std::vector<int> expected(41);
  for (int i = 0; i < 41; ++i) expected[i] = i;
  EXPECT_EQ(log, expected);
}

template <int N>
void Noop(void *, int32_t) {}

TEST(DispatchRecent, RingKeepsTheLastEightCallbacksOldestFirst) {
  WorkItemCallback callbacks[] = {Noop<0>, Noop<1>, Noop<2>, Noop<3>, Noop<4>,
                                  Noop<5>, Noop<6>, Noop<7>, Noop<8>, Noop<9>};
  WorkItemHeader items[10]{};
  RunAsSlot(14, [&] {
    WorkItemCallback out[10];
    // The ring belongs to the slot, not to its thread: an earlier run of
    // this test may have filled it.
    const int before = DispatchGetRecentCallbacks(14, out, 10);
    DispatchToCpu(14, callbacks[0], nullptr, 0, 0, &items[0]);
    DispatchRunLoop(false);
    const int after = DispatchGetRecentCallbacks(14, out, 10);
    ASSERT_EQ(after, std::min(before + 1, kMaxRecentCallbacks));
    EXPECT_EQ(out[after - 1], callbacks[0]);
    for (int i = 1; i < 10; ++i) DispatchToCpu(14, callbacks[i], nullptr, 0, 0, &items[i]);
    DispatchRunLoop(false);
    ASSERT_EQ(DispatchGetRecentCallbacks(14, out, 10), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], callbacks[i + 2]) << i;
  });
}

// The context word of the running item travels to the items it queues.
TEST(DispatchContext, CallbackSeesItsItemsContextWord) {
  static uint64_t seen[2];
  WorkItemHeader first{}, second{};
  RunAsSlot(16, [&] {
    DispatchToCpu(16, [](void *, int32_t) { seen[0] = DispatchGetContext(); }, nullptr, 0,
                  0xabc, &first);
    DispatchToCpu(16, [](void *, int32_t) { seen[1] = DispatchGetContext(); }, nullptr, 0,
                  0xdef, &second);
    DispatchRunLoop(false);
  });
  EXPECT_EQ(seen[0], 0xabcu);
  EXPECT_EQ(seen[1], 0xdefu);
}

TEST(DispatchRpcThreads, CpuAndThreadIndexMapping) {
  struct Case {
    int cpu;
    int index;
    bool rpc;
  } cases[] = {{1, 0, true}, {24, 1, true}, {25, 2, true}, {26, 3, true},
               {0, 0, false}, {2, 0, false}, {23, 0, false}, {30, 0, false}};
  for (const Case &c : cases) {
    int index = -1;
    EXPECT_EQ(GetRpcThreadIndex(c.cpu, &index), c.rpc) << c.cpu;
    EXPECT_EQ(index, c.index) << c.cpu;
    EXPECT_EQ(RpcThreadIndexOfCpu(c.cpu), c.index) << c.cpu;
    if (c.rpc) {
      EXPECT_EQ(RpcCpuOfThreadIndex(c.index), c.cpu);
    }
  }
}

}  // namespace
}  // namespace tesk
