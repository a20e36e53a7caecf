/*
 * Resolves paths component by component from entries held in hash buckets, each a doubly linked
 * list, and recycles dropped records through a free list. Init fills the table and switches the
 * cache on, and Clear empties it and switches it off. The public operations in between do nothing
 * while it is off. One mutex per cache guards buckets, lists and counters, and the private helpers
 * expect it to be held. Expiry happens lazily when a walk meets a stale entry, and in the
 * background through a scan over a process-wide list in which caches register themselves.
 */
#include "fs/cache/dirent_cache.h"

#include <algorithm>
#include <new>

#include "fs/cache/cache_clock.h"
#include "platform/trace.h"
#include "rpc/runtime/murmur_hash.h"

namespace tesk {

namespace {

constexpr uint64_t kNameHashSeed = 0x7fffffff;

// Component boundaries in a path without leading '/': the component at the
// front and what follows it once the slashes after it are skipped.
std::string_view FirstComponent(std::string_view path) {
  size_t slash = path.find('/');
  return slash == std::string_view::npos ? path : path.substr(0, slash);
}

// Treats a run of slashes as one separator: after "a" is taken from "a//b", the remainder "//b"
// becomes "b", so no empty component is looked up.
std::string_view SkipSlashes(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == '/') ++i;
  return s.substr(i);
}

}  // namespace

// Tries odd candidates from n upwards by trial division. Multiples of 3 are tested apart because
// the divisors start at 5. For 4096 it tries 4097, which is 17 * 241, and returns 4099. The 64-bit
// product keeps d * d from wrapping for large candidates.
uint32_t LookupCache::NextPrime(uint32_t n) {
  if (n <= 2) return 2;
  for (uint32_t c = n | 1u;; c += 2) {
    bool prime = c % 3 != 0 || c == 3;
    for (uint32_t d = 5; prime && static_cast<uint64_t>(d) * d <= c; d += 2) {
      if (c % d == 0) prime = false;
    }
    if (prime) return c;
  }
}

uint32_t LookupCache::BucketOf(const PlainFid &parent, std::string_view name, uint32_t n) {
  uint64_t h = MurmurHash64A(name.data(), static_cast<int32_t>(name.size()), kNameHashSeed);
  // Reducing each term first keeps the sum below 4n, so it cannot overflow. With n = 7 and
  // remainders 3, 3, 5 and 1, the sum 12 gives bucket 5.
  uint64_t sum = (h % n) + (parent.uniq % n) + (parent.cinum % n) + (parent.cid % n);
  return static_cast<uint32_t>(sum % n);
}

void LookupCache::Init(int32_t entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (enabled_) return;
  if (entries < 1) entries = 1;
  maxEntries_ = entries;
  numBuckets_ = static_cast<int32_t>(NextPrime(static_cast<uint32_t>(entries)));
  lastScanBucket_ = 0;
  numEntries_ = 0;
  numFree_ = 0;
  freeList_ = nullptr;
  // A failed allocation leaves enabled_ false, so the cache simply stays off and every lookup
  // misses. enabled_ is set last, once the buckets exist.
  try {
    buckets_.assign(static_cast<size_t>(numBuckets_), Bucket{});
  } catch (const std::bad_alloc &) {
    TESK_TRACE(FCDirentCache, Debug, "dirent cache could not be initalized for lack of memory");
    return;
  }
  enabled_ = true;
  TESK_TRACE(FCDirentCache, Debug, "dirent cache is initialized with %lld max entries",
             static_cast<long long>(entries));
}

void LookupCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return;
  // Switching off under the mutex makes calls that passed their first check and now wait for the
  // lock stop at their second one, before they index the emptied buckets_.
  enabled_ = false;
  for (Bucket &b : buckets_) {
    for (DirentEntry *e = b.head; e != nullptr;) {
      DirentEntry *next = e->next;
      delete e;
      e = next;
    }
  }
  while (freeList_ != nullptr) {
    DirentEntry *next = freeList_->freeNext;
    delete freeList_;
    freeList_ = next;
  }
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  std::vector<Bucket>().swap(buckets_);
  numEntries_ = 0;
  numFree_ = 0;
}

bool LookupCache::IsFresh(const DirentEntry &e, int64_t nowMs) {
  // The limit is exclusive: an entry stored at 1000 ms is fresh up to 5999 ms and stale at 6000
  // ms.
  return nowMs - e.insertTimeMs < kFreshMs;
}

// A null uid skips the owner check, and an entry stored without a uid passes for any caller.
// Otherwise the two uids must match.
bool LookupCache::IsUsable(const DirentEntry &e, int64_t nowMs, const uint32_t *uid) {
  if (!IsFresh(e, nowMs)) return false;
  return uid == nullptr || !e.hasUid || e.uid == *uid;
}

LookupCache::DirentEntry *LookupCache::FindEntry(uint32_t bucket, const PlainFid &parent,
                                                 std::string_view name) const {
  for (DirentEntry *e = buckets_[bucket].head; e != nullptr; e = e->next) {
    if (e->parent == parent && e->name == name) return e;
  }
  return nullptr;
}

