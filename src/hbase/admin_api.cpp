// hb_admin_* and hb_coldesc_*: table and column-family administration on
// the calling thread.
#include <cstdlib>
#include <cstring>
#include <string>

#include "common.pb.h"
#include "fs/inode/file_attr.h"
#include "fs/ops/namespace_client.h"
#include "hbase/admin_handles.h"
#include "hbase/connection.h"
#include "hbase/refusals.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_lookup.h"
#include "hdfs/hdfs_tables.h"
#include "platform/client_thread_pools.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/api_common_admin.h"
#include "table/c/c_user_info.h"
#include "fs/inode/inode.h"
#include "table/table_layer.h"

namespace tesk {

// Keeps `alive` beside the connection pointer so that Destroy can ask it before touching the
// connection. The connection's count of admins is not raised here but in hb_admin_create.
TeskDBAdminHandle::TeskDBAdminHandle(TeskDBConnectionHandle *c)
    : TeskDBHandle(kAdminHandle), fenn(c->fenn()), connection(c), alive(c->alive) {}

// The destroy step, run by the pool or directly by hb_admin_destroy. While replication operations
// are in flight it only leaves a mark, and the last ReplOpDone destroys the handle instead. Both
// decide under the mutex, so just one of them goes on to Destroy.
void TeskDBAdminHandle::Run() {
  {
    // The lock's scope ends before Destroy is called, because Destroy deletes this object and the
    // mutex with it.
    std::lock_guard<std::mutex> lock(mutex);
    if (replOpsInFlight > 0) {
      destroyPending = true;
      return;
    }
  }
  Destroy();
}

bool TeskDBAdminHandle::SubmitReplOp(TeskDBHandle *op) {
  // Held across both the submit and the count: an operation that finishes at once on a pool thread
  // waits in ReplOpDone until it has been counted. A refused operation is not counted, and each
  // accepted one must be matched by one ReplOpDone.
  std::lock_guard<std::mutex> lock(mutex);
  if (!ThreadPoolSubmit(op, true)) return false;
  ++replOpsInFlight;
  return true;
}

void TeskDBAdminHandle::ReplOpDone() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The count goes down in every case. With two operations in flight and a destroy pending, the
    // first leaves 1 and returns; the second reaches 0 and goes on to Destroy.
    if (--replOpsInFlight > 0 || !destroyPending) return;
  }
  Destroy();
}

void TeskDBAdminHandle::Destroy() {
  // The connection is touched only while `alive` says that it is there; otherwise the count is
  // left alone.
  if (alive->load()) {
    std::lock_guard<std::mutex> lock(connection->mutex);
    --connection->outstandingAdmins;
  }
  FlushCallerTrace();
  if (destroyCallback != nullptr) {
    // The callback gets the handle while the object still exists; the delete below follows, so the
    // handle is no longer valid once the callback has returned.
    destroyCallback(0, reinterpret_cast<hb_admin_t>(this), userData);
    destroyCallback = nullptr;
  }
  delete this;
}

}  // namespace tesk

using namespace tesk;

namespace {

TeskDBAdminHandle *AsAdmin(hb_admin_t a) { return reinterpret_cast<TeskDBAdminHandle *>(a); }
TeskDBColDescHandle *AsColDesc(hb_coldesc_t c) {
  return reinterpret_cast<TeskDBColDescHandle *>(c);
}

// The checks every table operation shares: 0 with `*path` set, or 22. An
// admin handle that outlived its connection is refused too.
int32_t TablePath(hb_admin_t admin, const char *table, std::string *path) {
  // The order matters: the handle is tested before ConnectionAlive is asked of it, and the name
  // before strlen reads it.
  REFUSE_IF(admin == nullptr, "admin handle is NULL");
  REFUSE_IF(!AsAdmin(admin)->ConnectionAlive(), "admin handle outlived its connection");
  REFUSE_IF(table == nullptr, "tableName is NULL");
  char *mapped = MapTableNameToPath(table, std::strlen(table));
  if (mapped == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Table %s could not be interpretted as Tesk Table", table);
    return kInvalid;
  }
  *path = mapped;
  // The mapped name is a heap buffer that belongs to this function, which frees it once `path`
  // holds a copy.
  std::free(mapped);
  return 0;
}

// The user is set on the calling thread, not on the handle, so operations that act under the
// connection's user call this each time before they go to the cluster.
int32_t SetUser(TeskDBAdminHandle *admin) {
  const int err = ApiCommonSetThreadUser(admin->fenn, admin->connection->userInfo);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Error setting the thread user: %s(%d)",
               ApiCommonErrorString(err), err);
  }
  return err;
}

