// Index sync-state trackers against the simulated table server, driven
// through the client's tracker pass on the library's manual clock: checks
// back off from 300 ms to 5 s until the replicated time passes the target;
// a tracker stopped while queued ends without a request; a tablet split
// under a tracker hands its range back to the owner.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "table/replication/tablet_sync_tracker.h"
#include "table/table_fixture.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace testing_table {
namespace {

constexpr int64_t kMs = 1'000'000;

// Remembers the trackers handed back after their tablet moved.
class RecordingOwner : public ApiCommonIndexSyncStateTracker {
 public:
  void Retry(TabletSyncStateTracker *tracker) override { retried.push_back(tracker); }
  std::vector<TabletSyncStateTracker *> retried;
};

class SyncTrackerTest : public TableTest {
 protected:
  void TearDown() override {
    table_.reset();
    TableTest::TearDown();
  }
  TabletEntry TabletOf(int row) {
    TabletEntry tablet;
    EXPECT_EQ(TabletCache::GetTablet(table_.get(), client_, RowKey(row), &tablet, false), 0);
    return tablet;
  }
  std::unique_ptr<TabletSyncStateTracker> Tracker(int64_t maxT, int first = 10, int last = 20) {
    return std::make_unique<TabletSyncStateTracker>(client_, table_.get(), &owner_, RowKey(first),
                                                    RowKey(last), TabletOf(first), maxT);
  }
  testcluster::SimFid SimTablet(const TabletEntry &tablet) {
    return testcluster::SimFid{tablet.fid.cid, tablet.fid.cinum, tablet.fid.uniq};
  }

  RecordingOwner owner_;
};

TEST_F(SyncTrackerTest, ChecksBackOffUntilTheReplicatedTimePassesTheTarget) {
  ManualClock clock;
  ScopedClockOverride useClock(clock);
  auto &replication = cluster_->tables().replication();
  const TabletEntry tablet = TabletOf(10);
  replication.SetTabletReplTime(SimTablet(tablet), 1000, false);
  replication.SetTabletReplTimeRise(SimTablet(tablet), 1000);
  auto tracker = Tracker(7500);
  EXPECT_FALSE(tracker->HaveIndexesSynced());
  EnqueueTabletSyncStateTracker(client_, tracker.get(), true);
  // The first check is due just after the tracker was made; then the gaps
  // grow 0.3, 0.6, 1.2, 2.4, 4.8 s and stay at 5 s.
  const int64_t gapsMs[] = {1, 300, 600, 1200, 2400, 4800, 5000};
  uint32_t checks = 0;
  for (size_t k = 0; k < sizeof(gapsMs) / sizeof(gapsMs[0]); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(QueuedSyncStateTrackers(), 1);
    // Not due a moment before its time: it stays queued.
    if (gapsMs[k] > 1) {
      clock.Advance(gapsMs[k] * kMs - 1);
      TrackIndexSyncStatePass(client_);
      EXPECT_EQ(QueuedSyncStateTrackers(), 1);
      clock.Advance(1);
    }
    clock.Advance(1);
    TrackIndexSyncStatePass(client_);
    checks = tracker->WaitForAnswer(checks);
    ASSERT_EQ(checks, k + 1);
    EXPECT_EQ(tracker->replT(), 1000 * static_cast<int64_t>(k + 1));
    if (!tracker->HaveIndexesSynced()) {
      // The lag is below the interval: the lag itself.
      EXPECT_EQ(tracker->EstimatedWaitMs(), 7500 - tracker->replT());
    }
  }
  // 7000 < 7500 after seven checks; the eighth answers 8000.
  clock.Advance(5000 * kMs + 1);
  TrackIndexSyncStatePass(client_);
  EXPECT_EQ(tracker->WaitForAnswer(checks), checks + 1);
  EXPECT_TRUE(tracker->HaveIndexesSynced());
  EXPECT_EQ(tracker->EstimatedWaitMs(), 0);
  EXPECT_EQ(QueuedSyncStateTrackers(), 0);
  tracker->WaitUntilDone();  // synced: returns at once
  EXPECT_FALSE(tracker->done());
  EXPECT_EQ(tracker->lastError(), 0);
}

TEST_F(SyncTrackerTest, StopsSplitsAndAnswersThatEndATracker) {
  ManualClock clock;
  ScopedClockOverride useClock(clock);
  auto &replication = cluster_->tables().replication();
  // Synced at the first answer: never queued again.
  const TabletEntry tablet = TabletOf(10);
  replication.SetTabletReplTime(SimTablet(tablet), 5, true);
  auto synced = Tracker(1000);
  EnqueueTabletSyncStateTracker(client_, synced.get(), false);
  clock.Advance(1);
  TrackIndexSyncStatePass(client_);
  EXPECT_EQ(synced->WaitForAnswer(0), 1u);
  EXPECT_TRUE(synced->HaveIndexesSynced());
  EXPECT_EQ(synced->EstimatedWaitMs(), 0);
  EXPECT_EQ(QueuedSyncStateTrackers(), 0);

  // Stopped while queued: done at once, nothing asked.
  replication.SetTabletReplTime(SimTablet(tablet), 5, false);
  auto stopped = Tracker(1000);
  EnqueueTabletSyncStateTracker(client_, stopped.get(), false);
  stopped->WaitUntilDone();
  EXPECT_TRUE(stopped->done());
  EXPECT_EQ(stopped->replT(), 0);
  EXPECT_FALSE(stopped->HaveIndexesSynced());
  EXPECT_EQ(QueuedSyncStateTrackers(), 0);

  // The tablet split under the tracker: the owner gets the range back and
  // the tracker ends with 34 (or 116 for the gone tablet).
  auto split = Tracker(1000, 100, 400);
  cluster_->tables().Split(tableFid_, RowKey(250));
  EnqueueTabletSyncStateTracker(client_, split.get(), false);
  clock.Advance(1);
  TrackIndexSyncStatePass(client_);
  split->WaitForAnswer(0);
  split->WaitUntilDone();
  EXPECT_TRUE(split->done());
  EXPECT_TRUE(split->lastError() == 34 || split->lastError() == 116) << split->lastError();
  ASSERT_EQ(owner_.retried.size(), 1u);
  EXPECT_EQ(owner_.retried[0], split.get());
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
