// The process-wide flush queue: asynchronous flushes with completions, and
// functions run on its workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fs/data/flush_queue.h"

namespace tesk {
namespace {

// Records what the queue did with it; `released` is set last.
struct Probe : WriteBuffer {
  std::atomic<int> flushes{0};
  std::atomic<int> asyncFlushes{0};
  std::atomic<bool> released{false};
  int32_t status = 0;

  int32_t Flush() override {
    ++flushes;
    return status;
  }
  void FlushAsync(Completion done, void *data) override {
    ++asyncFlushes;
    // Finished later, on a thread of its own.
    std::thread([=] { done(data, status); }).detach();
  }
  void Release() override { released = true; }
};

struct Heard {
  std::mutex mutex;
  std::condition_variable cond;
  int calls = 0;
  int32_t status = -1;
};

void Hear(void *data, int32_t status) {
  Heard *heard = static_cast<Heard *>(data);
  std::lock_guard<std::mutex> lock(heard->mutex);
  ++heard->calls;
  heard->status = status;
  heard->cond.notify_all();
}

bool WaitReleased(const Probe &probe) {
  for (int i = 0; i < 2000 && !probe.released; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return probe.released;
}

TEST(FlushQueue, EntriesWithACompletionFlushAsynchronously) {
  FlushQueue &queue = FlushQueue::Instance();
  queue.StartFlusherThreadsOnce(4);
  struct Case {
    bool notify;
    int32_t status;
    int heardCalls;
  } cases[] = {{true, 0, 1}, {true, 5, 1}, {false, 5, 0}};
  for (const Case &c : cases) {
    Probe probe;
    Heard heard;
    probe.status = c.status;
    probe.notify = c.notify;
    probe.completion = Hear;
    probe.completionData = &heard;
    queue.Enqueue(&probe);
    ASSERT_TRUE(WaitReleased(probe));
    EXPECT_EQ(probe.asyncFlushes, 1);
    EXPECT_EQ(probe.flushes, 0);
    std::lock_guard<std::mutex> lock(heard.mutex);
    EXPECT_EQ(heard.calls, c.heardCalls) << c.notify;
    if (c.heardCalls) {
      EXPECT_EQ(heard.status, c.status);
    }
  }
  // Without a completion the flush is synchronous.
  Probe plain;
  queue.Enqueue(&plain);
  ASSERT_TRUE(WaitReleased(plain));
  EXPECT_EQ(plain.flushes, 1);
  EXPECT_EQ(plain.asyncFlushes, 0);
}

TEST(FlushQueue, SubmittedFunctionsRunOnceWhoeverReleasesFirst) {
  FlushQueue &queue = FlushQueue::Instance();
  queue.StartFlusherThreadsOnce(4);
  struct Gate {
    std::mutex mutex;
    std::condition_variable cond;
    bool open = false;
    std::atomic<int> runs{0};
  };
  auto run = [](void *data) {
    Gate *gate = static_cast<Gate *>(data);
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->cond.wait(lock, [&] { return gate->open; });
    ++gate->runs;
  };
  // The submitter waits, then releases.
  Gate waited;
  AsyncReqBuffer *request = queue.SubmitAsyncRequest(run, &waited);
  EXPECT_EQ(request->kind, AsyncReqBuffer::kKind);
  {
    std::lock_guard<std::mutex> lock(waited.mutex);
    waited.open = true;
  }
  waited.cond.notify_all();
  request->WaitDone();
  EXPECT_EQ(waited.runs, 1);
  request->Release();
  // The submitter releases before the function ran: the worker's release
  // is the last one.
  Gate early;
  queue.SubmitAsyncRequest(run, &early)->Release();
  {
    std::lock_guard<std::mutex> lock(early.mutex);
    early.open = true;
  }
  early.cond.notify_all();
  for (int i = 0; i < 2000 && early.runs == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(early.runs, 1);
}

}  // namespace
}  // namespace tesk
