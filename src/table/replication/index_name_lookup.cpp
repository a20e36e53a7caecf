/*
 * Resolves a secondary index's fid to its name by one linear scan of the listing; the caller's
 * string is written only on success.
 */
#include "table/replication/index_name_lookup.h"

#include <cerrno>

namespace tesk {
namespace {

// An unset protobuf number reads as its default, so without the presence tests a fid lacking uniq
// could equal a wanted uniq of 0.
bool SameCompleteFid(const fs::FidMsg &fid, const fs::FidMsg &wanted) {
  return fid.has_cid() && fid.has_cinum() && fid.has_uniq() &&
         fid.cid() == wanted.cid() && fid.cinum() == wanted.cinum() &&
         fid.uniq() == wanted.uniq();
}

}  // namespace

int FindIndexName(const fs::TableReplicaListResponse &listing,
                  const fs::FidMsg &index_fid, std::string *name) {
  for (const auto &desc : listing.replicas()) {
    if (!desc.has_siinfo() || !desc.siinfo().has_indexfid()) continue;
    if (!SameCompleteFid(desc.siinfo().indexfid(), index_fid)) continue;
    if (!desc.siinfo().has_indexname()) return ENOENT;
    *name = desc.siinfo().indexname();
    return 0;
  }
  return ENOENT;
}

}  // namespace tesk
