/*
 * Gives a new table its first family, looks families up by name, and computes a table's uuid from
 * its fid alone, so the same fid gives the same uuid.
 */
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

bool SimIsIndexReplica(const fs::TableReplicaDesc &desc) {
  return desc.has_siinfo() || desc.replicatypename() == "teskdb.si";
}

std::string SimTableUuid(const SimFid &fid) {
  std::string uuid = "\x5e\x1a";
  // Each part goes out high byte first; 2 + 3 * 4 + 2 bytes make the 16.
  for (uint32_t part : {fid.cid, fid.cinum, fid.uniq}) {
    for (int shift = 24; shift >= 0; shift -= 8) uuid.push_back(static_cast<char>(part >> shift));
  }
  uuid += "\x4b\x9c";
  return uuid;
}

}  // namespace testcluster
}  // namespace tesk
