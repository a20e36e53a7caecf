/*
 * Adapts the hb_* C calls to callers that pass byte strings as HostBytes and names as pointers to
 * string pointers. Small helpers unpack those arguments, turning a null wrapper into a null
 * pointer with length 0, and the call's status goes back to the caller. Puts and deletes are all
 * made in CreateMutation, which also applies a process-wide switch that makes new mutations
 * non-bufferable. Byte data is passed on by pointer, not copied here.
 */
#include "hbase/host/host_adapters.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "hbase/admin_handles.h"
#include "hbase/connection.h"
#include "hbase/mutation_handle.h"
#include "hbase/object_store_api.h"
#include "hbase/refusals.h"
#include "platform/error_numbers.h"

namespace tesk {

namespace {

// Shared by all threads and connections. It starts off, and TdbSetNonBufferable only turns it on.
std::atomic<bool> nonBufferable{false};

// Yields null for a missing wrapper as well as for a wrapper around null data, so the called
// function sees one case.
const unsigned char *Data(const HostBytes *bytes) {
  return bytes != nullptr ? bytes->data : nullptr;
}
size_t Length(const HostBytes *bytes) { return bytes != nullptr ? bytes->length : 0; }
// The bytes need not end in a zero, so the result is passed on together with Length.
const char *Text(const HostBytes *bytes) { return reinterpret_cast<const char *>(Data(bytes)); }
// A null at either level, no name pointer or a pointer to a null name, comes out as null.
const char *Deref(const char *const *name) { return name != nullptr ? *name : nullptr; }

// A new put or delete of `type`, made non-bufferable while the switch is
// on; handed out only when both steps succeeded.
int32_t CreateMutation(const HostBytes *key, hb_mutation_t *out, int32_t type) {
  hb_mutation_t made = nullptr;
  // Both delete types take the delete constructor and every other type the put one, so a new
  // delete type has to be added here.
  const bool isDelete = type == kMutationDelete || type == kMutationObjectStoreDelete;
  int32_t err = isDelete ? hb_delete_create_with_type(Data(key), Length(key), &made, type)
                         : hb_put_create_with_type(Data(key), Length(key), &made, type);
  if (err == 0 && nonBufferable.load()) {
    err = hb_mutation_set_bufferable(made, false);
    // The error stays in `err`, so the block below is skipped and `*out` is not written.
    if (err != 0) hb_mutation_destroy(made);
  }
  if (err == 0) {
    // Checked only after creation, so errors from the create call come first. With nowhere to put
    // the handle, the new mutation is destroyed rather than leaked.
    if (out == nullptr) {
      hb_mutation_destroy(made);
      return kInvalid;
    }
    *out = made;
  }
  return err;
}

}  // namespace

// The unnamed second parameter is ignored. Both outputs are optional, and on failure those given
// are set to null and 0, so the caller never reads a leftover value.
int32_t TdbConnect(const char *cluster, void *, hb_connection_t *connection,
                   uint64_t *fennClient) {
  hb_connection_t made = nullptr;
  const int32_t err = hb_connection_create(cluster, nullptr, &made);
  if (connection != nullptr) *connection = err == 0 ? made : nullptr;
  // The client pointer travels as a plain integer. It is read out of the connection, so `made` is
  // looked at only when the create call succeeded.
  if (fennClient != nullptr) {
    *fennClient = err == 0 ? reinterpret_cast<uint64_t>(
                                 reinterpret_cast<TeskDBConnectionHandle *>(made)->fenn())
                           : 0;
  }
  if (err == 0 && connection == nullptr) hb_connection_destroy(made);
  return err;
}

int32_t TdbColDescCreate(const HostBytes *family, hb_coldesc_t *coldesc) {
  hb_coldesc_t made = nullptr;
  const int32_t err = hb_coldesc_create(Data(family), Length(family), &made);
  // On failure `*coldesc` keeps its earlier value, unlike the outputs of TdbConnect.
  if (err == 0 && coldesc != nullptr) *coldesc = made;
  return err;
}

// Only the two names are unpacked; the descriptor array and its count go through unchanged, so
// `count` must match the array.
int32_t TdbTableCreate(hb_admin_t admin, const char *const *nameSpace, const char *const *table,
                       hb_coldesc_t families[], size_t count) {
  return hb_admin_table_create(admin, Deref(nameSpace), Deref(table), families, count);
}

int32_t TdbTableExists(hb_admin_t admin, const char *const *nameSpace, const char *const *table) {
  return hb_admin_table_exists(admin, Deref(nameSpace), Deref(table));
}

int32_t TdbTableDelete(hb_admin_t admin, const char *const *nameSpace, const char *const *table) {
  return hb_admin_table_delete(admin, Deref(nameSpace), Deref(table));
}

int32_t TdbTableForget(hb_admin_t admin, const char *const *nameSpace, const char *const *table) {
  return hb_admin_table_invalidate(admin, Deref(nameSpace), Deref(table));
}

int32_t TdbTableIsOlt(hb_admin_t admin, const char *const *nameSpace, const char *const *table) {
  return hb_admin_table_is_olt(admin, Deref(nameSpace), Deref(table));
}

int32_t TdbTableAddFamily(hb_admin_t admin, const char *const *nameSpace,
                          const char *const *table, hb_coldesc_t family) {
  return hb_admin_table_add_column_family(admin, Deref(nameSpace), Deref(table), family);
}

int32_t TdbTableModifyFamily(hb_admin_t admin, const char *const *nameSpace,
                             const char *const *table, hb_coldesc_t family) {
  return hb_admin_table_modify_column_family(admin, Deref(nameSpace), Deref(table), family);
}

// CreateMutation reads the switch at creation, so mutations made before this call keep their
// setting. Call it ahead of the first put or delete it should cover.
void TdbSetNonBufferable() { nonBufferable.store(true); }

int32_t TdbPutCreate(const HostBytes *key, hb_put_t *put) {
  return CreateMutation(key, put, kMutationPut);
}

int32_t TdbDeleteCreate(const HostBytes *key, hb_delete_t *del) {
  return CreateMutation(key, del, kMutationDelete);
}

// Differs from TdbPutCreate in the type alone, so the non-bufferable switch applies here too.
int32_t TdbObjPutCreate(const HostBytes *key, hb_put_t *put) {
  return CreateMutation(key, put, kMutationObjectStorePut);
}

int32_t TdbObjDeleteCreate(const HostBytes *key, hb_delete_t *del) {
  return CreateMutation(key, del, kMutationObjectStoreDelete);
}

// Writes to the mutation's row directly, not through an hb_* call, so the null check has to be
// made here before the handle is followed.
int32_t ObjStorePutSetGenerateVersionId(hb_put_t put, bool generate) {
  REFUSE_IF(put == nullptr, "put handle is NULL");
  AsMutation(put)->row->SetGenerateVersionId(generate);
  return 0;
}

int32_t ObjStorePutSetValue(hb_put_t put, uint64_t value) {
  REFUSE_IF(put == nullptr, "put handle is NULL");
  AsMutation(put)->row->SetRowValue(value);
  return 0;
}

int32_t TdbMutationSetTable(hb_mutation_t mutation, const HostBytes *table) {
  return hb_mutation_set_table(mutation, Text(table), Length(table));
}

int32_t TdbPutAddColumn(hb_put_t put, const HostBytes *family, const HostBytes *qualifier,
                        const HostBytes *value) {
  return hb_put_add_column(put, Data(family), Length(family), Data(qualifier), Length(qualifier),
                           Data(value), Length(value));
}

int32_t TdbPutAddTsColumn(hb_put_t put, const HostBytes *family, const HostBytes *qualifier,
                          const HostBytes *value, int64_t ts) {
  return hb_put_add_ts_column(put, Data(family), Length(family), Data(qualifier),
                              Length(qualifier), Data(value), Length(value), ts);
}

// Goes through the timestamped call with INT64_MAX, the largest time there is, whereas
// TdbPutAddColumn names no time at all.
int32_t TdbPutAddLatestColumn(hb_put_t put, const HostBytes *family, const HostBytes *qualifier,
                              const HostBytes *value) {
  return hb_put_add_ts_column(put, Data(family), Length(family), Data(qualifier),
                              Length(qualifier), Data(value), Length(value), INT64_MAX);
}

int32_t TdbDeleteAddColumn(hb_delete_t del, const HostBytes *family, const HostBytes *qualifier,
                           int64_t ts) {
  return hb_delete_add_column(del, Data(family), Length(family), Data(qualifier),
                              Length(qualifier), ts);
}

// A null wrapper is refused by hb_get_create as a null key, and a wrapper of length 0 as an empty
// one. The wrapper itself may go after the call, but the key bytes must stay until the get has
// run.
int32_t TdbGetCreate(const HostBytes *key, hb_get_t *get) {
  return hb_get_create(Data(key), Length(key), get);
}

int32_t TdbGetSetTable(hb_get_t get, const HostBytes *table) {
  return hb_get_set_table(get, Text(table), Length(table));
}

// A null or empty filter does not count as "no filter": SetRowFilter removes the earlier filter
// and returns 22.
int32_t TdbGetSetFilter(hb_get_t get, const HostBytes *filter) {
  return hb_get_set_filter(get, Text(filter), static_cast<int32_t>(Length(filter)));
}

// A null `qualifier` is accepted and adds the column with its family alone, while a null or empty
// `family` is refused.
int32_t TdbGetAddColumn(hb_get_t get, const HostBytes *family, const HostBytes *qualifier) {
  return hb_get_add_column(get, Data(family), Length(family), Data(qualifier), Length(qualifier));
}

// Splits the array of pairs into two parallel arrays: keys of 1 and 3 bytes give two pointers and
// the lengths {1, 3}. Both vectors end with this call, so only the pointers and lengths in them
// can be kept, and the key bytes must live on until the multiget has run.
int32_t TdbMultigetCreate(const HostBytes *keys, uint32_t count, hb_multiget_t *multiget) {
  REFUSE_IF(keys == nullptr, "rks pointer is NULL");
  std::vector<const unsigned char *> data(count);
  std::vector<uint64_t> lengths(count);
  for (uint32_t i = 0; i < count; ++i) {
    data[i] = keys[i].data;
    lengths[i] = keys[i].length;
  }
  return hb_multiget_create(data.data(), lengths.data(), count, multiget);
}

int32_t TdbMultigetSetTable(hb_multiget_t multiget, const HostBytes *table) {
  return hb_multiget_set_table(multiget, Text(table), Length(table));
}

// `index` selects the row and is passed on as it came, without a range check at this level.
int32_t TdbMultigetAddColumn(hb_multiget_t multiget, uint32_t index, const HostBytes *family,
                             const HostBytes *qualifier) {
  return hb_multiget_add_column(multiget, index, Data(family), Length(family), Data(qualifier),
                                Length(qualifier));
}

int32_t TdbMultigetSetFilter(hb_multiget_t multiget, uint32_t index, const HostBytes *filter) {
  return hb_multiget_set_filter(multiget, index, Text(filter),
                                static_cast<int32_t>(Length(filter)));
}

int32_t TdbScannerSetTable(hb_scanner_t scanner, const HostBytes *table) {
  return hb_scanner_set_table(scanner, Text(table), Length(table));
}

// The length is narrowed to 32 bits for the C call, as for the get and multiget filters, so filter
// text has to stay below 2 GiB.
int32_t TdbScannerSetFilter(hb_scanner_t scanner, const HostBytes *filter) {
  return hb_scanner_set_filter(scanner, Text(filter), static_cast<int32_t>(Length(filter)));
}

int32_t TdbScannerAddColumn(hb_scanner_t scanner, const HostBytes *family,
                            const HostBytes *qualifier) {
  return hb_scanner_add_column(scanner, Data(family), Length(family), Data(qualifier),
                               Length(qualifier));
}

// A null `row` is not refused here: it reaches the scanner call as a null pointer with length 0,
// as it does for the end row and next row below.
int32_t TdbScannerSetStartRow(hb_scanner_t scanner, const HostBytes *row) {
  return hb_scanner_set_start_row(scanner, Data(row), Length(row));
}

int32_t TdbScannerSetEndRow(hb_scanner_t scanner, const HostBytes *row) {
  return hb_scanner_set_end_row(scanner, Data(row), Length(row));
}

int32_t TdbScannerSetNextRow(hb_scanner_t scanner, const HostBytes *row) {
  return hb_scanner_set_next_row(scanner, Data(row), Length(row));
}

}  // namespace tesk
