// The one clock of the library. Every clock reading and every wait on time
// goes through CurrentClock(), so that tests can replace it with a
// ManualClock and run expiry, retry and back-off loops without sleeping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tesk {

class StopSignal;

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds of a clock that never goes back (arbitrary origin).
  virtual int64_t MonotonicNanos() = 0;
  // Nanoseconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t RealtimeNanos() = 0;
  // Blocks the calling thread for `nanos` of this clock's time.
  virtual void SleepNanos(int64_t nanos) = 0;
  // The same, returning at once when `stop` is raised before or during the
  // sleep. Clocks whose sleeps do not block keep this default.
  virtual void SleepNanos(int64_t nanos, StopSignal &stop);
  // Until MonotonicNanos() reaches `deadline`, or `stop` is raised: time that
  // passes between reading the clock and starting the sleep counts.
  virtual void SleepUntilNanos(int64_t deadline, StopSignal &stop);

 protected:
  friend class StopSignal;
  // Wakes this clock's sleepers so that they look at their stop signals.
  virtual void WakeSleepers() {}
};

// The operating system's clocks.
Clock &SystemClock();

// The clock in use: the system clock unless a test has installed another.
Clock &CurrentClock();

// Installs `clock` for the lifetime of this object (tests only).
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock &clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride &) = delete;
  ScopedClockOverride &operator=(const ScopedClockOverride &) = delete;

 private:
  Clock *previous_;
};

// A clock that moves only when told to. Sleepers wake when Advance() moves
// time past their deadline; with skip_sleeps set, a sleep advances the clock
// itself and returns at once. A thread of the process that outlives the
// clock (one started while it was installed) may still sleep on it when it
// goes: the clock then wakes its sleepers and waits until they have left.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t start_realtime_nanos = 1'700'000'000'000'000'000,
                       bool skip_sleeps = false);
  ~ManualClock() override;
  int64_t MonotonicNanos() override;
  int64_t RealtimeNanos() override;
  void SleepNanos(int64_t nanos) override;
  void SleepNanos(int64_t nanos, StopSignal &stop) override;
  void SleepUntilNanos(int64_t deadline, StopSignal &stop) override;
  void Advance(int64_t nanos);
  // Number of threads blocked in SleepNanos right now.
  int Sleepers();

 protected:
  void WakeSleepers() override;

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  int64_t elapsed_ = 0;
  const int64_t start_realtime_;
  const bool skip_sleeps_;
  int sleepers_ = 0;
  bool closing_ = false;
};

}  // namespace tesk
