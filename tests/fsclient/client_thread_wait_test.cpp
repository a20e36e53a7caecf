// The interval wait of the client's own threads (monitor, table flusher):
// those threads outlive any clock a test installs, so every use they make
// of the clock in use happens under a lease, which a test clock that goes
// waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "fs/client/client_threads.h"
#include "platform/clock.h"
#include "platform/clock_lease.h"

namespace tesk {
namespace testing_fs {
namespace {

// A clock whose sleeps advance its own time at once, and that counts the
// calls made on it without a lease holding it.
class LeaseCheckingClock : public Clock {
 public:
  int64_t MonotonicNanos() override {
    Note();
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  int64_t RealtimeNanos() override { return MonotonicNanos(); }
  void SleepNanos(int64_t nanos) override {
    Note();
    std::lock_guard<std::mutex> lock(mutex_);
    if (nanos > 0) now_ += nanos;
  }
  int calls() const { return calls_; }
  int unleased() const { return unleased_; }

 private:
  void Note() {
    ++calls_;
    if (!ClockLeased(this)) ++unleased_;
  }
  std::mutex mutex_;
  int64_t now_ = 0;
  std::atomic<int> calls_{0};
  std::atomic<int> unleased_{0};
};

TEST(ClientThreadWaitTest, EveryUseOfTheClockInUseIsUnderALease) {
  LeaseCheckingClock clock;
  {
    ScopedClockOverride use(clock);
    std::atomic<bool> stop{false};
    WaitInterval(stop, 2);
  }
  EXPECT_EQ(clock.MonotonicNanos(), 2'000'000'000) << "the whole interval, in steps";
  EXPECT_GT(clock.calls(), 40);
  EXPECT_EQ(clock.unleased(), 1) << "only the reading above";
}

TEST(ClientThreadWaitTest, AStoppedThreadDoesNotTouchTheClock) {
  LeaseCheckingClock first;
  std::atomic<bool> stop{true};
  {
    ScopedClockOverride use(first);
    WaitInterval(stop, 3600);
  }
  EXPECT_EQ(first.calls(), 0) << "a stopped thread does not wait";
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
