// The entry pool, its hash buckets and LRU list, expiry, invalidation, the
// snapshot-container map and the small queries on entries and rows.
#include <unistd.h>

#include <cassert>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "cidcache/posix_client.h"
#include "platform/trace.h"
#include "rpc/address/local_addresses.h"
#include "rpc/binding/rpc_binding.h"
#include "wire/cluster_defaults.h"

namespace tesk {

int DefaultCidCacheClient::AddCredentials(fs::CredentialsMsg *creds) {
  creds->set_uid(geteuid());
  creds->add_gids(getegid());
  return 0;
}

CidCache::CidCache(const std::string &clusterName, CidCacheClient *client)
    : clusterName_(clusterName),
      client_(client),
      entries_(kCidCacheEntries) {
  for (Entry &entry : entries_) AppendToLru(&entry);
  rows_.emplace_back();  // row 0: no server
  IpAddr local[16];
  const int found = RpcGetLocalIpAddresses(local, 16);
  if (found <= 0) {
    TESK_TRACE(Cidcache, Error,
               "CidCache::CreateCache No local IP addresses found, check TESK_SUBNETS");
  } else {
    localAddressHash_ = local[0].Hash();
  }
  randomValue_ = static_cast<uint32_t>(RandomInRange(0, 0x7fffffff));
  lastGrixConfCheck_ = lastGrixReread_ = NowSeconds();
}

CidCache::~CidCache() {
  for (VolumeNameEntry *&head : volBuckets_) {
    while (head) {
      VolumeNameEntry *next = head->next;
      delete head;
      head = next;
    }
  }
  for (SnapNode *&head : snapBuckets_) {
    while (head) {
      SnapNode *next = head->next;
      delete head;
      head = next;
    }
  }
}

void CidCache::SetExpirySeconds(uint32_t seconds) {
  GetCidCacheSettings().expirySeconds.store(seconds);
}

int CidCache::AddCredentials(fs::CredentialsMsg *creds) {
  return client_ ? client_->AddCredentials(creds) : 0;
}

bool CidCache::IsKvStoreClient() const { return client_ && client_->IsKvStoreClient(); }

bool CidCache::IsExpired(const Entry &entry) const {
  const uint32_t expiry = GetCidCacheSettings().expirySeconds.load();
  if (!entry.has(Entry::kValid) || entry.has(Entry::kEnodev) || expiry == 0) return false;
  return static_cast<uint32_t>(entry.fillTime_ + expiry) < NowSeconds();
}

CidCache::Entry *CidCache::FindInBucketLocked(uint32_t cid) {
  for (Entry *entry = buckets_[cid % kCidCacheBuckets]; entry; entry = entry->hashNext_) {
    if (entry->cid_ == cid) return entry;
  }
  return nullptr;
}

CidCache::Entry *CidCache::LookupEntryLocked(uint32_t cid) {
  Entry *entry = FindInBucketLocked(cid);
  if (!entry || !IsExpired(*entry)) return entry;
  TESK_TRACE(Cidcache, Debug, "cidcache entry for cid %llu has expired, discarding",
             static_cast<unsigned long long>(cid));
  UnlinkFromLru(entry);
  RemoveAndDeleteUnlocked(entry);
  entriesChanged_.store(true);
  return nullptr;
}

void CidCache::ResetEntry(Entry *entry) {
  NoteChangeLocked();
  entry->flags_ &= Entry::kInLru | 0x80;
  entry->cid_ = 0;
  for (int64_t &time : entry->failTime_) time = 0;
  entry->srcCluster_.clear();
  entry->srcCluster_.shrink_to_fit();
  entry->numServers_ = 0;
  entry->masterIdx_ = 0;
}

CidCache::Entry *CidCache::GetOrAllocEntry(uint32_t cid, bool *needsFill) {
  ApplyLoggedHitsLocked();
  Entry *entry = FindInBucketLocked(cid);
  if (entry) {
    UnlinkFromLru(entry);
    *needsFill = IsExpired(*entry);
    if (*needsFill) {
      TESK_TRACE(Cidcache, Debug, "cidcache entry for cid %llu has expired, refreshing",
                 static_cast<unsigned long long>(cid));
    }
  } else {
    *needsFill = true;
    entry = lruOld_;
    if (!entry) return nullptr;  // every entry is being filled or held
    UnlinkFromLru(entry);
    if (entry->cid_ != 0) UnlinkFromBucket(entry);
    Entry *&head = buckets_[cid % kCidCacheBuckets];
    entry->hashNext_ = head;
    head = entry;
  }
  if (*needsFill) {
    ResetEntry(entry);
    entry->cid_ = cid;
  }
  return entry;
}

CidCache::Entry *CidCache::LockAndGetEntry(uint32_t cid, bool *isNew,
                                           std::unique_lock<std::mutex> *lock) {
  *lock = std::unique_lock<std::mutex>(cacheLock_);
  for (;;) {
    bool needsFill = false;
    Entry *entry = GetOrAllocEntry(cid, &needsFill);
    if (!entry) {
      // All entries are held by fills: wait for one to come back.
      lock->unlock();
      SleepMillis(1);
      lock->lock();
      continue;
    }
    if (needsFill) {
      TESK_TRACE(Cidcache, Debug, "Created new entry for cid %llu",
                 static_cast<unsigned long long>(cid));
      *isNew = true;
      return entry;
    }
    if (entry->has(Entry::kValid) && entry->numServers_ > 0) {
      TESK_TRACE(Cidcache, Debug, "Found valid entry for cid %llu, numSer %lld",
                 static_cast<unsigned long long>(cid), static_cast<long long>(entry->numServers_));
      *isNew = false;
      return entry;
    }
    WaitOnWaiterStack(&entry->waiters_, lock);
  }
}

void CidCache::WakeEntryWaiters(Entry *entry) { WakeWaiterStack(&entry->waiters_); }

void CidCache::RemoveAndDeleteUnlocked(Entry *entry) {
  TESK_TRACE(Cidcache, Debug, "RemoveAndDeleteUnlocked: CID %u", entry->cid_);
  WakeEntryWaiters(entry);
  if (entry->cid_ != 0) UnlinkFromBucket(entry);
  ResetEntry(entry);
  if (!entry->has(Entry::kInLru)) AppendToLruTail(entry);
}

void CidCache::UnlinkFromLru(Entry *entry) {
  if (!entry->has(Entry::kInLru)) return;
  if (entry->lruPrev_) entry->lruPrev_->lruNext_ = entry->lruNext_;
  else lruNew_ = entry->lruNext_;
  if (entry->lruNext_) entry->lruNext_->lruPrev_ = entry->lruPrev_;
  else lruOld_ = entry->lruPrev_;
  entry->lruPrev_ = entry->lruNext_ = nullptr;
  entry->flags_ &= ~Entry::kInLru;
}

void CidCache::AppendToLru(Entry *entry) {
  if (entry->has(Entry::kInLru)) return;
  ApplyLoggedHitsLocked();  // hits before this use stay older than it
  PushMostRecentLocked(entry);
}

// lruPrev_ points toward the most recently used end.
void CidCache::PushMostRecentLocked(Entry *entry) {
  entry->flags_ |= Entry::kInLru;
  entry->lruPrev_ = nullptr;
  entry->lruNext_ = lruNew_;
  if (lruNew_) lruNew_->lruPrev_ = entry;
  lruNew_ = entry;
  if (!lruOld_) lruOld_ = entry;
}

void CidCache::AppendToLruTail(Entry *entry) {
  entry->flags_ |= Entry::kInLru;
  entry->lruNext_ = nullptr;
  entry->lruPrev_ = lruOld_;
  if (lruOld_) lruOld_->lruNext_ = entry;
  lruOld_ = entry;
  if (!lruNew_) lruNew_ = entry;
}

void CidCache::UnlinkFromBucket(Entry *entry) {
  Entry **link = &buckets_[entry->cid_ % kCidCacheBuckets];
  while (*link && *link != entry) link = &(*link)->hashNext_;
  assert(*link == entry);
  if (*link) *link = entry->hashNext_;
  entry->hashNext_ = nullptr;
}

void CidCache::InvalidateCid(uint32_t cid) {
  bool keptForEnodev = false;
  {
    std::lock_guard<std::mutex> lock(cacheLock_);
    Entry *entry = FindInBucketLocked(cid);
    if (entry && entry->has(Entry::kValid) && !entry->has(Entry::kEnodev)) {
      UnlinkFromLru(entry);
      RemoveAndDeleteUnlocked(entry);
      entriesChanged_.store(true);
    } else if (entry && entry->has(Entry::kEnodev)) {
      keptForEnodev = true;
    }
  }
  if (!keptForEnodev) PurgeVolumeNamesForCid(cid);
}

void CidCache::SetNoDelete(uint32_t cid, bool on) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  Entry *entry = LookupEntryLocked(cid);
  if (entry == nullptr) return;
  if (on) {
    entry->flags_ |= Entry::kEnodev;
  } else {
    entry->flags_ &= static_cast<uint8_t>(~Entry::kEnodev);
  }
  NoteChangeLocked();
}

