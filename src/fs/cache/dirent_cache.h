// The directory-entry cache of a client: (parent fid, name) -> child fid, so
// that paths resolve on the client without a file-server request for every
// component. Entries live 5 seconds, may carry the uid of the user whose
// walk stored them, and stop lookups at symbolic links and at volume links
// that were not crossed yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fs/cache/plain_fid.h"

namespace tesk {

enum class DirentKind : int32_t { kPlain = 0, kVolumeLink = 1, kSymlink = 2 };

class LookupCache {
 public:
  static constexpr int64_t kFreshMs = 5000;
  static constexpr int kMaxVolumeLinks = 32;

  LookupCache();
  ~LookupCache();
  LookupCache(const LookupCache &) = delete;
  LookupCache &operator=(const LookupCache &) = delete;

  // Enables the cache with the smallest prime >= `entries` buckets; at most
  // `entries` released records are kept for reuse.
  void Init(int32_t entries);
  // Frees everything and disables the cache.
  void Clear();

  // Inserts or updates the entry of (parent, name). `uid` null: the entry is
  // usable by every caller.
  void Insert(const PlainFid &parent, std::string_view name, const PlainFid &child,
              DirentKind kind, bool followLink, const uint32_t *uid);

  // Walks `path` (no leading '/') from `start` through fresh entries usable
  // by `uid`. True when at least one component resolved: `*out` is the fid
  // reached and `*rest` the unresolved remainder of `path` (empty when all
  // resolved). `*volumeLinks` counts the volume links crossed. A stale entry,
  // or one stored for another uid, met on the way is dropped.
  bool Lookup(const PlainFid &start, std::string_view path, PlainFid *out,
              std::string_view *rest, int *volumeLinks, const uint32_t *uid);

  void RemoveDirentCache(const PlainFid &parent, std::string_view name);
  // Removes the entries along `path` from `start`; a last component without a
  // trailing '/' is left alone.
  void RemovePath(const PlainFid &start, std::string_view path);

  // Drops entries that are no longer fresh, visiting at most `bucketBudget`
  // buckets from where the previous scan stopped and examining at most
  // `entryBudget` entries (0: no limit).
  void ScanStaleEntries(int32_t bucketBudget, int32_t entryBudget);
  // One scan of every cache of the process, `bucketBudget` buckets each:
  // the clients' monitors run it once a pass.
  static void ScanEveryCache(int32_t bucketBudget);

  // The bucket of (parent, name): MurmurHash64A of the name, seed 0x7fffffff,
  // mixed with the three fid numbers, each taken mod the bucket count.
  static uint32_t BucketOf(const PlainFid &parent, std::string_view name, uint32_t numBuckets);
  static uint32_t NextPrime(uint32_t n);

  bool enabled() const { return enabled_; }
  int32_t numBuckets() const { return numBuckets_; }
  int32_t lastScanBucket() const;
  // Records allocated and not freed: live ones and those kept for reuse.
  int32_t numEntries() const;
  int32_t freeRecords() const;
  int32_t liveEntries() const;

 private:
  struct DirentEntry {
    PlainFid parent;
    std::string name;
    PlainFid child;
    DirentKind kind = DirentKind::kPlain;
    bool followLink = false;
    bool hasUid = false;
    uint32_t uid = 0;
    int64_t insertTimeMs = 0;
    DirentEntry *prev = nullptr;  // toward the bucket head (newest)
    DirentEntry *next = nullptr;  // toward the bucket tail (oldest)
    DirentEntry *freeNext = nullptr;
  };
  struct Bucket {
    int32_t count = 0;
    DirentEntry *head = nullptr;
    DirentEntry *tail = nullptr;
  };

  DirentEntry *FindEntry(uint32_t bucket, const PlainFid &parent, std::string_view name) const;
  void UnlinkEntry(uint32_t bucket, DirentEntry *e);
  void ReleaseEntry(DirentEntry *e);
  DirentEntry *AllocEntry();
  static bool IsFresh(const DirentEntry &e, int64_t nowMs);
  static bool IsUsable(const DirentEntry &e, int64_t nowMs, const uint32_t *uid);
  void ScanStaleEntriesLocked(int32_t bucketBudget, int32_t entryBudget);

  std::atomic<bool> enabled_{false};
  int32_t lastScanBucket_ = 0;
  int32_t numEntries_ = 0;
  int32_t numBuckets_ = 0;
  int32_t maxEntries_ = 0;
  int32_t numFree_ = 0;
  mutable std::mutex mutex_;  // guards everything below and the counters
  std::vector<Bucket> buckets_;
  DirentEntry *freeList_ = nullptr;
};

}  // namespace tesk
