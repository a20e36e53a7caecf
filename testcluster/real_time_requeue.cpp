#include "testcluster/real_time_requeue.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace tesk {
namespace testcluster {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The queue's own identity towards the slots: a CPU number no node's
// threads run on, so that its posts always go through an incoming queue
// and wake the slot.
constexpr int kRequeueCpu = kDispatchCpuSlots - 1;

struct Pending {
  int instance;
  int cpu;
  WorkItemCallback callback;
  void *data;
  WorkItemHeader *item;
};

class Requeue {
 public:
  void Add(SteadyTime due, const Pending &pending) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) {
      pthread_t thread;
      pthread_create(&thread, nullptr, Main, this);
      pthread_detach(thread);
      started_ = true;
    }
    pending_.emplace(due, pending);
    changed_.notify_one();
  }

 private:
  static void *Main(void *self) {
    static_cast<Requeue *>(self)->Run();
    return nullptr;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (pending_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto first = pending_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        changed_.wait_until(lock, first->first);
        continue;
      }
      const Pending due = first->second;
      pending_.erase(first);
      RegisterDispatcherThread(kRequeueCpu, due.instance);
      DispatchToCpu(due.cpu, due.callback, due.data, 0, 0, due.item);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<SteadyTime, Pending> pending_;
  bool started_ = false;
};

Requeue &TheRequeue() {
  // Never destroyed: its thread runs until the process ends.
  static auto *requeue = new Requeue;
  return *requeue;
}

}  // namespace

void RequeueAfterRealMs(uint32_t delay_ms, int instance, int cpu, WorkItemCallback callback,
                        void *data, WorkItemHeader *item) {
  TheRequeue().Add(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms),
                   Pending{instance, cpu, callback, data, item});
}

}  // namespace testcluster
}  // namespace tesk
