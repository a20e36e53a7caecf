// Tables as files of the cluster's file system: a table is opened by path
// or by file id into a referenced inode of the client's inode table that
// carries the table's handle (schema version, wire security, tablets);
// the parent directory of a table path is found for creation; a table made
// without a name is linked into its directory. The caller gives an opened
// table back with CloseTable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbserver.pb.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;
class Inode;
class NamespaceClient;
class RpcBinding;
class TableHandle;
struct FileAttr;

// The table at `path`: a referenced table inode, or null with `*err` set.
// A path that leads into another cluster fails with 136 and the rest of the
// path in `*trail`. A missing (2) or stale (116) file id is looked up once
// more after the path is dropped from the name caches.
Inode *OpenTable(NamespaceClient *ops, std::string_view path, int *err, std::string *trail);

// The table of `fid`: `attr` (may be null) is used when it holds
// attributes, else they are read. 22 for a file that is not a table. The
// schema is read from the table server unless the cached one is current
// and `forceRefresh` is clear.
Inode *OpenTableWithFid(NamespaceClient *ops, const PlainFid &fid, FileAttr *attr, int *err,
                        bool forceRefresh);

// The table handle of an opened table inode (null for any other inode).
TableHandle *TableOf(Inode *inode);
// Gives back the reference OpenTable or OpenTableWithFid took.
void CloseTable(NamespaceClient *ops, Inode *inode);

// After a change of the table's families: the table's inode in the client's
// inode table (made when the client has none) has its schema read again,
// whatever that answers, its buffered puts flushed, and is given back.
// False when there is no inode to be had.
bool RefreshTableInodeSchema(FennClient *client, const PlainFid &fid);

// The schema of an opened table, read again when none is cached, when the
// cached one is older than the schema lifetime, or when forced: 0 or the
// error of the table server.
int UseCachedOrGetSchema(NamespaceClient *ops, Inode *inode, bool forceRefresh);

// The directory holding the last component of `path` (which must hold a
// '/'; 22 otherwise), with its attributes.
int GetParentFid(NamespaceClient *ops, std::string_view path, PlainFid *parent, FileAttr *attr);

// A table of `splitKeys.size() + 1` tablets made unnamed and then linked
// as `name` into `parent`. The owner's ids (the caller's when `ownerName`
// is null) go into the creation attributes. 0 or the first error; nothing
// made is undone after a later step fails.
int CreateTableWithSplits(FennClient *client, const std::string &name, const PlainFid &parent,
                          const char *ownerName, int32_t mode, const fs::TableAttr *attr,
                          const fs::TableAces *aces, const std::vector<std::string> &splitKeys,
                          PlainFid *table, int creationFlag);

// Links `fid` into directory `parent` as `name` at the file server.
int DirConnect(FennClient *client, const PlainFid &parent, const std::string &name,
               const PlainFid &fid);

// A binding to the master of the container of `fid` for callers that send
// on their own: 0, the location seam's error (positive), or 11 when the
// chosen server is not usable now.
int GetUsableBinding(FennClient *client, const PlainFid &fid, RpcBinding **binding);

}  // namespace tesk
