// The schema cached on a table: fetched from the table server when it is
// missing, stale or reported changed, rebuilt only when its version moved.
#include <cstdlib>
#include <cstring>

#include "fs/client/client_settings.h"
#include "platform/arena.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/family_admin_rpc.h"
#include "table/info/table_info.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

uint64_t NowMs() { return static_cast<uint64_t>(LeasedRealtimeNanos() / 1'000'000); }

}  // namespace

// Works in three steps, with the stripe released around both server calls: list the families,
// fetch the attributes if the cached schema is invalid or older, then install. The caller must not
// hold the stripe. A listing at the cached version renews only the request tag, the statistics and
// the cache time, and may drop the tablet map. An error return leaves the cache time as it was, so
// an expired schema is still expired for the next caller.
int TableInfo::UpdateSchema(FennClient *client) {
  TESK_TRACE(Client, Debug, "--- Enter UpdateSchema -- table fid %llu.%llu.%llu", FID_OF(fid_));
  fs::ColumnFamilyScanResponse listing;
  int err = ListColumnFamily(client, fid_, false, true, &listing);
  if (err == 0) err = listing.status();
  uint64_t cachedVersion;
  {
    std::lock_guard<std::mutex> lock(stripe_);
    cachedVersion = schemaVersion_;
  }
  TESK_TRACE(Client, Debug,
             "UpdateSchema: table %s, schema version from rpc = %llu, on inode = %llu",
             owner_->pathText(), (unsigned long long)listing.schemaversion(),
             (unsigned long long)cachedVersion);
  if (err != 0) {
    TESK_TRACE(Client, Error,
               "Failed to get recent schema for table %s, fid = %llu.%llu.%llu, schemaVersion = "
               "%lld, error = %lld",
               owner_->pathText(), FID_OF(fid_), (long long)cachedVersion, (long long)err);
    return err;
  }
  uint32_t freed = 0;
  bool current;
  {
    std::lock_guard<std::mutex> lock(stripe_);
    tabletRequestTag_ = listing.metaversion();
    // A listing that names no map version cannot confirm the cached map, so the map goes then as
    // well. Cached version 4 is dropped when the server lists 5 and kept when it lists 4.
    if (tabletMap_ && (!listing.has_tabletmapversion() ||
                       tabletMap_->version < listing.tabletmapversion())) {
      TESK_TRACE(Client, Debug,
                 "Discarding cached tablet map of version %u as server returned version %u for "
                 "table fid = %llu.%llu.%llu",
                 tabletMap_->version,
                 listing.has_tabletmapversion() ? (unsigned)listing.tabletmapversion() : ~0u,
                 FID_OF(fid_));
      freed = ClearTabletMapLocked();
    }
    // Cached version 7 is current for a listing of 7 or less; a listing of 8 makes the code below
    // fetch and rebuild.
    current = schemaValid_ && schemaVersion_ >= listing.schemaversion();
    if (current && listing.has_tablebasicstats()) UpdateTableStatsLocked(listing.tablebasicstats());
  }
  // The freed bytes are carried out of the locked block because the budget must be called without
  // the stripe.
  if (freed != 0 && budget_ != nullptr) budget_->Change(-static_cast<int64_t>(freed));
  if (!current) {
    fs::GetTableSchemaResponse schema;
    err = GetTableAttr(client, fid_, 0, false, &schema);
    if (err != 0) {
      TESK_TRACE(Client, Error,
                 "Failed to fetch table attributes for table %llu.%llu.%llu, error = %lld",
                 FID_OF(fid_), (long long)err);
      return err;
    }
    // The attributes go in first: BuildSchemaLayout below takes isJson and familyCompression from
    // the flags set here.
    SetTableAttr(schema.attr());
  }
  std::lock_guard<std::mutex> lock(stripe_);
  if (!current) {
    if (listing.has_tablebasicstats()) UpdateTableStatsLocked(listing.tablebasicstats());
    // Another thread may have installed this version or a newer one.
    if (!schemaValid_ || schemaVersion_ < listing.schemaversion()) {
      owner_->indexInfo.Clear();
      TESK_TRACE(Client, Debug, "UpdateSchema: table %s, numCfs = %lld", owner_->pathText(),
                 (long long)listing.cfattrs_size());
      schemaBytes_ = listing.SerializeAsString();
      layout_ = BuildSchemaLayout(listing, flags_.isJson, flags_.familyCompression);
      for (const fs::SchemaFamily &family : layout_->families) {
        TESK_TRACE(Client, Debug, "UpdateSchema: Table %s, adding cf = %s and id = %lld",
                   owner_->pathText(), family.name(), (long long)family.id());
      }
      schemaVersion_ = listing.schemaversion();
      schemaValid_ = true;
      owner_->SetSchemaVersion(schemaVersion_);
    }
  }
  // An unchanged schema starts a new lifetime too.
  schemaCachedAtMs_ = NowMs();
  TESK_TRACE(Client, Debug, "UpdateSchema: Table %s, cached latest schema at time %llu ms",
             owner_->pathText(), (unsigned long long)schemaCachedAtMs_);
  return 0;
}

