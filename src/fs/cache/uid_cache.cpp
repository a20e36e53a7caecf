/*
 * Answers uid lookups from a hash table of chained entries under one mutex, resolving on a miss
 * either at the location server or in the local databases. A lookup that misses releases the lock,
 * resolves, inserts the result and then looks up again, so what it returns is read from the table.
 * A timeout of 0 makes GetUserInfo pass results straight through and GetCredBytes give up at once.
 * Stale entries are not unlinked: they are refilled in place, and only Clear and Destroy free
 * them.
 */
#include "fs/cache/uid_cache.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "fs/cache/cache_clock.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// Atomic because lookups read it before they take the cache lock.
std::atomic<int64_t> g_timeoutMs{UidCache::kDefaultTimeoutMs};
constexpr int kUnknownUid = kInvalid;
// Groups asked of the group database at most; more are refused.
constexpr int kMaxGroups = 65536;

}  // namespace

// A negative timeout is stored as 0. Entries hold their fill time rather than an expiry time, so a
// new timeout also applies to entries already cached.
void SetUidCacheTimeoutMs(int64_t ms) { g_timeoutMs.store(ms < 0 ? 0 : ms); }
int64_t UidCacheTimeoutMs() { return g_timeoutMs.load(); }

// The group that stood first takes the primary's old place: {4, 27, 1000} with primary 1000
// becomes {1000, 27, 4}.
void MovePrimaryGroupFirst(std::vector<uint32_t> *gids, uint32_t primary) {
  for (size_t i = 0; i < gids->size(); ++i) {
    if ((*gids)[i] == primary) {
      std::swap((*gids)[0], (*gids)[i]);
      return;
    }
  }
}

int ResolveUidLocally(uint32_t uid, std::vector<uint32_t> *gids, std::string *name) {
  struct passwd pw;
  struct passwd *found = nullptr;
  char buffer[1024];
  int err = getpwuid_r(static_cast<uid_t>(uid), &pw, buffer, sizeof buffer, &found);
  // An err of 0 with a null result means that the lookup worked but there is no such user.
  if (err != 0 || found == nullptr) {
    TESK_TRACE(UidCache, Warn, "GetUid failed, could not get userinfo for uid%lld, error %lld",
               static_cast<long long>(uid), static_cast<long long>(err));
    return -1;
  }
  std::vector<gid_t> groups(1);
  int count = 1;
  // The first call has room for one group. For a user in three groups it fails and sets count to
  // 3, which sizes the second call; a user with a single group needs no second call.
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    if (count <= 0 || count > kMaxGroups) count = -1;
    if (count > 0) {
      groups.resize(static_cast<size_t>(count));
      count = getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0 ? -1 : count;
    }
    // Also reached when the list outgrew the new size between the two calls; there is no third
    // try.
    if (count < 0) {
      TESK_TRACE(UidCache, Error, "Failed to get group information for user %s, Error: %s",
                 pw.pw_name, strerror(errno));
      return -1;
    }
  }
  gids->assign(groups.begin(), groups.begin() + count);
  MovePrimaryGroupFirst(gids, pw.pw_gid);
  // An empty account name leaves the caller's string as it was.
  if (pw.pw_name[0] != '\0') *name = pw.pw_name;
  return 0;
}

UidCache::UidCache(UidResolver *grix) : buckets_(kBuckets, nullptr), grix_(grix) {}

// Fresh while the age is below the timeout: with 1800000 ms, an entry filled at 1000 is fresh at
// 1800999 and stale at 1801000. If the clock reads earlier than the fill time, the negative age
// turns into a huge unsigned number and the entry counts as stale. A timeout of 0 makes nothing
// fresh.
bool UidCache::IsFresh(const UidCacheEntry &e, int64_t nowMs, int64_t timeoutMs) {
  return static_cast<uint64_t>(nowMs - e.fillTimeMs) < static_cast<uint64_t>(timeoutMs);
}

// The caller holds lock_, and the pointer is good only while it does. Stale and negative entries
// are returned too, so callers check both.
UidCache::UidCacheEntry *UidCache::FindLocked(uint32_t uid) const {
  // Destroy empties the array but leaves numBuckets_ at 4097, so indexing without this check would
  // run past the end.
  if (buckets_.empty()) return nullptr;
  for (UidCacheEntry *e = buckets_[uid % numBuckets_]; e != nullptr; e = e->next) {
    if (e->uid == uid) return e;
  }
  return nullptr;
}

int UidCache::ResolveAtGrix(uint32_t uid, std::vector<uint32_t> *gids, std::string *name,
                            std::string *credBytes) {
  std::string bytes;
  int err = grix_->ResolveUser(uid, gids, name, &bytes);
  if (err != 0) {
    TESK_TRACE(UidCache, Error, "user resolution request to Grix failed with err:%d\n", err);
    // Only an unknown uid is remembered. Other errors leave no entry, so the next lookup asks
    // again.
    if (err == kUnknownUid && UidCacheTimeoutMs() != 0) AddNegativeEntry(uid);
    return -1;
  }
  if (credBytes != nullptr) *credBytes = std::move(bytes);
  return 0;
}

int UidCache::Resolve(uint32_t uid, std::vector<uint32_t> *gids, std::string *name,
                      std::string *credBytes) {
  if (grix_ != nullptr && grix_->AtGrix()) return ResolveAtGrix(uid, gids, name, credBytes);
  return ResolveUidLocally(uid, gids, name);
}

