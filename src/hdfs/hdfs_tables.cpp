/*
 * Opens tables as HdfsFileImpl objects and runs puts, flushes and schema calls on them. An open
 * finds the table's inode through a client, and WrapTable ties it to the client that reached it
 * and counts the open file there. CloseTableFile undoes those counts, so it is the counterpart of
 * both opens. Rows enter the inode's TablePuts either prepared (PutRows) or built cell by cell
 * (TablePutRow), and a flush call or the close pushes out what is still buffered.
 */
#include "hdfs/hdfs_tables.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "config/table_mapping_rules.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_library.h"
#include "hdfs/hdfs_paths.h"
#include "hdfs/hdfs_read_ahead.h"
#include "platform/check.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/family_admin_rpc.h"
#include "table/c/c_key_value.h"
#include "table/c/c_put.h"
#include "table/put/api_common_writes.h"
#include "table/rpc/table_rpc.h"
#include "table/replication/index_name_lookup.h"
#include "table/put/table_puts.h"
#include "table/table_handle.h"
#include "table/replication/replication_rpc.h"
#include "table/table_open.h"

namespace tesk {

namespace {

// Stands in for the error when an open returns no inode and yet reports 0, so that
// GetSiNameFromFids cannot return success without a name.
constexpr int kNoTableOpened = EFAULT;

// Allocates with malloc because callers of MapTableNameToPath release the text with free(). A text
// of 5 bytes takes 6, the last one for the NUL.
char *CopyText(const char *text, size_t length) {
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The open-file object of a table inode; the client that opened it keeps
// one more reference when it was reached through a link.
HdfsFileImpl *WrapTable(HdfsClient *start, HdfsClient *opener, Inode *inode) {
  auto *impl = new HdfsFileImpl;
  impl->Init(inode, HdfsReadAheadQueue());
  // From here on the object works through the client that reached the table, which after a
  // followed link is not the one the caller passed in.
  impl->parts_ = opener;
  impl->RecordIdentity();
  // Both counts are given back in CloseTableFile; a change to one side needs the same change on
  // the other.
  opener->openFiles.fetch_add(1);
  if (opener != start) opener->client->refCount_.fetch_add(1);
  return impl;
}

}  // namespace

char *MapTableNameToPath(const HdfsSettings *settings, const char *name, size_t length) {
  if (name == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Table name is NULL");
    return nullptr;
  }
  if (length == 0) {
    TESK_TRACE(LibHdfsApi, Error, "Invalid table name: %s", name);
    return nullptr;
  }
  // A name's bytes are read up to `length` only.
  length = strnlen(name, length);
  // Tested before the rules, so a full path works even with null settings or with the mapping
  // switched off.
  if (name[0] == '/') return CopyText(name, length);
  std::string mapped;
  // The rules are consulted only when they are switched on and present; otherwise a short name
  // falls through to the error below.
  if (settings != nullptr && settings->tableMappingRulesOn &&
      settings->tableMappingRules != nullptr &&
      settings->tableMappingRules->MapDefault(name, length, &mapped)) {
    return CopyText(mapped.data(), mapped.size());
  }
  TESK_TRACE(LibHdfsApi, Error, "No rule to map table %s to TeskDB table path",
             std::string(name, length));
  return nullptr;
}

char *MapTableNameToPath(const char *name, size_t length) {
  return MapTableNameToPath(&HdfsLibrarySettings(), name, length);
}

HdfsFileImpl *OpenTable(HdfsClient *client, const char *path, int32_t *err) {
  TESK_TRACE(LibHdfsApi, Debug, " -- Enter libdb OpenTable -- %s", path);
  CallClient call(client);
  Inode *inode = nullptr;
  int result = 0;
  for (;;) {
    std::string trail;
    inode = tesk::OpenTable(&call->Ops(), path, &result, &trail);
    // A failed Follow leaves its own error in `result`, and that is what the caller then gets
    // instead of kOtherCluster.
    if (inode == nullptr && result == kOtherCluster && (result = call.Follow(&trail)) == 0) {
      continue;
    }
    break;
  }
  // Without this a null table could come back with `*err` set to 0, which a caller would take for
  // success.
  if (inode == nullptr && result == 0) result = EIO;
  if (err != nullptr) *err = result;
  TESK_TRACE(LibHdfsApi, Debug, "-- Exit libdb OpenTable -- %s, inode %p, err %lld", path,
             static_cast<void *>(inode), (long long)result);
  return inode == nullptr ? nullptr : WrapTable(client, call.get(), inode);
}

HdfsFileImpl *OpenTableWithFid(HdfsClient *client, const PlainFid &fid, int32_t *err) {
  const auto c = (unsigned long long)fid.cid, i = (unsigned long long)fid.cinum,
             u = (unsigned long long)fid.uniq;
  TESK_TRACE(LibHdfsApi, Debug, " -- Enter libdb OpenTableWithFid -- %llu.%llu.%llu", c, i, u);
  int result = 0;
  Inode *inode = tesk::OpenTableWithFid(&client->Ops(), fid, nullptr, &result, false);
  if (inode == nullptr && result == 0) result = EIO;
  if (err != nullptr) *err = result;
  TESK_TRACE(LibHdfsApi, Debug,
             "-- Exit libdb OpenTableWithFid -- %llu.%llu.%llu, inode %p, err %lld", c, i, u,
             static_cast<void *>(inode), (long long)result);
  // No link is followed for a file id, so opener and start are the same client and WrapTable takes
  // no extra reference.
  return inode == nullptr ? nullptr : WrapTable(client, client, inode);
}

namespace {

// The put buffers of an opened table.
TablePuts *PutsOf(HdfsFileImpl *table) {
  // A file object that holds no table is a caller's mistake, caught by these checks and not
  // reported as an error code.
  TESK_CHECK(table->inode());
  TableHandle *handle = TableOf(table->inode());
  TESK_CHECK(handle);
  return handle->puts();
}

// A put of one prepared row, or null for a row it cannot carry.
TeskCPut *PreparedPut(const PutRowsEntry &entry, uint64_t *size) {
  if (entry.row == nullptr || entry.data == nullptr || *entry.data == nullptr) return nullptr;
  auto *row = new AsyncRow();
  row->row = *entry.row;
  row->data = entry.data;
  // The entry's one value is used twice, here and as the stream id below, so rows meant to be
  // flushed together by TableFlushStream need the same value.
  row->apiNumber1 = entry.value;
  row->completion = entry.completion;
  row->context = entry.context;
  row->streamId = entry.value;
  uint64_t length = entry.row->rowlen();
  // A descriptor without a total length is sized from its parts: a key of 8 bytes with families of
  // 20 and 30 bytes counts as 58.
  if (length == 0) {
    length = entry.row->keylen();
    for (const fs::FamilyValueIndex &family : entry.row->familyindexes())
      length += family.valuelen();
  }
  *size = length == 0 ? 1 : length;
  return new TeskCPut(row);
}

}  // namespace

int PutRows(HdfsFileImpl *table, const PutRowsEntry *entries, int32_t count, int32_t) {
  // An empty batch succeeds before the table is touched, whereas TablePutRow refuses a count below
  // 1.
  if (count < 1) return 0;
  TablePuts *puts = PutsOf(table);
  FennClient *client = table->parts()->client;
  std::unique_lock<std::mutex> lock(puts->stripeMutex());
  for (int32_t i = 0; i < count; ++i) {
    uint64_t size = 0;
    TeskCPut *put = PreparedPut(entries[i], &size);
    // The fourth argument is true here, where the stripe lock is held, and false in TablePutRow,
    // which does not take that lock itself.
    const int error =
        put == nullptr ? EINVAL : puts->PutRow(client, put, size, true, nullptr, nullptr, true);
    if (error == 0) continue;
    // A refused put still belongs to this function; an accepted one belongs to the buffers. `put`
    // may be null here, which delete allows.
    delete put;
    // Completions run without the stripe lock, since one that puts to the same table again would
    // otherwise wait for a mutex its own thread holds.
    lock.unlock();
    // If row 2 of 5 is refused, rows 0 and 1 stay buffered, rows 3 and 4 are not tried, and the
    // completions of 2, 3 and 4 are called now.
    for (int32_t j = i; j < count; ++j) {
      if (entries[j].completion != nullptr) entries[j].completion(entries[j].context, error);
    }
    return error;
  }
  return 0;
}

int FlushTablePuts(HdfsFileImpl *table) {
  return PutsOf(table)->FlushPutBuffers(table->parts()->client);
}

namespace {

// A put that owns its key, family names and cells, so that it outlives the
// call that buffered it.
class OwnedRowPut : public TeskCPut {
 public:
  OwnedRowPut(const void *key, uint64_t keyLength)
      : TeskCPut(TYPE_PUT_ROW, nullptr, 0, false, false, false, 0, 0),
        ownedKey_(static_cast<const char *>(key), keyLength) {
    SetKey(reinterpret_cast<const uint8_t *>(ownedKey_.data()), ownedKey_.size());
  }
  // 0, or 2 when the table has no family of that name.
  int AddCell(FennClient *client, TableHandle *table, const TableCell &cell) {
    int32_t id = 0;
    // The family is looked up before anything is added, so an unknown name leaves the put as it
    // was.
    const int err = table->info().GetColumnFamilyId(client, cell.family, &id);
    if (err != 0) return err;
    names_.emplace_back(cell.family);
    const std::string &name = names_.back();
    TeskCColumnFamily *family =
        familyList->AddColumn(name.c_str(), name.size(), nullptr, 0, false, 0, nullptr, 0);
    family->id = id;
    // Set before the cell is added: the qualifier and value bytes are the caller's and need not
    // outlive this call.
    family->makeCopy = true;
    family->AddCell(cell.qualifier, cell.qualifierLength, cell.value, cell.valueLength, 0, 0,
                    cell.time, false);
    return 0;
  }

