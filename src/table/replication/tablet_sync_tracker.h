// Index sync-state trackers: one per tablet of a key range whose secondary
// indexes a caller waits for. A queued tracker is checked by the writer/
// flusher threads when due (the client's tracker thread picks the due
// ones), at 300 ms, 600 ms, ... up to 5 s apart, until the server reports
// the indexes synced or past the target time, the owner stops it, or an
// error ends it. After 34 or 116 the owner's Retry makes trackers for the
// tablets that now hold the range.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "dbserver.pb.h"
#include "table/common/api_common_rows.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {

class FennClient;
class TableHandle;

class TabletSyncStateTracker {
 public:
  static constexpr int64_t kFirstIntervalUs = 300000;
  static constexpr int64_t kLongestIntervalUs = 5000000;

  // The credentials are the calling thread's; the first check is due now.
  TabletSyncStateTracker(FennClient *client, TableHandle *table,
                         ApiCommonIndexSyncStateTracker *owner, std::string startKey,
                         std::string endKey, const TabletEntry &tablet, int64_t maxT);
  // Leaves no reference behind: as WaitUntilDone.
  ~TabletSyncStateTracker() { WaitUntilDone(); }
  TabletSyncStateTracker(const TabletSyncStateTracker &) = delete;
  TabletSyncStateTracker &operator=(const TabletSyncStateTracker &) = delete;

  // Stops a pending tracker and waits until it is done or synced; the
  // owner may then destroy it.
  void WaitUntilDone();
  // Waits until more than `seen` checks have answered, or the tracker is
  // done: the number of checks answered.
  uint32_t WaitForAnswer(uint32_t seen);
  // Remaining wait in ms: 0 once synced.
  int64_t EstimatedWaitMs();
  // At least one check answered, and synced or at the target time.
  bool HaveIndexesSynced();

  bool done();
  // Checks answered so far.
  uint32_t checks();
  int lastError();
  int64_t replT();
  const std::string &startKey() const { return startKey_; }
  const std::string &endKey() const { return endKey_; }
  const TabletEntry &tablet() const { return tablet_; }

 private:
  friend void CheckTabletSyncState(TabletSyncStateTracker *tracker);
  friend void TrackIndexSyncStatePass(FennClient *client);
  friend void EnqueueTabletSyncStateTracker(FennClient *client, TabletSyncStateTracker *tracker,
                                            bool throttle);
  bool SyncedLocked() const { return checks_ > 0 && (synced_ || replT_ >= maxT_); }
  void MarkDoneLocked() {
    done_ = true;
    cond_.notify_all();
  }

  FennClient *const client_;
  TableHandle *const table_;
  ApiCommonIndexSyncStateTracker *const owner_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool stopRequested_ = false;
  bool done_ = false;
  bool queued_ = false;     // on the client's queue (the tracker mutex)
  bool checking_ = false;   // handed to a writer thread, not yet answered
  int64_t nextCheckNs_;     // realtime of the library's clock
  int64_t intervalUs_ = kFirstIntervalUs;
  fs::CredentialsMsg creds_;
  int64_t replT_ = 0;
  const int64_t maxT_;
  uint32_t checks_ = 0;
  bool synced_ = false;
  const std::string startKey_;
  const std::string endKey_;
  int lastError_ = 0;
  TabletEntry tablet_;
};

// Queues the tracker on its client (newest first) and makes sure the
// client's tracker thread runs this pass; with `throttle` the call first
// waits while more than 1000 trackers are queued over all clients.
void EnqueueTabletSyncStateTracker(FennClient *client, TabletSyncStateTracker *tracker,
                                   bool throttle);
// One check of the tracker (on a writer/flusher thread).
void CheckTabletSyncState(TabletSyncStateTracker *tracker);
// One scan of the client's queue: due trackers go to the writer/flusher
// threads, stopped ones are marked done.
void TrackIndexSyncStatePass(FennClient *client);
// Trackers queued over all clients.
int64_t QueuedSyncStateTrackers();

}  // namespace tesk
