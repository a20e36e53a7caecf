#include "table/json/json_table_client.h"

#include <climits>
#include <map>
#include <string_view>

#include "fs/client/fenn_client.h"
#include "platform/arena.h"
#include "rowfmt/rowcol_writer.h"
#include "table/c/c_get.h"
#include "table/c/c_key_value.h"
#include "table/admin/family_admin_rpc.h"
#include "table/json/json_record.h"
#include "table/rpc/table_call.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

constexpr int kNotSupported = 95;
constexpr uint32_t kNoCompression = 31;

std::string_view View(KeyBytes key) {
  return std::string_view(reinterpret_cast<const char *>(key.data), key.data ? key.length : 0);
}

iovec Iov(const void *data, uint64_t length) {
  return iovec{const_cast<void *>(data), static_cast<size_t>(length)};
}

bool IsStale(int error) { return error == kTableKeyOutOfRange || error == kTableStale; }

bool IsWholeRowDelete(uint8_t kind) {
  return kind == TYPE_DELETE_ROW || kind == TYPE_DELETE_ROW_ASYNC ||
         kind == TYPE_DELETE_ROW_BUFFERED;
}

// Kinds whose outcome reaches their creator only through their completion.
bool IsDeferredKind(uint8_t kind) {
  switch (kind) {
    case 1: case 2: case 18: case 19: case 24: case 25: case 28: case 29: return true;
    default: return false;
  }
}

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

// Collects what a row writer writes, counting the bytes.
struct RowOutput {
  std::string *bytes;
  uint64_t written = 0;
  static int Write(void *context, const uint8_t *data, size_t length) {
    auto *self = static_cast<RowOutput *>(context);
    self->bytes->append(reinterpret_cast<const char *>(data), length);
    self->written += length;
    return 0;
  }
};

// One put on its way: its row message and the family bytes after its key.
struct PendingPut {
  ApiCommonPut *put = nullptr;
  std::string_view key;
  fs::CompressedRow row;
  std::string data;
  int status = 0;
  bool done = false;
};

int EncodePut(PendingPut *pending) {
  ApiCommonPut *put = pending->put;
  pending->row.set_keylen(static_cast<uint32_t>(pending->key.size()));
  if (IsWholeRowDelete(put->GetKind())) {
    pending->row.set_deleterow(true);
    const int64_t time = put->GetTimestamp();
    if (time > 0 && time != INT64_MAX) pending->row.set_timestamp(static_cast<uint64_t>(time));
    return 0;
  }
  RowOutput output{&pending->data};
  RowColWriter writer;
  writer.Init(RowOutput::Write, &output, 0, false, true, false, nullptr);
  uint64_t start = 0;
  return put->EncodeRow(&pending->row, nullptr, &writer, &start, &output.written);
}

// Sends the puts of one tablet in one call; rows whose tablet moved stay
// not done.
void SendTabletPuts(FennClient *client, TableHandle *table, const TabletEntry &tablet,
                    const std::vector<PendingPut *> &group, bool lastRound) {
  fs::PutRequest request;
  fs::PutResponse response;
  request.set_schemaversion(table->schemaVersion());
  std::vector<iovec> rows;
  for (PendingPut *pending : group) {
    *request.add_rows() = pending->row;
    rows.push_back(Iov(pending->key.data(), pending->key.size()));
    if (!pending->data.empty()) rows.push_back(Iov(pending->data.data(), pending->data.size()));
  }
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result == 0) result = DBPutRPC(client, table, tablet.fid, &request, &response, rows);
  if (result == 0 && response.rowstatus_size() != static_cast<int>(group.size())) {
    result = kTableInvalid;
  }
  if (IsStale(result) && !lastRound) {
    TabletCache::RemoveTablet(table, tablet);
    return;
  }
  for (size_t i = 0; i < group.size(); ++i) {
    const int status = result != 0 ? result : response.rowstatus(static_cast<int>(i));
    if (IsStale(status) && !lastRound) {
      TabletCache::RemoveTablet(table, tablet);
      continue;
    }
    group[i]->status = status;
    group[i]->done = true;
  }
}

