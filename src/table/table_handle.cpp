/*
 * Holds the client's shared state of one open table. Path text, put buffers, update time and
 * background error sit in atomics, so the usual reads take no lock. Path changes are serialised by
 * pathMutex_, and background errors by the table's stripe mutex.
 */
#include "table/table_handle.h"

#include <memory>
#include <mutex>

#include "platform/trace.h"
#include "table/put/table_puts.h"
#include "table/tablet_cache.h"

namespace tesk {

bool TabletRangeOrder::operator()(const TabletCacheNode *a, const TabletCacheNode *b) const {
  // End keys are exclusive: [a, m) sorts before [m, z) because comparing m with m gives 0. An
  // empty end key means no upper bound and an empty start key no lower one, so either makes this
  // false.
  return !a->entry.endKey.empty() && !b->entry.startKey.empty() &&
         CompareKeys(a->entry.endKey, b->entry.startKey) <= 0;
}

TableHandle::TableHandle(const PlainFid &fid, std::string_view path)
    : indexInfo(fid), fid_(fid), paths_{std::string(path.substr(0, kMaxPathText))},
      pathText_(paths_.back().c_str()) {}

TableHandle::~TableHandle() {
  delete puts_.load();
  TabletCache::Clear(this);
}

TablePuts *TableHandle::puts() {
  TablePuts *current = puts_.load();
  if (current != nullptr) return current;
  auto made = std::make_unique<TablePuts>(this);
  // If another thread wins the race, the failed exchange loads its pointer into current, and the
  // buffers made here are freed on return.
  if (puts_.compare_exchange_strong(current, made.get())) {
    InstallPeriodicPutFlusher();
    return made.release();
  }
  return current;
}

void TableHandle::ResetTable() {
  TESK_TRACE(Client, Debug, "--- Enter ResetTable -- table fid %llu.%llu.%llu",
             (unsigned long long)fid_.cid, (unsigned long long)fid_.cinum,
             (unsigned long long)fid_.uniq);
  TabletCache::Clear(this);
  info_.ResetSchema();
  // The owner of the budget counts the freed bytes itself.
  info_.ClearTabletMap();
}

void TableHandle::UsePath(std::string_view path, std::function<void()> forget) {
  const std::string_view text = path.substr(0, kMaxPathText);
  std::lock_guard<std::mutex> lock(pathMutex_);
  forgetPath_ = std::move(forget);
  for (const std::string &known : paths_) {
    if (known == text) {
      pathText_.store(known.c_str());
      return;
    }
  }
  // List nodes never move, so pointers handed out earlier stay valid.
  paths_.emplace_back(text);
  pathText_.store(paths_.back().c_str());
}

void TableHandle::ForgetPath() {
  std::function<void()> forget;
  {
    std::lock_guard<std::mutex> lock(pathMutex_);
    // Copied under the lock but run after it, so the callback may itself call UsePath.
    forget = forgetPath_;
  }
  if (forget) forget();
}

void TableHandle::RaiseLastUpdateTime(uint64_t time) {
  uint64_t seen = lastUpdateTime_.load();
  // A failed exchange reloads seen: raising 5 to 9 stops if another thread has stored 12.
  while (seen < time && !lastUpdateTime_.compare_exchange_weak(seen, time)) {
  }
}

void TableHandle::SetBackgroundError(int error) {
  std::lock_guard<std::mutex> lock(TableStripeOf(fid_));
  backgroundError_.store(error);
}

int TableHandle::CheckBackgroundError() {
  if (backgroundError_.load(std::memory_order_relaxed) == 0) return 0;
  std::lock_guard<std::mutex> lock(TableStripeOf(fid_));
  const int error = backgroundError_.exchange(0);
  if (error != 0) {
    TESK_TRACE(Tabletcache, Error, "A background flush/put failed for table %s, aborting operation",
               pathText());
  }
  return error;
}

}  // namespace tesk
