/*
 * Tests the RPC log: the prefix it puts before a line, the trace level that gates lines per
 * target, the target picked from the caller's CPU slot, and switching streams while threads write.
 * The first four tests capture a target's output and compare text. The last one swaps
 * cookie-backed streams under running writers and counts writes arriving after a switch.
 */
#include "rpc/runtime/rpc_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "rpc/runtime/caller_slot.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/rpc_log_test.h"

namespace tesk {
namespace {

class RpcLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix shows local time, so the expected strings hold only in a fixed zone; tzset makes
    // the C library reread TZ.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { SetCallerSlotSource(nullptr); }
};

TEST_F(RpcLogTest, PrefixHasLocalTimeTenthsOfMillisecondsAndSourceLine) {
  // 2023-11-14 22:13:20 UTC and 123456 us.
  ManualClock clock(1'700'000'000'123'456'789);
  ScopedClockOverride use(clock);
  CapturedRpcLog log;
  RpcLogTo(RpcLogTarget(), 0, 42, "hello %d\n", 7);
  // 123456 us / 100 gives 1234, and the source line number is padded on the left.
  EXPECT_EQ(log.Text(false), "2023-11-14 22:13:20,1234 :  42 hello 7\n");
}

TEST_F(RpcLogTest, PrefixReadsTheCachedClockWhileOneIsInstalled) {
  TimeKeeperClock keeper{};
  keeper.seconds = 86400 + 3600 + 61;  // 1970-01-02 01:01:01 UTC
  // 567890 / 100 is cut to 5678; rounding would give 5679.
  keeper.microseconds = 567'890;
  SetTimeKeeperClock(&keeper);
  CapturedRpcLog log;
  RpcLogTo(RpcLogTarget(), 0, 7, "cached\n");
  // The log holds a pointer to the local keeper, so it is cleared before the keeper goes out of
  // scope.
  SetTimeKeeperClock(nullptr);
  EXPECT_EQ(log.Text(false), "1970-01-02 01:01:01,5678 :   7 cached\n");
}

TEST_F(RpcLogTest, LinesAreGatedByTheTargetsLevel) {
  RpcLogTarget target;
  target.instance = 3;
  target.slot = 2;
  CapturedRpcLog log(target, 3);
  RPC_LOG_TO(target, 3, "level three\n");
  RPC_LOG_TO(target, 4, "level four\n");
  RPC_LOG_TO(target, 0, "always\n");
  RpcLogPlain(target, "%s: %s\n", "keepalive", "Bad file descriptor");
  // Without the false argument, Text leaves the time and line prefix out.
  EXPECT_EQ(log.Text(), "level three\nalways\nkeepalive: Bad file descriptor\n");
  SetRpcTraceLevel(target, 0);
  RPC_LOG_TO(target, 1, "now hidden\n");
  EXPECT_EQ(log.Text(), "level three\nalways\nkeepalive: Bad file descriptor\n");
}

TEST_F(RpcLogTest, CallerLinesGoToTheServerOfItsCpuSlot) {
  SetCallerSlotSource([] {
    CallerSlot slot;
    slot.instance = 5;
    // CPU 25 maps to slot 2, between CPU 24 (slot 1) and CPU 26 (slot 3) checked below.
    slot.cpu = 25;
    return slot;
  });
  RpcLogTarget expected;
  expected.instance = 5;
  expected.slot = 2;
  CapturedRpcLog log(expected, 1);
  RPC_LOG(1, "to slot two\n");
  RpcLog(1, "always\n");
  EXPECT_EQ(log.Text(), "to slot two\nalways\n");
  EXPECT_EQ(RpcSlotOfCpu(1), 0);
  EXPECT_EQ(RpcSlotOfCpu(24), 1);
  EXPECT_EQ(RpcSlotOfCpu(26), 3);
  EXPECT_EQ(RpcSlotOfCpu(6), 0);
}

// A log stream that counts the lines each writing thread gave it, and the
// writes that came after the test switched away from it.
struct CountedStream {
  explicit CountedStream(int writers) : lines(writers, 0) {
    cookie_io_functions_t calls{};
    calls.write = [](void *self, const char *, size_t size) -> ssize_t {
      static_cast<CountedStream *>(self)->Wrote();
      return static_cast<ssize_t>(size);
    };
    file = fopencookie(this, "w", calls);
  }
  // The write callback runs on the thread whose output stdio passes on, so this index tells which
  // writer it was.
  static thread_local int writer;
  void Wrote() {
    std::lock_guard<std::mutex> hold(mutex);
    if (retired) {
      ++late;
    } else {
      ++lines[writer];
    }
    wrote.notify_all();
  }
  void AwaitEveryWriter() {
    std::unique_lock<std::mutex> hold(mutex);
    wrote.wait(hold, [this] {
      for (int n : lines) {
        if (n == 0) return false;
      }
      return true;
    });
  }
  void Retire() {
    std::lock_guard<std::mutex> hold(mutex);
    retired = true;
  }

  std::mutex mutex;
  std::condition_variable wrote;
  std::vector<int> lines;
  bool retired = false;
  int late = 0;
  FILE *file = nullptr;
};
thread_local int CountedStream::writer = 0;

TEST_F(RpcLogTest, AStreamSwitchedAwayFromAndClosedIsNeverWrittenAgain) {
  constexpr int kWriters = 4;
  constexpr int kSwitches = 50;
  const RpcLogTarget target{7, 1};
  // The cookie is the object's address: unique_ptr keeps it fixed as the vector grows, and keeps
  // retired objects alive to count late writes.
  std::vector<std::unique_ptr<CountedStream>> streams;
  streams.push_back(std::make_unique<CountedStream>(kWriters));
  SetRpcLogStream(target, streams.back()->file);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      CountedStream::writer = i;
      while (!stop.load()) RpcLogTo(target, 0, 1, "writer %d\n", i);
    });
  }
  for (int i = 0; i < kSwitches; ++i) {
    CountedStream *old = streams.back().get();
    // Every writer is busy on the stream the switch replaces.
    old->AwaitEveryWriter();
    streams.push_back(std::make_unique<CountedStream>(kWriters));
    SetRpcLogStream(target, streams.back()->file);
    // Retiring comes after the switch, so writes made before it are not late. It comes before
    // fclose, so text still buffered then would count as late too.
    old->Retire();
    fclose(old->file);
  }
  streams.back()->AwaitEveryWriter();
  stop.store(true);
  // Writers are joined before the last stream is detached and closed, so none can still be using
  // it.
  for (std::thread &t : writers) t.join();
  SetRpcLogStream(target, nullptr);
  fclose(streams.back()->file);
  for (size_t i = 0; i < streams.size(); ++i) EXPECT_EQ(streams[i]->late, 0) << i;
}

}  // namespace
}  // namespace tesk
