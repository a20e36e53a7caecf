// table/info: what a table's handle caches about its table beside its
// tablets: the table attributes with the open attributes made from them,
// the statistics, the schema (its column families by name and id, the JSON
// layout of a JSON table and the serialised listing, refreshed when stale
// or when the server reports a change), the full tablet map within the
// client's table-cache budget, the text of a refused access, and the
// process-wide family-delete document. Everything on a table is guarded
// by the table's stripe mutex (one of 7, chosen from the table fid);
// server calls are made without it. Uses table/rpc and table/admin, and
// the JSON layout types of table/json.
//
// This header: the table information object of one table handle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dbserver.pb.h"
#include "fs/cache/plain_fid.h"
#include "ostracommon.pb.h"
#include "table/info/schema_layout.h"

namespace tesk {

class Arena;
class FennClient;
class TableHandle;

// The stripe mutex of a table (not recursive).
std::mutex &TableStripeOf(const PlainFid &fid);

// The client's budget of cached table information (the inode table's):
// whether it is at its maximum (evicting one released table's information
// when it is), a change of this table's counted bytes, and a trim of
// released tables down to the trim limit. Called without the stripe mutex.
class TableCacheBudget {
 public:
  virtual ~TableCacheBudget() = default;
  virtual bool AtMaximum() = 0;
  virtual void Change(int64_t tabletMapBytes) = 0;
  // The same for the table's cached index descriptors.
  virtual void ChangeIndexBytes(int64_t indexBytes) = 0;
  virtual void Trim() = 0;
};

// The table attributes the client keeps.
struct TableAttrFlags {
  bool isJson = false;             // TableAttr field 10
  bool isStream = false;           // 21
  bool familyCompression = false;  // 24
  bool hasSecondaryIndex = false;  // 25
  bool wireEncryption = false;     // 30
  bool isOLT = false;              // 31
  uint64_t prepareForDelete = 0;   // 34
};

class TableInfo {
 public:
  explicit TableInfo(TableHandle *owner);
  ~TableInfo();
  TableInfo(const TableInfo &) = delete;
  TableInfo &operator=(const TableInfo &) = delete;

  // Null: no budget (a handle without an inode).
  void SetBudget(TableCacheBudget *budget);

  // Attributes and statistics.
  void SetTableAttr(const fs::TableAttr &attr);
  TableAttrFlags Flags();
  // Whether attributes arrived; `*out` their open attributes.
  bool OpenAttrs(fs::OpenBasicAttrs *out);
  void FillObjectStoreTableAttrs(fs::ObjectStoreTableAttrs *out);
  fs::TableBasicStats GetTableBasicStats();
  // Spreads the table's rows and bytes evenly over the response's tablets.
  void PopulateTabletStats(fs::TabletLookupResponse *response);

  // Schema. UpdateSchema fetches the family listing and, when its version
  // is newer than the one cached (or none is), the table attributes, and
  // installs both: 0, or the failed call's error with the schema unchanged.
  int UpdateSchema(FennClient *client);
  // No schema, a stream table, or one older than the schema lifetime.
  bool NeedsSchemaRefresh();
  int UseCachedOrGetSchema(FennClient *client, bool force);
  bool schemaValid();
  uint64_t tabletRequestTag();
  // Lookups refresh the schema once on a miss. 2 when absent.
  int GetColumnFamilyId(FennClient *client, const char *name, int32_t *id);
  // The name (from `arena`, else malloc'ed for the caller to free), or null.
  char *GetColumnFamilyName(FennClient *client, int32_t id, Arena *arena);
  int GetColumnFamilyCount();
  // No refresh: 0 with a copy, or 2.
  int GetColumnFamilySchema(int32_t id, fs::SchemaFamily *out);
  void GetColumnFamilyIds(std::vector<int32_t> *ids);
  // The cached schema, shared: null without one. A JSON table's layout
  // holds its path maps and sorted ids; it outlives a later rebuild or
  // reset for as long as it is held.
  std::shared_ptr<const SchemaLayout> Layout();
  // The serialised family listing of the cached schema: refreshed first
  // (through the schema lifetime with `useCached`, else always).
  void GetSchemaBytes(FennClient *client, bool useCached, std::string *bytes);
  // Only when the cached schema is newer than `knownVersion`; else empty.
  void GetSchemaBytesIfNewer(uint64_t knownVersion, std::string *bytes);
  // The error text of a refused table call: "Permission denied(13),
  // action=..., user=..., family=...:..." when `access` says what was
  // refused (the family named from the cached schema), else the error's
  // text and number.
  std::string FormatAccessError(const char *user, int error, const fs::AccessResponse *access);
  // Drops the cached schema (and the handle's index lists), leaving the
  // budget's count of them to its owner.
  void ResetSchema();

  // The tablets covering [start, end] (an empty end: to the table's end)
  // from the cached full map, fetched whole when absent or older than the
  // map lifetime: 0, 12 when the budget is at its maximum, or the fetch's
  // error (the map is then left empty).
  int GetFullTabletMap(FennClient *client, std::string_view start, std::string_view end,
                       fs::TabletLookupResponse *response);
  // Tablets from `start` whose start key is not above `end`, asked of the
  // server (nothing cached).
  int CountTabletsInRange(FennClient *client, std::string_view start, std::string_view end,
                          uint32_t *count);
  // Empties the cached map (version 0) and gives its bytes back to the
  // budget.
  void DiscardTabletMap();
  // The same for the budget's own eviction: the bytes freed, not reported.
  uint32_t ClearTabletMap();
  uint32_t tabletMapVersion();

 private:
  struct TabletMapEntry {
    std::string startKey;
    PlainFid fid;
  };
  struct TabletMap {
    uint64_t fetchTimeMs = 0;
    std::vector<TabletMapEntry> entries;
    bool fetching = false;
    std::condition_variable fetchDone;
    uint32_t version = 0;
    uint32_t bytes = 0;
  };

  int LookupId(const char *name, int32_t *id);
  bool MapValidLocked();
  void FillFromCacheLocked(std::string_view start, std::string_view end,
                           fs::TabletLookupResponse *response);
  uint32_t ClearTabletMapLocked();
  void UpdateTableStatsLocked(const fs::TableBasicStats &stats);
  int FetchTabletMap(FennClient *client, std::vector<TabletMapEntry> *entries,
                     uint32_t *version, uint32_t *cost);

  TableHandle *owner_;
  const PlainFid fid_;
  std::mutex &stripe_;
  TableCacheBudget *budget_ = nullptr;

  TableAttrFlags flags_;
  bool hasAttrs_ = false;
  fs::OpenBasicAttrs openAttrs_;
  std::unique_ptr<fs::S3BucketVnInfo> s3VnInfo_;
  fs::TableBasicStats stats_;

  bool schemaValid_ = false;
  uint64_t schemaVersion_ = 0;
  uint64_t schemaCachedAtMs_ = 0;
  uint64_t tabletRequestTag_ = 0;
  std::string schemaBytes_;
  std::shared_ptr<const SchemaLayout> layout_;

  std::unique_ptr<TabletMap> tabletMap_;
};

}  // namespace tesk
