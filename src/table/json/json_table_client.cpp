/*
 * Joins the table handle, whose cached schema answers the questions about families and paths, with
 * the common table operations that carry updates, gets and puts. A layout view is a bare pointer
 * into a schema layout, so handing one out also stores a shared reference to that layout, and the
 * matching release lets it go. The map of those references is the only state the client changes
 * after it is made, and a mutex guards it.
 */
#include "table/json/json_table_client.h"

#include <cstdlib>
#include <string_view>

#include "fs/client/fenn_client.h"
#include "platform/arena.h"
#include "platform/error_numbers.h"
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
#include "table/update/cond_update.h"

namespace tesk {

int JsonTableClient::Open(FennClient *client, TableHandle *table,
                          std::unique_ptr<JsonTableClient> *out) {
  // The families as the server lists them now: a client opened after a
  // family was added serves it at once.
  const int error = table->info().UpdateSchema(client);
  // `*out` is set only on success; after an error it keeps what it held.
  if (error != 0) return error;
  out->reset(new JsonTableClient(client, table));
  return 0;
}

JsonTableClient::~JsonTableClient() = default;

int JsonTableClient::Hold(const void *(*view)(const SchemaLayout &), const void **out) {
  std::shared_ptr<const SchemaLayout> layout = table_->info().Layout();
  // Without a JSON layout `*out` stays as it was, so callers read it only after a result of 0.
  if (!layout || !layout->hasJsonLayout) return kNoEntry;
  *out = view(*layout);
  std::lock_guard<std::mutex> lock(heldMutex_);
  // The key is the address, and an address may be held several times: two gets of one view make
  // two entries and need two releases. The view is taken before the layout is moved into the
  // entry, which then keeps the memory behind the pointer alive.
  held_.emplace(*out, std::move(layout));
  return 0;
}

void JsonTableClient::Drop(const void *view) {
  std::lock_guard<std::mutex> lock(heldMutex_);
  auto it = held_.find(view);
  // Erases one entry by iterator. Erasing by key would also drop the references of others who hold
  // the same view. An address that is not held is ignored.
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
  // Unlike the two maps above, a failed call here sets the caller's pointer to null.
  const int err =
      Hold([](const SchemaLayout &l) -> const void * { return &l.sortedIds; }, &view);
  *ids = err == 0 ? static_cast<const SortedFamilyIds *>(view) : nullptr;
  return err;
}
void JsonTableClient::ReleaseSortedFamilyIds(const SortedFamilyIds *ids) { Drop(ids); }

int JsonTableClient::GetColumnFamilyCount() { return table_->info().GetColumnFamilyCount(); }

std::string JsonTableClient::GetColumnFamilyName(int32_t familyId) {
  // The name arrives as a heap string that belongs to the caller, hence the copy and the free on
  // this path.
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
  // A negative count is taken as zero, so it cannot turn into a huge vector size.
  const size_t count = row.familyCount > 0 ? static_cast<size_t>(row.familyCount) : 0;
  std::vector<CondBytes> records(count);
  std::vector<int32_t> familyIds(count);
  for (size_t f = 0; f < count; ++f) {
    // The records only point at the row's bytes, which must stay in place until the call returns.
    records[f] = CondBytes{row.families[f].data, row.families[f].length};
    familyIds[f] = row.families[f].familyId;
  }
  const CondBytes constraint{reinterpret_cast<const uint8_t *>(row.constraint.data()),
                             row.constraint.size()};
  // Update mode 1 sends the row as a delete; the mutation flag stays clear.
  return apiCommonCondUpdateRPC(outcome, table_, client_, true, row.key, records.data(),
                                familyIds.data(), static_cast<int>(count), constraint,
                                CondBytes{row.condition, row.conditionLength},
                                row.updateMode != 0, false, row.flag);
}

int JsonTableClient::Get(const std::vector<ApiCommonGet *> &gets, Arena *arena, bool flag) {
  return apiCommonGet(gets, false, table_, client_, arena, flag, true);
}

int JsonTableClient::PutOrDelete(const std::vector<ApiCommonPut *> &puts, bool flushNow,
                                 bool wait) {
  // Counts the puts the call took over, from the front. With five puts and three taken, only puts
  // 3 and 4 are dealt with below, so no put is finished twice.
  size_t taken = 0;
  const int result =
      apiCommonPutOrDeleteRPC(puts, table_, client_, flushNow, wait, false, &taken);
  // The puts not taken hear the refusal; a put without a completion goes.
  for (size_t i = taken; i < puts.size(); ++i) {
    ApiCommonPut *put = puts[i];
    const uint8_t kind = put->GetKind();
    if (IsAsyncPutKind(kind) || IsBufferedPutKind(kind)) {
      // The put is unlinked before its completion runs. The completion may release it, so it is
      // not touched afterwards.
      put->SetNext(nullptr);
      put->Complete(result);
    } else {
      delete put;
    }
  }
  return result;
}

}  // namespace tesk
