// hb_put_*, hb_delete_*, hb_increment_*, hb_append_* and hb_mutation_*:
// building mutations and sending them.
#include <cstdlib>

#include "hbase/client.h"
#include "hbase/connection.h"
#include "hbase/mutation_handle.h"
#include "hbase/object_store_api.h"
#include "hbase/refusals.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/table_layer.h"

using namespace tesk;

namespace {

// Checks the arguments of the C calls, fills a mutation's row object and starts its send. All
// create calls come through Create, and the stored type then decides which later calls accept the
// handle. Cells of puts, appends and deletes go through AddColumn, while increments add theirs
// directly. A send needs a table name and opens the table on the calling thread; after that, puts
// and deletes normally enter the put buffer at once and the rest go to the worker pool. Failures
// before submission are given to the callback on the caller's thread while the send returns 0.
int32_t Create(const unsigned char *key, size_t length, hb_mutation_t *out, int32_t type,
               const char *outText) {
  REFUSE_IF(key == nullptr, "row key is NULL");
  REFUSE_IF(length == 0, "row key len is 0");
  if (out == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "%s", outText);
    return kInvalid;
  }
  auto *made = new TeskDBMutationHandle(key, length, type);
  // The constructor cannot return an error, so an unknown type shows up as a null row. Refusing it
  // here means later calls can use the row of a created handle without testing it.
  if (made->row == nullptr) {
    delete made;
    return kInvalid;
  }
  *out = reinterpret_cast<hb_mutation_t>(made);
  return 0;
}

// Narrower than IsPutFamily, which also takes in appends and deletes because they share the put
// row class.
bool IsPut(const TeskDBMutationHandle *m) {
  return m->type == kMutationPut || m->type == kMutationObjectStorePut;
}
bool IsDelete(const TeskDBMutationHandle *m) {
  return m->type == kMutationDelete || m->type == kMutationObjectStoreDelete;
}

// One cell into a put-family row object (no value for deletes). An
// object-store row records what the cell says about the object first: 22
// for a property value it cannot take, nothing stored for a consumed cell.
int32_t AddColumn(TeskDBMutationHandle *m, const unsigned char *family, size_t familyLength,
                  const unsigned char *qualifier, size_t qualifierLength,
                  const unsigned char *value, size_t valueLength, int64_t ts, bool isDelete) {
  // put() is an unchecked cast, and an increment's row is of another class, so the family is
  // tested before indexInfo is read.
  OstraRowInfoHolder *holder = m->IsPutFamily() ? m->put()->indexInfo : nullptr;
  if (holder != nullptr) {
    bool consumed = false;
    // A null qualifier is passed with length 0 whatever length the caller gave, here and in
    // AddCell below.
    REFUSE_IF(holder->Classify(family, familyLength, qualifier,
                               qualifier != nullptr ? qualifierLength : 0, value, valueLength, ts,
                               isDelete, &consumed) != 0,
              "object property value has the wrong length");
    if (consumed) return 0;
  }
  TeskCColumnFamily *f = m->row->familyList->AddColumn(
      reinterpret_cast<const char *>(family), familyLength, nullptr, 0, false, 0, nullptr, 0);
  f->AddCell(qualifier, qualifier != nullptr ? qualifierLength : 0, value, valueLength, 0, 0, ts,
             isDelete);
  return 0;
}

// A cell's family bytes must be there for its length; an empty family is
// the cluster's to refuse when the mutation is sent.
bool FamilyMissing(const ::hb_cell_t *cell) {
  // A null family with length 0 passes; a null family with length 5 is refused.
  return cell->family == nullptr && cell->family_len != 0;
}

int32_t AddCellRecord(TeskDBMutationHandle *m, const ::hb_cell_t *cell) {
  REFUSE_IF(FamilyMissing(cell), "cell family is NULL");
  return AddColumn(m, cell->family, cell->family_len, cell->qualifier, cell->qualifier_len,
                   cell->value, cell->value_len, cell->ts, false);
}

}  // namespace

