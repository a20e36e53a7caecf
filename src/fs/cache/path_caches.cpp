/*
 * Answers path-to-fid, volume-to-mount and fid-to-path questions from three LRU tables. Under the
 * cache's mutex a call checks the off switch, hashes its key to a bucket and searches that chain.
 * Lookups and inserts go through FindLocked, which drops a stale entry and renews the last use of
 * a live one. An insert that finds nothing fills a new or recycled record, links it, then evicts
 * the tail if the table is full. Init must come first, since a cache starts disabled.
 */
#include "fs/cache/path_caches.h"

#include <cstring>

#include "fs/cache/cache_clock.h"
#include "fs/inode/inode_table.h"
#include "platform/trace.h"
#include "rpc/runtime/murmur_hash.h"

namespace tesk {

namespace {

using ULL = unsigned long long;

// The text goes out whole or not at all: "/vol" needs size 5 for its NUL, and with size 4 the
// buffer stays untouched.
bool CopyOut(const std::string &text, char *buffer, size_t size) {
  if (buffer == nullptr || text.size() + 1 > size) return false;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// ---- FidCache -------------------------------------------------------------

uint32_t FidCache::BucketOf(std::string_view path) {
  uint64_t h = MurmurHash64A(path.data(), static_cast<int32_t>(path.size()), 0x7fffffff);
  // Clears the low byte and XORs it into the top one: h = 0x12 gives 0x1200000000000000.
  uint64_t m = (h & ~0xffULL) ^ (h << 56);
  if (m == 0) m = 1;
  return static_cast<uint32_t>(m % kBuckets);
}

void FidCache::Init(InodeTable *inodes, bool disabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  inodes_ = inodes;
  // With `disabled` set, InitLocked does not set up the buckets, so each method must test
  // disabled_ before it searches: FindRaw would index an empty vector.
  InitLocked(disabled, kBuckets, kLimit, kExpirySeconds);
}

FidCache::Entry *FidCache::FindLocked(std::string_view path, uint32_t bucket,
                                      const uint32_t *uid, int64_t now) {
  Entry *e = table_.FindRaw(bucket, [&](const Entry &x) { return x.path == path; });
  // An entry tagged for another uid is removed, not skipped, so two uids asking for one path in
  // turn push each other's entry out. An untagged entry, or a caller without a uid, matches on the
  // path alone.
  if (e != nullptr && uid != nullptr && e->hasUid && e->uid != *uid) {
    table_.Remove(e);
    return nullptr;
  }
  // The expiry slides: an entry last used at second 10 is fresh at 12 and dropped at 13.
  return KeepIfFresh(e, now);
}

// Runs after Link, so there is a tail to remove. Full() already holds at the limit itself: linking
// entry 16411 evicts one and leaves 16410.
void FidCache::EvictIfFull() {
  if (!table_.Full()) return;
  Entry *victim = table_.tail();
  TESK_TRACE(Fidcache, Debug,
             "LRU threshold crossed items = %llu limit = %llu ..removing fid (%llu, %llu)",
             static_cast<ULL>(table_.items()), static_cast<ULL>(table_.limit()),
             static_cast<ULL>(victim->fid.cid), static_cast<ULL>(victim->fid.cinum));
  table_.Remove(victim);
}

bool FidCache::Insert(std::string_view path, const PlainFid &fid, const uint32_t *uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return false;
  const int64_t now = CacheNowSeconds();
  const uint32_t bucket = BucketOf(path);
  if (Entry *e = FindLocked(path, bucket, uid, now)) {
    if (e->fid == fid) return true;
    // Removing the old record before linking the new one keeps a single entry per path in the
    // chain.
    table_.Remove(e);
  }
  Entry *e = table_.Acquire();
  e->fid = fid;
  e->path.assign(path.data(), path.size());
  // A recycled record still holds its former values, so the tag is written in both cases; a
  // leftover hasUid would tie the path to another user.
  e->hasUid = uid != nullptr;
  e->uid = uid != nullptr ? *uid : 0;
  table_.Link(e, bucket, now);
  EvictIfFull();
  return true;
}

bool FidCache::Lookup(std::string_view path, PlainFid *fid, const uint32_t *uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return false;
  Entry *e = FindLocked(path, BucketOf(path), uid, CacheNowSeconds());
  if (e == nullptr) return false;
  *fid = e->fid;
  table_.MoveToHead(e);
  return true;
}

bool FidCache::Remove(std::string_view path, PlainFid *fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return false;
  // FindRaw skips the uid and expiry checks, so a stale entry is removed too and counts as found.
  Entry *e = table_.FindRaw(BucketOf(path), [&](const Entry &x) { return x.path == path; });
  if (e == nullptr) return false;
  if (fid != nullptr) *fid = e->fid;
  table_.Remove(e);
  return true;
}

void FidCache::InvalidatePaths(const std::string_view *prefixes, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return;
  for (Entry *e = table_.head(); e != nullptr;) {
    // Remove() reuses lruNext for the free list, so the next entry must be read before it.
    Entry *next = e->lruNext;
    for (size_t i = 0; i < count; ++i) {
      // Compares bytes, not path components: "/a/b" takes both "/a/b/c" and "/a/bc", and an empty
      // prefix takes every entry.
      if (std::string_view(e->path).substr(0, prefixes[i].size()) == prefixes[i]) {
        PlainFid fid = e->fid;
        table_.Remove(e);
        // Runs with mutex_ held, so Invalidate must not come back into this cache: std::mutex is
        // not recursive.
        if (inodes_ != nullptr) inodes_->Invalidate(fid, false);
        break;
      }
    }
    e = next;
  }
}

// ---- VolumeCache ----------------------------------------------------------

void VolumeCache::Init(bool disabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  InitLocked(disabled, kBuckets, kLimit, kExpirySeconds);
}

VolumeCache::Entry *VolumeCache::FindLocked(uint32_t volumeId, int64_t now) {
  // Ids 5 and 16416 share bucket 5; the match on volumeId tells them apart.
  return KeepIfFresh(table_.FindRaw(volumeId % kBuckets,
                                   [&](const Entry &x) { return x.volumeId == volumeId; }),
                     now);
}

bool VolumeCache::Insert(uint32_t volumeId, const PlainFid &rootFid, std::string_view mountPath,
                         bool isClusterRoot) {
  if (mountPath.size() > kMaxCachedPathBytes) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return false;
  const int64_t now = CacheNowSeconds();
  Entry *e = FindLocked(volumeId, now);
  if (e != nullptr) {
    // The bucket depends on the volume id alone, so a known volume can be updated in place without
    // leaving its chain.
    if (e->mountPath != mountPath) e->mountPath.assign(mountPath.data(), mountPath.size());
    e->rootFid = rootFid;
    e->isClusterRoot = isClusterRoot;
    table_.MoveToHead(e);
    return true;
  }
  e = table_.Acquire();
  e->mountPath.assign(mountPath.data(), mountPath.size());
  e->rootFid = rootFid;
  e->isClusterRoot = isClusterRoot;
  e->volumeId = volumeId;
  table_.Link(e, volumeId % kBuckets, now);
  if (table_.Full()) {
    Entry *victim = table_.tail();
    TESK_TRACE(Volcache, Debug,
               "LRU threshold crossed items = %llu limit = %llu ..removing vol = %llu",
               static_cast<ULL>(table_.items()), static_cast<ULL>(table_.limit()),
               static_cast<ULL>(victim->volumeId));
    table_.Remove(victim);
  }
  return true;
}

bool VolumeCache::LookupFid(uint32_t volumeId, PlainFid *rootFid, bool *isClusterRoot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return false;
  Entry *e = FindLocked(volumeId, CacheNowSeconds());
  if (e == nullptr) return false;
  *rootFid = e->rootFid;
  *isClusterRoot = e->isClusterRoot;
  table_.MoveToHead(e);
  return true;
}

bool VolumeCache::LookupName(uint32_t volumeId, char *buffer, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return false;
  Entry *e = FindLocked(volumeId, CacheNowSeconds());
  // An entry stored with an empty mount path still serves LookupFid but misses here. A buffer that
  // is too short also misses, yet the entry stays.
  if (e == nullptr || e->mountPath.empty() || !CopyOut(e->mountPath, buffer, size)) return false;
  table_.MoveToHead(e);
  return true;
}

bool VolumeCache::Remove(uint32_t volumeId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return false;
  Entry *e = table_.FindRaw(volumeId % kBuckets,
                            [&](const Entry &x) { return x.volumeId == volumeId; });
  if (e == nullptr) return false;
  table_.Remove(e);
  return true;
}

// ---- FidPathCache ---------------------------------------------------------

void FidPathCache::Init(bool disabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  InitLocked(disabled, kBuckets, kLimit, kExpirySeconds);
}

FidPathCache::Entry *FidPathCache::FindLocked(const PlainFid &fid, int64_t now) {
  // BucketOf leaves uniq out, so fids that differ only there share a bucket; the full comparison
  // keeps them apart.
  return KeepIfFresh(table_.FindRaw(BucketOf(fid), [&](const Entry &x) { return x.fid == fid; }),
                     now);
}

bool FidPathCache::Insert(const PlainFid &fid, std::string_view path) {
  if (path.empty() || path.size() > kMaxCachedPathBytes) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return false;
  const int64_t now = CacheNowSeconds();
  Entry *e = FindLocked(fid, now);
  if (e != nullptr) {
    if (e->path != path) e->path.assign(path.data(), path.size());
    return true;
  }
  e = table_.Acquire();
  e->path.assign(path.data(), path.size());
  e->fid = fid;
  table_.Link(e, BucketOf(fid), now);
  // The new entry is at the head, so the tail is the one that has gone longest without being
  // linked or moved there.
  if (table_.Full()) {
    Entry *victim = table_.tail();
    TESK_TRACE(Pathcache, Debug,
               "LRU threshold crossed items = %llu limit = %llu ..removing fid for path = %s",
               static_cast<ULL>(table_.items()), static_cast<ULL>(table_.limit()), victim->path);
    table_.Remove(victim);
  }
  return true;
}

bool FidPathCache::Lookup(const PlainFid &fid, char *buffer, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return false;
  Entry *e = FindLocked(fid, CacheNowSeconds());
  if (e == nullptr || !CopyOut(e->path, buffer, size)) return false;
  table_.MoveToHead(e);
  return true;
}

bool FidPathCache::Remove(const PlainFid &fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (disabled_) return false;
  Entry *e = table_.FindRaw(BucketOf(fid), [&](const Entry &x) { return x.fid == fid; });
  if (e == nullptr) return false;
  table_.Remove(e);
  return true;
}

}  // namespace tesk