 private:
  std::string ownedKey_;
  // A deque keeps its elements in place when it grows at the end. In a vector a short name, stored
  // inside the string object itself, would move and leave the pointer given to AddColumn dangling.
  std::deque<std::string> names_;  // addresses stay
};

}  // namespace

int TablePutRow(HdfsFileImpl *table, const void *key, uint64_t keyLength, const TableCell *cells,
                int32_t count, int32_t) {
  if (key == nullptr || keyLength == 0 || cells == nullptr || count < 1) return EINVAL;
  FennClient *client = table->parts()->client;
  TableHandle *handle = TableOf(table->inode());
  TESK_CHECK(handle);
  auto put = std::make_unique<OwnedRowPut>(key, keyLength);
  for (int32_t i = 0; i < count; ++i) {
    // A null pointer is accepted for a qualifier or value of length 0, but not for the family.
    if (cells[i].family == nullptr || (cells[i].valueLength != 0 && cells[i].value == nullptr) ||
        (cells[i].qualifierLength != 0 && cells[i].qualifier == nullptr)) {
      return EINVAL;
    }
    // Leaving the loop early destroys the unfinished put. Nothing has reached the buffers yet, so
    // a row is buffered with all its cells or not at all.
    if (const int err = put->AddCell(client, handle, cells[i])) return err;
  }
  const int err = handle->puts()->PutRow(client, put.get(), PutSizeEstimate(put.get()), false,
                                         nullptr, nullptr, true);
  if (err == 0) put.release();  // the buffer owns it now
  return err;
}

int TableFlushStream(HdfsFileImpl *table, uint64_t streamId) {
  return PutsOf(table)->FlushStreamPutBuffers(table->parts()->client, streamId);
}

int TableColumnFamilyId(HdfsFileImpl *table, const char *name, int32_t *id) {
  TableHandle *handle = TableOf(table->inode());
  TESK_CHECK(handle);
  return handle->info().GetColumnFamilyId(table->parts()->client, name, id);
}

int TableAttrAndSchema(HdfsFileImpl *table, fs::GetTableSchemaResponse *schema) {
  int err = GetTableAttr(table->parts()->client, table->inode()->primaryFid(), 0, false, schema);
  // Negated errors are turned positive, so -2 comes back as 2.
  return err < 0 ? -err : err;
}

int TableRefreshAndListFamilies(HdfsFileImpl *table, fs::ColumnFamilyScanResponse *families) {
  TableHandle *handle = TableOf(table->inode());
  TESK_CHECK(handle);
  FennClient *client = table->parts()->client;
  int err = handle->info().UpdateSchema(client);
  // The families are listed only after the schema refresh succeeded; `families` is left alone if
  // it failed.
  if (err == 0) err = ListColumnFamily(client, handle->fid(), false, true, families);
  return err < 0 ? -err : err;
}

int CloseTableFile(HdfsClient *client, HdfsFileImpl *table) {
  // Read now because `table` is deleted before the opener is released.
  HdfsClient *opener = table->parts_;
  int flushed = 0;
  if (TableHandle *handle = TableOf(table->inode())) {
    // Flushed while the table is still open. A failure does not stop the close.
    flushed = handle->puts()->FlushPutBuffers(opener->client);
  }
  int err = table->Close(true);
  // An error of the close itself wins over the flush error. Either way the object is freed below,
  // so the caller must not use or close it again after an error.
  if (err == 0) err = flushed;
  opener->openFiles.fetch_sub(1);
  delete table;
  if (opener != client) ReleaseClient(opener);
  return err;
}

int GetSiNameFromFids(NamespaceClient *ops, const PlainFid &table, const PlainFid &index,
                      std::string *name, TableFidOpener open) {
  int err = 0;
  // A null `open` selects the ordinary open by file id.
  if (open == nullptr) open = tesk::OpenTableWithFid;
  Inode *inode = open(ops, table, nullptr, &err, false);
  if (inode == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "OpenTableWithFid(%llu.%llu.%llu) returned NULL with %d",
               (unsigned long long)table.cid, (unsigned long long)table.cinum,
               (unsigned long long)table.uniq, err);
    if (err == 0) {
      err = kNoTableOpened;
      TESK_TRACE(LibHdfsApi, Debug, "GetSiNameFromFids() overrides return code to %d", err);
    }
    return err;
  }
  fs::TableReplicaListResponse listing;
  ReplicaListOptions options;
  options.indexes = true;
  const int listed = ListTableReplicas(ops->client(), table, nullptr, options, &listing);
  // The table is closed before the listing's result is looked at, so the inode is given back on
  // the error path too.
  CloseTable(ops, inode);
  // The location seam's errors come negated.
  if (listed != 0) return listed < 0 ? -listed : listed;
  fs::FidMsg wanted;
  ToFidMsg(index, &wanted);
  return FindIndexName(listing, wanted, name);
}

}  // namespace tesk