extern "C" {

int32_t hb_put_create(const unsigned char *rowkey, size_t rowkey_len, hb_put_t *put) {
  return Create(rowkey, rowkey_len, put, kMutationPut, "put pointer is NULL");
}

int32_t hb_delete_create(const unsigned char *rowkey, size_t rowkey_len, hb_delete_t *del) {
  return Create(rowkey, rowkey_len, del, kMutationDelete, "delete pointer is NULL");
}

// The type is not limited to puts here; later calls go by the stored value. A handle made with
// type 4 is a delete, and hb_put_add_cell refuses it.
int32_t hb_put_create_with_type(const unsigned char *rowkey, size_t rowkey_len, hb_put_t *put,
                                int32_t type) {
  return Create(rowkey, rowkey_len, put, type, "put pointer is NULL");
}

// Type 7 makes the object-store form of a delete, which the delete calls accept just like type 4.
int32_t hb_delete_create_with_type(const unsigned char *rowkey, size_t rowkey_len,
                                   hb_delete_t *del, int32_t type) {
  return Create(rowkey, rowkey_len, del, type, "delete pointer is NULL");
}

int32_t hb_increment_create(const unsigned char *rowkey, size_t rowkey_len,
                            hb_increment_t *increment) {
  return Create(rowkey, rowkey_len, increment, kMutationIncrement, "increment pointer is NULL");
}

// An append is built on a put row, which is why its cells can take the same path as those of a
// put.
int32_t hb_append_create(const unsigned char *rowkey, size_t rowkey_len, hb_append_t *append) {
  return Create(rowkey, rowkey_len, append, kMutationAppend, "append pointer is NULL");
}

int32_t hb_put_add_cell(hb_put_t put, const ::hb_cell_t *cell) {
  TeskDBMutationHandle *m = AsMutation(put);
  REFUSE_IF(m == nullptr, "put handle is NULL");
  REFUSE_IF(cell == nullptr, "cell handle is NULL");
  REFUSE_IF(cell->ts < 0, "cell timestamp cannot be negative");
  // IsPut reads through the handle, so this test must stay after the null check.
  REFUSE_IF(!IsPut(m), "mutation handle is not a put");
  return AddCellRecord(m, cell);
}

int32_t hb_append_add_column(hb_append_t append, const ::hb_cell_t *cell) {
  TeskDBMutationHandle *m = AsMutation(append);
  REFUSE_IF(m == nullptr, "append handle is NULL");
  REFUSE_IF(cell == nullptr, "cell handle is NULL");
  REFUSE_IF(cell->ts < 0, "cell timestamp cannot be negative");
  // Tested by exact type, because IsPutFamily would let puts and deletes through as well.
  REFUSE_IF(m->type != kMutationAppend, "mutation handle is not an append");
  return AddCellRecord(m, cell);
}

// Only checks arguments and adds nothing. After a 0 the caller may use the handle without a null
// test, but must still check its type.
static int32_t PutColumn(hb_put_t put, const unsigned char *family, size_t family_len,
                         const unsigned char *qualifier, size_t qualifier_len,
                         const unsigned char *value, size_t value_len) {
  TeskDBMutationHandle *m = AsMutation(put);
  REFUSE_IF(m == nullptr, "put handle is NULL");
  REFUSE_IF(family == nullptr, "family name is NULL");
  REFUSE_IF(family_len == 0, "family name len is 0");
  REFUSE_IF(qualifier == nullptr, "qualifier name is NULL");
  REFUSE_IF(qualifier_len == 0, "qualifier name len is 0");
  REFUSE_IF(value == nullptr, "value is NULL");
  REFUSE_IF(value_len == 0, "value len is 0");
  return 0;
}

int32_t hb_put_add_column(hb_put_t put, const unsigned char *family, size_t family_len,
                          const unsigned char *qualifier, size_t qualifier_len,
                          const unsigned char *value, size_t value_len) {
  const int32_t err =
      PutColumn(put, family, family_len, qualifier, qualifier_len, value, value_len);
  if (err != 0) return err;
  REFUSE_IF(!IsPut(AsMutation(put)), "mutation handle is not a put");
  // INT64_MAX is HBase's latest-timestamp value, used because the caller named no time.
  return AddColumn(AsMutation(put), family, family_len, qualifier, qualifier_len, value,
                   value_len, INT64_MAX, false);
}

int32_t hb_put_add_ts_column(hb_put_t put, const unsigned char *family, size_t family_len,
                             const unsigned char *qualifier, size_t qualifier_len,
                             const unsigned char *value, size_t value_len, int64_t ts) {
  const int32_t err =
      PutColumn(put, family, family_len, qualifier, qualifier_len, value, value_len);
  if (err != 0) return err;
  // Zero is accepted as a timestamp; only values below it are refused.
  REFUSE_IF(ts < 0, "timestamp cannot be negative");
  REFUSE_IF(!IsPut(AsMutation(put)), "mutation handle is not a put");
  return AddColumn(AsMutation(put), family, family_len, qualifier, qualifier_len, value,
                   value_len, ts, false);
}

int32_t hb_delete_add_column(hb_delete_t del, const unsigned char *family, size_t family_len,
                             const unsigned char *qualifier, size_t qualifier_len, int64_t ts) {
  TeskDBMutationHandle *m = AsMutation(del);
  REFUSE_IF(m == nullptr, "delete handle is NULL");
  REFUSE_IF(family == nullptr, "family name is NULL");
  REFUSE_IF(family_len == 0, "family name len is 0");
  REFUSE_IF(ts < 0, "timestamp cannot be negative");
  REFUSE_IF(!IsDelete(m), "mutation handle is not a delete");
  // One delete holds either "up to this timestamp" columns or exact cells, never both, because a
  // single kind describes the whole row. After hb_delete_add_column_exact has succeeded, this call
  // is refused.
  REFUSE_IF(m->row->kind == TYPE_DELETE_CELLS_BUFFERED,
            "delete handle has cells with specific timestamp marked for deletion");
  const int32_t err = AddColumn(m, family, family_len, qualifier, qualifier_len, nullptr, 0, ts,
                                true);
  // The kind changes only once the cell was accepted, so a refused first cell leaves the handle
  // open to either form.
  if (err == 0) m->row->kind = TYPE_DELETE_COLUMNS_ASYNC;
  return err;
}

// Unlike hb_delete_add_column, this needs a qualifier, since it names exact cells.
int32_t hb_delete_add_column_exact(hb_delete_t del, const unsigned char *family,
                                   size_t family_len, const unsigned char *qualifier,
                                   size_t qualifier_len, int64_t ts) {
  TeskDBMutationHandle *m = AsMutation(del);
  REFUSE_IF(m == nullptr, "delete handle is NULL");
  REFUSE_IF(family == nullptr, "family name is NULL");
  REFUSE_IF(family_len == 0, "family name len is 0");
  REFUSE_IF(qualifier == nullptr, "qualifier name is NULL");
  REFUSE_IF(qualifier_len == 0, "qualifier name len is 0");
  REFUSE_IF(!IsDelete(m), "mutation handle is not a delete");
  // The mirror of the test in hb_delete_add_column: whichever form succeeds first fixes the kind
  // for the life of the handle.
  REFUSE_IF(m->row->kind == TYPE_DELETE_COLUMNS_ASYNC,
            "delete handle has cells <= specific timestamp marked for deletion");
  const int32_t err = AddColumn(m, family, family_len, qualifier, qualifier_len, nullptr, 0, ts,
                                true);
  if (err == 0) m->row->kind = TYPE_DELETE_CELLS_BUFFERED;
  return err;
}

// Puts a delete marker into a put, so one row mutation can both write and remove cells. The marker
// has no value, and the row's kind is left alone.
int32_t hb_put_delete_column(hb_put_t put, const unsigned char *family, size_t family_len,
                             const unsigned char *qualifier, size_t qualifier_len, int64_t ts) {
  TeskDBMutationHandle *m = AsMutation(put);
  REFUSE_IF(m == nullptr, "put handle is NULL");
  REFUSE_IF(family == nullptr, "family name is NULL");
  REFUSE_IF(family_len == 0, "family name len is 0");
  REFUSE_IF(ts < 0, "timestamp cannot be negative");
  REFUSE_IF(!IsPut(m), "mutation handle is not a put");
  return AddColumn(m, family, family_len, qualifier, qualifier_len, nullptr, 0, ts, true);
}

int32_t hb_delete_set_row_option(hb_delete_t del, uint64_t value) {
  TeskDBMutationHandle *m = AsMutation(del);
  REFUSE_IF(m == nullptr, "delete handle is NULL");
  REFUSE_IF(!IsDelete(m), "mutation handle is not a delete");
  // The cast in put() holds because both delete types are built with a put row.
  m->put()->SetRowValue(value);
  return 0;
}

int32_t hb_delete_set_timestamp(hb_delete_t del, int64_t ts) {
  TeskDBMutationHandle *m = AsMutation(del);
  REFUSE_IF(m == nullptr, "delete handle is NULL");
  REFUSE_IF(ts < 0, "timestamp cannot be negative");
  REFUSE_IF(!IsDelete(m), "mutation handle is not a delete");
  // This time belongs to the row object; cells already added keep the timestamps they were given.
  m->put()->SetTimestamp(ts);
  return 0;
}

int32_t hb_increment_add_column(hb_increment_t increment, const ::hb_cell_t *cell, int32_t amount) {
  TeskDBMutationHandle *m = AsMutation(increment);
  REFUSE_IF(m == nullptr, "increment handle is NULL");
  REFUSE_IF(cell == nullptr, "cell handle is NULL");
  REFUSE_IF(cell->ts < 0, "cell timestamp cannot be negative");
  REFUSE_IF(m->type != kMutationIncrement, "mutation handle is not an increment");
  REFUSE_IF(FamilyMissing(cell), "cell family is NULL");
  // Goes straight to the increment row, not through AddColumn, which adds its cells with a put's
  // value bytes. The type check above makes the cast valid.
  m->increment()->AddIncrementCell(
      reinterpret_cast<const char *>(cell->family), cell->family_len, cell->qualifier,
      cell->qualifier != nullptr ? cell->qualifier_len : 0, amount, cell->ts);
  return 0;
}

int32_t hb_mutation_set_table(hb_mutation_t mutation, const char *table, size_t table_len) {
  REFUSE_IF(mutation == nullptr, "mutation handle is NULL");
  REFUSE_IF(table == nullptr, "table name is NULL");
  REFUSE_IF(table_len == 0, "table name len is 0");
  // Only the pointer is kept, and each send reads the name again, so the buffer must outlive the
  // last send and not just this call.
  AsMutation(mutation)->row->tableName = table;
  AsMutation(mutation)->row->tableNameLength = table_len;
  return 0;
}

int32_t hb_mutation_set_namespace(hb_mutation_t mutation, const char *name_space,
                                  size_t name_space_len) {
  REFUSE_IF(mutation == nullptr, "mutation handle is NULL");
  REFUSE_IF(name_space == nullptr, "namespace name is NULL");
  REFUSE_IF(name_space_len == 0, "namespace name len is 0");
  // Kept by pointer like the table name. The send insists on a table name but does not test for a
  // namespace.
  AsMutation(mutation)->row->nameSpace = name_space;
  AsMutation(mutation)->row->nameSpaceLength = name_space_len;
  return 0;
}

int32_t hb_mutation_set_row(hb_mutation_t mutation, const unsigned char *rowkey,
                            size_t rowkey_len) {
  REFUSE_IF(mutation == nullptr, "mutation handle is NULL");
  REFUSE_IF(rowkey == nullptr, "row key is NULL");
  REFUSE_IF(rowkey_len == 0, "row key len is 0");
  // The row's own SetKey decides here, so its status is the answer and not a fixed 0.
  return AsMutation(mutation)->row->SetKey(rowkey, rowkey_len);
}

int32_t hb_mutation_set_bufferable(hb_mutation_t mutation, bool bufferable) {
  TeskDBMutationHandle *m = AsMutation(mutation);
  REFUSE_IF(m == nullptr, "mutation handle is NULL");
  // Appends and increments go to the server by their own calls, which do not read this flag, so
  // setting it is refused.
  REFUSE_IF(m->type == kMutationIncrement || m->type == kMutationAppend,
            "Cannot set bufferable property on this mutation type");
  // With false, EnterPutBuffer asks the put path to flush. The setting stays for later sends of
  // the same handle.
  m->bufferable = bufferable;
  return 0;
}

// Both arguments are ignored and the answer is the same for every handle and level.
int32_t hb_mutation_set_durability(hb_mutation_t, int32_t) { return kKeyRejected; }

int32_t hb_mutation_destroy(hb_mutation_t mutation) {
  REFUSE_IF(mutation == nullptr, "mutation handle is NULL");
  // Also frees the row and a result not yet delivered. Calling this from the mutation's own
  // callback works, because Deliver uses only its local copies afterwards.
  delete AsMutation(mutation);
  return 0;
}

int32_t hb_mutation_send(hb_client_t client_handle, hb_mutation_t handle, hb_mutation_cb cb,
                         void *extra) {
  int32_t sendStatus = 0;
  // When the start is refused, its status is returned as it is and nothing below runs.
  if (!SendMayStart(client_handle, handle, cb, extra, "mutation handle is NULL", &sendStatus)) {
    return sendStatus;
  }
  TeskDBClientHandle *client = AsClient(client_handle);
  TeskDBMutationHandle *m = AsMutation(handle);
  if (m->row->tableName == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "table name not set for the mutation handle");
    cb(kInvalid, client_handle, handle, nullptr, extra);
    return 0;
  }
  char *path = MapTableName(m->row->tableName, m->row->tableNameLength);
  if (path == nullptr) {
    cb(kInvalid, client_handle, handle, nullptr, extra);
    return 0;
  }
  // Run and Deliver reach the connection and the client through the owner, so it is set before the
  // handle can reach another thread.
  m->owner = client;
  TeskCRowConstraint *lists[] = {m->row->familyList};
  const int err = m->PrepareTable(path, lists, 1, true);
  // The mapped path belongs to this function and is needed only to open the table, so it is freed
  // before the result is looked at.
  std::free(path);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not open table %s. err = %s(%lld)",
               NameText(m->row->tableName, m->row->tableNameLength), ApiCommonErrorString(err),
               (long long)err);
    // No submission has been counted yet, so this callback is made directly and without the OpDone
    // that ends a delivery.
    cb(err, client_handle, handle, nullptr, extra);
    return 0;
  }
  // True for appends, increments and handles retried before: these may wait on the server, so they
  // are left to the pool.
  if (!m->WritesOnCaller()) {
    SubmitWithCallback(client, m, true, cb, client_handle, handle, extra);
    return 0;
  }
  // Deliver clears the callback, so a non-null one means an earlier send has not been delivered
  // yet.
  WarnIfInFlight(m->callback != nullptr);
  m->callback = cb;
  m->userData = extra;
  // The callback, its data and the count must be in place before the write: once the row is
  // buffered, another thread may finish it and end in OpDone.
  client->CountSubmission(m, true);
  // Nothing may touch the handle after this call, since the program may already have had its
  // callback and destroyed it.
  m->WriteFromCaller();
  return 0;
}

}  // extern "C"
