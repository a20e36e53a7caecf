// hb_get_*: gets and their run on the client worker pool.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hbase/client.h"
#include "hbase/connection.h"
#include "hbase/get_handle.h"
#include "hbase/result_handle.h"
#include "hbase/refusals.h"
#include "hdfs/hdfs_handles.h"
#include "platform/check.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "table/c/c_user_info.h"
#include "table/get/api_common_get.h"
#include "table/common/result_arenas.h"
#include "table/table_layer.h"

namespace tesk {

// Needs a finished parse, since the message comes from the root of the parsed tree. SetRowFilter
// ensures it by deleting any holder whose Parse returned null.
const void *GetFilterHolder::BuildFilterMessage() {
  // A holder is kept only when its text parsed.
  TESK_CHECK_TEXT(parser.root() != nullptr, "topFilter");
  return parser.root()->GetFilterMsg();
}

// Unlike BuildFilterMessage this builds nothing: it returns the message the root holds now, or
// null. The root keeps ownership, so do not use the pointer past DeleteFilterMessage.
const void *GetFilterHolder::BuiltFilterMessage() const {
  return parser.root() != nullptr ? parser.root()->filterMsg.get() : nullptr;
}

// Drops the message only. The parsed tree stays, so the message can be built again.
void GetFilterHolder::DeleteFilterMessage() {
  if (parser.root() != nullptr) parser.root()->filterMsg.reset();
}

TeskDBGetHandle::TeskDBGetHandle(const uint8_t *key, uint64_t keyLength)
    : TeskDBOpHandle(kOpGet), get(new TeskCGet()) {
  // The pointer is taken without its length, so no key bytes are copied here: the program's key
  // must stay in place until the get has run.
  get->key = key;
  get->keyLength = keyLength;
}

// Leaves `get` null, which is how Rows, ReadRows and Deliver tell a multiget from a single get.
// PrepareRows and Run read rows[0], so `count` must be at least 1 by then. The two arrays are read
// only here, but the key bytes they point to must outlive the run.
TeskDBGetHandle::TeskDBGetHandle(const unsigned char *const *keys, const uint64_t *keyLengths,
                                 uint32_t count)
    : TeskDBOpHandle(kOpGet), get(nullptr) {
  gets.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    gets.push_back(new TeskCGet());
    gets.back()->key = keys[i];
    gets.back()->keyLength = keyLengths[i];
  }
}

TeskDBGetHandle::~TeskDBGetHandle() {
  for (TeskCGet *row : Rows()) {
    // ReadRows takes the arenas off the first row and clears its pointer, so memory shared by
    // delivered results is not freed again when the get is destroyed.
    apiCommonFreeArenas(row->GetArena());
    delete row;
  }
}

namespace {

// The families (with the ids they were resolved to) and the qualifiers a
// get asks for; a projection holds no values.
void LogProjection(const TeskCRowConstraint &projection) {
  for (const TeskCColumnFamily *family : projection.families) {
    char name[128];
    const KeyBytes bytes = family->GetName();
    TESK_TRACE(JniCommon, Debug, "ColumnFamily: Id: %lld, Name: %s",
               static_cast<long long>(family->id),
               EscapeBytesForLog(bytes.data, bytes.length, name, sizeof name));
    for (const TeskCKeyValue *kv : family->kvs) {
      char qualifier[128];
      TESK_TRACE(JniCommon, Debug, "  KV: Column: %s, Value: %s",
                 EscapeBytesForLog(kv->qualifier, kv->qualifierLength, qualifier,
                                   sizeof qualifier),
                 "");
    }
  }
}

}  // namespace

std::vector<TeskCGet *> TeskDBGetHandle::Rows() const {
  return get != nullptr ? std::vector<TeskCGet *>{get} : gets;
}