bool TableInfo::NeedsSchemaRefresh() {
  const uint64_t now = NowMs();
  std::lock_guard<std::mutex> lock(stripe_);
  if (!schemaValid_) {
    TESK_TRACE(Client, Debug,
               "needsSchemaRefresh: table fid = %llu.%llu.%llu, does not have schema cached",
               FID_OF(fid_));
    return true;
  }
  if (flags_.isStream) {
    TESK_TRACE(Client, Debug,
               "needsSchemaRefresh: table fid = %llu.%llu.%llu is a tolvan table and needs schema "
               "refresh",
               FID_OF(fid_));
    return true;
  }
  // The limit is inclusive: with a lifetime of 5000 ms, a schema cached at 10000 is valid at 15000
  // and expired at 15001. A clock that has gone back behind the cache time counts as expired.
  if (now >= schemaCachedAtMs_ && now - schemaCachedAtMs_ <= Settings().tableSchemaTtlMs) {
    TESK_TRACE(Client, Debug,
               "needsSchemaRefresh: table fid = %llu.%llu.%llu, cached schema is still valid",
               FID_OF(fid_));
    return false;
  }
  TESK_TRACE(Client, Debug,
             "needsSchemaRefresh: table fid = %llu.%llu.%llu, cached schema has expired",
             FID_OF(fid_));
  return true;
}

// Threads that find the schema expired together each call UpdateSchema; its version test under the
// stripe keeps an older listing from replacing a newer one.
int TableInfo::UseCachedOrGetSchema(FennClient *client, bool force) {
  TESK_TRACE(Client, Debug, "UseCachedOrGetSchema: table fid = %llu.%llu.%llu forceRefresh=%d",
             FID_OF(fid_), (int)force);
  if (!force && !NeedsSchemaRefresh()) return 0;
  TESK_TRACE(Client, Debug, "UseCachedOrGetSchema: UpdateSchema");
  return UpdateSchema(client);
}

bool TableInfo::schemaValid() {
  std::lock_guard<std::mutex> lock(stripe_);
  return schemaValid_;
}

uint64_t TableInfo::tabletRequestTag() {
  std::lock_guard<std::mutex> lock(stripe_);
  return tabletRequestTag_;
}

std::shared_ptr<const SchemaLayout> TableInfo::Layout() {
  std::lock_guard<std::mutex> lock(stripe_);
  return layout_;
}

// Takes the stripe itself and leaves the id alone on a miss. The name must not be null, since
// ByName takes a std::string made from it.
int TableInfo::LookupId(const char *name, int32_t *id) {
  std::lock_guard<std::mutex> lock(stripe_);
  const fs::SchemaFamily *family = layout_ ? layout_->ByName(name) : nullptr;
  if (family == nullptr) return kNoEntry;
  *id = family->id();
  return 0;
}

int TableInfo::GetColumnFamilyId(FennClient *client, const char *name, int32_t *id) {
  *id = 0;
  if (name == nullptr) return kNoEntry;
  if (LookupId(name, id) == 0) return 0;
  // A failed refresh is not reported: the second lookup runs on whatever schema is cached, and a
  // miss there returns kNoEntry with an id of 0.
  UpdateSchema(client);
  return LookupId(name, id);
}

char *TableInfo::GetColumnFamilyName(FennClient *client, int32_t id, Arena *arena) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) UpdateSchema(client);
    // Scoped to one pass, so continue releases the stripe before UpdateSchema locks it; holding it
    // across passes would deadlock.
    std::lock_guard<std::mutex> lock(stripe_);
    const fs::SchemaFamily *family = layout_ ? layout_->ById(id) : nullptr;
    if (family == nullptr) continue;
    const std::string &name = family->name();
    // The copy, with its closing zero byte, is made under the stripe because name refers into a
    // layout that another thread may replace.
    auto *copy = static_cast<char *>(arena != nullptr ? arena->Allocate(name.size() + 1)
                                                      : std::malloc(name.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
  }
  return nullptr;
}

int TableInfo::GetColumnFamilyCount() {
  std::lock_guard<std::mutex> lock(stripe_);
  return layout_ ? static_cast<int>(layout_->families.size()) : 0;
}

int TableInfo::GetColumnFamilySchema(int32_t id, fs::SchemaFamily *out) {
  std::lock_guard<std::mutex> lock(stripe_);
  const fs::SchemaFamily *family = layout_ ? layout_->ById(id) : nullptr;
  if (family == nullptr) return kNoEntry;
  *out = *family;
  return 0;
}

// The ids come in listing order; the ascending list is the layout's sortedIds, filled for JSON
// tables only.
void TableInfo::GetColumnFamilyIds(std::vector<int32_t> *ids) {
  ids->clear();
  std::lock_guard<std::mutex> lock(stripe_);
  if (!layout_) return;
  for (const fs::SchemaFamily &family : layout_->families) ids->push_back(family.id());
}

// Refresh errors are not passed on: the bytes are then those of the last schema installed, or
// empty if there is none.
void TableInfo::GetSchemaBytes(FennClient *client, bool useCached, std::string *bytes) {
  if (useCached) {
    UseCachedOrGetSchema(client, false);
  } else {
    UpdateSchema(client);
  }
  std::lock_guard<std::mutex> lock(stripe_);
  *bytes = schemaBytes_;
}

void TableInfo::GetSchemaBytesIfNewer(uint64_t knownVersion, std::string *bytes) {
  bytes->clear();
  std::lock_guard<std::mutex> lock(stripe_);
  // A caller that knows version 5 gets the bytes of version 6, but nothing when version 5 is
  // cached.
  if (schemaValid_ && schemaVersion_ > knownVersion) *bytes = schemaBytes_;
}

}  // namespace tesk
