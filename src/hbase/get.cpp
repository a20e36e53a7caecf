// hb_get_*: gets and their run on the client worker pool.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hbase/client.h"
#include "hbase/connection.h"
#include "hbase/get_handle.h"
#include "hbase/result_handle.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_tables.h"
#include "platform/trace.h"
#include "table/c/c_user_info.h"
#include "table/get/api_common_get.h"
#include "table/table_layer.h"

namespace tesk {

const void *GetFilterHolder::BuildFilterMessage() {
  return parser.root() != nullptr ? parser.root()->GetFilterMsg() : nullptr;
}

const void *GetFilterHolder::BuiltFilterMessage() const {
  return parser.root() != nullptr ? parser.root()->filterMsg.get() : nullptr;
}

void GetFilterHolder::DeleteFilterMessage() {
  if (parser.root() != nullptr) parser.root()->filterMsg.reset();
}

TeskDBGetHandle::TeskDBGetHandle(const uint8_t *key, uint64_t keyLength)
    : TeskDBOpHandle(kOpGet), get(new TeskCGet()) {
  get->key = key;
  get->keyLength = keyLength;
}

TeskDBGetHandle::~TeskDBGetHandle() {
  apiCommonFreeArenas(get->GetArena());
  delete get;
}

void TeskDBGetHandle::Run() {
  TeskDBClientHandle *client = owner;
  TeskDBConnectionHandle *connection = client->connection;
  const std::string table = NameText(get->tableName, get->tableNameLength);
  TeskDBResultHandle *result = nullptr;
  int err = ApiCommonSetThreadUser(connection->fenn(), connection->userInfo);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Error setting the thread user: %s(%d)",
               ApiCommonErrorString(err), err);
  } else {
    std::vector<ApiCommonGet *> gets{get};
    err = apiCommonGet(gets, true, TableOf(entry->table), connection->fenn(), nullptr, false, true);
    if (err != 0) {
      TESK_TRACE(LibHdfsApi, Error, "Could not perform GET operation on table %s: err = %s(%lld)",
                 table, ApiCommonErrorString(err), (long long)err);
    } else if (get->result != nullptr) {
      err = ResolveResultFamilyNames(client, entry, get->result);
      if (err != 0) {
        TESK_TRACE(LibHdfsApi, Error,
                   "Could not populateFamilyNames during GET on table %s: err = %s(%lld)", table,
                   ApiCommonErrorString(err), (long long)err);
      } else {
        result = new TeskDBResultHandle(client, entry, get->result);
        // The row's cells point into the reply's arenas: they go with it.
        result->arenas = get->GetArena();
        get->SetArena(nullptr);
        get->result = nullptr;
        get->resultOwned = false;
      }
    }
  }
  apiCommonFreeArenas(get->GetArena());
  get->SetArena(nullptr);
  // The layer negates the status of a failed row: either sign is stale.
  if ((err == 116 || err == -116) && !retried) {
    retried = true;
    TESK_TRACE(LibHdfsApi, Debug, "First try for get failed with error: %s(%lld)",
               ApiCommonErrorString(err), (long long)err);
    TeskCRowConstraint *lists[] = {&get->constraint};
    const int requeued = Requeue(lists, 1, false, false);
    if (requeued == 0) return;
    TESK_TRACE(LibHdfsApi, Error, "Could not re-enqueue get request. err = %s(%lld)",
               ApiCommonErrorString(requeued), (long long)requeued);
    err = requeued;
  }
  ReleaseEntry();
  hb_get_cb cb = callback;
  callback = nullptr;
  cb(err, AsC(client), reinterpret_cast<hb_get_t>(this), AsC(result), userData);
  client->OpDone(false, -1);
}

}  // namespace tesk

using namespace tesk;

namespace {

TeskDBGetHandle *AsGet(hb_get_t get) { return reinterpret_cast<TeskDBGetHandle *>(get); }

#define REFUSE_IF(cond, text)                  \
  do {                                         \
    if (cond) {                                \
      TESK_TRACE(LibHdfsApi, Error, text);     \
      return 22;                               \
    }                                          \
  } while (0)

}  // namespace

extern "C" {

int32_t hb_get_create(const unsigned char *rowkey, size_t rowkey_len, hb_get_t *get) {
  REFUSE_IF(get == nullptr, "get pointer is NULL");
  REFUSE_IF(rowkey == nullptr, "row key is NULL");
  REFUSE_IF(rowkey_len == 0, "row key len is 0");
  *get = reinterpret_cast<hb_get_t>(new TeskDBGetHandle(rowkey, rowkey_len));
  return 0;
}

int32_t hb_get_destroy(hb_get_t get) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  delete AsGet(get);
  return 0;
}