// `existingIsFine`: a family that is there already (17) goes unreported,
// as the table's creation takes it.
int32_t CreateFamily(TeskDBAdminHandle *admin, const char *table, const PlainFid &fid,
                     TeskDBColDescHandle *family, bool modify, bool existingIsFine) {
  const int err = modify ? ApiCommonModifyColumnFamily(admin->fenn, fid, family->family.c_str(),
                                                        family->attr, 0, nullptr)
                         : ApiCommonCreateColumnFamily(admin->fenn, fid, family->family.c_str(),
                                                       family->attr, nullptr);
  // `existingIsFine` silences only the message: kExists is still returned, and the caller decides
  // whether to go on.
  if (err != 0 && !(err == kExists && existingIsFine)) {
    TESK_TRACE(LibHdfsApi, Error, "Failed to create column family on table %s, err: %s%lld)",
               table, ApiCommonErrorString(err), (long long)err);
  }
  return err;
}

// Common path of adding and modifying a family: the name is mapped, the user set, the table opened
// to learn its fid, the family changed by that fid, and the table closed again.
int32_t ChangeFamily(hb_admin_t handle, const char *table, hb_coldesc_t descriptor,
                     bool modify) {
  std::string path;
  int32_t err = TablePath(handle, table, &path);
  if (err != 0) return err;
  REFUSE_IF(descriptor == nullptr, "column descriptor handle is NULL");
  TeskDBAdminHandle *admin = AsAdmin(handle);
  if ((err = SetUser(admin)) != 0) return err;
  // Done before the open, so the table is expired on this connection even when the open or the
  // change then fails.
  admin->connection->ExpireTable(path);
  HdfsClient *cluster = admin->connection->cluster;
  std::string trail;
  int openErr = 0;
  Inode *inode = ApiCommonOpenTable(&cluster->Ops(), path.c_str(), &trail, &openErr);
  // The open can fail without an inode or with one plus an error. A missing inode with no error
  // becomes kEio, so that a failure is not returned as 0; an inode that came with an error still
  // has to be closed.
  if (inode == nullptr || openErr != 0) {
    if (openErr == 0) openErr = kEio;
    TESK_TRACE(LibHdfsApi, Error, "Could not open table %s. err = %s(%lld)", path,
               ApiCommonErrorString(openErr), (long long)openErr);
    if (inode != nullptr) CloseTable(&cluster->Ops(), inode);
    return openErr;
  }
  // The last argument is false, so adding a family that is already there is both reported and
  // returned as kExists. The result is kept across the close, which has no say in it.
  err = CreateFamily(admin, table, inode->primaryFid(), AsColDesc(descriptor), modify, false);
  CloseTable(&cluster->Ops(), inode);
  return err;
}

}  // namespace

