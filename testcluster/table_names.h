// Tables as entries of the simulated file system: the inode of each table
// the table server creates joins the namespace under the table's fid (file
// type 5, subtype 1), named in its parent directory when the request gave
// a name, else unnamed until the file server's DirConnect links it.
#pragma once

#include "testcluster/fs_namespace.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

constexpr uint32_t kTableType = 5;
constexpr uint32_t kPrimaryTableSubtype = 1;

// Installs the table model's creation hook and its presence check, by
// which a table whose inode left the namespace is gone (before the servers
// start).
void NameTablesInNamespace(TableModel *tables, FsNamespace *names);

// A table's data travels encrypted (table server) and its attributes say
// so (file server).
void SetTableSecure(TableModel *tables, FsNamespace *names, const SimFid &table, bool secure);

}  // namespace testcluster
}  // namespace tesk
