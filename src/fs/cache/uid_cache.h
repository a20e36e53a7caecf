// What a uid resolves to (group ids with the primary group first, the user
// name and the user's credential bytes), cached per client so that each uid
// is resolved once per timeout. Uids the location server does not know are
// remembered as negative entries. Resolutions run outside the cache lock;
// when two threads resolve the same uid, the first insert wins.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tesk {

// How uids are resolved at the location server (the client's seam).
class UidResolver {
 public:
  virtual ~UidResolver() = default;
  // Whether uids go to the location server now; false: the local databases.
  virtual bool AtGrix() const { return true; }
  // 0 with the groups (primary first), the name and the credential bytes
  // (empty when the reply carries none), or an error number; 22 means the
  // location server does not know the uid.
  virtual int ResolveUser(uint32_t uid, std::vector<uint32_t> *gids, std::string *name,
                          std::string *credBytes) = 0;
};

// Process-wide timeout of uid entries in milliseconds; 0 disables caching.
void SetUidCacheTimeoutMs(int64_t ms);
int64_t UidCacheTimeoutMs();

// Swaps `primary` to the front of `gids` (where the local group database
// may have listed it elsewhere); appends nothing when it is absent.
void MovePrimaryGroupFirst(std::vector<uint32_t> *gids, uint32_t primary);

class UidCache {
 public:
  static constexpr uint32_t kBuckets = 4097;
  static constexpr int64_t kDefaultTimeoutMs = 1800000;

  // With `grix` set uids are resolved there; else in the local user database.
  explicit UidCache(UidResolver *grix);
  ~UidCache() { Destroy(); }
  UidCache(const UidCache &) = delete;
  UidCache &operator=(const UidCache &) = delete;

  // Fills `gids` (emptied first; empty on return: the uid did not resolve).
  // `credBytes` and `userName` are filled only when given and still empty.
  void GetUserInfo(uint32_t uid, std::vector<uint32_t> *gids, std::string *credBytes,
                   std::string *userName);
  // The uid's credential bytes; false (and `credBytes` left empty) for none.
  bool GetCredBytes(uint32_t uid, std::string *credBytes);
  void Clear();
  void Destroy();

 private:
  struct UidCacheEntry {
    UidCacheEntry *next = nullptr;
    uint32_t uid = 0;
    std::vector<uint32_t> gids;
    std::string credBytes;
    int64_t fillTimeMs = 0;
    std::string userName;
    bool positive = false;
  };

  UidCacheEntry *FindLocked(uint32_t uid) const;
  static bool IsFresh(const UidCacheEntry &e, int64_t nowMs, int64_t timeoutMs);
  int Resolve(uint32_t uid, std::vector<uint32_t> *gids, std::string *name, std::string *credBytes);
  int ResolveAtGrix(uint32_t uid, std::vector<uint32_t> *gids, std::string *name,
                    std::string *credBytes);
  void AddNegativeEntry(uint32_t uid);
  void InsertResolved(uint32_t uid, std::vector<uint32_t> gids, std::string credBytes,
                      std::string name);
  void FreeAllLocked();

  std::vector<UidCacheEntry *> buckets_;
  uint32_t numBuckets_ = kBuckets;
  std::mutex lock_;
  UidResolver *grix_;
};

// Resolves `uid` in the local user and group databases: 0, or -1 after
// logging why not.
int ResolveUidLocally(uint32_t uid, std::vector<uint32_t> *gids, std::string *name);

}  // namespace tesk
