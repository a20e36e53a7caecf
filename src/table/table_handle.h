// The client's state of one open table: its file id and path text, the
// schema version it holds, its wire-security state, the tablets learnt from
// the table server (kept by the tablet cache), what it caches about the
// table (table/info: attributes, schema, full tablet map) and the error of
// a failed background flush.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>

#include "fs/cache/plain_fid.h"
#include "table/index_info_cache.h"
#include "table/info/table_info.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {

class AttrRefresher;
class TablePuts;
struct TabletCacheNode;

// Key-range order of cached tablets: two nodes are equivalent exactly when
// their ranges overlap.
struct TabletRangeOrder {
  bool operator()(const TabletCacheNode *a, const TabletCacheNode *b) const;
};

class TableHandle {
 public:
  static constexpr size_t kMaxPathText = 254;
  static constexpr int32_t kKvstoreType = 5;
  static constexpr int32_t kIndexTableSubtype = 10;

  TableHandle(const PlainFid &fid, std::string_view path);
  ~TableHandle();
  TableHandle(const TableHandle &) = delete;
  TableHandle &operator=(const TableHandle &) = delete;

  const PlainFid &fid() const { return fid_; }
  // The path as the log lines print it, cut at 254 characters: the path
  // the table was opened through last.
  const char *pathText() const { return pathText_.load(); }
  // Takes `path` as the table's path, with `forget` dropping it from the
  // client's name caches. Texts given up stay readable while the handle
  // lives: log lines of other threads read them without a lock.
  void UsePath(std::string_view path, std::function<void()> forget);

  // The file type and subtype of the table's attributes (0 until opened
  // from them). A secondary-index table (type 5, subtype 10) scans with
  // small first replies and names the index-info version it reads.
  void SetFileType(int32_t type, int32_t subtype) {
    fileType_.store(type);
    fileSubtype_.store(subtype);
  }
  bool IsIndexTable() const {
    return fileType_.load() == kKvstoreType && fileSubtype_.load() == kIndexTableSubtype;
  }

  uint64_t schemaVersion() const { return schemaVersion_.load(); }
  void SetSchemaVersion(uint64_t version) { schemaVersion_.store(version); }
  // Row payloads of this table travel encrypted on a secure cluster.
  bool IsWireSecure() const { return wireSecure_.load(); }
  void SetWireSecure(bool on) { wireSecure_.store(on); }
  bool wireEncryptionFromPolicies() const { return wireFromPolicies_.load(); }
  void SetWireEncryptionFromPolicies(bool on) { wireFromPolicies_.store(on); }
  // Re-reads the table's attributes for the reply policy (may be null).
  AttrRefresher *refresher() const { return refresher_; }
  void SetRefresher(AttrRefresher *refresher) { refresher_ = refresher; }

  // Drops the table's path from the client's name caches (a table found
  // stale); nothing for a handle opened without a path.
  void ForgetPath();
  // The latest update time the table server reported for a put.
  void RaiseLastUpdateTime(uint64_t time);
  uint64_t lastUpdateTime() const { return lastUpdateTime_.load(); }

  // Error of a failed background flush or put: set by the put buffer,
  // reported once by the next operation.
  void SetBackgroundError(int error);
  int CheckBackgroundError();

  // The table's put buffers, made on first use; the handle's end flushes
  // them and waits for every flush in flight.
  TablePuts *puts();
  // The put buffers when a put has made them, else null.
  TablePuts *existingPuts() const { return puts_.load(); }

  // Drops the cached tablets, schema, open attributes, index lists and
  // tablet map; the put buffers stay.
  void ResetTable();

  // Index lists per user (its own lock).
  IndexInfoCache indexInfo;
  // Attributes, statistics, schema and full tablet map (the table's stripe
  // mutex).
  TableInfo &info() { return info_; }

  // Cached tablets (guarded by the tablet cache's lock).
  std::set<TabletCacheNode *, TabletRangeOrder> tablets;

 private:
  PlainFid fid_;
  mutable std::mutex pathMutex_;
  std::list<std::string> paths_;  // every text taken, each once
  std::atomic<const char *> pathText_;
  std::atomic<uint64_t> schemaVersion_{0};
  std::atomic<int32_t> fileType_{0};
  std::atomic<int32_t> fileSubtype_{0};
  std::atomic<bool> wireSecure_{false};
  std::atomic<bool> wireFromPolicies_{false};
  AttrRefresher *refresher_ = nullptr;
  std::atomic<int> backgroundError_{0};
  std::atomic<TablePuts *> puts_{nullptr};
  std::function<void()> forgetPath_;  // pathMutex_
  std::atomic<uint64_t> lastUpdateTime_{0};
  TableInfo info_{this};
};

}  // namespace tesk