void CidCache::SetEntryVolId(uint32_t cid, int64_t volId) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (Entry *entry = LookupEntryLocked(cid)) entry->volId_ = volId;
}

bool CidCache::IsMirrorOrSnapshotCid(uint32_t cid) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  Entry *entry = LookupEntryLocked(cid);
  return entry && (entry->has(Entry::kIsSnapshot) || entry->has(Entry::kIsMirror));
}

bool CidCache::RowUsableLocked(uint16_t row) const {
  if (IsKvStoreClient()) return true;
  if (row == 0 || row >= rows_.size()) return false;
  const ServerRow &server = rows_[row];
  return server.valid_ != 0 && server.deadTime_ == 0;
}

bool CidCache::IsServerUsable(int row) {
  if (IsKvStoreClient()) return true;
  std::lock_guard<std::mutex> lock(cacheLock_);
  return row > 0 && RowUsableLocked(static_cast<uint16_t>(row));
}

int CidCache::RowOfBindingLocked(RpcBinding *binding) const {
  const auto found = bindingRow_.find(binding);
  return found == bindingRow_.end() ? 0 : found->second;
}

void CidCache::DumpEntry(uint32_t cid) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  Entry *entry = LookupEntryLocked(cid);
  if (!entry) {
    TESK_TRACE(Cidcache, Error, "No entries found for cid %u in the cidcache", cid);
    return;
  }
  TESK_TRACE(Cidcache, Error, "cid %u numservers %u ", cid, entry->numServers_);
  for (int i = 0; i < entry->numServers_; ++i) {
    const uint16_t row = entry->serverIdx_[i];
    const ServerRow &server = rows_[row];
    TESK_TRACE(Cidcache, Error, "serverIdx %d valid %d alive %d", row, server.valid_ != 0,
               server.deadTime_ == 0);
    for (int b = 0; b < server.numBindings_; ++b) {
      RpcBinding *binding = server.rpcBinding_[b];
      char peer[kPeerTextSize];
      GrixPeerText(binding, peer, sizeof peer);
      TESK_TRACE(Cidcache, Error, "peer %s cid %u", peer, cid);
      TESK_TRACE(Cidcache, Error, "cid %u binding 0x%llu serverIdx %d", cid,
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(binding)),
                 RowOfBindingLocked(binding));
    }
  }
}

