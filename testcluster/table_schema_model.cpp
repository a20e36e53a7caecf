#include "testcluster/table_schema_model.h"

namespace tesk {
namespace testcluster {

SimTableSchema::SimTableSchema() {
  fs::SchemaFamily *first = families.emplace_back().mutable_schfamily();
  first->set_id(kSimDefaultFamilyId);
  first->set_name("default");
}

const fs::ColumnFamilyAttr *SimTableSchema::FindFamily(const std::string &name) const {
  for (const fs::ColumnFamilyAttr &family : families) {
    if (family.schfamily().name() == name) return &family;
  }
  return nullptr;
}

}  // namespace testcluster
}  // namespace tesk