// The entry must be linked in this very bucket, since head, tail and count are corrected there.
// The record itself stays allocated until ReleaseEntry takes it.
void LookupCache::UnlinkEntry(uint32_t bucket, DirentEntry *e) {
  Bucket &b = buckets_[bucket];
  if (e->prev != nullptr) e->prev->next = e->next; else b.head = e->next;
  if (e->next != nullptr) e->next->prev = e->prev; else b.tail = e->prev;
  e->prev = e->next = nullptr;
  --b.count;
}

// Takes an entry that is already unlinked. numEntries_ counts live and free records together, so a
// record is freed only while that total exceeds maxEntries_. With a maximum of 4 and 5 records,
// the first release deletes one and the next goes to the free list. Callers must not touch the
// entry afterwards.
void LookupCache::ReleaseEntry(DirentEntry *e) {
  if (numEntries_ <= maxEntries_) {
    e->freeNext = freeList_;
    freeList_ = e;
    ++numFree_;
  } else {
    delete e;
    --numEntries_;
  }
}

// A recycled record is already counted in numEntries_ and still carries its old contents, so
// Insert has to set every field.
LookupCache::DirentEntry *LookupCache::AllocEntry() {
  if (freeList_ != nullptr) {
    DirentEntry *e = freeList_;
    freeList_ = e->freeNext;
    e->freeNext = nullptr;
    --numFree_;
    return e;
  }
  ++numEntries_;
  return new DirentEntry;
}

void LookupCache::Insert(const PlainFid &parent, std::string_view name, const PlainFid &child,
                         DirentKind kind, bool followLink, const uint32_t *uid) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return;
  uint32_t bucket = BucketOf(parent, name, static_cast<uint32_t>(numBuckets_));
  // There is one entry per parent and name, whoever stored it. A second insert overwrites child,
  // uid and time in place without moving the entry, so list order follows first insertion and not
  // age.
  DirentEntry *e = FindEntry(bucket, parent, name);
  bool fresh = e == nullptr;
  if (fresh) e = AllocEntry();
  e->hasUid = uid != nullptr;
  e->uid = uid != nullptr ? *uid : 0;
  e->parent = parent;
  e->child = child;
  e->name.assign(name.data(), name.size());
  e->kind = kind;
  e->followLink = followLink;
  e->insertTimeMs = CacheNowMs();
  if (fresh) {
    Bucket &b = buckets_[bucket];
    e->prev = nullptr;
    e->next = b.head;
    if (b.head != nullptr) b.head->prev = e; else b.tail = e;
    b.head = e;
    ++b.count;
  }
}

// Follows each child fid as the parent of the next component. For "a/b/c" with "a" cached and "b"
// a symbolic link, it returns true with the fid of "a" and the rest "b/c". Callers must go by the
// return value, because the outputs may already be written when the volume link limit makes it
// false.
bool LookupCache::Lookup(const PlainFid &start, std::string_view path, PlainFid *out,
                         std::string_view *rest, int *volumeLinks, const uint32_t *uid) {
  if (!enabled_) return false;
  *volumeLinks = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return false;
  const uint32_t n = static_cast<uint32_t>(numBuckets_);
  // One timestamp serves the whole walk, so all components are judged against the same moment.
  const int64_t now = CacheNowMs();
  PlainFid current = start;
  std::string_view remaining = path;
  bool resolved = false;
  while (!remaining.empty()) {
    std::string_view name = FirstComponent(remaining);
    uint32_t bucket = BucketOf(current, name, n);
    DirentEntry *e = FindEntry(bucket, current, name);
    if (e == nullptr) break;
    if (!IsUsable(*e, now, uid)) {
      UnlinkEntry(bucket, e);
      ReleaseEntry(e);
      break;
    }
    // Stopping before current advances leaves the link's own name at the front of the rest.
    if (e->kind == DirentKind::kSymlink) break;
    if (e->kind == DirentKind::kVolumeLink) {
      if (!e->followLink) break;
      // The 33rd crossing fails the whole lookup, which also ends walks that loop through volume
      // links.
      if (++*volumeLinks > kMaxVolumeLinks) return false;
    }
    current = e->child;
    *out = current;
    remaining = SkipSlashes(remaining.substr(name.size()));
    *rest = remaining;
    resolved = true;
  }
  return resolved;
}

void LookupCache::RemoveDirentCache(const PlainFid &parent, std::string_view name) {
  if (!enabled_) return;
  TESK_TRACE(FCDirentCache, Debug, "RemoveDirentCache: fid %llu.%llu.%llu cname %s",
             static_cast<unsigned long long>(parent.cid),
             static_cast<unsigned long long>(parent.cinum),
             static_cast<unsigned long long>(parent.uniq), name);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return;
  uint32_t bucket = BucketOf(parent, name, static_cast<uint32_t>(numBuckets_));
  DirentEntry *e = FindEntry(bucket, parent, name);
  if (e != nullptr) {
    UnlinkEntry(bucket, e);
    ReleaseEntry(e);
  }
}

