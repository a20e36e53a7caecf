/*
 * Serves cluster tokens from cached group descriptors and calls the fetcher on a miss. A miss
 * publishes an entry in the fetching state, drops the lock for the fetch, then retakes it to store
 * the result and wake the waiters, who search again from the start. One mutex guards the chains,
 * the free list and the entry states; the descriptor of a fetching entry belongs to the fetching
 * thread alone. Stale entries are not swept in the background but moved to the free list when a
 * search passes them.
 */
#include "tier/tokens/stripelet_token_cache.h"

#include "cidcache/grix_backoff.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "wire/tier_cluster_access.h"

namespace tesk {

namespace gw = fs::braskgateway;

StripeletTokenCache::StripeletTokenCache(ClusterAccessFetcher fetcher)
    : fetcher_(std::move(fetcher)) {}

StripeletTokenCache::~StripeletTokenCache() { Clear(); }

// Also wipes the key, link and waiter count, so it is only for an entry that is on no chain and
// has no sleepers.
void StripeletTokenCache::InitEntry(Entry *entry) {
  entry->next = nullptr;
  entry->state = kInvalid;
  entry->waiters = 0;
  entry->chunkIdx = ~0u;
  entry->baseClusterIdx = ~0u;
  entry->uid = 0;
  entry->fillTime = 0;
  entry->info.Clear();
}

// Keeps the key, link and waiter count, because the entry may still be on its chain with threads
// about to wake on it.
void StripeletTokenCache::ResetEntry(Entry *entry) {
  entry->fillTime = 0;
  entry->state = kInvalid;
  entry->info.Clear();
}

bool StripeletTokenCache::IsEntryUsable(const Entry &entry, uint32_t now) {
  // A fetch in progress counts as usable, so that a second caller finds the entry and waits, and
  // no search recycles it under the fetching thread.
  if (entry.state == kFetching) return true;
  if (entry.fillTime == 0 || entry.state == kInvalid) return false;
  if (entry.fillTime + kMaxAgeSeconds < now) return false;
  if (!entry.info.has_value4() || !entry.info.has_value6()) return false;
  // The expiries are in milliseconds and `now` is in seconds; the division rounds down, so a token
  // expiring at 5999 ms is still accepted at second 5 and refused at 6.
  return entry.info.value4() / 1000 >= now && entry.info.value6() / 1000 >= now;
}

// Call with `lock_` held. It may return an entry that is still being fetched, so callers must
// check the state.
StripeletTokenCache::Entry *StripeletTokenCache::FindEntry(uint32_t chunkIdx,
                                                           uint32_t baseClusterIdx,
                                                           uint32_t uid) {
  const uint32_t now = NowSeconds();
  // `link` points at whichever pointer leads to the entry, so the head and a middle entry are
  // unlinked by the same assignment.
  Entry **link = &buckets_[BucketOf(chunkIdx, baseClusterIdx, uid)];
  while (Entry *entry = *link) {
    // Different keys can share a bucket, since it is chosen by a sum: chunk 1 with base 64 and
    // chunk 65 with base 0 both give 65 for user 0.
    const bool key =
        entry->chunkIdx == chunkIdx && entry->baseClusterIdx == baseClusterIdx && entry->uid == uid;
    if (IsEntryUsable(*entry, now)) {
      if (key) return entry;
    } else if (entry->waiters == 0) {
      // Stale, and nobody sleeps on it: recycled.
      *link = entry->next;
      ResetEntry(entry);
      entry->next = free_;
      free_ = entry;
      continue;
    }
    link = &entry->next;
  }
  return nullptr;
}

int StripeletTokenCache::GetStripeletToken(const fs::FidMsg &fid, uint32_t chunkIdx,
                                           uint32_t clusterIdx, TieredTokenParam *param,
                                           uint32_t uid) {
  // The mask rounds down to the group's first cluster and relies on the group size being a power
  // of two: cluster 130 gives base 128.
  const uint32_t base = clusterIdx & ~(kGroupClusters - 1);
  TESK_TRACE(Client, Debug, ">GetStripeletToken: %u.%u.%u chunkIdx %u clusterIdx %u baseCIdx %u",
             fid.cid(), fid.cinum(), fid.uniq(), chunkIdx, clusterIdx, base);
  std::unique_lock<std::mutex> lock(lock_);
  Entry *entry = nullptr;
  for (;;) {
    entry = FindEntry(chunkIdx, base, uid);
    if (entry == nullptr) break;
    if (entry->state != kFetching) {
      // The copy is made under the lock; once it is released, another search may recycle the
      // entry.
      FillEntryFromAccessInfo(clusterIdx, param, entry->info);
      lock.unlock();
      TESK_TRACE(Client, Debug,
                 "<GetStripeletToken: %u.%u.%u Found Entry chunk %u cIdx %u baseCIdx %u Usable %d "
                 "frag %u.%u.%u",
                 fid.cid(), fid.cinum(), fid.uniq(), chunkIdx, clusterIdx, base, 1,
                 param->frags[0].fid.cid(), param->frags[0].fid.cinum(),
                 param->frags[0].fid.uniq());
      return 0;
    }
    TESK_TRACE(Client, Debug, "<GetStripeletToken: WaitOnCache chunk %u cIdx %u baseCIdx %u",
               chunkIdx, clusterIdx, base);
    while (entry->state == kFetching) {
      // The count keeps the entry off the free list until this thread has woken and looked at the
      // state again.
      ++entry->waiters;
      entry->wait.wait(lock);
      --entry->waiters;
    }
  }
  if (free_ != nullptr) {
    entry = free_;
    free_ = entry->next;
  } else {
    entry = new Entry;
  }
  InitEntry(entry);
  // The entry must be marked as fetching and chained before the lock is released, or another
  // thread could start a second fetch of the same group.
  entry->state = kFetching;
  entry->chunkIdx = chunkIdx;
  entry->baseClusterIdx = base;
  entry->uid = uid;
  const uint32_t bucket = BucketOf(chunkIdx, base, uid);
  entry->next = buckets_[bucket];
  buckets_[bucket] = entry;
  TESK_TRACE(Client, Debug, "Added chunkIdx %u baseClusterIdx %u uid %u to bucket %u", chunkIdx,
             base, uid, bucket);
  lock.unlock();

  int error = 0;
  // Only `kStale` is retried, for at most 3 fetches in all; a third one is returned to the caller
  // like other errors.
  for (int tries = 0; tries < kStaleTries; ++tries) {
    TESK_TRACE(Client, Debug,
               "%s: chunkIdx %u clusterIdx %u baseClusterIdx %u  uid %d Usable %d state %d",
               "tesk::fs::StripeletTokenCache::GetStripeletToken", chunkIdx, clusterIdx, base,
               int(uid), 1, int(kFetching));
    // Only this thread touches a fetching entry's descriptor.
    entry->info.Clear();
    error = fetcher_(fid, base, kGroupClusters, &entry->info);
    if (error != kStale) break;
  }

  lock.lock();
  if (error != 0) {
    // The failed entry stays on its chain as invalid until a later search finds it without
    // waiters.
    ResetEntry(entry);
  } else {
    entry->state = kValid;
    entry->fillTime = NowSeconds();
    FillEntryFromAccessInfo(clusterIdx, param, entry->info);
  }
  entry->wait.notify_all();
  lock.unlock();
  TESK_TRACE(Client, Debug,
             "<GetStripeletToken: %u.%u.%u Miss fetched chunk %u cIdx %u baseCIdx %u frag %u.%u.%u",
             fid.cid(), fid.cinum(), fid.uniq(), chunkIdx, clusterIdx, base,
             param->frags[0].fid.cid(), param->frags[0].fid.cinum(), param->frags[0].fid.uniq());
  return error;
}

void StripeletTokenCache::InvalidateStripeletToken(const fs::FidMsg &, uint32_t chunkIdx,
                                                   uint32_t clusterIdx, uint32_t uid) {
  const uint32_t base = clusterIdx & ~(kGroupClusters - 1);
  TESK_TRACE(Client, Debug, "%s: chunkIdx %u clusterIdx %u baseClusterIdx %u",
             "tesk::fs::StripeletTokenCache::InvalidateStripeletToken", chunkIdx, clusterIdx, base);
  std::lock_guard<std::mutex> lock(lock_);
  Entry *entry = FindEntry(chunkIdx, base, uid);
  // A fetching entry is left alone because its thread is writing the descriptor without the lock.
  // Otherwise the entry is only emptied here, and a later search recycles it.
  if (entry != nullptr && entry->state != kFetching) ResetEntry(entry);
}

// No token call may be in progress, since fetching and waiting threads hold plain pointers to the
// entries freed here.
void StripeletTokenCache::Clear() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // `head` is a reference into the table, so each bucket ends up null and the cache can be
    // filled again.
    for (Entry *&head : buckets_) {
      while (Entry *entry = head) {
        head = entry->next;
        delete entry;
      }
    }
    while (Entry *entry = free_) {
      free_ = entry->next;
      delete entry;
    }
  }
  offline_.Clear();
}

