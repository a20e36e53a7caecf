/*
 * Polls the servers for how far the indexes of a key range have been replicated, until a target
 * time is reached. A tracker enters its client's list through EnqueueTabletSyncStateTracker,
 * TrackIndexSyncStatePass hands the due ones to flusher threads, and CheckTabletSyncState asks the
 * server there and then queues the tracker again or ends it. Where both locks are held, the queue
 * mutex is taken before the tracker's mutex, and neither is held during the server call. An owner
 * ends a tracker with WaitUntilDone, which cooperates with whichever of these stages the tracker
 * is in.
 */
#include "table/replication/tablet_sync_tracker.h"

#include <list>
#include <map>
#include <vector>

#include "fs/client/client_threads.h"
#include "fs/client/fenn_client.h"
#include "fs/data/flush_queue.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"
#include "table/replication/replication_rpc.h"
#include "table/rpc/table_call.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

constexpr size_t kThrottleAbove = 1000;
constexpr int kFlusherThreads = 8;

// Every client's queue (newest first) under one mutex; the condition
// wakes throttled enqueuers.
struct TrackerQueues {
  std::mutex mutex;
  std::condition_variable cond;
  std::map<FennClient *, std::list<TabletSyncStateTracker *>> byClient;
  size_t queued = 0;
};

// The object is allocated once and not deleted, so threads that still run while statics are
// destroyed can go on using it.
TrackerQueues &Queues() {
  static TrackerQueues *queues = new TrackerQueues;
  return *queues;
}

int64_t NowNs() { return LeasedRealtimeNanos(); }

void RunCheck(void *, void *tracker, int32_t) {
  CheckTabletSyncState(static_cast<TabletSyncStateTracker *>(tracker));
}

}  // namespace

// Client, table and owner are kept as bare pointers, so they must outlive the tracker and its last
// check.
TabletSyncStateTracker::TabletSyncStateTracker(FennClient *client, TableHandle *table,
                                               ApiCommonIndexSyncStateTracker *owner,
                                               std::string startKey, std::string endKey,
                                               const TabletEntry &tablet, int64_t maxT)
    : client_(client),
      table_(table),
      owner_(owner),
      nextCheckNs_(NowNs()),
      maxT_(maxT),
      startKey_(std::move(startKey)),
      endKey_(std::move(endKey)),
      tablet_(tablet) {
  client->AddCredentials(&creds_, nullptr, nullptr, nullptr);
}

