// One administrative call handed to a writer/flusher thread while its
// caller waits: the call's result, and the queue's release that ends the
// wait (the owner may free the entry only after it).
#pragma once

#include <condition_variable>
#include <mutex>

#include "fs/data/flush_queue.h"

namespace tesk {

class WaitedAdminWork : public WriteBuffer {
 public:
  void Release(void *) override {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    cond_.notify_all();
  }
  int WaitDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return done_; });
    return result_;
  }
  // An entry never queued: done at once with `result`.
  void SetResult(int result) {
    result_ = result;
    done_ = true;
  }

 protected:
  int result_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
};

}  // namespace tesk
