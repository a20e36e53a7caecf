#include "jni/tables/jni_sync_tracker.h"

#include <algorithm>

#include "platform/error_numbers.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace jni {

int TeskJniIndexSyncStateTracker::Init(
    FennClient *client, TableHandle *table,
    const std::vector<std::pair<std::string, std::string>> &ranges, int64_t targetTime) {
  if (client == nullptr || table == nullptr) return 1;
  client_ = client;
  table_ = table;
  target_ = targetTime;
  for (const auto &[start, end] : ranges) {
    if (const int rc = AddRange(start, end, true, nullptr)) {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.clear();
      return rc;
    }
  }
  for (TabletSyncStateTracker *entry : Entries()) {
    EnqueueTabletSyncStateTracker(client_, entry, true);
  }
  return 0;
}

int TeskJniIndexSyncStateTracker::AddRange(const std::string &start, const std::string &end,
                                           bool merge,
                                           std::vector<TabletSyncStateTracker *> *made) {
  std::string current = start;
  for (;;) {
    TabletEntry tablet;
    if (const int rc = TabletCache::GetTablet(table_, client_, current, &tablet, false)) {
      return rc;
    }
    ++lookups_;
    // An empty end is the table's end: the walk goes on to the last tablet.
    const bool goesOn =
        !tablet.endKey.empty() && (end.empty() || tablet.endKey.compare(end) < 0);
    const std::string pieceEnd = goesOn ? tablet.endKey : end;
    std::lock_guard<std::mutex> lock(mutex_);
    if (merge && !entries_.empty() && entries_.back()->tablet().fid == tablet.fid) {
      // Not queued yet: the last entry is made again to end here.
      const std::string pieceStart = entries_.back()->startKey();
      entries_.back() = std::make_unique<TabletSyncStateTracker>(
          client_, table_, this, pieceStart, pieceEnd, entries_.back()->tablet(), target_);
    } else {
      entries_.push_back(std::make_unique<TabletSyncStateTracker>(client_, table_, this, current,
                                                                  pieceEnd, tablet, target_));
      if (made != nullptr) made->push_back(entries_.back().get());
    }
    if (!goesOn) return 0;
    current = tablet.endKey;
  }
}

void TeskJniIndexSyncStateTracker::Retry(TabletSyncStateTracker *entry) {
  std::vector<TabletSyncStateTracker *> made;
  made.reserve(2);
  // A failed look-up ends the walk: the pieces found before it are tracked,
  // the rest of the range no longer is.
  AddRange(entry->startKey(), entry->endKey(), false, &made);
  for (TabletSyncStateTracker *fresh : made) EnqueueTabletSyncStateTracker(client_, fresh, false);
}

int TeskJniIndexSyncStateTracker::CheckSyncState(bool *synced, int64_t *waitMs) {
  *synced = true;
  *waitMs = INT64_MAX;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &entry : entries_) {
    const int status = entry->lastError();
    if (status != 0 && status != kOutOfRange && status != kStale) return status;
    if (!entry->HaveIndexesSynced()) {
      *synced = false;
      *waitMs = std::min(*waitMs, entry->EstimatedWaitMs());
    }
  }
  return 0;
}

std::vector<TabletSyncStateTracker *> TeskJniIndexSyncStateTracker::Entries() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TabletSyncStateTracker *> list;
  for (const auto &entry : entries_) list.push_back(entry.get());
  return list;
}

void TeskJniIndexSyncStateTracker::Destroy() {
  // Waits outside the list's lock: a check that ends may still add the
  // entries of a moved tablet, which are waited for in the next round.
  size_t waited = 0;
  for (std::vector<TabletSyncStateTracker *> list = Entries(); waited < list.size();
       list = Entries()) {
    for (size_t i = waited; i < list.size(); ++i) list[i]->WaitUntilDone();
    waited = list.size();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace jni
}  // namespace tesk
