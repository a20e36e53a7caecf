// A caller's wait for one asynchronous completion (callback, data) of the
// data path: the completion may run on any thread, once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tesk {

class FlushWaiter {
 public:
  // The completion to hand out, with this waiter as its data.
  static void Done(void *waiter, int32_t status) {
    auto *self = static_cast<FlushWaiter *>(waiter);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->status_ = status;
    self->done_ = true;
    // Signalled under the lock: the waiter cannot return and free this
    // record before the completion is through with it.
    self->cond_.notify_one();
  }

  // Blocks until Done ran; its status.
  int32_t Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return done_; });
    return status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
  int32_t status_ = 0;
};

}  // namespace tesk
