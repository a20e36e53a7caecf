// Helpers for dispatcher tests: work items that record their runs, and
// threads registered as dispatcher slots.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rpc/runtime/dispatch.h"

namespace tesk {

// A work item that appends its argument to a log when run.
struct RecordingItem {
  WorkItemHeader header{};
  std::vector<int> *log = nullptr;

  static void Run(void *data, int32_t arg) {
    static_cast<RecordingItem *>(data)->log->push_back(arg);
  }
};

// Runs `body` on a new thread registered as slot (instance 0, cpu) and waits
// for it. The thread's slot keeps what the body left queued.
inline void RunAsSlot(int cpu, const std::function<void()> &body) {
  std::thread thread([&] {
    RegisterDispatcherThread(cpu, 0);
    body();
  });
  thread.join();
}

// Runs `body` on a new thread that never registered (CPU slot 0).
inline void RunUnregistered(const std::function<void()> &body) {
  std::thread thread(body);
  thread.join();
}

// Starts a detached dispatcher thread that serves (instance 0, cpu) for the
// rest of the process. A slot has at most one thread, so a later call for
// the same slot (a test run again) finds it already served.
inline void StartSlotThread(int cpu) {
  static std::mutex mutex;
  static std::set<int> served;
  std::lock_guard<std::mutex> lock(mutex);
  if (!served.insert(cpu).second) return;
  std::thread([cpu] {
    RegisterDispatcherThread(cpu, 0);
    for (;;) DispatchRunLoop(true);
  }).detach();
}

}  // namespace tesk
