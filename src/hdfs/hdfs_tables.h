// Tables through the file-system C API's clients: short table names mapped
// to table paths by the namespace mapping rules of the client properties,
// and tables opened by path or by file id into the open-file object that
// hdfsOpenFile gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/cache/plain_fid.h"

namespace tesk {

class FcClusterConf;
class HdfsFileImpl;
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

}  // namespace tesk
