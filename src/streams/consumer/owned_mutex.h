// A mutex that knows whether the calling thread holds it: the consumer's
// subscription and refresher locks stay held while application callbacks
// run, so an operation called from inside a callback can tell that it
// would wait for itself.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace tesk {

class OwnedMutex {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  bool HeldByThisThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace tesk
