// Table administration of the common table layer: creating a table at a
// path (with or without split keys) and the three table attributes the
// object-store layer sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "error.pb.h"
#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;
class NamespaceClient;

// Creates the table named by the last component of `path` in its parent
// directory (looked up through `ops`). 22 for a parent that is no
// directory or a path without a table name; else the creation's result.
int apiCommonCreateTable(FennClient *client, NamespaceClient *ops, const std::string &path,
                         PlainFid *fid, const char *ownerName, int32_t mode,
                         const fs::TableAttr *attr, const fs::TableAces *aces,
                         const std::vector<std::string> *splitKeys, int flag,
                         fs::ExtendedError *extended);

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
