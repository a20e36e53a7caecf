// One schema of a table as the client keeps it: the column families in the
// order the table server listed them, found by name and by id, and for a
// JSON table the family of each JSON path, the path of each family and the
// family ids in ascending order with their compression. Built once from a
// family listing and never changed afterwards, so readers share it without
// a lock for as long as they hold it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbserver.pb.h"
#include "rowfmt/id_string_map.h"
#include "table/json/json_table_layout.h"

namespace tesk {

struct SchemaLayout {
  SchemaLayout() = default;
  ~SchemaLayout();
  SchemaLayout(const SchemaLayout &) = delete;
  SchemaLayout &operator=(const SchemaLayout &) = delete;

  const fs::SchemaFamily *ById(int32_t id) const;
  const fs::SchemaFamily *ByName(const std::string &name) const;

  uint64_t version = 0;
  std::vector<fs::SchemaFamily> families;
  std::unordered_map<std::string, size_t> byName;  // the first family of a name
  std::unordered_map<int32_t, size_t> byId;        // the first family of an id
  // JSON tables with at least one family only.
  bool hasJsonLayout = false;
  std::unique_ptr<IdHashTable> idToJsonPath;  // owns its texts
  JsonPathToIdMap jsonPathToId;
  // One compression type per id: the family's with family compression on,
  // else (and for a family that names none) 31, none.
  SortedFamilyIds sortedIds;
};

// The layout of the families of `listing` (field 5, in order; an entry
// without its family record counts as the default record).
std::unique_ptr<SchemaLayout> BuildSchemaLayout(const fs::ColumnFamilyScanResponse &listing,
                                                bool isJson, bool familyCompression);

}  // namespace tesk