extern "C" {

// The descriptor belongs to the caller until hb_coldesc_destroy. The table operations only read
// it, so one descriptor can serve several of them.
int32_t hb_coldesc_create(const unsigned char *family, size_t family_len, hb_coldesc_t *coldesc) {
  REFUSE_IF(family == nullptr, "family name is NULL");
  REFUSE_IF(family_len == 0, "family name len is 0");
  REFUSE_IF(coldesc == nullptr, "column descriptor handle pointer is NULL");
  *coldesc = reinterpret_cast<hb_coldesc_t>(new TeskDBColDescHandle(family, family_len));
  return 0;
}

int32_t hb_coldesc_destroy(hb_coldesc_t coldesc) {
  REFUSE_IF(coldesc == nullptr, "column descriptor handle is NULL");
  delete AsColDesc(coldesc);
  return 0;
}

// The values are stored as given: the cluster judges them when the family
// is created or changed.
int32_t hb_coldesc_set_maxversions(hb_coldesc_t coldesc, int32_t max_versions) {
  REFUSE_IF(coldesc == nullptr, "column descriptor handle is NULL");
  AsColDesc(coldesc)->Settings()->set_maxversions(max_versions);
  return 0;
}

int32_t hb_coldesc_set_minversions(hb_coldesc_t coldesc, int32_t min_versions) {
  REFUSE_IF(coldesc == nullptr, "column descriptor handle is NULL");
  AsColDesc(coldesc)->Settings()->set_minversions(min_versions);
  return 0;
}

int32_t hb_coldesc_set_ttl(hb_coldesc_t coldesc, int32_t ttl_seconds) {
  REFUSE_IF(coldesc == nullptr, "column descriptor handle is NULL");
  // Seconds become milliseconds: 86400 is stored as 86400000. The widening comes before the
  // product, which would overflow 32 bits from 2147484 seconds on.
  AsColDesc(coldesc)->Settings()->set_ttl(static_cast<int64_t>(ttl_seconds) * 1000);
  return 0;
}

int32_t hb_coldesc_set_inmemory(hb_coldesc_t coldesc, int32_t in_memory) {
  REFUSE_IF(coldesc == nullptr, "column descriptor handle is NULL");
  AsColDesc(coldesc)->Settings()->set_inmemory(in_memory != 0);
  return 0;
}

int32_t hb_admin_create(hb_connection_t handle, hb_admin_t *admin) {
  auto *connection = reinterpret_cast<TeskDBConnectionHandle *>(handle);
  REFUSE_IF(connection == nullptr, "connection handle is NULL");
  REFUSE_IF(admin == nullptr, "admin pointer is NULL");
  auto *made = new TeskDBAdminHandle(connection);
  {
    // The count is shared by all admins of the connection, hence the connection's mutex. Destroy
    // takes it down again under the same lock.
    std::lock_guard<std::mutex> lock(connection->mutex);
    ++connection->outstandingAdmins;
  }
  *admin = reinterpret_cast<hb_admin_t>(made);
  return 0;
}

// Returns 0 in every case; the outcome goes to the callback, which gets kInvalid and a null handle
// when `handle` is null. The callback may run on a pool thread or on the caller's, before this
// function returns.
int32_t hb_admin_destroy(hb_admin_t handle, hb_admin_destroy_cb cb, void *extra) {
  TeskDBAdminHandle *admin = AsAdmin(handle);
  if (admin == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "admin handle is NULL");
    if (cb != nullptr) cb(kInvalid, nullptr, extra);
    return 0;
  }
  if (admin->destroyCallback != nullptr) {
    TESK_TRACE(LibHdfsApi, Warn,
               "An asynchronous disconnect operation is already in progress. The results of this "
               "destroy operation will be non-deterministic");
  }
  // Callback and user data are stored before the submit, because a pool thread may run Destroy and
  // delete the handle before the submit returns. For the same reason the handle is not touched
  // after a successful submit.
  admin->destroyCallback = cb;
  admin->userData = extra;
  // Without a pool to run it (never started, or refused) it runs here.
  if (!ThreadPoolSubmit(admin, false)) admin->Run();
  return 0;
}

// Creates the table, or takes the one already at the path, and then adds the families to it. The
// unnamed second argument is not used.
int32_t hb_admin_table_create(hb_admin_t handle, const char *, const char *table,
                              hb_coldesc_t families[], size_t num_families) {
  std::string path;
  int32_t err = TablePath(handle, table, &path);
  if (err != 0) return err;
  REFUSE_IF(families == nullptr && num_families != 0, "column descriptors are NULL");
  TeskDBAdminHandle *admin = AsAdmin(handle);
  if ((err = SetUser(admin)) != 0) return err;
  HdfsClient *cluster = admin->connection->cluster;
  PlainFid fid;
  err = apiCommonCreateTable(admin->fenn, &cluster->Ops(), path, &fid, nullptr, 0644, nullptr,
                             nullptr, nullptr, -1, nullptr);
  // For a table that is already there the fid comes from a lookup of the path, since the families
  // are created by fid.
  if (err == kExists) {
    CallClient call(cluster);
    FileAttr attr;
    err = lookupattr(call, path, &attr, &fid);
    // A lookup that names no container is reported, not taken for a table.
    if (err == 0 && fid.cid == 0) err = kNoEntry;
    if (err != 0) {
      TESK_TRACE(LibHdfsApi, Error, "CreateTable lookup table attr failed with error: %s(%lld)",
                 ApiCommonErrorString(err), (long long)err);
      return err;
    }
  } else if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "CreateTable failed with error: %s(%lld)",
               ApiCommonErrorString(err), (long long)err);
    return err;
  }
  // There is no rollback: when the second of three families fails, the table and the first family
  // stay and the third is not tried. A family that exists already does not stop the loop.
  for (size_t i = 0; i < num_families; ++i) {
    REFUSE_IF(families[i] == nullptr, "column descriptor handle is NULL");
    err = CreateFamily(admin, table, fid, AsColDesc(families[i]), false, true);
    if (err != 0 && err != kExists) break;
  }
  return err;
}

