/*
 * Reads and updates the object-store attributes of tables; each call opens the table, does one
 * thing to it and releases it again. The functions that take a fid check their arguments and hand
 * a lambda to OnTable, which sets the thread user, opens the inode, runs the lambda and closes the
 * inode. The function that takes a table name starts from an admin handle and a path, so it goes
 * through the same steps itself. After a successful update the schema in the table's info is
 * updated while the inode is still open.
 */
#include "hbase/object_store_tables.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/inode/inode.h"
#include "hbase/admin_handles.h"
#include "hbase/client.h"
#include "hbase/connection.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_tables.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/api_common_admin.h"
#include "table/c/c_user_info.h"
#include "table/table_layer.h"

namespace tesk {

namespace {

// Returns from the function it stands in, so it belongs at the top of the entry points: inside a
// lambda given to OnTable it would end only the lambda.
#define OSTRA_REFUSE_IF(cond, text)   \
  do {                                \
    if (cond) {                       \
      TESK_TRACE(OSTRA, Error, text); \
      return kInvalid;                \
    }                                 \
  } while (0)

// Holds the parts of a fid in the type that the %llu of the trace lines stands for.
struct FidText {
  explicit FidText(const fs::FidMsg &fid) : c(fid.cid()), i(fid.cinum()), u(fid.uniq()) {}
  unsigned long long c, i, u;
};

// The user belongs to the thread, not to the call, so it is set before each operation: the same
// thread may have worked for another connection before.
int SetUser(TeskDBConnectionHandle *connection) {
  const int err = ApiCommonSetThreadUser(connection->fenn(), connection->userInfo);
  if (err != 0) {
    TESK_TRACE(OSTRA, Error, "Error setting the thread user: %s(%d)", ApiCommonErrorString(err),
               err);
  }
  return err;
}

// The common steps around one operation on the table of `fid`: the
// thread user, the open (with `refresh`), `step` on the opened inode, the
// schema refresh after a good update, the release.
template <typename Step>
int OnTable(hb_client_t handle, const fs::FidMsg &fid, bool refresh, bool update, Step step) {
  TeskDBConnectionHandle *connection = AsClient(handle)->connection;
  int err = SetUser(connection);
  if (err != 0) return err;
  NamespaceClient *ops = &connection->cluster->Ops();
  Inode *inode = OpenTableWithFid(ops, ToPlainFid(fid), nullptr, &err, refresh);
  // A negative error from the open is turned positive, so -2 is returned as 2.
  if (err < 0) err = -err;
  const FidText f(fid);
  // Either sign of failure counts. A null inode with error 0 becomes kEio, so that no caller takes
  // it for success, and an inode that came with an error is still closed.
  if (inode == nullptr || err != 0) {
    if (err == 0) err = kEio;
    TESK_TRACE(OSTRA, Error, "OpenTable failed with error %s(%lld), fid %llu.%llu.%llu",
               ApiCommonErrorString(err), (long long)err, f.c, f.i, f.u);
    if (inode != nullptr) CloseTable(ops, inode);
    return err;
  }
  err = step(inode, f);
  // Has to come before CloseTable, which releases the inode that TableOf reads. It is skipped
  // after a failed step.
  if (update && err == 0) TableOf(inode)->info().UpdateSchema(connection->fenn());
  CloseTable(ops, inode);
  return err;
}

// A client handle that is null or outlived its connection.
bool Unusable(hb_client_t client) {
  return client == nullptr || !AsClient(client)->ConnectionAlive();
}

}  // namespace

// The lambda always answers 0, so an error here comes from the thread user or the open, and
// `attrs` is then left untouched.
int ObjStoreGetTableAttrs(hb_client_t client, const fs::FidMsg *fid,
                          fs::ObjectStoreTableAttrs *attrs, bool refresh) {
  OSTRA_REFUSE_IF(Unusable(client), "client handle is NULL");
  OSTRA_REFUSE_IF(fid == nullptr, "tableFid is NULL");
  OSTRA_REFUSE_IF(attrs == nullptr, "attrs ptr is NULL");
  return OnTable(client, *fid, refresh, false, [&](Inode *inode, const FidText &) {
    TableOf(inode)->info().FillObjectStoreTableAttrs(attrs);
    return 0;
  });
}

int ObjStoreUpdateTableAttrs(hb_client_t client, const fs::FidMsg *fid,
                             const fs::ObjectStoreTableAttrs *attrs) {
  OSTRA_REFUSE_IF(Unusable(client), "client handle is NULL");
  OSTRA_REFUSE_IF(fid == nullptr, "tableFid is NULL");
  OSTRA_REFUSE_IF(attrs == nullptr, "attrs is NULL");
  FennClient *fenn = AsClient(client)->connection->fenn();
  return OnTable(client, *fid, false, true, [&](Inode *inode, const FidText &f) {
    const int err = ApiCommonPrepareForDeleteTimestamp(fenn, inode->primaryFid(), *attrs);
    if (err != 0) {
      TESK_TRACE(OSTRA, Error,
                 "Failed to update objectStoreAttrs, error %s(%lld), fid %llu.%llu.%llu",
                 ApiCommonErrorString(err), (long long)err, f.c, f.i, f.u);
    }
    return err;
  });
}

int ObjStoreUpdateS3BucketVn(hb_client_t client, const fs::FidMsg *fid,
                             const fs::S3BucketVnInfo *versions,
                             const fs::S3BucketVnInfo *verify) {
  OSTRA_REFUSE_IF(Unusable(client), "client handle is NULL");
  OSTRA_REFUSE_IF(fid == nullptr, "tableFid is NULL");
  OSTRA_REFUSE_IF(versions == nullptr, "vnInfo is NULL");
  FennClient *fenn = AsClient(client)->connection->fenn();
  // Stands in for a null `verify`. It must outlive the lambda, which refers to it; OnTable runs
  // the lambda before it returns, so a local is enough.
  const fs::S3BucketVnInfo unconditional;
  const fs::S3BucketVnInfo &expected = verify != nullptr ? *verify : unconditional;
  return OnTable(client, *fid, false, true, [&](Inode *inode, const FidText &f) {
    const int err = ApiCommonUpdateS3Bucket(fenn, inode->primaryFid(), *versions, expected);
    if (err != 0) {
      TESK_TRACE(OSTRA, Error, "Failed to update s3BucketVn, error %s(%lld), fid %llu.%llu.%llu",
                 ApiCommonErrorString(err), (long long)err, f.c, f.i, f.u);
    }
    return err;
  });
}

int ObjStoreSetTableOLT(hb_admin_t handle, const char *, const char *table) {
  auto *admin = reinterpret_cast<TeskDBAdminHandle *>(handle);
  OSTRA_REFUSE_IF(admin == nullptr || !admin->ConnectionAlive(), "admin handle is NULL");
  OSTRA_REFUSE_IF(table == nullptr, "tableName is NULL");
  char *mapped = MapTableNameToPath(table, std::strlen(table));
  if (mapped == nullptr) {
    TESK_TRACE(OSTRA, Error, "Table %s could not be interpretted as Tesk Table", table);
    return kInvalid;
  }
  // Copied so that the mapped text can be freed here, before the returns that follow.
  const std::string path = mapped;
  std::free(mapped);
  TeskDBConnectionHandle *connection = admin->connection;
  int err = SetUser(connection);
  if (err != 0) return err;
  connection->ExpireTable(path);
  NamespaceClient *ops = &connection->cluster->Ops();
  std::string trail;
  Inode *inode = ApiCommonOpenTable(ops, path.c_str(), &trail, &err);
  if (inode == nullptr || err != 0) {
    if (err == 0) err = kEio;
    TESK_TRACE(OSTRA, Error, "Could not open table %s. err = %s(%lld)", path,
               ApiCommonErrorString(err), (long long)err);
    if (inode != nullptr) CloseTable(ops, inode);
    return err;
  }
  err = ApiCommonSetIsOLT(connection->fenn(), inode->primaryFid(), nullptr);
  if (err != 0) {
    TESK_TRACE(OSTRA, Error, "Failed to set OLT on table %s, err: %s%lld)", table,
               ApiCommonErrorString(err), (long long)err);
  } else {
    TableOf(inode)->info().UpdateSchema(connection->fenn());
  }
  CloseTable(ops, inode);
  return err;
}

}  // namespace tesk
