// hb_connection_* and hb_client_*: the entry points of connections and
// clients.
#include <unistd.h>

#include "async/async_worker_pool.h"
#include "fs/client/fenn_client.h"
#include "fs/client/user_lookup.h"
#include "hbase/client.h"
#include "hbase/connection.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "platform/client_thread_pools.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/c/c_user_info.h"
#include "table/table_layer.h"
#include "tesk/hbase.h"

using namespace tesk;

namespace {

TeskDBConnectionHandle *AsConnection(hb_connection_t c) {
  return reinterpret_cast<TeskDBConnectionHandle *>(c);
}

// Takes the cluster client first, then resolves the optional user, then builds the connection,
// which holds both until hb_connection_destroy. An error exit before that point has to give back
// what was taken so far: the client through ReleaseClient and, once made, the user info.
int32_t CreateConnection(const char *cluster, const char *user, hb_connection_t *out) {
  if (out == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "connection handle pointer is NULL");
    return kInvalid;
  }
  HdfsClient *parts = GetClientWithDbClientConf(cluster != nullptr ? cluster : "default");
  if (parts == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Failed to connect to TeskDB");
    *out = nullptr;
    return 1;
  }
  TeskCUserInfo *info = nullptr;
  if (user != nullptr) {
    if (!parts->client->impersonationEnabled()) {
      TESK_TRACE(LibHdfsApi, Error,
                 "Impersonation is disabled; all attempts at impersonation will use the process "
                 "user");
    }
    const uint32_t effective = static_cast<uint32_t>(geteuid());
    uint32_t uid = 0;
    int err = GetUid(user, &uid);
    if (err != 0) {
      TESK_TRACE(LibHdfsApi, Error, "Unable to get user id for the user %s", user);
      ReleaseClient(parts);
      return err;
    }
    info = new TeskCUserInfo(user);
    // Only a different user counts as impersonation: with an effective uid of 1000, a name that
    // resolves to 1000 leaves the mark unset, while 1001 sets it. The user info is filled in
    // either way.
    if (uid != effective) {
      TESK_TRACE(LibHdfsApi, Debug, "Process user %d is impersonating user %d(%s)",
                 static_cast<int>(effective), static_cast<int>(uid), user);
      info->SetImpersonating(true);
    }
    err = ApiCommonGetUserInfo(parts->client, info);
    if (err != 0) {
      TESK_TRACE(LibHdfsApi, Error, "Unable to get user info for user %s", user);
      delete info;
      ReleaseClient(parts);
      return err;
    }
  }
  auto *connection = new TeskDBConnectionHandle(parts, info);
  int err = InitClientThreadPools();
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Unable to initialize the Tesk Thread Pool: %s(%d)",
               ApiCommonErrorString(err), err);
  }
  err = AsyncWorkerPool::Init(2);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Unable to initialize the Async Task Executor: %s(%d)",
               ApiCommonErrorString(err), err);
  }
  *out = reinterpret_cast<hb_connection_t>(connection);
  return err;
}

}  // namespace

extern "C" {

// The second argument is ignored. Without a user name no uid is looked up and the connection's
// `userInfo` stays null.
int32_t hb_connection_create(const char *cluster, const char *, hb_connection_t *connection) {
  return CreateConnection(cluster, nullptr, connection);
}

int32_t hb_connection_create_as_user(const char *cluster, const char *, const char *user,
                                     hb_connection_t *connection) {
  return CreateConnection(cluster, user, connection);
}

int32_t hb_connection_destroy(hb_connection_t handle) {
  TeskDBConnectionHandle *connection = AsConnection(handle);
  if (connection == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "connection handle is NULL");
    return kInvalid;
  }
  delete connection->userInfo;
  connection->userInfo = nullptr;
  // Close comes before the delete because a pool thread may still be running the flusher inside
  // the connection. The cluster client is released last, since closing the tables goes through it;
  // its pointer is saved as the connection is freed first.
  connection->Close();
  HdfsClient *parts = connection->cluster;
  delete connection;
  ReleaseClient(parts);
  FlushCallerTrace();
  return 0;
}

// The connection must not have been destroyed yet; only null is checked here. The new client
// shares the connection's `alive` flag, which lets its later calls notice that the connection has
// gone.
int32_t hb_client_create(hb_connection_t handle, hb_client_t *client) {
  TeskDBConnectionHandle *connection = AsConnection(handle);
  if (connection == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "connection handle is NULL");
    return kInvalid;
  }
  if (client == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "client handle pointer is NULL");
    return kInvalid;
  }
  auto *made = new TeskDBClientHandle(connection);
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    // Taken off again when the client's destroy request runs; what is left at Close is logged as
    // outstanding.
    ++connection->outstandingClients;
  }
  *client = AsC(made);
  return 0;
}

// Only a null callback is reported by the return value; other errors go to the callback and the
// call returns 0. With no mutation pending the callback runs before this returns, otherwise
// possibly later on another thread. With 3 mutations enqueued and 2 buffered, the request waits
// until the 3 are buffered and then until all 5 are finished; mutations sent after it are not
// waited for.
int32_t hb_client_flush(hb_client_t handle, hb_client_flush_cb cb, void *extra) {
  if (cb == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "callback is NULL");
    return kInvalid;
  }
  TeskDBClientHandle *client = AsClient(handle);
  if (client == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "client handle is NULL");
    cb(kInvalid, nullptr, extra);
    return 0;
  }
  if (!client->ConnectionAlive()) {
    TESK_TRACE(LibHdfsApi, Error, "client handle outlived its connection");
    cb(kInvalid, handle, extra);
    return 0;
  }
  client->RequestFlushOrDestroy(cb, nullptr, extra);
  return 0;
}

// Reports errors as hb_client_flush does, but waits for every outstanding operation, gets
// included. With 2 in flight, the second to finish runs the callback and then deletes the client,
// so the handle may be used inside the callback but not after it.
int32_t hb_client_destroy(hb_client_t handle, hb_client_destroy_cb cb, void *extra) {
  if (cb == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "callback is NULL");
    return kInvalid;
  }
  TeskDBClientHandle *client = AsClient(handle);
  if (client == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "client handle is NULL");
    cb(kInvalid, nullptr, extra);
    return 0;
  }
  if (!client->ConnectionAlive()) {
    // Its connection is gone: nothing is outstanding any more; free it.
    TESK_TRACE(LibHdfsApi, Error, "client handle outlived its connection");
    // The callback is given the handle, so it runs before the delete. The connection's client
    // count is left alone, as that memory is no longer there.
    cb(kInvalid, handle, extra);
    delete client;
    return 0;
  }
  client->RequestFlushOrDestroy(nullptr, cb, extra);
  return 0;
}

}  // extern "C"
