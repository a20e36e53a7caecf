// Secondary indexes of simulated tables: each index is a table of its own
// whose inode (file type 5, subtype 10) names the indexed table as its
// parent, and the table server lists it among the table's indexes.
#pragma once

#include <string>

#include "testcluster/fs_namespace.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

constexpr uint32_t kIndexTableSubtype = 10;

// A new index of `table` in the table's container, listed with `name`
// (without a name when null); the index's fid.
SimFid AddSecondaryIndex(TableModel *tables, FsNamespace *names, const SimFid &table,
                         const char *name);

}  // namespace testcluster
}  // namespace tesk
