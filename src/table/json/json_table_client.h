// The table client behind the JSON table operations: a JSON table's
// families (layout, as the table server lists them) and its row calls (conditional update, batch get,
// put or delete) sent straight to the table server through the tablet
// cache. Rows go out at once, so "flush now" and "wait" always hold.
// A key whose tablet split or moved (34, 116) is looked up again and
// sent again, a few times at most.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rowfmt/id_string_map.h"
#include "table/json/json_table_calls.h"
#include "table/json/json_table_layout.h"

namespace tesk {

class FennClient;
class TableHandle;

struct JsonTableFamily {
  int32_t id = 0;
  std::string name;  // "default" for the family of the whole document
  std::string path;  // JSON path it serves; empty for the default family
  uint32_t compression = 31;  // none
};

class JsonTableClient : public JsonTableLayout, public JsonTableCalls {
 public:
  // Times a key is looked up again after its tablet split or moved.
  static constexpr int kMaxTabletRefreshes = 3;

  // Reads the table's families, their JSON paths and compression from the
  // table server and makes the client in `*out`: 0, or the listing's
  // error.
  static int Open(FennClient *client, TableHandle *table, std::unique_ptr<JsonTableClient> *out);
  ~JsonTableClient() override;
  JsonTableClient(const JsonTableClient &) = delete;
  JsonTableClient &operator=(const JsonTableClient &) = delete;

  // JsonTableLayout.
  int GetIdToJsonPathMap(IdHashTable **map) override;
  void ReleaseIdToJsonPathMap(IdHashTable *map) override;
  int GetJsonPathToIdMap(const JsonPathToIdMap **map) override;
  void ReleaseJsonPathToIdMap(const JsonPathToIdMap *map) override;
  int GetSortedFamilyIds(const SortedFamilyIds **ids) override;
  void ReleaseSortedFamilyIds(const SortedFamilyIds *ids) override;
  int GetColumnFamilyCount() override;
  std::string GetColumnFamilyName(int32_t familyId) override;
  int GetColumnFamilyId(const char *name, int32_t *familyId) override;

  // JsonTableCalls.
  int CondUpdate(TeskCUpdateAndGet *outcome, const CondUpdateRow &row) override;
  int Get(const std::vector<ApiCommonGet *> &gets, Arena *arena, bool flag) override;
  int PutOrDelete(const std::vector<ApiCommonPut *> &puts, bool flushNow, bool wait) override;

  FennClient *client() const { return client_; }
  TableHandle *table() const { return table_; }

 private:
  JsonTableClient(FennClient *client, TableHandle *table, std::vector<JsonTableFamily> families);

  FennClient *client_;
  TableHandle *table_;
  std::vector<JsonTableFamily> families_;
  IdHashTable idToPath_{17};
  JsonPathToIdMap pathToId_;
  SortedFamilyIds sorted_;
};

}  // namespace tesk
