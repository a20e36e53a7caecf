// Three small caches of names a client keeps: path -> fid (FidCache), volume
// id -> mount point (VolumeCache) and fid -> path (FidPathCache). Each is an
// LRU table with a sliding expiry and an item limit; every public call holds
// the cache's mutex for its whole run. A disabled cache misses every lookup
// and ignores every change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "fs/cache/lru_table.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

class InodeTable;

// Longest path the caches hold: it must fit a 4096-byte buffer with its NUL.
// A longer path is refused, never cut to a shorter (and different) path.
constexpr size_t kMaxCachedPathBytes = 4095;

// The records of the three caches, kept outside the classes so that the
// shared base below can hold their tables.
struct FidCacheEntry {
  PlainFid fid;
  FidCacheEntry *lruNext = nullptr;
  FidCacheEntry *lruPrev = nullptr;
  std::string path;
  int64_t lastUse = 0;
  uint32_t uid = 0;
  bool hasUid = false;
  uint32_t bucket = 0;
};

struct VolumeCacheEntry {
  std::string mountPath;
  PlainFid rootFid;
  bool isClusterRoot = false;
  VolumeCacheEntry *lruNext = nullptr;
  VolumeCacheEntry *lruPrev = nullptr;
  uint32_t volumeId = 0;
  int64_t lastUse = 0;
  uint32_t bucket = 0;
};

struct FidPathCacheEntry {
  std::string path;
  PlainFid fid;
  FidPathCacheEntry *lruNext = nullptr;
  FidPathCacheEntry *lruPrev = nullptr;
  int64_t lastUse = 0;
  uint32_t bucket = 0;
};

// What every cache below is built on: its mutex, its on/off switch and its
// LRU table.
template <typename Entry>
class LockedLruCache {
 public:
  LockedLruCache(const LockedLruCache &) = delete;
  LockedLruCache &operator=(const LockedLruCache &) = delete;

  void Destroy() {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.Destroy();
    disabled_ = true;
  }

  int32_t items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.items();
  }

 protected:
  LockedLruCache() = default;
  ~LockedLruCache() { Destroy(); }

  // The caller holds mutex_.
  void InitLocked(bool disabled, uint32_t buckets, int32_t limit, int64_t expirySeconds) {
    disabled_ = disabled;
    if (!disabled) table_.Init(buckets, limit, expirySeconds);
  }

  // `e` (may be null) with its last use moved to `now`, or null when it has
  // expired, in which case it is removed.
  Entry *KeepIfFresh(Entry *e, int64_t now) {
    if (e == nullptr) return nullptr;
    if (!table_.IsFresh(*e, now)) {
      table_.Remove(e);
      return nullptr;
    }
    e->lastUse = now;
    return e;
  }

  bool disabled_ = true;
  mutable std::mutex mutex_;
  LruTable<Entry> table_;
};

class FidCache : public LockedLruCache<FidCacheEntry> {
 public:
  static constexpr uint32_t kBuckets = 16411;
  static constexpr int32_t kLimit = 16411;
  static constexpr int64_t kExpirySeconds = 3;

  // `inodes` receives the invalidations of InvalidatePaths (may be null).
  void Init(InodeTable *inodes, bool disabled);

  // Caches `path` -> `fid`, tagged with `uid` when one is given. False when
  // nothing was stored (disabled).
  bool Insert(std::string_view path, const PlainFid &fid, const uint32_t *uid);
  // A hit copies the fid out. An entry tagged with another uid than `uid`,
  // or one unused for kExpirySeconds, is dropped and misses.
  bool Lookup(std::string_view path, PlainFid *fid, const uint32_t *uid);
  // Removes the path's entry whoever it belongs to.
  bool Remove(std::string_view path, PlainFid *fid);
  // Removes every entry whose path begins with one of `prefixes` and
  // invalidates the cached inode of its fid (unless someone holds it).
  void InvalidatePaths(const std::string_view *prefixes, size_t count);

  static uint32_t BucketOf(std::string_view path);
  bool disabled() const { return disabled_; }

 private:
  using Entry = FidCacheEntry;

  Entry *FindLocked(std::string_view path, uint32_t bucket, const uint32_t *uid, int64_t now);
  void EvictIfFull();

  InodeTable *inodes_ = nullptr;
};

class VolumeCache : public LockedLruCache<VolumeCacheEntry> {
 public:
  static constexpr uint32_t kBuckets = 16411;
  static constexpr int32_t kLimit = 16411;
  static constexpr int64_t kExpirySeconds = 600;

  void Init(bool disabled);

  // False when nothing was stored (disabled, or a mount path too long).
  bool Insert(uint32_t volumeId, const PlainFid &rootFid, std::string_view mountPath,
              bool isClusterRoot);
  bool LookupFid(uint32_t volumeId, PlainFid *rootFid, bool *isClusterRoot);
  // A hit that has a mount path fitting `size` bytes with its NUL.
  bool LookupName(uint32_t volumeId, char *buffer, size_t size);
  bool Remove(uint32_t volumeId);

 private:
  using Entry = VolumeCacheEntry;

  Entry *FindLocked(uint32_t volumeId, int64_t now);
};

class FidPathCache : public LockedLruCache<FidPathCacheEntry> {
 public:
  static constexpr uint32_t kBuckets = 32779;
  static constexpr int32_t kLimit = 32779;
  static constexpr int64_t kExpirySeconds = 900;

  void Init(bool disabled);

  // False when nothing was stored (disabled, empty or too long a path).
  bool Insert(const PlainFid &fid, std::string_view path);
  // A hit whose path fits `size` bytes with its NUL.
  bool Lookup(const PlainFid &fid, char *buffer, size_t size);
  bool Remove(const PlainFid &fid);

  static uint32_t BucketOf(const PlainFid &fid) { return (fid.cinum + fid.cid) % kBuckets; }

 private:
  using Entry = FidPathCacheEntry;

  Entry *FindLocked(const PlainFid &fid, int64_t now);
};

}  // namespace tesk
