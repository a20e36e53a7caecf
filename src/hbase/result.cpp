// hb_result_*: rows handed to the program and their cells.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "hbase/client.h"
#include "hbase/connection.h"
#include "hbase/result_handle.h"
#include "hbase/object_store_api.h"
#include "hbase/refusals.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/common/result_arenas.h"
#include "table/table_handle.h"
#include "table/table_layer.h"

namespace tesk {

namespace {

// Gives the program read access to one row: its key, table, namespace and version fields, and its
// cells by name, by position or all at once. Names and values go out as pointers, while cells go
// out as new records that the handle keeps in cellArrays until hb_result_destroy. The cell calls
// first read the shared `alive` flag; then CellAt or FindCell yields a view, which FillPublicCell
// copies into the record. TableFamilyNames lets a row turn its family ids into names through the
// table.
class TableFamilyNames : public FamilyNameSource {
 public:
  TableFamilyNames(FennClient *client, TableHandle *table) : client_(client), table_(table) {}
  char *GetColumnFamilyName(int32_t id) override {
    return table_ != nullptr ? ApiCommonGetColumnFamilyName(client_, table_, id) : nullptr;
  }

 private:
  FennClient *client_;
  TableHandle *table_;
};

// The library's view of a cell copied into the program's record.
void FillPublicCell(const tesk::hb_cell_t &view, const TeskCResult &row, ::hb_cell_t *out) {
  // Pointers and lengths are copied, not the bytes behind them, so a record is good only as long
  // as the row it came from.
  out->row = row.rowKey;
  out->row_len = row.rowKeyLength;
  out->family = view.family;
  out->family_len = view.familyLength;
  out->qualifier = view.qualifier;
  out->qualifier_len = view.qualifierLength;
  out->value = view.value;
  out->value_len = view.valueLength;
  out->ts = view.time;
  out->reserved1 = 0;
  out->reserved2 = 0;
}

// The cell at `index` over all families: 0, 34 past the last, or the
// family's error.
int CellAt(const TeskCResult &row, int64_t index, tesk::hb_cell_t *view) {
  // Each family passed over takes its cell count off the index. With families of 2 and 3 cells,
  // index 3 becomes 1 in the second family; index 5 becomes 3, then 0 with no family left, and
  // gives kOutOfRange. A family without cells is passed over unchanged.
  for (TeskColumnFamily *family : row.columnFamilies) {
    if (index < family->GetCellCount()) {
      const int err = family->GetCell(static_cast<int>(index), view);
      if (err != 0) {
        TESK_TRACE(LibHdfsApi, Error, "Could not find cell: %s(%d)", ApiCommonErrorString(err),
                   err);
      }
      return err;
    }
    index -= family->GetCellCount();
  }
  return kOutOfRange;
}

}  // namespace

// The connection pointer and the shared `alive` flag are taken over from the client, so the handle
// can still be used after the client is gone. The reference on the entry is the handle's own,
// paired with the release in the destructor.
TeskDBResultHandle::TeskDBResultHandle(TeskDBClientHandle *client, TableInodeEntry *e,
                                       TeskCResult *r)
    : TeskDBHandle(kResultHandle), connection(client->connection), entry(e), row(r),
      alive(client->alive) {
  owner = client;
  connection->RetainTableInode(entry);
}

TeskDBResultHandle::~TeskDBResultHandle() {
  // `connection` is a plain pointer, so it is followed only while the flag says the connection
  // lives; the memory below belongs to the handle and is freed either way.
  if (alive->load()) connection->ReleaseTableInode(entry);
  for (::hb_cell_t *cells : cellArrays) delete[] cells;
  delete[] cellPointers;
  delete row;
}

int ResolveResultFamilyNames(TeskDBClientHandle *client, TableInodeEntry *entry, TeskCResult *row) {
  TableFamilyNames names(client->connection->fenn(), TableOf(entry->table));
  return row->ResolveFamilyNames(&names, nullptr);
}

}  // namespace tesk

using namespace tesk;

namespace {

TeskDBResultHandle *AsResult(hb_result_t r) { return reinterpret_cast<TeskDBResultHandle *>(r); }

// A new cell record kept by the result, or null.
::hb_cell_t *KeptCell(TeskDBResultHandle *result) {
  // An array of one, because the destructor frees what cellArrays holds with delete[], be it one
  // cell or a whole row's.
  auto *cell = new (std::nothrow)::hb_cell_t[1];
  if (cell != nullptr) result->cellArrays.push_back(cell);
  return cell;
}

}  // namespace

