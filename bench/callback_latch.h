// What the benchmarks of the table C API wait on: a count of `hb_*`
// callbacks, and callbacks that count mutations and flushes.
#pragma once

#include <condition_variable>
#include <mutex>

#include "tesk/hbase.h"

// Waits for a number of callbacks.
struct Latch {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
  int errors = 0;
  void Hit(int32_t err) {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    if (err != 0) ++errors;
    done.notify_all();
  }
  // Whether none of them failed.
  bool WaitFor(int wanted) {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return count >= wanted; });
    return errors == 0;
  }
};

// A mutation's callback: destroys the mutation and its result, counts it.
inline void CountMutation(int32_t err, hb_client_t, hb_mutation_t mutation, hb_result_t result,
                          void *latch) {
  if (result != nullptr) hb_result_destroy(result);
  hb_mutation_destroy(mutation);
  static_cast<Latch *>(latch)->Hit(err);
}

inline void CountFlush(int32_t err, hb_client_t, void *latch) {
  static_cast<Latch *>(latch)->Hit(err);
}