void UidCache::AddNegativeEntry(uint32_t uid) {
  if (UidCacheTimeoutMs() == 0) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (buckets_.empty()) return;
    UidCacheEntry *e = FindLocked(uid);
    if (e == nullptr) {
      e = new UidCacheEntry;
      e->uid = uid;
      e->next = buckets_[uid % numBuckets_];
      buckets_[uid % numBuckets_] = e;
    }
    e->fillTimeMs = CacheNowMs();
    // Groups and name from an earlier positive fill stay in the entry; readers test this flag
    // before they use them.
    e->positive = false;
  }
  TESK_TRACE(UidCache, Error, "Added Negative Uid Cache Entry %lu",
             static_cast<unsigned long>(uid));
}

void UidCache::InsertResolved(uint32_t uid, std::vector<uint32_t> gids, std::string credBytes,
                              std::string name) {
  // Allocated before the lock is taken, to keep the locked section short. It is linked in only if
  // the uid has no entry yet, and otherwise deleted at the end.
  UidCacheEntry *prepared = new UidCacheEntry;
  prepared->uid = uid;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (buckets_.empty()) {
      delete prepared;
      return;
    }
    const int64_t now = CacheNowMs();
    UidCacheEntry *e = FindLocked(uid);
    if (e != nullptr && IsFresh(*e, now, UidCacheTimeoutMs())) {
      // Another thread filled it meanwhile: its data stays.
    } else {
      if (e == nullptr) {
        e = prepared;
        prepared = nullptr;
        e->next = buckets_[uid % numBuckets_];
        buckets_[uid % numBuckets_] = e;
      }
      e->gids = std::move(gids);
      e->userName = std::move(name);
      e->credBytes = std::move(credBytes);
      e->fillTimeMs = now;
      e->positive = true;
    }
  }
  // Null here when the entry went into the table, which makes this a no-op.
  delete prepared;
}

void UidCache::GetUserInfo(uint32_t uid, std::vector<uint32_t> *gids, std::string *credBytes,
                           std::string *userName) {
  const int64_t timeout = UidCacheTimeoutMs();
  if (timeout == 0) {
    gids->clear();
    std::string name;
    std::string bytes;
    if (Resolve(uid, gids, &name, &bytes) != 0) {
      gids->clear();
      return;
    }
    // Strings the caller has already filled are kept, as on the cached path.
    if (userName != nullptr && userName->empty()) *userName = std::move(name);
    if (credBytes != nullptr && credBytes->empty()) *credBytes = std::move(bytes);
    return;
  }
  // A first call with an empty vector and an uncached uid takes three rounds: resolve and insert,
  // reserve room, copy.
  for (;;) {
    gids->clear();
    std::unique_lock<std::mutex> lock(lock_);
    UidCacheEntry *e = FindLocked(uid);
    if (e != nullptr && IsFresh(*e, CacheNowMs(), timeout)) {
      if (!e->positive) {
        lock.unlock();
        TESK_TRACE(UidCache, Debug, "uid %lu is not present on Grix node",
                   static_cast<unsigned long>(uid));
        return;
      }
      // An entry with three groups asks for a capacity of four. The clear at the top of the loop
      // keeps the capacity, so the next round passes unless the entry has grown meanwhile.
      size_t needed = e->gids.size() + 1;
      if (gids->capacity() >= needed) {
        gids->assign(e->gids.begin(), e->gids.end());
        if (userName != nullptr && userName->empty()) *userName = e->userName;
        if (credBytes != nullptr && credBytes->empty()) *credBytes = e->credBytes;
        return;
      }
      lock.unlock();
      gids->reserve(needed);  // never allocate under the lock
      // The entry may have changed or been freed while the lock was open, so it is looked up
      // afresh.
      continue;
    }
    lock.unlock();
    std::vector<uint32_t> resolved;
    std::string name;
    std::string bytes;
    if (Resolve(uid, &resolved, &name, &bytes) != 0) return;
    InsertResolved(uid, std::move(resolved), std::move(bytes), std::move(name));
  }
}

bool UidCache::GetCredBytes(uint32_t uid, std::string *credBytes) {
  credBytes->clear();
  const int64_t timeout = UidCacheTimeoutMs();
  if (timeout == 0) return false;
  // Two lookups with at most one resolution between them, so a user without credential bytes
  // cannot keep this looping.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      UidCacheEntry *e = FindLocked(uid);
      if (e != nullptr && IsFresh(*e, CacheNowMs(), timeout)) {
        if (!e->positive) return false;
        if (!e->credBytes.empty()) {
          *credBytes = e->credBytes;
          return true;
        }
        // A fresh entry without bytes is asked for once more.
      }
    }
    if (attempt == 1) break;
    std::vector<uint32_t> resolved;
    std::string name;
    std::string bytes;
    if (Resolve(uid, &resolved, &name, &bytes) != 0) return false;
    InsertResolved(uid, std::move(resolved), std::move(bytes), std::move(name));
  }
  return false;
}

void UidCache::FreeAllLocked() {
  // The loop variable refers to the bucket itself, so each bucket ends up null and the table can
  // be filled again.
  for (UidCacheEntry *&head : buckets_) {
    while (head != nullptr) {
      UidCacheEntry *next = head->next;
      delete head;
      head = next;
    }
  }
}

void UidCache::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  FreeAllLocked();
}

void UidCache::Destroy() {
  std::lock_guard<std::mutex> lock(lock_);
  FreeAllLocked();
  // Swapping with a temporary releases the array too. Later lookups find nothing and inserts are
  // dropped, and a second call, such as the destructor's, has nothing left to free.
  std::vector<UidCacheEntry *>().swap(buckets_);
}

}  // namespace tesk