// Removes entries while descending, so "a/b/c" drops "a" and "b" but keeps "c", while "a/b/" drops
// both. The walk ends at the first component that is not cached, and deeper entries stay.
void LookupCache::RemovePath(const PlainFid &start, std::string_view path) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return;
  const int64_t now = CacheNowMs();
  PlainFid current = start;
  std::string_view remaining = path;
  for (;;) {
    size_t slash = remaining.find('/');
    if (slash == std::string_view::npos) break;  // last component is kept
    std::string_view name = remaining.substr(0, slash);
    uint32_t bucket = BucketOf(current, name, static_cast<uint32_t>(numBuckets_));
    DirentEntry *e = FindEntry(bucket, current, name);
    if (e == nullptr) break;
    // The child must be copied before the release, which may delete the entry.
    current = e->child;
    bool fresh = IsFresh(*e, now);
    UnlinkEntry(bucket, e);
    ReleaseEntry(e);
    // A stale entry is still removed, but its child is not trusted as the parent for the next
    // step.
    if (!fresh) break;
    remaining = SkipSlashes(remaining.substr(slash));
  }
}

namespace {

struct CacheList {
  std::mutex lock;
  std::vector<LookupCache *> caches;
};

CacheList &Caches() {
  // The list is allocated once and never destroyed, so caches with static lifetime can still
  // unregister during process exit.
  static CacheList *list = new CacheList;
  return *list;
}

}  // namespace

LookupCache::LookupCache() {
  std::lock_guard<std::mutex> lock(Caches().lock);
  Caches().caches.push_back(this);
}

LookupCache::~LookupCache() {
  {
    // Unregistering comes first and waits for a running ScanEveryCache, so no scan can reach a
    // cache that is being torn down.
    std::lock_guard<std::mutex> lock(Caches().lock);
    std::vector<LookupCache *> &caches = Caches().caches;
    caches.erase(std::remove(caches.begin(), caches.end(), this), caches.end());
  }
  Clear();
}

void LookupCache::ScanEveryCache(int32_t bucketBudget) {
  // The list lock is held across all scans and each cache's mutex is taken inside it. Code holding
  // a cache's mutex must therefore never take the list lock.
  std::lock_guard<std::mutex> lock(Caches().lock);
  for (LookupCache *cache : Caches().caches) cache->ScanStaleEntries(bucketBudget, 0);
}

void LookupCache::ScanStaleEntries(int32_t bucketBudget, int32_t entryBudget) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_) return;
  ScanStaleEntriesLocked(bucketBudget, entryBudget);
}

void LookupCache::ScanStaleEntriesLocked(int32_t bucketBudget, int32_t entryBudget) {
  TESK_TRACE(FCDirentCache, Debug, "%s lastScanBucket_ %d",
             "tesk::fs::LookupCache::ScanStaleEntriesLocked", lastScanBucket_);
  const int64_t now = CacheNowMs();
  int64_t entriesLeft = entryBudget == 0 ? 2147483647 : entryBudget;
  // Capping at the bucket count keeps one scan from visiting a bucket twice.
  int32_t visits = bucketBudget < numBuckets_ ? bucketBudget : numBuckets_;
  for (int32_t i = 0; i < visits && entriesLeft > 0; ++i) {
    uint32_t bucket = static_cast<uint32_t>(lastScanBucket_);
    DirentEntry *e = buckets_[bucket].tail;
    while (e != nullptr && entriesLeft > 0) {
      // The neighbour is read first because releasing the entry clears its links or frees it.
      DirentEntry *newer = e->prev;
      --entriesLeft;
      if (!IsFresh(*e, now)) {
        TESK_TRACE(FCDirentCache, Debug,
                   "RemoveStaleEnt: pfid %llu.%llu.%llu cfid %llu.%llu.%llu name %s",
                   static_cast<unsigned long long>(e->parent.cid),
                   static_cast<unsigned long long>(e->parent.cinum),
                   static_cast<unsigned long long>(e->parent.uniq),
                   static_cast<unsigned long long>(e->child.cid),
                   static_cast<unsigned long long>(e->child.cinum),
                   static_cast<unsigned long long>(e->child.uniq), e->name);
        UnlinkEntry(bucket, e);
        ReleaseEntry(e);
      }
      e = newer;
    }
    // The cursor moves on even if the entry budget ran out inside the bucket. The entries left
    // there wait until the scan comes round again or a walk meets them.
    lastScanBucket_ = static_cast<int32_t>((bucket + 1) % static_cast<uint32_t>(numBuckets_));
  }
}

int32_t LookupCache::lastScanBucket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastScanBucket_;
}

int32_t LookupCache::numEntries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return numEntries_;
}

int32_t LookupCache::freeRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return numFree_;
}

int32_t LookupCache::liveEntries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return numEntries_ - numFree_;
}

}  // namespace tesk