// An unresolved family name fails a single get, while a multiget returns 0 with null in that row's
// place. If the second of three rows has no result, `results` holds handle, null, handle, so
// positions still match the keys.
int TeskDBGetHandle::ReadRows(const std::vector<TeskCGet *> &rows, const std::string &table,
                              std::vector<TeskDBResultHandle *> *results) {
  TeskDBClientHandle *client = owner;
  TeskDBConnectionHandle *connection = client->connection;
  // The user belongs to the thread: PrepareTable first set it on the sending thread, and this runs
  // on a pool worker, so it is set again before the read.
  int err = ApiCommonSetThreadUser(connection->fenn(), connection->userInfo);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Error setting the thread user: %s(%d)",
               ApiCommonErrorString(err), err);
    return err;
  }
  std::vector<ApiCommonGet *> list(rows.begin(), rows.end());
  err = apiCommonGet(list, true, TableOf(entry->table), connection->fenn(), nullptr, false, true);
  // The rows' cells point into the reply's arenas (all on the first row):
  // they live while any result handed out does.
  std::shared_ptr<Arena> arenas(rows[0]->GetArena(), apiCommonFreeArenas);
  // `arenas` owns the memory now, so the row must forget it or the destructor would free it twice.
  // Doing this before the error check lets a failed read free it on return.
  rows[0]->SetArena(nullptr);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not perform GET operation on table %s: err = %s(%lld)",
               table, ApiCommonErrorString(err), (long long)err);
    return err;
  }
  results->assign(rows.size(), nullptr);
  for (size_t i = 0; i < rows.size(); ++i) {
    TeskCGet *row = rows[i];
    if (row->result == nullptr) continue;
    const int resolved = ResolveResultFamilyNames(client, entry, row->result);
    if (resolved != 0) {
      // A single get reports it; a multiget only leaves the row out.
      if (get != nullptr) {
        TESK_TRACE(LibHdfsApi, Error,
                   "Could not populateFamilyNames during GET on table %s: err = %s(%lld)", table,
                   ApiCommonErrorString(resolved), (long long)resolved);
        return resolved;
      }
      char key[128];
      TESK_TRACE(LibHdfsApi, Error,
                 "Could not populateFamilyNames during GET on rowKey %s, table %s: err = %lld",
                 EscapeBytesForLog(row->key, row->keyLength, key, sizeof key), table,
                 (long long)resolved);
      continue;
    }
    (*results)[i] = new TeskDBResultHandle(client, entry, row->result);
    (*results)[i]->arenas = arenas;
    // The new handle has taken the result over, so the row gives up both the pointer and the
    // ownership flag.
    row->result = nullptr;
    row->resultOwned = false;
  }
  return 0;
}

// Only the first row's table name is used, for all rows; if it is unset, the result is kInvalid.
// The owner is set before PrepareTable, which reaches the connection through it. `lists` points at
// the constraints inside the rows, so the family ids and the sorted order land in the very rows
// that ReadRows sends.
int TeskDBGetHandle::PrepareRows(TeskDBClientHandle *client) {
  const std::vector<TeskCGet *> rows = Rows();
  const std::string table = NameText(rows[0]->tableName, rows[0]->tableNameLength);
  char *path = MapTableName(rows[0]->tableName, rows[0]->tableNameLength);
  if (path == nullptr) return kInvalid;
  owner = client;
  std::vector<TeskCRowConstraint *> lists;
  for (TeskCGet *row : rows) lists.push_back(&row->constraint);
  const int err = PrepareTable(path, lists.data(), static_cast<int>(lists.size()), false);
  std::free(path);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not prepare get request for table %s. err = %s(%lld)",
               table, ApiCommonErrorString(err), (long long)err);
    return err;
  }
  GTrace *trace = CurrentTrace();
  if (trace != nullptr && trace->Enabled(TraceModule::JniCommon, TraceLevel::Debug)) {
    for (const TeskCRowConstraint *projection : lists) LogProjection(*projection);
  }
  return 0;
}

// Status 116 or -116 on the first run sets `retried` and requeues the get. The same status on the
// second run goes to the program, so a table that stays stale cannot make the get loop.
void TeskDBGetHandle::Run() {
  const std::vector<TeskCGet *> rows = Rows();
  const std::string table = NameText(rows[0]->tableName, rows[0]->tableNameLength);
  std::vector<TeskDBResultHandle *> results;
  int err = ReadRows(rows, table, &results);
  // The layer negates the status of a failed row: either sign is stale.
  if ((err == kStale || err == -kStale) && !retried) {
    retried = true;
    TESK_TRACE(LibHdfsApi, Debug, "First try for get failed with error: %s(%lld)",
               ApiCommonErrorString(err), (long long)err);
    std::vector<TeskCRowConstraint *> lists;
    for (TeskCGet *row : rows) lists.push_back(&row->constraint);
    const int requeued = Requeue(lists.data(), static_cast<int>(lists.size()), false, false);
    // Another worker may already be running the handle, or the program may have destroyed it in
    // its callback, so no member may be touched from here on.
    if (requeued == 0) return;
    TESK_TRACE(LibHdfsApi, Error, "Could not re-enqueue get request. err = %s(%lld)",
               ApiCommonErrorString(requeued), (long long)requeued);
    err = requeued;
  }
  Deliver(err, results);
}

// The callback may destroy this handle, so the entry is released and the callback field cleared
// before the call, and only locals are used after it. OpDone comes last, so the client is told of
// the end only once the callback has returned.
void TeskDBGetHandle::Deliver(int err, const std::vector<TeskDBResultHandle *> &results) {
  TeskDBClientHandle *client = owner;
  ReleaseEntry();
  if (get != nullptr) {
    hb_get_cb cb = callback;
    callback = nullptr;
    cb(err, AsC(client), reinterpret_cast<hb_get_t>(this),
       AsC(results.empty() ? nullptr : results[0]), userData);
  } else {
    std::vector<hb_result_t> handed;
    for (TeskDBResultHandle *result : results) handed.push_back(AsC(result));
    hb_multiget_cb cb = multiCallback;
    multiCallback = nullptr;
    // `handed` is a local, so the array is good only during the callback, while the result handles
    // outlast it. Rows without a result show as null entries; on an error there is no array at
    // all.
    cb(err, AsC(client), reinterpret_cast<hb_multiget_t>(this),
       err == 0 ? handed.data() : nullptr, userData);
  }
  client->OpDone(false, -1);
}

