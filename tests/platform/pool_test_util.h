// Tasks for thread-pool tests: a task running a function, and a gate that
// holds workers busy until the test opens it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/thread_pool.h"

namespace tesk {

class FnTask : public PoolTask {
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
