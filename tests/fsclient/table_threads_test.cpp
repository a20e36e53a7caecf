// The client's table-side threads: started once each on demand (the
// put-buffer flusher only for a client with a root volume name), running
// their passes, and joined by the destructor without waiting out their
// intervals.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "client_fixture.h"
#include "fs/client/client_threads.h"

namespace tesk {
namespace testing_fs {
namespace {

struct PassLog {
  std::mutex lock;
  std::condition_variable cond;
  std::map<FennClient *, int> flushes, tracks;
  int lastInterval = -1;

  bool WaitFor(FennClient *client) {
    std::unique_lock<std::mutex> guard(lock);
    return cond.wait_for(guard, std::chrono::seconds(10),
                         [&] { return flushes[client] > 0 && tracks[client] > 0; });
  }
};
PassLog passLog;

void Flush(FennClient *client, int interval) {
  std::lock_guard<std::mutex> guard(passLog.lock);
  ++passLog.flushes[client];
  passLog.lastInterval = interval;
  passLog.cond.notify_all();
}

void Track(FennClient *client) {
  std::lock_guard<std::mutex> guard(passLog.lock);
  ++passLog.tracks[client];
  passLog.cond.notify_all();
}

TEST(TableThreadsTest, StartedOnceOnDemandAndJoinedByTheDestructor) {
  StartLibrary();
  TableThreadPasses passes;
  passes.flushPutBuffers = Flush;
  passes.trackIndexSyncState = Track;
  SetTableThreadPasses(passes);
  auto cluster = StartCluster("table.threads", false);
  const RootServer server = ServerOf(*cluster);
  int error = 0;
  // Direct mode has no root volume: no put-buffer flusher.
  FennClient *direct = OpenDirect(*cluster, &error);
  ASSERT_NE(direct, nullptr);
  direct->StartPeriodicFlusher();
  EXPECT_FALSE(direct->putFlusherStarted());
  direct->StartPeriodicIndexSyncStateTracker();
  EXPECT_TRUE(direct->indexTrackerStarted());

  FennClient *container =
      NewFennClient("table.threads", nullptr, kRootCid, &server, false, nullptr, &error, 1, true);
  ASSERT_NE(container, nullptr) << error;
  for (int i = 0; i < 2; ++i) {
    container->StartPeriodicFlusher();
    container->StartPeriodicIndexSyncStateTracker();
  }
  EXPECT_TRUE(container->putFlusherStarted());
  EXPECT_TRUE(container->indexTrackerStarted());
  ASSERT_TRUE(passLog.WaitFor(container));
  EXPECT_EQ(passLog.lastInterval, 3);  // the default put-buffer flush interval

  // Destroyed while the threads wait out their intervals: joined at once.
  const auto start = std::chrono::steady_clock::now();
  DeleteFennClient(container);
  DeleteFennClient(direct);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  std::lock_guard<std::mutex> guard(passLog.lock);
  EXPECT_EQ(passLog.flushes.count(direct), 0u);
  SetTableThreadPasses(TableThreadPasses());
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