void TabletSyncStateTracker::WaitUntilDone() {
  {
    TrackerQueues &queues = Queues();
    std::lock_guard<std::mutex> queueLock(queues.mutex);
    // The queue mutex is already held here, in the same order as in the scan; taking the two the
    // other way round could deadlock with it.
    std::lock_guard<std::mutex> lock(mutex_);
    if ((done_ || SyncedLocked()) && !checking_) return;
    stopRequested_ = true;
    // A tracker waiting in the queue (or never queued) is done at once; one
    // being checked is marked done when its check ends, or by the next scan
    // when the check queued it again.
    if (queued_) {
      queues.byClient[client_].remove(this);
      if (queues.byClient[client_].empty()) queues.byClient.erase(client_);
      queued_ = false;
      --queues.queued;
      // The count fell, so an enqueuer held back by the throttle may now go on.
      queues.cond.notify_all();
      MarkDoneLocked();
    } else if (!checking_) {
      MarkDoneLocked();
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Being done is not enough: while checking_ is set a flusher thread still uses this object, and
  // destroying it would leave that thread a dangling pointer.
  cond_.wait(lock, [this] { return (done_ || SyncedLocked()) && !checking_; });
}

uint32_t TabletSyncStateTracker::WaitForAnswer(uint32_t seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An error or an early stop ends the tracker without raising checks_, so without done_ here the
  // caller would wait forever. The number returned can then equal `seen`.
  cond_.wait(lock, [&] { return done_ || checks_ > seen; });
  return checks_;
}

int64_t TabletSyncStateTracker::EstimatedWaitMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (synced_) return 0;
  // A replT_ beyond maxT_ gives a lag of 0, not a negative wait.
  const int64_t lag = maxT_ > replT_ ? maxT_ - replT_ : 0;
  return lag > intervalUs_ ? intervalUs_ / 2000 : lag;
}

bool TabletSyncStateTracker::HaveIndexesSynced() {
  std::lock_guard<std::mutex> lock(mutex_);
  return SyncedLocked();
}

bool TabletSyncStateTracker::done() {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

uint32_t TabletSyncStateTracker::checks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return checks_;
}

int TabletSyncStateTracker::lastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

int64_t TabletSyncStateTracker::replT() {
  std::lock_guard<std::mutex> lock(mutex_);
  return replT_;
}

void EnqueueTabletSyncStateTracker(FennClient *client, TabletSyncStateTracker *tracker,
                                   bool throttle) {
  static std::once_flag installed;
  // The pass is installed once per process, before the first tracker is queued and before the
  // client's thread is started.
  std::call_once(installed, [] { SetIndexSyncTrackPass(TrackIndexSyncStatePass); });
  TrackerQueues &queues = Queues();
  {
    std::unique_lock<std::mutex> lock(queues.mutex);
    // The limit is tested before the insert, so a throttled caller that finds 1000 queued goes
    // ahead and makes it 1001.
    if (throttle) queues.cond.wait(lock, [&] { return queues.queued <= kThrottleAbove; });
    queues.byClient[client].push_front(tracker);
    tracker->queued_ = true;
    ++queues.queued;
  }
  client->StartPeriodicIndexSyncStateTracker();
}

void CheckTabletSyncState(TabletSyncStateTracker *tracker) {
  TESK_TRACE(Client, Debug, "CheckTabletSyncState op 0x%x",
             (unsigned)reinterpret_cast<uintptr_t>(tracker));
  {
    std::lock_guard<std::mutex> lock(tracker->mutex_);
    // The stop may have come after the scan took the tracker off the queue. No request is sent
    // then, but checking_ must still be cleared or WaitUntilDone would not return.
    if (tracker->stopRequested_) {
      tracker->checking_ = false;
      tracker->MarkDoneLocked();
      return;
    }
  }
  fs::TabletBucketReplTimeRequest request;
  fs::TabletBucketReplTimeResponse response;
  ToFidMsg(tracker->tablet_.fid, request.mutable_tabletfid());
  request.set_startkey(tracker->startKey_);
  request.set_endkey(tracker->endKey_);
  *request.mutable_creds() = tracker->creds_;
  const int err =
      DBCheckTabletSyncStateRPC(tracker->client_, tracker->table_, &request, &response);
  if (err == 0) {
    bool again = false;
    int64_t replT = 0;
    {
      std::lock_guard<std::mutex> lock(tracker->mutex_);
      tracker->lastError_ = 0;
      tracker->replT_ = response.repltime();
      tracker->synced_ = response.syncdone();
      // The next check is timed with the interval before it is doubled, so the second check comes
      // 300 ms after the first answer.
      tracker->nextCheckNs_ = NowNs() + tracker->intervalUs_ * 1000;
      const int64_t doubled = tracker->intervalUs_ * 2;
      // The intervals run 300, 600, 1200, 2400 and 4800 ms. Doubling 4800000 gives 9600000, whose
      // whole seconds, 9, exceed 5, so the interval becomes 5000000 and stays there.
      tracker->intervalUs_ = doubled / 1000000 > 5 ? TabletSyncStateTracker::kLongestIntervalUs
                                                   : doubled;
      // With maxT_ 500, a replT_ of 400 asks for another check while 500 ends the tracker, unless
      // the server reported the sync done earlier.
      again = !tracker->synced_ && tracker->replT_ < tracker->maxT_;
      replT = tracker->replT_;
      // A stop asked for during the check ends the tracker here.
      if (again && tracker->stopRequested_) {
        ++tracker->checks_;
        tracker->checking_ = false;
        tracker->MarkDoneLocked();
        return;
      }
    }
    if (again) {
      TESK_TRACE(
          Client, Debug,
          "CheckTabletSyncState EnqueueTabletSyncStateTracker op maxT %lld, replT %lld, 0x%x",
          (long long)tracker->maxT_, (long long)replT,
          (unsigned)reinterpret_cast<uintptr_t>(tracker));
      // The throttle is off so that a flusher thread does not block on the length of the queue.
      EnqueueTabletSyncStateTracker(tracker->client_, tracker, false);
    } else {
      TESK_TRACE(Client, Debug, "CheckTabletSyncState op 0x%x done ",
                 (unsigned)reinterpret_cast<uintptr_t>(tracker));
    }
    // The answer counts once the tracker is queued again, so that whoever
    // waits for it finds it in the queue.
    std::lock_guard<std::mutex> lock(tracker->mutex_);
    // done_ stays false after a successful end; waiters recognise it through SyncedLocked, which
    // needs this count to be above 0.
    ++tracker->checks_;
    tracker->checking_ = false;
    tracker->cond_.notify_all();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(tracker->mutex_);
    tracker->lastError_ = err;
  }
  if (err == kTableKeyOutOfRange || err == kTableStale) {
    TabletCache::RemoveTablet(tracker->table_, tracker->tablet_);
    // Retry runs without the tracker's mutex but with checking_ still set, so a concurrent
    // WaitUntilDone cannot return and let the tracker be destroyed meanwhile.
    if (tracker->owner_ != nullptr) tracker->owner_->Retry(tracker);
  }
  // Other errors end the tracker as well, without a retry; lastError_ tells the owner why.
  std::lock_guard<std::mutex> lock(tracker->mutex_);
  tracker->checking_ = false;
  tracker->MarkDoneLocked();
}

void TrackIndexSyncStatePass(FennClient *client) {
  const int64_t now = NowNs();
  std::vector<TabletSyncStateTracker *> due;
  TrackerQueues &queues = Queues();
  {
    std::lock_guard<std::mutex> lock(queues.mutex);
    auto found = queues.byClient.find(client);
    if (found == queues.byClient.end()) return;
    std::list<TabletSyncStateTracker *> &queue = found->second;
    for (auto it = queue.begin(); it != queue.end();) {
      TabletSyncStateTracker *tracker = *it;
      std::lock_guard<std::mutex> trackerLock(tracker->mutex_);
      // A tracker is due once its time lies strictly before `now`; a stopped one is taken out
      // whatever its time.
      if (!tracker->stopRequested_ && tracker->nextCheckNs_ >= now) {
        ++it;
        continue;
      }
      it = queue.erase(it);
      tracker->queued_ = false;
      --queues.queued;
      if (tracker->stopRequested_) {
        tracker->MarkDoneLocked();
      } else {
        // Set under the same locks that clear queued_, so WaitUntilDone sees the tracker either as
        // queued or as being checked, with no gap between.
        tracker->checking_ = true;
        due.push_back(tracker);
      }
    }
    // This waits until the loop is over because `queue` refers into the map entry being erased.
    if (queue.empty()) queues.byClient.erase(found);
    queues.cond.notify_all();
  }
  FlushQueue &flushQueue = FlushQueue::Instance();
  // The checks are submitted after the queue mutex is released, since a check takes that mutex
  // itself when it queues its tracker again.
  for (TabletSyncStateTracker *tracker : due) {
    flushQueue.StartFlusherThreadsOnce(kFlusherThreads);
    flushQueue.SubmitAsyncRequest(RunCheck, tracker)->Release();
  }
}

int64_t QueuedSyncStateTrackers() {
  TrackerQueues &queues = Queues();
  std::lock_guard<std::mutex> lock(queues.mutex);
  return static_cast<int64_t>(queues.queued);
}

}  // namespace tesk
