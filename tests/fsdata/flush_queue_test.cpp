// The process-wide flush queue: asynchronous flushes with completions,
// functions run on its workers, and the Java environment a worker hands
// its entries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fs/client/java_vm_link.h"
#include "fs/data/flush_queue.h"
#include "support/own_process.h"

namespace tesk {
namespace {

// Records what the queue did with it; `released` is set last.
struct Probe : WriteBuffer {
  std::atomic<int> flushes{0};
  std::atomic<int> asyncFlushes{0};
  std::atomic<bool> released{false};
  int32_t status = 0;

  int32_t Flush(void **) override {
    ++flushes;
    return status;
  }
  void FlushAsync(void **, Completion done, void *data) override {
    ++asyncFlushes;
    // Finished later, on a thread of its own.
    std::thread([=] { done(data, status); }).detach();
  }
  void Release(void *) override { released = true; }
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
  auto run = [](void *, void *data, int32_t) {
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

// A Java machine that gives every thread itself as its environment.
class CountingVm : public JavaVmLink {
 public:
  void *AttachCurrentThread(int *error) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++attaches;
    *error = 0;
    return this;
  }
  int DetachCurrentThread() override { return 0; }
  int Attaches() {
    std::lock_guard<std::mutex> lock(mutex);
    return attaches;
  }

 private:
  std::mutex mutex;
  int attaches = 0;
};

// What the queue handed one entry; `released` is set last.
struct Seen {
  std::mutex mutex;
  std::condition_variable cond;
  void *flushSlot = reinterpret_cast<void *>(1);
  void *releaseEnv = reinterpret_cast<void *>(1);
  bool released = false;

  void WaitReleased() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return released; });
  }
};

struct EnvEntry : WriteBuffer {
  explicit EnvEntry(Seen *seen, bool async) : seen(seen) {
    if (async) completion = [](void *, int32_t) {};
  }
  int32_t Flush(void **env) override {
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->flushSlot = *env;
    return 0;
  }
  void FlushAsync(void **env, Completion done, void *data) override {
    Flush(env);
    std::thread([=] { done(data, 0); }).detach();
  }
  void Release(void *env) override {
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->releaseEnv = env;
    seen->released = true;
    seen->cond.notify_all();
  }
  Seen *seen;
};

// In a process of its own, which captures a Java machine and starts one
// worker: empty until an entry attaches the thread, then kept for every
// later entry; an asynchronous flush ends with the environment of the
// thread that ends it.
TEST(FlushQueue, AWorkerKeepsTheJavaEnvironmentAnEntryAttached) {
  testing::InOwnProcess([] {
    static CountingVm vm;
    SetGlobalJavaVM(&vm);
    FlushQueue &queue = FlushQueue::Instance();
    queue.StartFlusherThreadsOnce(1);
    ASSERT_EQ(queue.threads(), 1);

    Seen before;
    EnvEntry plain(&before, false);
    queue.Enqueue(&plain);
    before.WaitReleased();
    EXPECT_EQ(before.flushSlot, nullptr) << "no entry attached the thread yet";
    EXPECT_EQ(before.releaseEnv, nullptr);
    EXPECT_EQ(vm.Attaches(), 0);

    void *heard = nullptr;
    AsyncReqBuffer *request = queue.SubmitAsyncRequest(
        [](void *env, void *data, int32_t unused) {
          EXPECT_EQ(unused, 0);
          *static_cast<void **>(data) = env;
        },
        &heard);
    request->WaitDone();
    request->Release();
    EXPECT_EQ(heard, &vm) << "a function runs with the thread attached";

    Seen after;
    EnvEntry later(&after, false);
    queue.Enqueue(&later);
    after.WaitReleased();
    EXPECT_EQ(after.flushSlot, &vm) << "the slot keeps the environment";
    EXPECT_EQ(after.releaseEnv, &vm);
    EXPECT_EQ(vm.Attaches(), 1) << "attached once on the synchronous path";

    Seen ended;
    EnvEntry async(&ended, true);
    queue.Enqueue(&async);
    ended.WaitReleased();
    EXPECT_EQ(ended.flushSlot, &vm);
    EXPECT_EQ(ended.releaseEnv, &vm) << "the ending thread's own environment";
    EXPECT_EQ(vm.Attaches(), 2);
  });
}

}  // namespace
}  // namespace tesk