// One get on its way: its row of the request.
struct PendingGet {
  ApiCommonGet *get = nullptr;
  fs::GetRequest_Row row;
  bool done = false;
};

// Fetches the rows of one tablet in one call and decodes each found row
// into its get; rows whose tablet moved stay not done.
int GetTabletRows(FennClient *client, TableHandle *table, const TabletEntry &tablet,
                  const std::vector<PendingGet *> &group, Arena *arena, bool lastRound) {
  fs::GetRequest request;
  for (const PendingGet *p : group) *request.add_rows() = p->row;
  int result = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (result != 0) return result;
  fs::GetResponse response;
  iovec data{nullptr, 0};
  result = DBGetRPC(client, table, tablet.fid, &request, &response, &data, arena);
  if (IsStale(result) && !lastRound) {
    TabletCache::RemoveTablet(table, tablet);
    return 0;
  }
  if (result != 0) return result;
  if (response.rows_size() != static_cast<int>(group.size())) return kTableInvalid;
  // The rows' data follow one another in the reply data.
  uint64_t offset = 0;
  for (size_t i = 0; i < group.size(); ++i) {
    fs::GetResponse_Row row = response.rows(static_cast<int>(i));
    const uint64_t start = offset;
    for (const fs::FamilyValueIndex &index : row.familyindexes()) offset += index.valuelen();
    if (IsStale(row.status()) && !lastRound) {
      TabletCache::RemoveTablet(table, tablet);
      continue;
    }
    if (row.status() != 0) return row.status();
    group[i]->done = true;
    if (row.familyindexes_size() == 0) continue;  // no such row
    if (start > UINT32_MAX) return kTableInvalid;
    row.set_num2(static_cast<uint32_t>(start));
    result = group[i]->get->DecodeResult(static_cast<const uint8_t *>(data.iov_base),
                                         data.iov_len, row, true,
                                         static_cast<int64_t>(table->schemaVersion()), arena);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

int JsonTableClient::Open(FennClient *client, TableHandle *table,
                          std::unique_ptr<JsonTableClient> *out) {
  // The JSON path of a family comes with its attributes.
  fs::ColumnFamilyScanResponse listing;
  const int error = ListColumnFamily(client, table->fid(), true, false, &listing);
  if (error != 0) return error;
  std::vector<JsonTableFamily> families;
  for (const fs::ColumnFamilyAttr &attr : listing.cfattrs()) {
    const fs::SchemaFamily &family = attr.schfamily();
    families.push_back(JsonTableFamily{
        family.id(), family.name(), attr.jpath(),
        family.has_compression() ? static_cast<uint32_t>(family.compression()) : kNoCompression});
  }
  if (listing.has_schemaversion()) table->SetSchemaVersion(listing.schemaversion());
  out->reset(new JsonTableClient(client, table, std::move(families)));
  return 0;
}

JsonTableClient::JsonTableClient(FennClient *client, TableHandle *table,
                                 std::vector<JsonTableFamily> families)
    : client_(client), table_(table), families_(std::move(families)) {
  std::map<int32_t, uint32_t> byId;
  for (const JsonTableFamily &f : families_) {
    idToPath_.Insert(f.id, new std::string(f.path));
    pathToId_.push_back({f.path, f.id});
    byId[f.id] = f.compression;
  }
  for (const auto &[id, compression] : byId) {
    sorted_.ids.push_back(static_cast<uint32_t>(id));
    sorted_.compressionTypes.push_back(compression);
  }
}

JsonTableClient::~JsonTableClient() {
  IdStringMap map(false, &idToPath_);
  map.DeleteValues();
}

// The family maps never change while the client lives: references are
// plain pointers.
int JsonTableClient::GetIdToJsonPathMap(IdHashTable **map) {
  *map = &idToPath_;
  return 0;
}
void JsonTableClient::ReleaseIdToJsonPathMap(IdHashTable *) {}
int JsonTableClient::GetJsonPathToIdMap(const JsonPathToIdMap **map) {
  *map = &pathToId_;
  return 0;
}
void JsonTableClient::ReleaseJsonPathToIdMap(const JsonPathToIdMap *) {}
int JsonTableClient::GetSortedFamilyIds(const SortedFamilyIds **ids) {
  *ids = &sorted_;
  return 0;
}
void JsonTableClient::ReleaseSortedFamilyIds(const SortedFamilyIds *) {}
int JsonTableClient::GetColumnFamilyCount() { return static_cast<int>(families_.size()); }

std::string JsonTableClient::GetColumnFamilyName(int32_t familyId) {
  for (const JsonTableFamily &f : families_) {
    if (f.id == familyId) return f.name;
  }
  return std::string();
}

int JsonTableClient::GetColumnFamilyId(const char *name, int32_t *familyId) {
  for (const JsonTableFamily &f : families_) {
    if (f.name == name) {
      *familyId = f.id;
      return 0;
    }
  }
  return 2;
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
  if (result != 0) return result;
  outcome->ApplyResponse(response);
  for (const fs::UpdateAndGetResponse_Row &r : response.rows()) {
    if (r.checkresult() != 0) outcome->SetConditionResult(false);
  }
  return 0;
}

int JsonTableClient::Get(const std::vector<ApiCommonGet *> &gets, Arena *arena, bool) {
  std::vector<PendingGet> pending(gets.size());
  for (size_t i = 0; i < gets.size(); ++i) {
    ApiCommonGet *get = gets[i];
    const void *filter = get->GetFilter();
    get->ReleaseFilter(filter);
    if (filter != nullptr) return kNotSupported;
    pending[i].get = get;
    KeyBytes *key = get->GetKey();
    pending[i].row.set_key(key->data, key->length);
    get->ReleaseKey(key);
    ApiCommonRowConstraint *constraint = get->GetRowConstraint();
    if (constraint != nullptr) {
      constraint->FillRowConstraint(pending[i].row.mutable_constraint(), false, false);
      get->ReleaseRowConstraint(constraint);
    }
  }
  for (int round = 0; round <= kMaxTabletRefreshes; ++round) {
    std::map<std::string, std::pair<TabletEntry, std::vector<PendingGet *>>> byTablet;
    for (PendingGet &p : pending) {
      if (p.done) continue;
      TabletEntry tablet;
      const int error = TabletCache::GetTablet(table_, client_, p.row.key(), &tablet, false);
      if (error != 0) return error;
      auto &slot = byTablet[tablet.startKey];
      slot.first = tablet;
      slot.second.push_back(&p);
    }
    for (auto &[start, group] : byTablet) {
      const int error = GetTabletRows(client_, table_, group.first, group.second, arena,
                                      round == kMaxTabletRefreshes);
      if (error != 0) return error;
    }
  }
  return 0;
}

int JsonTableClient::PutOrDelete(const std::vector<ApiCommonPut *> &puts, bool, bool) {
  std::vector<PendingPut> pending(puts.size());
  for (size_t i = 0; i < puts.size(); ++i) {
    pending[i].put = puts[i];
    pending[i].key = View(*puts[i]->GetKey());
    const int error = EncodePut(&pending[i]);
    if (error != 0) {
      pending[i].status = error;
      pending[i].done = true;
    }
  }
  for (int round = 0; round <= kMaxTabletRefreshes; ++round) {
    std::map<std::string, std::pair<TabletEntry, std::vector<PendingPut *>>> byTablet;
    for (PendingPut &p : pending) {
      if (p.done) continue;
      TabletEntry tablet;
      const int error = TabletCache::GetTablet(table_, client_, p.key, &tablet, false);
      if (error != 0) {
        p.status = error;
        p.done = true;
        continue;
      }
      auto &slot = byTablet[tablet.startKey];
      slot.first = tablet;
      slot.second.push_back(&p);
    }
    for (auto &[start, group] : byTablet) {
      SendTabletPuts(client_, table_, group.first, group.second, round == kMaxTabletRefreshes);
    }
  }
  int result = 0;
  for (PendingPut &p : pending) {
    const uint8_t kind = p.put->GetKind();
    if (p.status != 0 && !IsDeferredKind(kind)) result = p.status;
    // The completion may destroy the put: nothing of it is read after.
    p.put->Complete(p.status);
    if (kind == TYPE_DELETE_ROW) delete p.put;
  }
  return result;
}

}  // namespace tesk
