/*
 * Remembers unreachable containers in a small ring guarded by one mutex; lookups and marks share
 * one check, which also drops a list that has aged out.
 */
#include "tier/tokens/offline_cid_cache.h"

#include "cidcache/grix_backoff.h"
#include "platform/trace.h"

namespace tesk {

bool OfflineCidCache::Ring::Push(uint32_t id) {
  if (count == static_cast<int32_t>(kCapacity)) return false;
  ids[writeIndex] = id;
  // The ring has nine slots for at most 8 ids, so equal indexes mean empty and never full.
  writeIndex = (writeIndex + 1) % (kCapacity + 1);
  ++count;
  return true;
}

bool OfflineCidCache::Ring::Pop() {
  if (count == 0) return false;
  readIndex = (readIndex + 1) % (kCapacity + 1);
  --count;
  return true;
}

bool OfflineCidCache::IsOfflineLocked(uint32_t cid, uint32_t now) {
  if (!ring_ || ring_->readIndex == ring_->writeIndex) return false;
  // Age counts from the first mark, whatever was added later: ids marked at 1000 and 1290 are both
  // forgotten from 1301 on.
  if (ringStart_ + kForgetAfterSeconds < now) {
    ring_.reset();
    hasRing_ = false;
    ringStart_ = 0;
    return false;
  }
  for (uint32_t i = ring_->readIndex; i != ring_->writeIndex; i = (i + 1) % (kCapacity + 1)) {
    if (ring_->ids[i] == cid) {
      TESK_TRACE(Client, Debug, "OfflineCidCache: Container %u Found Offline", cid);
      return true;
    }
  }
  return false;
}

bool OfflineCidCache::IsOffline(uint32_t cid) {
  // Spares a file without marks the mutex.
  if (!hasRing_.load()) return false;
  std::lock_guard<std::mutex> lock(lock_);
  return IsOfflineLocked(cid, NowSeconds());
}

void OfflineCidCache::MarkOffline(uint32_t cid) {
  std::lock_guard<std::mutex> lock(lock_);
  const uint32_t now = NowSeconds();
  // This has to precede the push: it drops an expired ring and keeps a listed id from taking a
  // second slot. A repeated mark does not renew the time.
  if (IsOfflineLocked(cid, now)) return;
  if (ring_) {
    // A full ring gives up its oldest id to make room for the push below.
    if (ring_->count == static_cast<int32_t>(kCapacity)) ring_->Pop();
  } else {
    ring_ = std::make_unique<Ring>();
    ringStart_ = now;
    hasRing_ = true;
  }
  if (ring_->Push(cid)) {
    TESK_TRACE(Client, Debug, "OfflineCidCache: Container %u Marked Offline", cid);
  }
}

void OfflineCidCache::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  ring_.reset();
  hasRing_ = false;
  ringStart_ = 0;
}

}  // namespace tesk
