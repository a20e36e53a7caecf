// The client's state of one open table: its file id and path text, the
// schema version it holds, its wire-security state, the tablets learnt from
// the table server (kept by the tablet cache) and the error of a failed
// background flush.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "fs/cache/plain_fid.h"
#include "table/index_info_cache.h"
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

  TableHandle(const PlainFid &fid, std::string_view path);
  ~TableHandle();
  TableHandle(const TableHandle &) = delete;
  TableHandle &operator=(const TableHandle &) = delete;

  const PlainFid &fid() const { return fid_; }
  // The path as the log lines print it, cut at 254 characters.
  const char *pathText() const { return path_.c_str(); }
  void SetPath(std::string_view path);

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

  // Error of a failed background flush or put: set by the put buffer,
  // reported once by the next operation.
  void SetBackgroundError(int error);
  int CheckBackgroundError();

  // The table's put buffers, made on first use; the handle's end flushes
  // them and waits for every flush in flight.
  TablePuts *puts();
  // The put buffers when a put has made them, else null.
  TablePuts *existingPuts() const { return puts_.load(); }

  // Index lists per user (its own lock).
  IndexInfoCache indexInfo;

  // Cached tablets (guarded by the tablet cache's lock).
  std::set<TabletCacheNode *, TabletRangeOrder> tablets;

 private:
  PlainFid fid_;
  std::string path_;
  std::atomic<uint64_t> schemaVersion_{0};
  std::atomic<bool> wireSecure_{false};
  std::atomic<bool> wireFromPolicies_{false};
  AttrRefresher *refresher_ = nullptr;
  std::atomic<int> backgroundError_{0};
  std::atomic<TablePuts *> puts_{nullptr};
};

}  // namespace tesk
