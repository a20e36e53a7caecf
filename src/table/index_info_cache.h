// The index lists of a table as each user last received them: an index
// listing asked without statistics is served from here while the table's
// schema version is the one the listing was made at. A user's list names
// index ids; the descriptors are kept once per id and count in the
// client's table-cache budget (their serialized size plus 64 bytes each).
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "dbserver.pb.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

class TableCacheBudget;

class IndexInfoCache {
 public:
  explicit IndexInfoCache(const PlainFid &fid) : fid_(fid) {}
  IndexInfoCache(const IndexInfoCache &) = delete;
  IndexInfoCache &operator=(const IndexInfoCache &) = delete;

  // Null: no budget (a table without an inode).
  void SetBudget(TableCacheBudget *budget) { budget_ = budget; }
  // Keeps the secondary indexes of `listing` for user `uid` at
  // `schemaVersion`. With the budget at its maximum the user's list is
  // dropped instead.
  void Update(uint32_t uid, uint64_t schemaVersion, const fs::TableReplicaListResponse &listing);
  // Fills `response` (status 0 and the descriptors) when user `uid` has a
  // list made at `schemaVersion`; whether it did.
  bool Get(uint32_t uid, uint64_t schemaVersion, fs::TableReplicaListResponse *response) const;
  // Drops every list and descriptor and gives their bytes back.
  void Clear();
  // The same for the budget's own eviction: the bytes freed, not reported.
  uint32_t Drop();

 private:
  struct UserList {
    uint64_t schemaVersion = 0;
    std::vector<uint32_t> ids;
  };
  void RemoveUserLocked(uint32_t uid);
  uint32_t DropLocked();

  const PlainFid fid_;
  TableCacheBudget *budget_ = nullptr;
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, UserList> byUser_;
  std::unordered_map<uint32_t, fs::TableReplicaDesc> byId_;
  uint32_t bytes_ = 0;
};

}  // namespace tesk
