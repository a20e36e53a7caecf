/*
 * Turns a column family listing into one SchemaLayout that is complete before it is returned. The
 * family records are copied in listing order and both lookup maps hold positions in that vector,
 * so a lookup is one hash probe and yields a pointer that lives as long as the layout. A JSON
 * table also gets path and id tables, whose heap-allocated texts the destructor frees.
 */
#include "table/info/schema_layout.h"

#include <algorithm>

namespace tesk {

namespace {

constexpr uint32_t kNoCompression = 31;  // FCT_OFF

}  // namespace

// BuildSchemaLayout puts strings made with new into the table, so they are deleted here, before
// the unique_ptr member releases the table itself.
SchemaLayout::~SchemaLayout() {
  if (idToJsonPath) {
    IdStringMap map(false, idToJsonPath.get());
    map.DeleteValues();
  }
}

const fs::SchemaFamily *SchemaLayout::ById(int32_t id) const {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : &families[it->second];
}

const fs::SchemaFamily *SchemaLayout::ByName(const std::string &name) const {
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : &families[it->second];
}

std::unique_ptr<SchemaLayout> BuildSchemaLayout(const fs::ColumnFamilyScanResponse &listing,
                                                bool isJson, bool familyCompression) {
  auto layout = std::make_unique<SchemaLayout>();
  layout->version = listing.schemaversion();
  const int n = listing.cfattrs_size();
  layout->families.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const fs::ColumnFamilyAttr &attr = listing.cfattrs(i);
    layout->families.push_back(attr.schfamily());
    const fs::SchemaFamily &family = layout->families.back();
    layout->byName.emplace(family.name(), static_cast<size_t>(i));
    layout->byId.emplace(family.id(), static_cast<size_t>(i));
  }
  if (!isJson || n == 0) return layout;
  layout->hasJsonLayout = true;
  layout->idToJsonPath = std::make_unique<IdHashTable>(static_cast<uint32_t>(n));
  std::vector<uint32_t> ids;
  for (int i = 0; i < n; ++i) {
    const int32_t id = layout->families[static_cast<size_t>(i)].id();
    const std::string &path = listing.cfattrs(i).jpath();
    layout->idToJsonPath->Insert(id, new std::string(path));
    layout->jsonPathToId.emplace_back(path, id);
    ids.push_back(static_cast<uint32_t>(id));
  }
  // Ids 7 and 3 become 3, 7; the compression types are appended in this same order, so entry k of
  // both lists belongs to one family.
  std::sort(ids.begin(), ids.end());
  layout->sortedIds.ids = ids;
  // Without family compression, and for a family that names none, its
  // part of a document goes uncompressed.
  for (uint32_t id : ids) {
    const fs::SchemaFamily *family = layout->ById(static_cast<int32_t>(id));
    layout->sortedIds.compressionTypes.push_back(
        familyCompression && family != nullptr && family->has_compression()
            ? static_cast<uint32_t>(family->compression())
            : kNoCompression);
  }
  return layout;
}

}  // namespace tesk
