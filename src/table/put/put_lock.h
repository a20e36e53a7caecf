// Waits on a condition variable with a mutex the caller locked by hand.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tesk {

template <typename Predicate>
void WaitLocked(std::condition_variable &cond, std::mutex &mutex, Predicate done) {
  std::unique_lock<std::mutex> lock(mutex, std::adopt_lock);
  cond.wait(lock, done);
  lock.release();
}

}  // namespace tesk
