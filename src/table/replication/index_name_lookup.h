// The name of a secondary index, found in the listing of a table's indexes.
#pragma once

#include <string>

#include "dbserver.pb.h"

namespace tesk {

// Walks the descriptors in order and takes the first whose index fid has
// all three numbers present and equal to `index_fid`'s. Returns 0 and the
// name, or ENOENT when no descriptor matches or the match has no name.
int FindIndexName(const fs::TableReplicaListResponse &listing,
                  const fs::FidMsg &index_fid, std::string *name);

}  // namespace tesk