// ---- Snapshot-container map ----

void CidCache::AddSnapMapEntry(uint32_t snapCid, uint32_t rwCid) {
  if (!IsSnapshotCid(snapCid)) return;
  std::lock_guard<std::mutex> lock(snapLock_);
  if (snapMapCount_ >= kSnapMapLimit) return;
  TESK_TRACE(Cidcache, Debug, "AddSnapMapEntry(): snapCid = %d is a snapCid, rwCid = %d",
             static_cast<int>(snapCid), static_cast<int>(rwCid));
  SnapNode *&head = snapBuckets_[snapCid % kSnapMapBuckets];
  for (SnapNode *node = head; node; node = node->next) {
    if (node->snapCid == snapCid) {  // the first read-write cid stays
      TESK_TRACE(Cidcache, Debug, "AddSnapMapEntry(): snapCid = %d, rwCid = %d, entry exists",
                 static_cast<int>(snapCid), static_cast<int>(rwCid));
      return;
    }
  }
  head = new SnapNode{snapCid, rwCid, head};
  ++snapMapCount_;
  TESK_TRACE(Cidcache, Debug, "AddSnapMapEntry(): snapCid = %d, rwCid = %d, map added",
             static_cast<int>(snapCid), static_cast<int>(rwCid));
  TESK_TRACE(Cidcache, Debug, "AddSnapMapEntry(): snapMapCount = %d", snapMapCount_);
}

uint32_t CidCache::GetRWCid(uint32_t snapCid) {
  if (!IsSnapshotCid(snapCid)) return 0;
  TESK_TRACE(Cidcache, Debug, "GetRWCid(): snapCid = %d is a snapCid", static_cast<int>(snapCid));
  std::lock_guard<std::mutex> lock(snapLock_);
  for (SnapNode *node = snapBuckets_[snapCid % kSnapMapBuckets]; node; node = node->next) {
    if (node->snapCid == snapCid) {
      TESK_TRACE(Cidcache, Debug, "GetRWCid(): found rwCid = %d for the snapCid = %d, in the cache",
                 static_cast<int>(node->rwCid), static_cast<int>(snapCid));
      return node->rwCid;
    }
  }
  TESK_TRACE(Cidcache, Debug,
             "GetRWCid(): didn't find rwCid = %d for the snapCid = %d, in the cache", 0,
             static_cast<int>(snapCid));
  return 0;
}

void CidCache::RemoveSnapMapEntry(uint32_t snapCid) {
  if (!IsSnapshotCid(snapCid)) return;
  TESK_TRACE(Cidcache, Debug, "RemoveSnapMapEntry(): snapCid = %d is a snapCid",
             static_cast<int>(snapCid));
  std::lock_guard<std::mutex> lock(snapLock_);
  for (SnapNode **link = &snapBuckets_[snapCid % kSnapMapBuckets]; *link; link = &(*link)->next) {
    if ((*link)->snapCid == snapCid) {
      SnapNode *node = *link;
      *link = node->next;
      delete node;
      --snapMapCount_;
      return;
    }
  }
}

}  // namespace tesk
