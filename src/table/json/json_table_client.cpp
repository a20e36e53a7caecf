#include "table/json/json_table_client.h"

#include <cstdlib>
#include <string_view>

#include "fs/client/fenn_client.h"
#include "platform/arena.h"
#include "rowfmt/rowcol_writer.h"
#include "table/c/c_get.h"
#include "table/c/c_key_value.h"
#include "table/get/api_common_get.h"
#include "table/admin/family_admin_rpc.h"
#include "table/json/json_record.h"
#include "table/rpc/table_call.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/put/api_common_writes.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {


std::string_view View(KeyBytes key) {
  return std::string_view(reinterpret_cast<const char *>(key.data), key.data ? key.length : 0);
}

iovec Iov(const void *data, uint64_t length) {
  return iovec{const_cast<void *>(data), static_cast<size_t>(length)};
}

bool IsStale(int error) { return error == kTableKeyOutOfRange || error == kTableStale; }

// Runs `send` on the tablet of `key`; a tablet that split or moved is
// dropped from the cache and the key looked up again.
template <typename Send>
int OnKeyTablet(FennClient *client, TableHandle *table, std::string_view key, Send send) {
  for (int refresh = 0;; ++refresh) {
    TabletEntry tablet;
    int error = TabletCache::GetTablet(table, client, key, &tablet, false);
    if (error != 0) return error;
    error = send(tablet);
    if (!IsStale(error) || refresh == JsonTableClient::kMaxTabletRefreshes) return error;
    TabletCache::RemoveTablet(table, tablet);
  }
}

}  // namespace

int JsonTableClient::Open(FennClient *client, TableHandle *table,
                          std::unique_ptr<JsonTableClient> *out) {
  // The families as the server lists them now: a client opened after a
  // family was added serves it at once.
  const int error = table->info().UpdateSchema(client);
  if (error != 0) return error;
  out->reset(new JsonTableClient(client, table));
  return 0;
}

JsonTableClient::~JsonTableClient() = default;

int JsonTableClient::Hold(const void *(*view)(const SchemaLayout &), const void **out) {
  std::shared_ptr<const SchemaLayout> layout = table_->info().Layout();
  if (!layout || !layout->hasJsonLayout) return 2;
  *out = view(*layout);
  std::lock_guard<std::mutex> lock(heldMutex_);
  held_.emplace(*out, std::move(layout));
  return 0;
}

void JsonTableClient::Drop(const void *view) {
  std::lock_guard<std::mutex> lock(heldMutex_);
  auto it = held_.find(view);
  if (it != held_.end()) held_.erase(it);
}

// A reference to a layout view holds the whole schema it belongs to, which
// outlives a rebuild or reset until the reference is given back.
int JsonTableClient::GetIdToJsonPathMap(IdHashTable **map) {
  const void *view = nullptr;
  const int err = Hold([](const SchemaLayout &l) -> const void * { return l.idToJsonPath.get(); },
                       &view);
  if (err == 0) *map = static_cast<IdHashTable *>(const_cast<void *>(view));
  return err;
}
void JsonTableClient::ReleaseIdToJsonPathMap(IdHashTable *map) { Drop(map); }
int JsonTableClient::GetJsonPathToIdMap(const JsonPathToIdMap **map) {
  const void *view = nullptr;
  const int err = Hold([](const SchemaLayout &l) -> const void * { return &l.jsonPathToId; },
                       &view);
  if (err == 0) *map = static_cast<const JsonPathToIdMap *>(view);
  return err;
}
void JsonTableClient::ReleaseJsonPathToIdMap(const JsonPathToIdMap *map) { Drop(map); }
int JsonTableClient::GetSortedFamilyIds(const SortedFamilyIds **ids) {
  const void *view = nullptr;
  const int err =
      Hold([](const SchemaLayout &l) -> const void * { return &l.sortedIds; }, &view);
  *ids = err == 0 ? static_cast<const SortedFamilyIds *>(view) : nullptr;
  return err;
}
void JsonTableClient::ReleaseSortedFamilyIds(const SortedFamilyIds *ids) { Drop(ids); }

int JsonTableClient::GetColumnFamilyCount() { return table_->info().GetColumnFamilyCount(); }

std::string JsonTableClient::GetColumnFamilyName(int32_t familyId) {
  char *name = table_->info().GetColumnFamilyName(client_, familyId, nullptr);
  if (name == nullptr) return std::string();
  std::string text(name);
  std::free(name);
  return text;
}

int JsonTableClient::GetColumnFamilyId(const char *name, int32_t *familyId) {
  return table_->info().GetColumnFamilyId(client_, name, familyId);
}

int JsonTableClient::CondUpdate(TeskCUpdateAndGet *outcome, const CondUpdateRow &row) {
  fs::UpdateAndGetRequest request;
  request.set_schemaversion(table_->schemaVersion());
  fs::UpdateAndGetRequest_RowWithCondition *conditional = request.add_rows();
  fs::CompressedRow *compressed = conditional->add_rows();
  compressed->set_keylen(static_cast<uint32_t>(row.key.length));
  std::vector<iovec> payload{Iov(row.key.data, row.key.length)};
  for (int f = 0; f < row.familyCount; ++f) {
    const FamilyBuffer &family = row.families[f];
    fs::FamilyValueIndex *index = compressed->add_familyindexes();
    index->set_familyid(family.familyId);
    index->set_valuelen(static_cast<uint32_t>(family.length));
    if (family.length != 0) payload.push_back(Iov(family.data, family.length));
  }
  if (!row.constraint.empty() && !conditional->mutable_constraint()->ParseFromString(row.constraint)) {
    return kTableInvalid;
  }
  if (row.conditionLength != 0 &&
      !conditional->mutable_checkconstraint()->ParseFromArray(
          row.condition, static_cast<int>(row.conditionLength))) {
    return kTableInvalid;
  }
  fs::UpdateAndGetResponse response;
  const int result = OnKeyTablet(client_, table_, View(row.key), [&](const TabletEntry &tablet) {
    response.Clear();
    return DBJsonUpdateAndGetRPC(client_, table_, tablet.fid, &request, &response, payload);
  });
  // A reply that reports a schema change has the next record encoded with
  // the new layout.
  if (response.schemachanged()) table_->info().UpdateSchema(client_);
  if (result != 0) return result;
  outcome->ApplyResponse(response);
  for (const fs::UpdateAndGetResponse_Row &r : response.rows()) {
    if (r.checkresult() != 0) outcome->SetConditionResult(false);
  }
  return 0;
}

int JsonTableClient::Get(const std::vector<ApiCommonGet *> &gets, Arena *arena, bool flag) {
  return apiCommonGet(gets, false, table_, client_, arena, flag, true);
}

int JsonTableClient::PutOrDelete(const std::vector<ApiCommonPut *> &puts, bool flushNow,
                                 bool wait) {
  size_t taken = 0;
  const int result =
      apiCommonPutOrDeleteRPC(puts, table_, client_, flushNow, wait, false, &taken);
  // The puts not taken hear the refusal; a put without a completion goes.
  for (size_t i = taken; i < puts.size(); ++i) {
    ApiCommonPut *put = puts[i];
    const uint8_t kind = put->GetKind();
    if (IsAsyncPutKind(kind) || IsBufferedPutKind(kind)) {
      put->SetNext(nullptr);
      put->Complete(result);
    } else {
      delete put;
    }
  }
  return result;
}

}  // namespace tesk
