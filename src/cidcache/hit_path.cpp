// The hit path: a known, valid container answered from the hit table
// without the cache lock, and the publication of answers by the locked path.
#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"

namespace tesk {

namespace {

// The process-wide settings a published answer depends on.
uint64_t HitSettingsStamp() {
  const CidCacheSettings &settings = GetCidCacheSettings();
  return (uint64_t{settings.expirySeconds.load(std::memory_order_relaxed)} << 8) |
         (static_cast<uint64_t>(settings.rpcServerSelectFuncType.load(std::memory_order_relaxed)) &
          0xff);
}

}  // namespace

// Only answers that stay the same until the next change of the cache are
// published: no forced server, no round-robin choice, no recent failures
// and no master stickiness (those depend on the clock or move per call).
void CidCache::PublishHitLocked(Entry *entry) {
  const CidCacheSettings &settings = GetCidCacheSettings();
  if (settings.serverIndex.load() != -1 || settings.rpcServerSelectFuncType.load() == 3) return;
  if (!entry->has(Entry::kValid) || entry->numServers_ == 0 || entry->has(Entry::kEnodev) ||
      entry->has(Entry::kHasFailTimes) || entry->has(Entry::kOnMasterFailover)) {
    return;
  }
  CidHitTable::Record record;
  record.cid = entry->cid_;
  record.generation = changeGeneration_.load(std::memory_order_relaxed);
  record.settings = HitSettingsStamp();
  const uint32_t expiry = settings.expirySeconds.load();
  record.validUntil = expiry == 0 ? UINT32_MAX : entry->fillTime_ + expiry;
  record.entry = static_cast<int32_t>(entry - entries_.data());
  record.readRow = ChooseServer(entry, false);
  if (record.readRow != 0) record.read = RowBindingFor(record.readRow, entry->cid_);
  record.updateRow = ChooseServer(entry, true);
  if (record.updateRow != 0) record.update = RowBindingFor(record.updateRow, entry->cid_);
  hits_.Publish(record);
}

bool CidCache::FindHit(uint32_t cid, bool isUpd, int *serverRow, RpcBinding **binding) {
  if (GetCidCacheSettings().serverIndex.load(std::memory_order_relaxed) != -1) return false;
  int row = 0;
  int32_t entry = -1;
  if (!hits_.Find(cid, isUpd, changeGeneration_.load(std::memory_order_acquire), NowSeconds(),
                  HitSettingsStamp(), binding, &row, &entry)) {
    return false;
  }
  // The hit counts as a use of the entry; with the log full it is answered
  // by the locked path, which moves the entry itself.
  if (!hitLog_.Append(entry, cid)) return false;
  if (serverRow) *serverRow = row;
  return true;
}

void CidCache::ApplyLoggedHitsLocked() {
  hitLog_.Drain([this](int32_t index, uint32_t cid) {
    Entry *entry = &entries_[index];
    // An entry held by a caller goes to the most recent end when it is
    // done; one reused since the hit is no longer that container's.
    if (entry->cid_ != cid || !entry->has(Entry::kInLru)) return;
    UnlinkFromLru(entry);
    PushMostRecentLocked(entry);
  });
}

}  // namespace tesk
