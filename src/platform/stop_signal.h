// The stop request of a thread that sleeps on the library clock. Raising it
// wakes the thread out of a sleep on any clock, the operating system's or a
// test's ManualClock that nobody advances, so that whoever stops the thread
// and joins it never waits out a sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tesk {

class Clock;

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal &) = delete;
  StopSignal &operator=(const StopSignal &) = delete;

  // Raises the signal and wakes the thread sleeping against it.
  void Raise();
  // Lowers it again (a thread that is started anew).
  void Clear() { raised_.store(false); }
  bool Raised() const { return raised_.load(); }

  // For clocks: a sleep against this signal on `clock`. Attach returns false
  // when the signal is already raised (the sleep is then not taken); while
  // attached, Raise() wakes `clock`'s sleepers. Detach before the clock may
  // go.
  bool Attach(Clock *clock);
  void Detach();
  // For the system clock: waits up to `nanos` of real time or until raised.
  void WaitNanos(int64_t nanos);

 private:
  std::atomic<bool> raised_{false};
  std::mutex mutex_;
  std::condition_variable raisedCv_;
  Clock *sleepingOn_ = nullptr;
};

// Waits up to `nanos` of the clock in use, in short steps that each hold
// the clock through a lease (the thread may outlive any clock a test
// installs), and returns at once when `stop` is raised.
void WaitUnlessStopped(StopSignal &stop, int64_t nanos);

}  // namespace tesk
