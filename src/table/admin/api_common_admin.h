// Table administration of the common table layer: creating a table at a
// path (with or without split keys), column families, opening a table,
// the three table attributes the object-store layer sets, and the client's
// queue limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "error.pb.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;
class Inode;
class NamespaceClient;

// Creates the table named by the last component of `path` in its parent
// directory (looked up through `ops`). 22 for a parent that is no
// directory or a path without a table name; else the creation's result.
int apiCommonCreateTable(FennClient *client, NamespaceClient *ops, const std::string &path,
                         PlainFid *fid, const char *ownerName, int32_t mode,
                         const fs::TableAttr *attr, const fs::TableAces *aces,
                         const std::vector<std::string> *splitKeys, int flag,
                         fs::ExtendedError *extended);

// The family calls of the table-server client, unchanged.
int ApiCommonCreateColumnFamily(FennClient *client, const PlainFid &table, const char *name,
                                const fs::ColumnFamilyAttr &attr, fs::ExtendedError *extended);
int ApiCommonDeleteColumnFamily(FennClient *client, const PlainFid &table, const char *name);
int ApiCommonModifyColumnFamily(FennClient *client, const PlainFid &table, const char *name,
                                const fs::ColumnFamilyAttr &attr, int policyOp,
                                fs::ExtendedError *extended);

// The table's inode (`*err` 0), or null with the error in `*err`.
Inode *ApiCommonOpenTable(NamespaceClient *ops, const char *path, std::string *trail, int *err);

// The largest queue of the client thread pool (0: no limit).
int ApiCommonGetMaxThreadPoolQueueSize();

// Marks the table as an object-store table (isOLT).
int ApiCommonSetIsOLT(FennClient *client, const PlainFid &table, fs::ExtendedError *extended);
// Sets the prepare-for-delete time stamp when `attrs` carry one; 0 and
// nothing sent otherwise.
int ApiCommonPrepareForDeleteTimestamp(FennClient *client, const PlainFid &table,
                                       const fs::ObjectStoreTableAttrs &attrs);
// Sets the bucket's version numbers, checked against `expected`.
int ApiCommonUpdateS3Bucket(FennClient *client, const PlainFid &table,
                            const fs::S3BucketVnInfo &versions,
                            const fs::S3BucketVnInfo &expected);

}  // namespace tesk