extern "C" {

int32_t hb_result_destroy(hb_result_t result) {
  REFUSE_IF(result == nullptr, "result handle is NULL");
  delete AsResult(result);
  return 0;
}

// Reads the row alone and does not look at `alive`, so the key can still be had after the
// connection is gone; the table, namespace and version calls work likewise.
int32_t hb_result_get_key(hb_result_t result, const unsigned char **key, size_t *key_len) {
  REFUSE_IF(result == nullptr, "result handle is NULL");
  REFUSE_IF(key == nullptr, "row key pointer is NULL");
  REFUSE_IF(key_len == nullptr, "row key len pointer is NULL");
  *key = AsResult(result)->row->rowKey;
  *key_len = AsResult(result)->row->rowKeyLength;
  return 0;
}

int32_t hb_result_get_table(hb_result_t result, const char **table, size_t *table_len) {
  REFUSE_IF(result == nullptr, "result handle is NULL");
  REFUSE_IF(table == nullptr, "table name pointer is NULL");
  REFUSE_IF(table_len == nullptr, "table name len pointer is NULL");
  *table = AsResult(result)->row->tableName;
  *table_len = AsResult(result)->row->tableNameLength;
  return 0;
}

// A row without a namespace gives null with length 0, whatever length the row holds.
int32_t hb_result_get_namespace(hb_result_t result, const char **name_space,
                                size_t *name_space_len) {
  REFUSE_IF(result == nullptr, "result handle is NULL");
  REFUSE_IF(name_space == nullptr, "namespace pointer is NULL");
  REFUSE_IF(name_space_len == nullptr, "namespace len pointer is NULL");
  *name_space = AsResult(result)->row->nameSpace;
  *name_space_len = *name_space != nullptr ? AsResult(result)->row->nameSpaceLength : 0;
  return 0;
}

int32_t HbResultGetSchemaVersion(hb_result_t result, int64_t *schemaVn) {
  REFUSE_IF(result == nullptr, "result handle is NULL");
  REFUSE_IF(schemaVn == nullptr, "schemaVn ptr is NULL");
  *schemaVn = AsResult(result)->row->schemaVersion;
  return 0;
}

int32_t HbResultGetVersionId(hb_result_t result, const unsigned char **versionId,
                             size_t *versionIdLength) {
  REFUSE_IF(result == nullptr, "result handle is NULL");
  REFUSE_IF(versionId == nullptr, "versionId pointer is NULL");
  REFUSE_IF(versionIdLength == nullptr, "versionId length pointer is NULL");
  *versionId = AsResult(result)->row->versionId;
  *versionIdLength = AsResult(result)->row->versionIdLength;
  return 0;
}

int32_t hb_result_get_cell_count(hb_result_t result, size_t *count) {
  REFUSE_IF(result == nullptr, "result handle is NULL");
  REFUSE_IF(count == nullptr, "cell count pointer is NULL");
  REFUSE_IF(!AsResult(result)->alive->load(), "result outlived its connection");
  *count = static_cast<size_t>(AsResult(result)->row->GetCellCount());
  return 0;
}

int32_t hb_result_get_cell(hb_result_t handle, const unsigned char *family, size_t family_len,
                           const unsigned char *qualifier, size_t qualifier_len,
                           const ::hb_cell_t **cell) {
  REFUSE_IF(handle == nullptr, "result handle is NULL");
  REFUSE_IF(family == nullptr, "family name is NULL");
  REFUSE_IF(family_len == 0, "family name len is 0");
  REFUSE_IF(qualifier == nullptr, "qualifier is NULL");
  REFUSE_IF(qualifier_len == 0, "qualifier name len is 0");
  REFUSE_IF(cell == nullptr, "cell handle pointer is NULL");
  TeskDBResultHandle *result = AsResult(handle);
  REFUSE_IF(!result->alive->load(), "result outlived its connection");
  // The family name is read by its length.
  const std::string name(reinterpret_cast<const char *>(family), family_len);
  const std::string qualifierText(reinterpret_cast<const char *>(qualifier), qualifier_len);
  int32_t id = 0;
  TableHandle *table = TableOf(result->entry->table);
  // The row's families are matched by id, so the name is first looked up through the table. A name
  // that cannot be resolved fails here with the lookup's error; a family the table has but the row
  // lacks ends below as kNoEntry.
  int err = table != nullptr
                ? ApiCommonGetColumnFamilyId(result->connection->fenn(), table, name.c_str(), &id)
                : kEio;
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Invalid column family name %s. err=%d(%lld)", name, err,
               (long long)err);
    return err;
  }
  *cell = nullptr;
  // From here on a failure leaves `*cell` null; the refusals and the failed family lookup above
  // leave it as the caller had it.
  tesk::hb_cell_t view;
  const TeskColumnFamily *found = nullptr;
  for (TeskColumnFamily *f : result->row->columnFamilies) {
    if (f->id == id) {
      found = f;
      break;
    }
  }
  if (found != nullptr && found->FindCell(qualifier, qualifier_len, &view) != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not find cell with qualifier %s", qualifierText);
    // Clearing `found` sends a missing qualifier to the same kNoEntry exit as a missing family,
    // whatever error FindCell gave.
    found = nullptr;
  }
  if (found == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Could not find cell with family %s, qualifier %s", name,
               qualifierText);
    return kNoEntry;
  }
  ::hb_cell_t *out = KeptCell(result);
  if (out == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Could not create hb_cell_t");
    return kNoMemory;
  }
  FillPublicCell(view, *result->row, out);
  *cell = out;
  return 0;
}

