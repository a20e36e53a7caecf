// Names of secondary indexes for the paths the C API gives of index
// tables: "<table path>:<index name>". The name comes from the table side,
// which installs its lookup when it is part of the library.
#pragma once

#include <cstddef>
#include <string>

#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;

// 0 with the name of index `index` of table `table`, 2 when the table has
// no such index or the index has no name, or the error of opening the
// table.
using IndexNameLookup = int (*)(FennClient *client, const PlainFid &table, const PlainFid &index,
                                std::string *name);

// Installs the lookup (null: none).
void SetIndexNameLookup(IndexNameLookup lookup);
// The installed lookup's answer; EOPNOTSUPP when none is installed.
int LookupIndexName(FennClient *client, const PlainFid &table, const PlainFid &index,
                    std::string *name);

// Appends ":" and `name` (":????" when `name` is null) to `path`, cut so
// that the whole fits `limit` bytes with its terminating NUL.
void AppendIndexName(std::string *path, const std::string *name, size_t limit);

}  // namespace tesk
