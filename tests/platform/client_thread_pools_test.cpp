#include "platform/client_thread_pools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "platform/api_common_error_string.h"
#include "platform/thread_start.h"
#include "pool_test_util.h"
#include "support/own_process.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {
namespace {

std::atomic<int> g_starts{0};
int g_starts_allowed = 0;

int CountingStarter(pthread_t *thread, ThreadBody body, void *arg) {
  ++g_starts;
  return StartSystemThread(thread, body, arg);
}

int LimitedStarter(pthread_t *thread, ThreadBody body, void *arg) {
  if (g_starts_allowed-- <= 0) return EAGAIN;
  return StartSystemThread(thread, body, arg);
}

bool RunsOnPool(bool high_pri) {
  auto ran = std::make_shared<Latch>();
  auto *task = new FnTask([ran] { ran->Open(); });  // left allocated, like a pool task
  if (!(high_pri ? HighPriThreadPoolSubmit(task) : ThreadPoolSubmit(task, false))) return false;
  ran->Wait();
  return true;
}

// Every slot of `cpus` runs a queued item; false when one is not served.
bool SlotsServed(int first_cpu, int last_cpu) {
  struct Item {
    WorkItemHeader header{};
    std::promise<int> ran;
  };
  std::vector<Item> items(last_cpu - first_cpu + 1);
  for (int cpu = first_cpu; cpu <= last_cpu; ++cpu) {
    Item &item = items[cpu - first_cpu];
    DispatchToCpu(cpu, [](void *data, int32_t) {
      static_cast<Item *>(data)->ran.set_value(DispatchGetCpu());
    }, &item, 0, 0, &item.header);
  }
  for (int cpu = first_cpu; cpu <= last_cpu; ++cpu) {
    auto ran = items[cpu - first_cpu].ran.get_future();
    if (ran.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
    if (ran.get() != cpu) return false;
  }
  return true;
}

// The start is once per process, so one scenario walks through it: refused
// submissions before the start, a failed start that leaves no pool for the
// submitters to trip over, a retry that succeeds, and a no-op second call.
TEST(ClientThreadPools, FailedStartRefusesSubmissionsAndRetrySucceedsOnce) {
  EXPECT_EQ(GetMaxThreadPoolQueueSize(), 0u);
  EXPECT_FALSE(RunsOnPool(false));
  EXPECT_FALSE(RunsOnPool(true));

  SetClientThreadPoolSettings({3, 50, 128, 2, 20});
  EXPECT_EQ(GetMaxThreadPoolQueueSize(), 50u);

  {  // No thread at all can be made.
    g_starts_allowed = 0;
    ScopedThreadStarterOverride fail(LimitedStarter);
    const std::string err = TraceTextOf([] { EXPECT_EQ(InitClientThreadPools(), EAGAIN); });
    EXPECT_NE(err.find(std::string("Error initializing the thread pool: ") +
                       ApiCommonErrorString(EAGAIN) + "(11)"),
              std::string::npos)
        << err;
    EXPECT_FALSE(RunsOnPool(false));
    EXPECT_FALSE(RunsOnPool(true));
  }
  {  // The worker pool starts, the high-priority pool does not.
    g_starts_allowed = 3;
    ScopedThreadStarterOverride fail(LimitedStarter);
    const std::string err = TraceTextOf([] { EXPECT_EQ(InitClientThreadPools(), EAGAIN); });
    EXPECT_NE(err.find("Error initializing the high Pri thread pool: "), std::string::npos) << err;
    EXPECT_TRUE(RunsOnPool(false));
    EXPECT_FALSE(RunsOnPool(true));
  }

  ScopedThreadStarterOverride count(CountingStarter);
  const std::string err = TraceTextOf([] { EXPECT_EQ(InitClientThreadPools(), 0); });
  EXPECT_NE(err.find(" ERROR Client "), std::string::npos) << err;
  EXPECT_NE(err.find("Capping the Db Async Work Threads to 16\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" INFO Client "), std::string::npos) << err;
  EXPECT_NE(err.find("Setting count of DBAsyncWorkThreads as 16"), std::string::npos) << err;
  EXPECT_EQ(GetClientThreadPoolSettings().db_async_work_threads, 16u);
  EXPECT_EQ(g_starts.load(), 3 + 2 + 16 + 2);
  EXPECT_EQ(GetThreadPoolKind(*GetWorkerThreadPool()), kWorkerPool);
  EXPECT_TRUE(RunsOnPool(false));
  EXPECT_TRUE(RunsOnPool(true));
  EXPECT_TRUE(SlotsServed(4, 21));

  EXPECT_EQ(InitClientThreadPools(), 0);
  EXPECT_EQ(g_starts.load(), 3 + 2 + 16 + 2);
}

// No DB async work thread asked for: one is started, so scanners have a
// slot. The pools start once per process: this runs in a process of its own.
TEST(ClientThreadPoolsDeathTest, NoDbAsyncWorkThreadIsRaisedToOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    ClientThreadPoolSettings settings = GetClientThreadPoolSettings();
    settings.db_async_work_threads = 0;
    SetClientThreadPoolSettings(settings);
    if (InitClientThreadPools() != 0) return 2;
    if (GetClientThreadPoolSettings().db_async_work_threads != 1) return 3;
    if (DbAsyncWorkSlot(7) != kFirstDbAsyncWorkCpu) return 4;
    if (!SlotsServed(kFirstDbAsyncWorkCpu, kFirstDbAsyncWorkCpu)) return 5;
    return 0;
  };
  EXPECT_EXIT(_exit(child()), ::testing::ExitedWithCode(0), "");
}

// The thread start without pools caps its count under its own name; the
// pools' later start adds no second thread to a slot. In a process of its
// own, since both starts happen once per process.
TEST(ClientThreadPoolsOwnProcess, KrellWorkThreadStartCapsAndStartsOnce) {
  tesk::testing::InOwnProcess([] {
    ClientThreadPoolSettings settings = GetClientThreadPoolSettings();
    settings.db_async_work_threads = 17;
    SetClientThreadPoolSettings(settings);
    ScopedThreadStarterOverride count(CountingStarter);
    const std::string err = TraceTextOf([] { StartClientKrellWorkThreads(); });
    EXPECT_NE(err.find("Capping the Client KRELL Work Threads to 16\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("Capping the Db Async"), std::string::npos) << err;
    EXPECT_NE(err.find("Setting count of DBAsyncWorkThreads as 16"), std::string::npos) << err;
    EXPECT_EQ(g_starts.load(), 16 + 2);
    EXPECT_TRUE(SlotsServed(4, 21));
    EXPECT_EQ(GetWorkerThreadPool(), nullptr);

    StartClientKrellWorkThreads();
    EXPECT_EQ(g_starts.load(), 16 + 2);
    EXPECT_EQ(InitClientThreadPools(), 0);
    EXPECT_EQ(g_starts.load(),
              static_cast<int>(16 + 2 + settings.worker_threads + settings.high_pri_threads));
    EXPECT_TRUE(RunsOnPool(false));
    EXPECT_TRUE(RunsOnPool(true));
  });
}

}  // namespace
}  // namespace tesk
