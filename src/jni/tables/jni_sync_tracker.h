// The index sync-state tracker of the Java table tools: the caller's put
// key ranges split over the table's tablets, one TabletSyncStateTracker
// per piece, checked by the client's tracker thread until the tablets'
// secondary indexes have caught up with the target time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "table/common/api_common_rows.h"
#include "table/replication/tablet_sync_tracker.h"

namespace tesk {

class FennClient;
class TableHandle;

namespace jni {

class TeskJniIndexSyncStateTracker final : public ApiCommonIndexSyncStateTracker {
 public:
  TeskJniIndexSyncStateTracker() = default;
  // Destroy first: the entries must be done.
  ~TeskJniIndexSyncStateTracker() = default;
  TeskJniIndexSyncStateTracker(const TeskJniIndexSyncStateTracker &) = delete;
  TeskJniIndexSyncStateTracker &operator=(const TeskJniIndexSyncStateTracker &) = delete;

  // One entry per tablet of each [start, end) range (an empty end: the
  // table's end), consecutive pieces of one tablet merged; then every entry
  // is queued on the client. 0, 1 (no client or table) or a tablet
  // lookup's error (no entry is left then).
  int Init(FennClient *client, TableHandle *table,
           const std::vector<std::pair<std::string, std::string>> &ranges, int64_t targetTime);
  // After the entry's tablet moved (34) or went stale (116): entries for
  // the tablets that now hold its range, queued at once.
  void Retry(TabletSyncStateTracker *entry) override;
  // Whether every entry has synced, and the shortest estimated wait
  // (INT64_MAX when synced): 0, or the hard error of an entry.
  int CheckSyncState(bool *synced, int64_t *waitMs);
  // Stops and waits for every entry, then frees them.
  void Destroy();

  // The entries now (for tests that drive the checks).
  std::vector<TabletSyncStateTracker *> Entries();
  int64_t lookups() const { return lookups_; }

 private:
  // Splits [start, end) over the tablets; `made` (may be null) hears the
  // entries made.
  int AddRange(const std::string &start, const std::string &end, bool merge,
               std::vector<TabletSyncStateTracker *> *made);

  FennClient *client_ = nullptr;
  TableHandle *table_ = nullptr;
  int64_t target_ = 0;
  int64_t lookups_ = 0;
  std::mutex mutex_;  // entries_
  std::vector<std::unique_ptr<TabletSyncStateTracker>> entries_;
};

}  // namespace jni
}  // namespace tesk