void StripeletTokenCache::FillEntryFromAccessInfo(uint32_t clusterIdx, TieredTokenParam *param,
                                                  const gw::ClusterAccessInfo &info) {
  param->tokenExpiryTime = 0;
  param->wireSecurityEnabled = info.flag7();
  // The descriptor's lists start at the group's base, so cluster 130 is slot 2; with only 2
  // clusters listed it becomes a hole.
  const int slot = static_cast<int>(clusterIdx % kGroupClusters);
  if (slot < info.clusters_size()) {
    param->cluster = info.clusters(slot);
  } else {
    TESK_TRACE(Client, Debug, "Accessing Cluster %u beyond clusters_size %d treated as hole",
               clusterIdx, info.clusters_size());
    param->cluster.Clear();
    param->cluster.set_idx(clusterIdx);
  }
  // Fragments are filled only for a cluster that has blocks, is purged and has a location.
  // Otherwise the expiry stays 0 and `numFrags` becomes 0; `accessToken` and `frags` keep their
  // earlier contents, so readers must go by `numFrags`.
  if (param->cluster.blockreps_size() > 0 && param->cluster.purged() &&
      slot < info.vcdlocations_size()) {
    param->accessToken = info.token();
    param->tokenExpiryTime = info.value4();
    FillTokenFromVcdInfo(info, info.vcdlocations(slot), param);
  } else {
    param->numFrags = 0;
  }
}

namespace {

void FillFragment(const gw::ClusterAccessInfo &info, const gw::VcdLocationFragment &from,
                  TieredFragment *to) {
  to->fid = from.fid();
  to->offset = from.offset();
  to->length = from.length();
  to->tokenIdx = from.tokenidx();
  // A fragment without a token (an index outside the gateway's tokens) has
  // its reads refused by the gateway.
  const std::string *token = FragmentToken(info, from);
  to->token = token != nullptr ? *token : std::string();
  // This is one of the two expiries that the usability check compares with the clock; the other
  // goes to the record's own token.
  to->tokenExpiryTime = info.value6();
}

}  // namespace

void StripeletTokenCache::FillTokenFromVcdInfo(const gw::ClusterAccessInfo &info,
                                               const gw::VcdLocationInfo &location,
                                               TieredTokenParam *param) {
  FillFragment(info, location.firstfrag(), &param->frags[0]);
  if (location.has_lastfrag()) {
    FillFragment(info, location.lastfrag(), &param->frags[1]);
    param->numFrags = 2;
  } else {
    param->frags[1].offset = 0;
    param->frags[1].length = 0;
    param->frags[1].tokenIdx = 0;
    param->numFrags = 1;
  }
}

}  // namespace tesk
