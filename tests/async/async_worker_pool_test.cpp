// The worker pool: thread caps, first-in first-out order, failed starts,
// the process-wide pool's once-only creation, and many submitters at once.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "async/async_worker_pool.h"
#include "platform/thread_start.h"

namespace tesk {
namespace {

// Items that record the order and the thread they ran on.
struct Journal {
  // Guards both vectors while workers append. The tests read them without the lock only after the
  // expected number of items has been recorded.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int32_t> ran;
  std::vector<pthread_t> threads;

  // Appends to both vectors under one lock, so ran[i] and threads[i] describe the same run. The
  // argument is what identifies an item in the journal.
  static void Record(void *data, int32_t argument) {
    auto *journal = static_cast<Journal *>(data);
    std::lock_guard<std::mutex> lock(journal->mutex);
    journal->ran.push_back(argument);
    journal->threads.push_back(pthread_self());
    journal->cv.notify_all();
  }
  // Returns false if fewer than n items have run within 10 seconds. Items that ran before the call
  // count too.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran.size() >= n; });
  }
};

TEST(AsyncWorkerPoolTest, ThreadCountsAreCapped) {
  const struct {
    int asked;
    int32_t threads;
  } cases[] = {{40, 32}, {32, 32}, {3, 3}, {0, 0}, {-4, -4}};
  // Only the upper end is capped: 40 becomes 32, while 0 and -4 are reported as asked, start no
  // threads and count as no error.
  for (const auto &c : cases) {
    AsyncWorkerPool pool(c.asked);
    EXPECT_EQ(pool.ThreadCount(), c.threads) << c.asked;
    EXPECT_EQ(pool.start_error(), 0);
  }
}

TEST(AsyncWorkerPoolTest, APoolWithoutThreadsKeepsItsItemsQueued) {
  // With no workers nothing competes for the queue, so the counts below are exact and the test can
  // pop the items itself.
  AsyncWorkerPool pool(0);
  Journal journal;
  PoolWorkItem items[3];
  for (auto &item : items) {
    item.context = &journal;
    item.callback = Journal::Record;
    EXPECT_EQ(pool.Enqueue(&item), 0);
  }
  EXPECT_EQ(pool.QueuedCount(), 3u);
  EXPECT_EQ(pool.TakenCount(), 0u);
  EXPECT_EQ(pool.PendingCount(), 3u);
  // Taken by hand they come first in, first out.
  EXPECT_EQ(pool.WaitAndPop(), &items[0]);
  EXPECT_EQ(pool.WaitAndPop(), &items[1]);
  // Pending is what was queued less what was taken, here 3 - 2 = 1. Popping only hands the item
  // over; its callback is not run, so the journal stays empty.
  EXPECT_EQ(pool.PendingCount(), 1u);
  EXPECT_TRUE(journal.ran.empty());
}

TEST(AsyncWorkerPoolTest, OneWorkerRunsItemsInTheOrderQueuedOffTheCallersThread) {
  AsyncWorkerPool pool(1);
  Journal journal;
  // The pool keeps pointers to the items, as the pops in the test above show, so the vector gets
  // its full size up front and must not grow while items are queued.
  std::vector<PoolWorkItem> items(50);
  for (size_t i = 0; i < items.size(); ++i) {
    items[i] = {static_cast<int32_t>(i), &journal, Journal::Record};
    pool.Enqueue(&items[i]);
  }
  ASSERT_TRUE(journal.WaitFor(items.size()));
  // The journal shows the queue's order only because there is a single worker; with several, items
  // could be recorded out of turn.
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(journal.ran[i], static_cast<int32_t>(i));
  for (pthread_t thread : journal.threads) {
    EXPECT_TRUE(pthread_equal(thread, journal.threads[0]));
    EXPECT_FALSE(pthread_equal(thread, pthread_self()));
  }
  EXPECT_EQ(pool.TakenCount(), 50u);
}

std::atomic<int> g_started_threads{0};

// fetch_add returns the count before the call, so the first two attempts see 0 and 1 and start
// real threads, while the third sees 2 and fails with 11.
int StartTwoThenFail(pthread_t *thread, ThreadBody body, void *arg) {
  if (g_started_threads.fetch_add(1) >= 2) return 11;
  return StartSystemThread(thread, body, arg);
}

TEST(AsyncWorkerPoolTest, AThreadThatFailsToStartStopsTheStartAndIsReported) {
  g_started_threads = 0;
  // The override and the capture must both be in place before the pool is built, since the
  // constructor starts the threads and prints the error.
  ScopedThreadStarterOverride failing(StartTwoThenFail);
  testing::internal::CaptureStderr();
  AsyncWorkerPool pool(5);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pool.start_error(), 11);
  // Attempts are counted, not successes: two starts and one failure make 3. The fourth and fifth
  // threads were never tried.
  EXPECT_EQ(g_started_threads.load(), 3);
  EXPECT_NE(printed.find("Error Initializing Thread Pool: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("(11)"), std::string::npos) << printed;
  // The two that started still work.
  Journal journal;
  PoolWorkItem item{4, &journal, Journal::Record};
  pool.Enqueue(&item);
  ASSERT_TRUE(journal.WaitFor(1));
}

// The process's pool: nothing is queued before it exists; the first Init
// sets its size for good; SubmitWithResult hands the result to a worker.
TEST(AsyncWorkerPoolTest, TheProcessPoolIsCreatedOnceByItsFirstCaller) {
  Journal journal;
  PoolWorkItem early{1, &journal, Journal::Record};
  // This needs a process in which no earlier test has created the shared pool.
  EXPECT_EQ(AsyncWorkerPool::Submit(&early), -1);
  EXPECT_EQ(AsyncWorkerPool::Init(8), 0);
  AsyncWorkerPool *pool = AsyncWorkerPool::Get();
  ASSERT_NE(pool, nullptr);
  // A second Init reports success but leaves the pool as it is, with 8 threads and not 2.
  EXPECT_EQ(AsyncWorkerPool::Init(2), 0);
  EXPECT_EQ(pool->ThreadCount(), 8);
  EXPECT_EQ(AsyncWorkerPool::Get(), pool);

  PoolWorkItem item{0, &journal, Journal::Record};
  AsyncWorkerPool::SubmitWithResult(&item, 19);
  ASSERT_TRUE(journal.WaitFor(1));
  // The 19 has replaced the item's own argument of 0. There is no 1 in the journal, so the early
  // item was dropped and not kept for later.
  EXPECT_EQ(journal.ran, std::vector<int32_t>{19});
  EXPECT_FALSE(pthread_equal(journal.threads[0], pthread_self()));

  // Many submitters at once: every item runs exactly once.
  constexpr int kSubmitters = 6;
  constexpr int kEach = 500;
  std::vector<PoolWorkItem> items(kSubmitters * kEach);
  std::vector<std::atomic<int>> runs(items.size());
  struct Counter {
    std::atomic<int> *cell;
    std::atomic<int> *done;
  };
  // One total to poll. Each callback raises its item's cell before this one, so once it reaches
  // 3000 every cell is final.
  std::atomic<int> done{0};
  std::vector<Counter> counters(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    counters[i] = {&runs[i], &done};
    items[i] = {0, &counters[i], [](void *data, int32_t) {
                  auto *counter = static_cast<Counter *>(data);
                  counter->cell->fetch_add(1);
                  counter->done->fetch_add(1);
                }};
  }
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      // Each submitter owns a separate slice of 500 items, the last one 2500 to 2999, so no item
      // is queued twice. The index s is captured by value because the loop goes on changing it.
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(AsyncWorkerPool::Submit(&items[s * kEach + i]), 0);
    });
  }
  for (auto &submitter : submitters) submitter.join();
  // Waits at most 1000 times 10 ms, about 10 seconds. If that runs out, the checks below show
  // which items did not run.
  for (int wait = 0; wait < 1000 && done.load() < kSubmitters * kEach; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto &count : runs) EXPECT_EQ(count.load(), 1);
  EXPECT_EQ(pool->PendingCount(), 0u);
}

}  // namespace
}  // namespace tesk