// A null qualifier goes on with length 0, whatever length the program gave with it.
void AddRowColumn(TeskCGet *row, const unsigned char *family, size_t familyLength,
                  const unsigned char *qualifier, size_t qualifierLength) {
  row->AddColumn(reinterpret_cast<const char *>(family), familyLength, qualifier,
                 qualifier != nullptr ? qualifierLength : 0, false, 0);
}

int32_t SetRowVersions(TeskCGet *row, int32_t versions) {
  row->constraint.maxVersions = versions;
  row->constraint.hasMaxVersions = 1;
  return 0;
}

int32_t SetRowTimeRange(TeskCGet *row, int64_t minTime, int64_t maxTime) {
  // An empty or inverted range is taken as given: it reads no cell.
  row->constraint.minTime = minTime;
  row->constraint.maxTime = maxTime;
  return 0;
}

// Stores the half-open range [time, time + 1): 5 becomes [5, 6), which holds timestamp 5 alone.
// SetRowTimeRange writes the same two fields, so the later call wins.
void SetRowTimestamp(TeskCGet *row, int64_t time) {
  row->constraint.minTime = time;
  // The latest time has no successor: it keeps the open upper bound.
  row->constraint.maxTime = time == INT64_MAX ? INT64_MAX : time + 1;
}

// The old filter is removed before the new text is looked at, so after a refusal the row has no
// filter, not the earlier one. Null text, a length of 0 or less, and text that does not parse all
// end in kInvalid.
int32_t SetRowFilter(TeskCGet *row, const char *filter, int32_t filterLength) {
  delete row->filterHolder;
  row->filterHolder = nullptr;
  if (filter != nullptr && filterLength > 0) {
    auto *holder = new GetFilterHolder(filter, static_cast<uint32_t>(filterLength));
    if (holder->parser.Parse() != nullptr) {
      row->filterHolder = holder;
      return 0;
    }
    delete holder;
  }
  TESK_TRACE(JniCommon, Error, "Could not serialize filter string: %s",
             NameText(filter, filter != nullptr && filterLength > 0 ? filterLength : 0));
  return kInvalid;
}

}  // namespace tesk

using namespace tesk;

namespace {

TeskDBGetHandle *AsGet(hb_get_t get) { return reinterpret_cast<TeskDBGetHandle *>(get); }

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
  AddRowColumn(AsGet(get)->get, family, family_len, qualifier, qualifier_len);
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

// PrepareRows and Run both read the name through this pointer, so the bytes must stay unchanged
// until the callback.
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
  return SetRowVersions(AsGet(get)->get, versions);
}

// Only negative bounds are refused. A range such as 10 to 5 passes and is stored.
int32_t hb_get_set_timerange(hb_get_t get, int64_t min_ts, int64_t max_ts) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  REFUSE_IF(min_ts < 0, "timestamp cannot be negative");
  REFUSE_IF(max_ts < 0, "timestamp cannot be negative");
  return SetRowTimeRange(AsGet(get)->get, min_ts, max_ts);
}

int32_t hb_get_set_timestamp(hb_get_t get, int64_t ts) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  REFUSE_IF(ts < 0, "timestamp cannot be negative");
  SetRowTimestamp(AsGet(get)->get, ts);
  return 0;
}

int32_t hb_get_set_filter(hb_get_t get, const char *filter, int32_t filter_len) {
  REFUSE_IF(get == nullptr, "get handle is NULL");
  return SetRowFilter(AsGet(get)->get, filter, filter_len);
}

// A failed prepare is reported through the callback, on the sending thread and before this
// function returns, and the return value is then 0. The caller must therefore not hold a lock that
// its callback takes. A nonzero return can come only from SendMayStart.
int32_t hb_get_send(hb_client_t client_handle, hb_get_t get_handle, hb_get_cb cb, void *extra) {
  int32_t sendStatus = 0;
  if (!SendMayStart(client_handle, get_handle, cb, extra, "get handle is NULL", &sendStatus)) {
    return sendStatus;
  }
  TeskDBClientHandle *client = AsClient(client_handle);
  TeskDBGetHandle *get = AsGet(get_handle);
  const int err = get->PrepareRows(client);
  if (err != 0) {
    cb(err, client_handle, get_handle, nullptr, extra);
    return 0;
  }
  SubmitWithCallback(client, get, false, cb, client_handle, get_handle, extra);
  return 0;
}

}  // extern "C"
