#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/client_counters.h"
#include "platform/thread_start.h"
#include "pool_test_util.h"

namespace tesk {
namespace {

// Pools are never destroyed (their workers run until the process ends), so
// tests leave them allocated as the library does.
ThreadPool *NewPool(uint32_t threads, uint32_t max_queue, uint32_t batch = 128,
                    uint8_t kind = kWorkerPool) {
  auto *pool = new ThreadPool(kind);
  EXPECT_EQ(pool->Init(threads, max_queue, batch), 0);
  return pool;
}

int64_t Queued() { return GetClientCounters().threadPoolQueued.load(); }

TEST(ThreadPool, EveryAcceptedTaskRunsExactlyOnceOnAWorker) {
  ThreadPool *pool = NewPool(4, 64, 8);
  constexpr int kTasks = 20000;
  std::vector<std::atomic<int>> runs(kTasks);
  std::atomic<int> done{0};
  Latch all_done;
  const auto test_thread = std::this_thread::get_id();
  std::atomic<bool> on_test_thread{false};
  std::vector<std::unique_ptr<FnTask>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(std::make_unique<FnTask>([&, i] {
      if (std::this_thread::get_id() == test_thread) on_test_thread = true;
      ++runs[i];
      if (++done == kTasks) all_done.Open();
    }));
    ASSERT_TRUE(pool->Submit(tasks.back().get(), false));
  }
  all_done.Wait();
  EXPECT_FALSE(on_test_thread);
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

// With the only worker busy, tasks queued meanwhile are taken together by its
// next fetch and run in submission order; the queued counter drops by all of
// them before the first runs.
TEST(ThreadPool, WorkerTakesQueuedTasksAsOneBatchInOrder) {
  ThreadPool *pool = NewPool(1, 0);
  BlockingTask &blocker = *new BlockingTask;  // outlives its worker's last touch
  ASSERT_TRUE(pool->Submit(&blocker, false));
  blocker.started.Wait();
  const int64_t base = Queued();
  std::vector<int> order;
  std::vector<int64_t> queued_seen;
  Latch last_ran;
  std::vector<std::unique_ptr<FnTask>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(std::make_unique<FnTask>([&, i] {
      order.push_back(i);
      queued_seen.push_back(Queued());
      if (i == 2) last_ran.Open();
    }));
    ASSERT_TRUE(pool->Submit(tasks.back().get(), true));
  }
  EXPECT_EQ(Queued(), base + 3);
  blocker.release.Open();
  last_ran.Wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(queued_seen, (std::vector<int64_t>{base, base, base}));
}

TEST(ThreadPool, FullQueueRefusesNonBlockingAndHoldsBlockingSubmitter) {
  ThreadPool *pool = NewPool(1, 1);
  BlockingTask &blocker = *new BlockingTask;  // outlives its worker's last touch
  ASSERT_TRUE(pool->Submit(&blocker, false));
  blocker.started.Wait();
  Latch queued_ran;
  FnTask queued([&] { queued_ran.Open(); });
  ASSERT_TRUE(pool->Submit(&queued, true));
  const int64_t before = Queued();
  FnTask refused([] { ADD_FAILURE() << "a refused task ran"; });
  EXPECT_FALSE(pool->Submit(&refused, true));
  EXPECT_EQ(Queued(), before);

  Latch late_ran;
  FnTask late([&] { late_ran.Open(); });
  std::atomic<bool> returned{false};
  std::thread submitter([&] {
    EXPECT_TRUE(pool->Submit(&late, false));
    returned = true;
  });
  // Once it waits for room, nothing it submits is queued or counted.
  while (pool->space_waiters() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned);
  EXPECT_EQ(Queued(), before);
  blocker.release.Open();
  submitter.join();
  // Room came once the worker had run its batch; both still run.
  queued_ran.Wait();
  late_ran.Wait();
}

// The probe waits for room as a submitter would and queues nothing; a wake
// of the waiters while the queue is still full sends them back to wait.
TEST(ThreadPool, SpaceProbeWaitsForRoomAndQueuesNothing) {
  ThreadPool *pool = NewPool(1, 1);
  EXPECT_TRUE(pool->WaitForSpace(true));  // an empty queue has room
  BlockingTask &blocker = *new BlockingTask;  // outlives its worker's last touch
  ASSERT_TRUE(pool->Submit(&blocker, false));
  blocker.started.Wait();
  EXPECT_TRUE(pool->WaitForSpace(true));
  Latch queued_ran;
  FnTask queued([&] { queued_ran.Open(); });
  ASSERT_TRUE(pool->Submit(&queued, true));
  const int64_t before = Queued();
  EXPECT_FALSE(pool->WaitForSpace(true));

  std::atomic<bool> returned{false};
  std::thread prober([&] {
    EXPECT_TRUE(pool->WaitForSpace(false));
    returned = true;
  });
  while (pool->space_waiters() == 0) std::this_thread::yield();
  pool->WakeSpaceWaiters(1);
  EXPECT_FALSE(returned);  // still full: woken, it waits again
  blocker.release.Open();
  prober.join();
  queued_ran.Wait();
  EXPECT_EQ(Queued(), before - 1);  // only the queued task was taken
  EXPECT_TRUE(pool->WaitForSpace(true));
}

TEST(ThreadPool, UnboundedQueueNeverRefuses) {
  ThreadPool *pool = NewPool(1, 0);
  BlockingTask &blocker = *new BlockingTask;  // outlives its worker's last touch
  ASSERT_TRUE(pool->Submit(&blocker, false));
  blocker.started.Wait();
  std::atomic<int> ran{0};
  FnTask task([&] { ++ran; });
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(pool->Submit(&task, true));
  blocker.release.Open();
  while (ran.load() < 5000) std::this_thread::yield();
}

TEST(ThreadPool, TaskMaySubmitToItsOwnPool) {
  ThreadPool *pool = NewPool(1, 4);
  Latch inner_ran;
  FnTask inner([&] { inner_ran.Open(); });
  FnTask outer([&] { EXPECT_TRUE(pool->Submit(&inner, false)); });
  ASSERT_TRUE(pool->Submit(&outer, false));
  inner_ran.Wait();
}

TEST(ThreadPool, HighPriorityKindCountsInItsOwnCounter) {
  ThreadPool *pool = NewPool(1, 0, 128, kHighPriPool);
  BlockingTask &blocker = *new BlockingTask;  // outlives its worker's last touch
  ASSERT_TRUE(pool->Submit(&blocker, false));
  blocker.started.Wait();
  const int64_t worker_before = Queued();
  const int64_t high_before = GetClientCounters().highPriThreadPoolQueued.load();
  Latch ran;
  FnTask task([&] { ran.Open(); });
  ASSERT_TRUE(pool->Submit(&task, false));
  EXPECT_EQ(GetClientCounters().highPriThreadPoolQueued.load(), high_before + 1);
  EXPECT_EQ(Queued(), worker_before);
  blocker.release.Open();
  ran.Wait();
}

TEST(ThreadPool, ZeroThreadsOrBatchIsRefusedAndThePoolTakesNoTask) {
  struct Case {
    uint32_t threads;
    uint32_t batch;
  } cases[] = {{0, 128}, {2, 0}};
  for (const Case &c : cases) {
    auto *pool = new ThreadPool(kWorkerPool);
    EXPECT_EQ(pool->Init(c.threads, 10, c.batch), 22);
    FnTask task([] {});
    EXPECT_FALSE(pool->Submit(&task, false)) << c.threads << " " << c.batch;
  }
}

int g_starts_left;
int FailAfterSomeStarts(pthread_t *thread, ThreadBody body, void *arg) {
  if (g_starts_left-- <= 0) return EAGAIN;
  return StartSystemThread(thread, body, arg);
}

// A failed thread creation keeps the workers already made; a pool left with
// none refuses tasks instead of stranding them in its queue.
TEST(ThreadPool, FailedThreadCreationKeepsEarlierWorkersOrRefusesTasks) {
  for (int made : {2, 0}) {
    g_starts_left = made;
    ScopedThreadStarterOverride fail(FailAfterSomeStarts);
    auto *pool = new ThreadPool(kWorkerPool);
    const std::string err = TraceTextOf([&] { EXPECT_EQ(pool->Init(4, 0, 128), EAGAIN); });
    EXPECT_NE(err.find("Error creating new worker thread[" + std::to_string(made) + "]"),
              std::string::npos)
        << err;
    EXPECT_EQ(pool->worker_count(), static_cast<uint32_t>(made));
    Latch ran;
    FnTask task([&] { ran.Open(); });
    EXPECT_EQ(pool->Submit(&task, false), made > 0);
    if (made > 0) ran.Wait();
  }
}

}  // namespace
}  // namespace tesk
