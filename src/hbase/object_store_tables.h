// What the object-store host needs of a bucket's tables beyond rows: their
// object-store attributes (schema version, isOLT, the bucket's version
// strings, the prepare-for-delete time stamp), conditional updates of the
// bucket's versions, the prepare-for-delete time stamp, and the isOLT flag
// of a bucket's olt table. Each runs on the caller's thread as the
// connection's user and blocks on the table server; 0 or an error number
// (22 with a fixed line under OSTRA for a null handle or argument).
#pragma once

#include "ostracommon.pb.h"
#include "tesk/hbase.h"

namespace tesk {

// The table of `fid`, opened afresh from the server with `refresh`.
int ObjStoreGetTableAttrs(hb_client_t client, const fs::FidMsg *fid,
                          fs::ObjectStoreTableAttrs *attrs, bool refresh);
// Sends the prepare-for-delete time stamp of `attrs` (nothing without one).
int ObjStoreUpdateTableAttrs(hb_client_t client, const fs::FidMsg *fid,
                             const fs::ObjectStoreTableAttrs *attrs);
// Sets the bucket's versions to `versions` when the server still holds
// `verify` (may be null: no condition).
int ObjStoreUpdateS3BucketVn(hb_client_t client, const fs::FidMsg *fid,
                             const fs::S3BucketVnInfo *versions,
                             const fs::S3BucketVnInfo *verify);
// Marks the named table as a bucket's olt table; the namespace is not used.
int ObjStoreSetTableOLT(hb_admin_t admin, const char *nameSpace, const char *table);

}  // namespace tesk
