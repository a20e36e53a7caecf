// Test support: a thread that owns one dispatcher CPU slot and runs its
// work items until it is destroyed, as the library's callers on slots do.
#pragma once

#include <atomic>
#include <thread>

#include "rpc/runtime/dispatch.h"

namespace tesk::testing {

class SlotThread {
 public:
  explicit SlotThread(int cpu, int instance = 0) {
    thread_ = std::thread([this, cpu, instance] {
      RegisterDispatcherThread(cpu, instance);
      while (!stop_.load()) DispatchRunLoop(false);
    });
  }
  ~SlotThread() {
    stop_.store(true);
    thread_.join();
  }
  SlotThread(const SlotThread &) = delete;
  SlotThread &operator=(const SlotThread &) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tesk::testing
