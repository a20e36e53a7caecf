// Tasks for thread-pool tests: a task running a function, and a gate that
// holds workers busy until the test opens it.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "platform/thread_pool.h"
#include "platform/trace/gtrace.h"

namespace tesk {

// Runs `fn` and returns the trace text it wrote (the trace writes to the
// standard error stream here, with the client modules at INFO).
inline std::string TraceTextOf(const std::function<void()> &fn) {
  InitTrace(nullptr, nullptr, 64);
  SetClientTraceLevel("INFO");
  testing::internal::CaptureStderr();
  fn();
  CurrentTrace()->FlushAll(true, true);
  return testing::internal::GetCapturedStderr();
}

class FnTask final : public PoolTask {
 public:
  explicit FnTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  std::function<void()> fn_;
};

class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A task that reports when it starts and then blocks until released.
struct BlockingTask : PoolTask {
  Latch started;
  Latch release;
  void Run() override {
    started.Open();
    release.Wait();
  }
};

}  // namespace tesk
