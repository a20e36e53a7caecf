// The interval wait of the client's own threads (monitor, table flusher,
// idle flusher): those threads outlive any clock a test installs, so every
// use they make of the clock in use happens under a lease, which a test
// clock that goes waits for; and a client that goes wakes them whatever
// clock they sleep on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "client_fixture.h"
#include "fs/client/client_threads.h"
#include "fs/data/data_path.h"
#include "platform/clock.h"
#include "platform/clock_lease.h"

namespace tesk {
namespace testing_fs {
namespace {

// A clock whose sleeps advance its own time at once, and that counts the
// calls made on it without a lease holding it.
class LeaseCheckingClock : public Clock {
 public:
  ~LeaseCheckingClock() override { WaitForClockLeases(this); }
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
    StopSignal stop;
    WaitInterval(stop, 2);
  }
  EXPECT_EQ(clock.MonotonicNanos(), 2'000'000'000) << "the whole interval, in steps";
  EXPECT_GT(clock.calls(), 40);
  EXPECT_EQ(clock.unleased(), 1) << "only the reading above";
}

TEST(ClientThreadWaitTest, AStoppedThreadDoesNotTouchTheClock) {
  LeaseCheckingClock first;
  StopSignal stop;
  stop.Raise();
  {
    ScopedClockOverride use(first);
    WaitInterval(stop, 3600);
  }
  EXPECT_EQ(first.calls(), 0) << "a stopped thread does not wait";
}

// A pass of the idle flusher (a thread of a client that may be shared by
// many tests) reads the clock in use only under a lease.
TEST(ClientThreadWaitTest, AnIdleFlushPassReadsTheClockUnderALease) {
  StartLibrary();
  auto cluster = StartCluster("thread.lease", false);
  const RootServer server = ServerOf(*cluster);
  int error = 0;
  FennClient *client =
      NewFennClient("thread.lease", nullptr, kRootCid, &server, false, nullptr, &error, 1, true);
  ASSERT_NE(client, nullptr) << error;
  auto path = std::make_unique<DataPath>(client);
  LeaseCheckingClock clock;
  {
    ScopedClockOverride use(clock);
    path->IdleFlushPass();
  }
  EXPECT_GT(clock.calls(), 0);
  EXPECT_EQ(clock.unleased(), 0);
  path.reset();
  DeleteFennClient(client);
}

// The client's threads sleep on a test clock that nobody advances; the
// client is destroyed while they sleep, before the clock goes.
TEST(ClientThreadWaitTest, AClientThatGoesWakesItsThreadsOnAStillTestClock) {
  StartLibrary();
  auto cluster = StartCluster("thread.wait", false);
  const RootServer server = ServerOf(*cluster);
  ManualClock clock;
  ScopedClockOverride use(clock);
  int error = 0;
  FennClient *client =
      NewFennClient("thread.wait", nullptr, kRootCid, &server, false, nullptr, &error, 1, true);
  ASSERT_NE(client, nullptr) << error;
  client->StartPeriodicFlusher();
  client->StartPeriodicIndexSyncStateTracker();
  auto path = std::make_unique<DataPath>(client);
  // Monitor, flusher, tracker and the data path's idle flusher.
  while (clock.Sleepers() < 4) std::this_thread::yield();
  path.reset();
  DeleteFennClient(client);  // returns: nothing waits for the clock to move
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