// Each success adds a record that stays until the result is destroyed, so asking twice for one
// index gives two records. On failure `*cell` is not written.
int32_t hb_result_get_cell_at(hb_result_t handle, size_t index, const ::hb_cell_t **cell) {
  REFUSE_IF(handle == nullptr, "result handle is NULL");
  REFUSE_IF(cell == nullptr, "cell handle pointer is NULL");
  TeskDBResultHandle *result = AsResult(handle);
  REFUSE_IF(!result->alive->load(), "result outlived its connection");
  tesk::hb_cell_t view;
  const int err = CellAt(*result->row, static_cast<int64_t>(index), &view);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not retrieve cell at %d: %d(%s)", static_cast<int>(index),
               err, ApiCommonErrorString(err));
    return err;
  }
  ::hb_cell_t *out = KeptCell(result);
  if (out == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Could not create hb_cell_t");
    return kNoMemory;
  }
  FillPublicCell(view, *result->row, out);
  *cell = out;
  return 0;
}

int32_t hb_result_get_cells(hb_result_t handle, const ::hb_cell_t ***cells, size_t *count) {
  REFUSE_IF(handle == nullptr, "result handle is NULL");
  REFUSE_IF(cells == nullptr, "cells pointer is NULL");
  REFUSE_IF(count == nullptr, "number of cells pointer is NULL");
  TeskDBResultHandle *result = AsResult(handle);
  REFUSE_IF(!result->alive->load(), "result outlived its connection");
  const int n = result->row->GetCellCount();
  *count = 0;
  // The pointer array is made once and filled again by later calls, so an array got earlier then
  // points to the newest records; the earlier records themselves stay valid.
  if (result->cellPointers == nullptr) {
    // At least one slot, so an empty row still gives a non-null array, with a count of 0.
    result->cellPointers = new (std::nothrow)::hb_cell_t *[n > 0 ? n : 1];
    if (result->cellPointers == nullptr) {
      TESK_TRACE(LibHdfsApi, Error, "Could not create hb_cell_t pointer array");
      return kNoMemory;
    }
  }
  auto *array = new (std::nothrow)::hb_cell_t[n > 0 ? n : 1];
  if (array == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Could not create hb_cell_t array");
    return kNoMemory;
  }
  // Kept before it is filled, so that the destructor frees it even when a cell fails below.
  result->cellArrays.push_back(array);
  int err = 0;
  int filled = 0;
  for (int i = 0; i < n; ++i) {
    result->cellPointers[i] = nullptr;
    tesk::hb_cell_t view;
    err = CellAt(*result->row, i, &view);
    // A failure stops the walk but keeps what was filled: if position 2 of 5 fails,
    // `cellPointers[2]` is null, `*count` is 2 and the error is returned along with two good
    // cells. Entries from the count on are not part of the answer.
    if (err != 0) {
      TESK_TRACE(LibHdfsApi, Error, "Could not retrieve cell at position %d: %d(%s)", i, err,
                 ApiCommonErrorString(err));
      break;
    }
    FillPublicCell(view, *result->row, &array[i]);
    result->cellPointers[i] = &array[i];
    ++filled;
  }
  *cells = const_cast<const ::hb_cell_t **>(result->cellPointers);
  *count = static_cast<size_t>(filled);
  return err;
}

}  // extern "C"
