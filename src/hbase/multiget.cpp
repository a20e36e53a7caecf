// hb_multiget_*: several rows read by one get handle (its Run is the get's).
#include "hbase/client.h"
#include "hbase/get_handle.h"
#include "hbase/multiget_api.h"
#include "hbase/refusals.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

using namespace tesk;

namespace {

// Builds a get handle with one row object per key, lets the caller set up rows by index, and sends
// them as one read. Calls for a single row reach it through RowAt, while the table and namespace
// calls write to every row in the handle. A send prepares the rows against the client first and
// then submits the handle with its multiCallback slot. Once SendMayStart has let a send through,
// errors go to the callback and the call itself returns 0.
TeskDBGetHandle *AsMulti(hb_multiget_t multiget) {
  return reinterpret_cast<TeskDBGetHandle *>(multiget);
}

// Row `index` of `multiget`, or null (logged) when there is no such row.
TeskCGet *RowAt(hb_multiget_t multiget, uint32_t index) {
  TeskDBGetHandle *handle = AsMulti(multiget);
  // With 3 rows the indexes 0 to 2 pass and 3 is refused. The handle itself is not tested here, so
  // callers refuse a null one first.
  if (index >= handle->gets.size()) {
    TESK_TRACE(LibHdfsApi, Error, "index out of bounds");
    return nullptr;
  }
  return handle->gets[index];
}

}  // namespace

