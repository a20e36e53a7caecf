// Dispatcher hand-off latency between two slots and timer throughput, each
// beside a plain mutex + condition-variable queue doing the same work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {
namespace {

constexpr int kRoundTrips = 1000;
constexpr int kSlotA = 8;
constexpr int kSlotB = 9;

struct Ball {
  WorkItemHeader header{};
  std::atomic<bool> done{false};
  static void Hit(void *data, int32_t left) {
    auto *ball = static_cast<Ball *>(data);
    if (left == 0) {
      ball->done.store(true, std::memory_order_release);
      return;
    }
    DispatchToCpu(DispatchGetCpu() == kSlotA ? kSlotB : kSlotA, Hit, ball, left - 1, 0,
                  &ball->header);
  }
};

void StartSlot(int cpu) {
  std::thread([cpu] {
    RegisterDispatcherThread(cpu, 0);
    for (;;) DispatchRunLoop(true);
  }).detach();
}

// One item bounced between two sleeping dispatcher slots.
void BM_DispatchHandOff(benchmark::State &state) {
  static bool started = false;
  if (!started) {
    StartSlot(kSlotA);
    StartSlot(kSlotB);
    started = true;
  }
  Ball ball;
  for (auto _ : state) {
    ball.done = false;
    DispatchToCpu(kSlotA, Ball::Hit, &ball, 2 * kRoundTrips, 0, &ball.header);
    while (!ball.done.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRoundTrips);
}
BENCHMARK(BM_DispatchHandOff)->UseRealTime();

// Baseline: two threads, each with a mutex + condition-variable queue.
class PlainQueue {
 public:
  void Push(int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(value);
    cv_.notify_one();
  }
  int Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !items_.empty(); });
    int value = items_.front();
    items_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<int> items_;
};

void BM_PlainQueueHandOff(benchmark::State &state) {
  PlainQueue a, b, finished;
  auto player = [&finished](PlainQueue &in, PlainQueue &out) {
    for (;;) {
      const int left = in.Pop();
      if (left < 0) return;
      if (left == 0) finished.Push(0); else out.Push(left - 1);
    }
  };
  std::thread ta(player, std::ref(a), std::ref(b));
  std::thread tb(player, std::ref(b), std::ref(a));
  for (auto _ : state) {
    a.Push(2 * kRoundTrips);
    finished.Pop();
  }
  a.Push(-1);
  b.Push(-1);
  ta.join();
  tb.join();
  state.SetItemsProcessed(state.iterations() * 2 * kRoundTrips);
}
BENCHMARK(BM_PlainQueueHandOff)->UseRealTime();

std::vector<uint64_t> ShuffledDelays(size_t n) {
  std::vector<uint64_t> delays(n);
  for (size_t i = 0; i < n; ++i) delays[i] = i % 997;
  std::shuffle(delays.begin(), delays.end(), std::mt19937(7));
  return delays;
}

// Arms n timers with mixed delays on the calling slot, then lets them all
// expire and runs them.
void BM_DispatchTimers(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint64_t> delays = ShuffledDelays(n);
  std::vector<WorkItemHeader> items(n);
  // One clock for every run: a fresh one would start earlier than the slot's
  // last reading, which the slot treats as the clock going back.
  static ManualClock clock;
  ScopedClockOverride use(clock);
  static size_t fired;
  std::thread([&] {
    RegisterDispatcherThread(10, 0);
    for (auto _ : state) {
      fired = 0;
      for (size_t i = 0; i < n; ++i)
        DispatchAddTimer(delays[i], [](void *, int32_t) { ++fired; }, nullptr, 0, 0, &items[i]);
      clock.Advance(1'000'000'000);
      DispatchRunLoop(false);
      benchmark::DoNotOptimize(fired);
    }
  }).join();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DispatchTimers)->Arg(64)->Arg(1024);

// Baseline: the same timers in a mutex-guarded ordered map.
void BM_PlainTimerMap(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint64_t> delays = ShuffledDelays(n);
  std::mutex mutex;
  std::multimap<uint64_t, size_t> timers;
  size_t fired = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      std::lock_guard<std::mutex> lock(mutex);
      timers.emplace(delays[i], i);
    }
    std::lock_guard<std::mutex> lock(mutex);
    while (!timers.empty()) {
      timers.erase(timers.begin());
      ++fired;
    }
    benchmark::DoNotOptimize(fired);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlainTimerMap)->Arg(64)->Arg(1024);

}  // namespace
}  // namespace tesk
