// The table client behind the JSON table operations: a JSON table's layout
// (its families, their JSON paths and compression) read from the schema the
// table's handle caches, so that it follows schema changes; its
// conditional updates and batch gets sent to the table server through the
// tablet cache; its puts and deletes through the common put path. A key
// whose tablet split or moved (34, 116) is looked up again and sent again,
// a few times at most.
#pragma once

#include <cstdint>
#include <map>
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
struct SchemaLayout;

class JsonTableClient : public JsonTableLayout, public JsonTableCalls {
 public:
  // Refreshes the table's cached schema from the table server and makes
  // the client in `*out`: 0, or the schema's error.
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
  JsonTableClient(FennClient *client, TableHandle *table) : client_(client), table_(table) {}

  // The cached schema's JSON layout, kept until released under `view`; 2
  // when the table has none.
  int Hold(const void *(*view)(const SchemaLayout &), const void **out);
  void Drop(const void *view);

  FennClient *client_;
  TableHandle *table_;
  // The layouts handed out, by the address of the view handed out.
  std::mutex heldMutex_;
  std::multimap<const void *, std::shared_ptr<const SchemaLayout>> held_;
};

}  // namespace tesk