extern "C" {

int32_t hb_multiget_create(const unsigned char *const *rowkeys, const uint64_t *rowkey_lens,
                           uint32_t count, hb_multiget_t *multiget) {
  REFUSE_IF(multiget == nullptr, "get pointer is NULL");
  REFUSE_IF(rowkeys == nullptr, "rks pointer is NULL");
  REFUSE_IF(rowkey_lens == nullptr, "rk_lens pointer is NULL");
  // All keys are checked before anything is allocated, so a refusal at any index leaves nothing to
  // free and `*multiget` unwritten. A count of 0 skips the loop and still makes a handle.
  for (size_t i = 0; i < count; ++i) {
    if (rowkeys[i] == nullptr) {
      TESK_TRACE(LibHdfsApi, Error, "row key at idx %zu is NULL", i);
      return kInvalid;
    }
    if (rowkey_lens[i] == 0) {
      TESK_TRACE(LibHdfsApi, Error, "row key len at idx %zu is 0", i);
      return kInvalid;
    }
  }
  *multiget = reinterpret_cast<hb_multiget_t>(new TeskDBGetHandle(rowkeys, rowkey_lens, count));
  return 0;
}

// A submitted read works on this same object, so the handle has to stay alive until its callback
// has been made.
int32_t hb_multiget_destroy(hb_multiget_t multiget) {
  REFUSE_IF(multiget == nullptr, "get handle is NULL");
  delete AsMulti(multiget);
  return 0;
}

// A null handle counts as 0 rows, so the answer 0 does not tell a null handle from an empty one.
uint32_t hb_multiget_count(hb_multiget_t multiget) {
  return multiget != nullptr ? static_cast<uint32_t>(AsMulti(multiget)->gets.size()) : 0;
}

int32_t hb_multiget_add_column(hb_multiget_t multiget, uint32_t index,
                               const unsigned char *family, size_t family_len,
                               const unsigned char *qualifier, size_t qualifier_len) {
  REFUSE_IF(multiget == nullptr, "get handle is NULL");
  REFUSE_IF(family == nullptr, "family is NULL");
  REFUSE_IF(family_len == 0, "family len is 0");
  TeskCGet *row = RowAt(multiget, index);
  if (row == nullptr) return kInvalid;
  // The qualifier is passed on unchecked, null included; only the family is required here.
  AddRowColumn(row, family, family_len, qualifier, qualifier_len);
  return 0;
}

int32_t hb_multiget_set_row(hb_multiget_t multiget, uint32_t index, const unsigned char *rowkey,
                            size_t rowkey_len) {
  REFUSE_IF(multiget == nullptr, "get handle is NULL");
  REFUSE_IF(rowkey == nullptr, "row key is NULL");
  REFUSE_IF(rowkey_len == 0, "row key len is 0");
  TeskCGet *row = RowAt(multiget, index);
  if (row == nullptr) return kInvalid;
  // Only the key is replaced; columns, versions, time range and filter set earlier on this row
  // stay in force.
  row->key = rowkey;
  row->keyLength = rowkey_len;
  return 0;
}

int32_t hb_multiget_set_table(hb_multiget_t multiget, const char *table, size_t table_len) {
  REFUSE_IF(multiget == nullptr, "multiget handle is NULL");
  REFUSE_IF(table == nullptr, "table name is NULL");
  REFUSE_IF(table_len == 0, "table name len is 0");
  // Every row gets the same pointer, so one buffer must stay valid for all of them until the read
  // ends. A handle without rows stores nothing and still returns 0.
  for (TeskCGet *row : AsMulti(multiget)->gets) {
    row->tableName = table;
    row->tableNameLength = table_len;
  }
  return 0;
}

// An empty namespace is refused, so this call can replace a namespace but not clear it.
int32_t hb_multiget_set_namespace(hb_multiget_t multiget, const char *name_space,
                                  size_t name_space_len) {
  REFUSE_IF(multiget == nullptr, "get handle is NULL");
  REFUSE_IF(name_space == nullptr, "namespace is NULL");
  REFUSE_IF(name_space_len == 0, "namespace len is 0");
  for (TeskCGet *row : AsMulti(multiget)->gets) {
    row->nameSpace = name_space;
    row->nameSpaceLength = name_space_len;
  }
  return 0;
}

int32_t hb_multiget_set_num_versions(hb_multiget_t multiget, uint32_t index, int32_t versions) {
  REFUSE_IF(multiget == nullptr, "get handle is NULL");
  TeskCGet *row = RowAt(multiget, index);
  if (row == nullptr) return kInvalid;
  return SetRowVersions(row, versions);
}

int32_t hb_multiget_set_timerange(hb_multiget_t multiget, uint32_t index, int64_t min_ts,
                                  int64_t max_ts) {
  REFUSE_IF(multiget == nullptr, "get handle is NULL");
  REFUSE_IF(min_ts < 0, "timestamp cannot be negative");
  REFUSE_IF(max_ts < 0, "timestamp cannot be negative");
  TeskCGet *row = RowAt(multiget, index);
  if (row == nullptr) return kInvalid;
  // The two bounds are not compared here; the status of SetRowTimeRange is the answer.
  return SetRowTimeRange(row, min_ts, max_ts);
}

int32_t hb_multiget_set_timestamp(hb_multiget_t multiget, uint32_t index, int64_t ts) {
  REFUSE_IF(multiget == nullptr, "get handle is NULL");
  REFUSE_IF(ts < 0, "timestamp cannot be negative");
  TeskCGet *row = RowAt(multiget, index);
  if (row == nullptr) return kInvalid;
  SetRowTimestamp(row, ts);
  return 0;
}

int32_t hb_multiget_set_filter(hb_multiget_t multiget, uint32_t index, const char *filter,
                               int32_t filter_len) {
  REFUSE_IF(multiget == nullptr, "get handle is NULL");
  TeskCGet *row = RowAt(multiget, index);
  if (row == nullptr) return kInvalid;
  return SetRowFilter(row, filter, filter_len);
}

int32_t hb_multiget_send(hb_client_t client_handle, hb_multiget_t handle, hb_multiget_cb cb,
                         void *extra) {
  int32_t sendStatus = 0;
  if (!SendMayStart(client_handle, handle, cb, extra, "get handle is NULL", &sendStatus)) {
    return sendStatus;
  }
  TeskDBClientHandle *client = AsClient(client_handle);
  TeskDBGetHandle *multiget = AsMulti(handle);
  // Without a row there is no table to read from.
  if (multiget->gets.empty()) {
    TESK_TRACE(LibHdfsApi, Error, "multiget has no rows");
    // This callback runs on the caller's thread before the send returns, so the caller must not
    // hold a lock that its callback also takes.
    cb(kInvalid, client_handle, handle, nullptr, extra);
    return 0;
  }
  // Rows are prepared before the callback is stored or anything is submitted, so a failure here
  // leaves no pending operation behind.
  const int err = multiget->PrepareRows(client);
  if (err != 0) {
    cb(err, client_handle, handle, nullptr, extra);
    return 0;
  }
  // The member pointer chooses which callback slot of the handle is filled. The `false` stands
  // where a mutation's submission passes `true`.
  SubmitWithCallbackIn(&TeskDBGetHandle::multiCallback, client, multiget, false, cb,
                       client_handle, handle, extra);
  return 0;
}

}  // extern "C"