int32_t hb_get_add_column(hb_get_t get, const unsigned char *family, size_t family_len,
                          const unsigned char *qualifier, size_t qualifier_len) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  REFUSE_IF(family == nullptr, "family is NULL");
  REFUSE_IF(family_len == 0, "family len is 0");
  AsGet(get)->get->AddColumn(reinterpret_cast<const char *>(family), family_len, qualifier,
                             qualifier != nullptr ? qualifier_len : 0, false, 0);
  return 0;
}

int32_t hb_get_set_row(hb_get_t get, const unsigned char *rowkey, size_t rowkey_len) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  REFUSE_IF(rowkey == nullptr, "row key is NULL");
  REFUSE_IF(rowkey_len == 0, "row key len is 0");
  AsGet(get)->get->key = rowkey;
  AsGet(get)->get->keyLength = rowkey_len;
  return 0;
}

int32_t hb_get_set_table(hb_get_t get, const char *table, size_t table_len) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  REFUSE_IF(table == nullptr, "table name is NULL");
  REFUSE_IF(table_len == 0, "table name len is 0");
  AsGet(get)->get->tableName = table;
  AsGet(get)->get->tableNameLength = table_len;
  return 0;
}

int32_t hb_get_set_namespace(hb_get_t get, const char *name_space, size_t name_space_len) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  REFUSE_IF(name_space == nullptr, "namespace is NULL");
  REFUSE_IF(name_space_len == 0, "namespace len is 0");
  AsGet(get)->get->nameSpace = name_space;
  AsGet(get)->get->nameSpaceLength = name_space_len;
  return 0;
}

int32_t hb_get_set_num_versions(hb_get_t get, int32_t versions) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  AsGet(get)->get->constraint.maxVersions = versions;
  AsGet(get)->get->constraint.hasMaxVersions = 1;
  return 0;
}

int32_t hb_get_set_timerange(hb_get_t get, int64_t min_ts, int64_t max_ts) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  REFUSE_IF(min_ts < 0, "timestamp cannot be negative");
  REFUSE_IF(max_ts < 0, "timestamp cannot be negative");
  AsGet(get)->get->constraint.minTime = min_ts;
  AsGet(get)->get->constraint.maxTime = max_ts;
  return 0;
}

int32_t hb_get_set_timestamp(hb_get_t get, int64_t ts) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  REFUSE_IF(ts < 0, "timestamp cannot be negative");
  AsGet(get)->get->constraint.minTime = ts;
  // The latest time has no successor: it keeps the open upper bound.
  AsGet(get)->get->constraint.maxTime = ts == INT64_MAX ? INT64_MAX : ts + 1;
  return 0;
}

int32_t hb_get_set_filter(hb_get_t get, const char *filter, int32_t filter_len) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  TeskCGet *row = AsGet(get)->get;
  delete row->filterHolder;
  row->filterHolder = nullptr;
  if (filter != nullptr && filter_len > 0) {
    auto *holder = new GetFilterHolder(filter, static_cast<uint32_t>(filter_len));
    if (holder->parser.Parse() != nullptr) {
      row->filterHolder = holder;
      return 0;
    }
    delete holder;
  }
  TESK_TRACE(JniCommon, Error, "Could not serialize filter string: %s",
             NameText(filter, filter != nullptr && filter_len > 0 ? filter_len : 0));
  return 22;
}

int32_t hb_get_send(hb_client_t client_handle, hb_get_t get_handle, hb_get_cb cb, void *extra) {
  if (cb == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "callback is NULL");
    return 22;
  }
  TeskDBClientHandle *client = AsClient(client_handle);
  TeskDBGetHandle *get = AsGet(get_handle);
  if (client == nullptr || !client->ConnectionAlive()) {
    TESK_TRACE(LibHdfsApi, Error, "client handle is NULL");
    cb(22, client_handle, get_handle, nullptr, extra);
    return 0;
  }
  if (get == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "get handle is NULL");
    cb(22, client_handle, nullptr, nullptr, extra);
    return 0;
  }
  const std::string table = NameText(get->get->tableName, get->get->tableNameLength);
  char *path = get->get->tableName != nullptr
                   ? MapTableNameToPath(get->get->tableName, get->get->tableNameLength)
                   : nullptr;
  if (path == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Table %s could not be interpretted as Tesk Table", table);
    cb(22, client_handle, get_handle, nullptr, extra);
    return 0;
  }
  get->owner = client;
  TeskCRowConstraint *lists[] = {&get->get->constraint};
  const int err = get->PrepareTable(path, lists, 1, false);
  std::free(path);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not prepare get request for table %s. err = %s(%lld)",
               table, ApiCommonErrorString(err), (long long)err);
    cb(err, client_handle, get_handle, nullptr, extra);
    return 0;
  }
  SubmitWithCallback(client, get, false, cb, client_handle, get_handle, extra);
  return 0;
}

}  // extern "C"