int32_t hb_admin_table_delete(hb_admin_t handle, const char *, const char *table) {
  std::string path;
  int32_t err = TablePath(handle, table, &path);
  if (err != 0) return err;
  TeskDBAdminHandle *admin = AsAdmin(handle);
  if ((err = SetUser(admin)) != 0) return err;
  // Comes before the removal, so the table is expired on this connection even if the removal
  // fails.
  admin->connection->ExpireTable(path);
  // Like the file system's own remove, and like the existence test, this
  // goes by the path: whatever it names is removed, a directory only when
  // it is empty.
  CallClient call(admin->connection->cluster);
  return LibhdfsRemove(call, path, false);
}

// Answers with the lookup's own result: 0 when the path resolves, its error otherwise. Unlike the
// enabled test it has no HB_ANSWER_NO, and the attributes and fid found are dropped.
int32_t hb_admin_table_exists(hb_admin_t handle, const char *, const char *table) {
  std::string path;
  int32_t err = TablePath(handle, table, &path);
  if (err != 0) return err;
  TeskDBAdminHandle *admin = AsAdmin(handle);
  if ((err = SetUser(admin)) != 0) return err;
  CallClient call(admin->connection->cluster);
  FileAttr attr;
  PlainFid fid;
  return lookupattr(call, path, &attr, &fid);
}

static int32_t SetEnabled(hb_admin_t handle, const char *table, bool enabled) {
  std::string path;
  int32_t err = TablePath(handle, table, &path);
  if (err != 0) return err;
  // The flag lives on this connection's table object: the thread's user
  // is left as it is.
  err = AsAdmin(handle)->connection->SetTableEnabled(path, enabled);
  if (err != 0) {
    if (enabled) {
      TESK_TRACE(LibHdfsApi, Error, "Could not enable table %s: %s(%d)", table,
                 ApiCommonErrorString(err), err);
    } else {
      TESK_TRACE(LibHdfsApi, Error, "Could not disable table %s: %s(%d)", table,
                 ApiCommonErrorString(err), err);
    }
  }
  return err;
}

int32_t hb_admin_table_enable(hb_admin_t admin, const char *, const char *table) {
  return SetEnabled(admin, table, true);
}

int32_t hb_admin_table_disable(hb_admin_t admin, const char *, const char *table) {
  return SetEnabled(admin, table, false);
}

// Gives one of three answers: 0 for enabled, HB_ANSWER_NO for disabled, or the error of a check
// that failed. A caller must therefore not take every nonzero result for a failure.
int32_t hb_admin_table_enabled(hb_admin_t handle, const char *, const char *table) {
  std::string path;
  int32_t err = TablePath(handle, table, &path);
  if (err != 0) return err;
  bool enabled = false;
  err = AsAdmin(handle)->connection->IsTableEnabled(path, &enabled);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not check if table %s is enabled: %s(%d)", table,
               ApiCommonErrorString(err), err);
    return err;
  }
  return enabled ? 0 : HB_ANSWER_NO;
}

// Not exported by name: the object-store table code's questions.
int32_t hb_admin_table_is_olt(hb_admin_t handle, const char *, const char *table) {
  std::string path;
  int32_t err = TablePath(handle, table, &path);
  if (err != 0) return err;
  bool olt = false;
  // The same three answers as for the enabled test; only a failed check is traced, not a plain no.
  err = AsAdmin(handle)->connection->IsTableOLT(path, &olt);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not check if table %s is OLT: %s(%d)", table,
               ApiCommonErrorString(err), err);
    return err;
  }
  return olt ? 0 : HB_ANSWER_NO;
}

// Sets no thread user and does not test that the table exists: any name that maps to a path gives
// 0.
int32_t hb_admin_table_invalidate(hb_admin_t handle, const char *, const char *table) {
  std::string path;
  const int32_t err = TablePath(handle, table, &path);
  if (err != 0) return err;
  AsAdmin(handle)->connection->ExpireTable(path);
  return 0;
}

// A family that is there already makes this fail with kExists, while hb_admin_table_create carries
// on past it.
int32_t hb_admin_table_add_column_family(hb_admin_t admin, const char *, const char *table,
                                         hb_coldesc_t family) {
  return ChangeFamily(admin, table, family, false);
}

int32_t hb_admin_table_modify_column_family(hb_admin_t admin, const char *, const char *table,
                                            hb_coldesc_t family) {
  return ChangeFamily(admin, table, family, true);
}

}  // extern "C"
