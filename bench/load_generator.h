// The load modes of the benchmarks that measure with every core busy: the
// machine as it is ("idle"), or one spinning thread per core either at the
// lowest priority ("busy": nice 19, so that it takes the CPU only from
// threads of its own kind and the scheduler's wake-up rounds get longer,
// as on a shared machine) or at normal priority ("spin": competing with
// the measured threads, as in a process that keeps every core loaded).
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

enum LoadMode : int64_t { kIdle = 0, kBusy = 1, kSpin = 2 };

// The cores this process may run on (all of them unless it is pinned).
inline unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Keeps every core this process may use busy in its mode while it lives.
class LoadGenerator {
 public:
  explicit LoadGenerator(int64_t mode) {
    if (mode == kIdle) return;
    const unsigned cores = UsableCores();
    for (unsigned i = 0; i < cores; ++i) {
      threads_.emplace_back([this, mode] {
        if (mode == kBusy) setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~LoadGenerator() {
    stop_.store(true);
    for (auto &thread : threads_) thread.join();
  }
  LoadGenerator(const LoadGenerator &) = delete;
  LoadGenerator &operator=(const LoadGenerator &) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

inline const char *LoadLabel(int64_t mode) {
  return mode == kSpin ? "spin" : mode == kBusy ? "busy" : "idle";
}
