// What the JSON record code needs to know of a JSON table: which family
// owns which JSON path, the family ids in order with their compression,
// and family names and ids. The table inode answers it; each Get hands out
// a reference that the matching Release gives back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tesk {

struct IdHashTable;

// The family ids of a table in ascending order, one compression type per
// family (31: none).
struct SortedFamilyIds {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> compressionTypes;
};

// JSON path -> family id; the default family has the empty path.
using JsonPathToIdMap = std::vector<std::pair<std::string, int32_t>>;

class JsonTableLayout {
 public:
  virtual ~JsonTableLayout() {}
  // 0 with a reference, 2 when the table has none, or an error.
  virtual int GetIdToJsonPathMap(IdHashTable **map) = 0;
  virtual void ReleaseIdToJsonPathMap(IdHashTable *map) = 0;
  virtual int GetJsonPathToIdMap(const JsonPathToIdMap **map) = 0;
  virtual void ReleaseJsonPathToIdMap(const JsonPathToIdMap *map) = 0;
  virtual int GetSortedFamilyIds(const SortedFamilyIds **ids) = 0;
  virtual void ReleaseSortedFamilyIds(const SortedFamilyIds *ids) = 0;
  virtual int GetColumnFamilyCount() = 0;
  // Empty when the id is unknown.
  virtual std::string GetColumnFamilyName(int32_t familyId) = 0;
  // 0 and the id, or an error.
  virtual int GetColumnFamilyId(const char *name, int32_t *familyId) = 0;
};

}  // namespace tesk
