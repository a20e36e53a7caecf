// Tables through the file-system C API's clients: short table names mapped
// to table paths by the namespace mapping rules of the client properties,
// tables opened by path or by file id into the open-file object that
// hdfsOpenFile gives, and the names of secondary indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/cache/plain_fid.h"

namespace tesk {

class FcClusterConf;
class HdfsFileImpl;
class Inode;
class NamespaceClient;
struct FileAttr;
struct HdfsClient;

// The table path of `name` (its first `length` bytes): a name that begins
// with '/' is already one; others go through the default mapping rule.
// A new text the caller frees with free(), or null (logged).
char *MapTableNameToPath(const char *name, size_t length);
// The same with the rules of `conf` (null: none).
char *MapTableNameToPath(const FcClusterConf *conf, const char *name, size_t length);

// The table at `path` (links into other clusters followed) or of `fid`:
// an open-file object holding the table inode, or null. `*err` (may be
// null) gets 0 or the error.
HdfsFileImpl *OpenTable(HdfsClient *client, const char *path, int32_t *err);
HdfsFileImpl *OpenTableWithFid(HdfsClient *client, const PlainFid &fid, int32_t *err);
// Gives back what an open above took (`client` is the one it was given)
// and frees `table`: 0 or the error of the table's last flush.
int CloseTableFile(HdfsClient *client, HdfsFileImpl *table);

// The name of secondary index `index` of table `table`, from the table's
// index listing: 0 with `*name`; 2 when the table lists no such index or
// the index has no name; else the error of opening the table (14 when the
// open gave none) or of listing its indexes.
// `open` opens the table (replaceable where a test must choose its outcome).
using TableFidOpener = Inode *(*)(NamespaceClient *ops, const PlainFid &fid, FileAttr *attr,
                                  int *err, bool forceRefresh);
int GetSiNameFromFids(NamespaceClient *ops, const PlainFid &table, const PlainFid &index,
                      std::string *name, TableFidOpener open = nullptr);

}  // namespace tesk
