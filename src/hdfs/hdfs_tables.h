// Tables through the file-system C API's clients: short table names mapped
// to table paths by the namespace mapping rules of the client properties,
// tables opened by path or by file id into the open-file object that
// hdfsOpenFile gives, and the names of secondary indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/cache/plain_fid.h"

namespace tesk {

namespace fs {
class ColumnFamilyScanResponse;
class CompressedRow;
class GetTableSchemaResponse;
}  // namespace fs

class HdfsFileImpl;
class Inode;
class NamespaceClient;
struct FileAttr;
struct HdfsClient;
struct HdfsSettings;

// The table path of `name` (its first `length` bytes): a name that begins
// with '/' is already one; others go through the default mapping rule.
// A new text the caller frees with free(), or null (logged).
char *MapTableNameToPath(const char *name, size_t length);
// The same with the rules of `settings` (null: none).
char *MapTableNameToPath(const HdfsSettings *settings, const char *name, size_t length);

// The table at `path` (links into other clusters followed) or of `fid`:
// an open-file object holding the table inode, or null. `*err` (may be
// null) gets 0 or the error.
HdfsFileImpl *OpenTable(HdfsClient *client, const char *path, int32_t *err);
HdfsFileImpl *OpenTableWithFid(HdfsClient *client, const PlainFid &fid, int32_t *err);
// Gives back what an open above took (`client` is the one it was given)
// and frees `table`: 0 or the error of the table's last flush.
int CloseTableFile(HdfsClient *client, HdfsFileImpl *table);

// One prepared row of PutRows: its descriptor, its bytes (`*data`: the
// key, then the families' bytes), a value carried with it, and the
// completion that hears the row's outcome with `context`.
struct PutRowsEntry {
  const fs::CompressedRow *row;
  const uint8_t **data;
  uint32_t value;
  void (*completion)(void *context, int error);
  void *context;
};

// Buffers `count` prepared rows in the put buffers of `table` (an object
// of OpenTable or OpenTableWithFid), holding the table's stripe lock for the
// whole batch; `flags` are not interpreted yet. 0, or the error of the
// first row refused: that row's completion and those of every later row
// then hear the error; the completions of rows already buffered are called
// when their buffer is flushed. A row without a descriptor or bytes is
// refused with 22.
int PutRows(HdfsFileImpl *table, const PutRowsEntry *entries, int32_t count, int32_t flags);
// Sends every buffered row of `table` and waits for them: 0 or the error of
// a failed background flush.
int FlushTablePuts(HdfsFileImpl *table);

// Operations on a table opened as a file (no hdfs* function calls them).
// One cell of TablePutRow: a family by name, a qualifier and a value
// (copied), and a time stamp (INT64_MAX: the newest).
struct TableCell {
  const char *family;
  const void *qualifier;
  uint64_t qualifierLength;
  const void *value;
  uint64_t valueLength;
  int64_t time;
};
// Buffers one row of `count` cells under `key` (all copied) in the table's
// put buffers; `flags` are not interpreted yet. 0, 22 for a missing key or
// cell, 2 for a family the table does not have, or the put's refusal.
int TablePutRow(HdfsFileImpl *table, const void *key, uint64_t keyLength, const TableCell *cells,
                int32_t count, int32_t flags);
// Sends the buffered prepared rows of stream `streamId` (and waits for
// those already in flight): 0 or the first error of their flushes.
int TableFlushStream(HdfsFileImpl *table, uint64_t streamId);
// The id of family `name` (the schema refreshed once on a miss): 0 or 2.
int TableColumnFamilyId(HdfsFileImpl *table, const char *name, int32_t *id);
// The table's attributes and schema as the table server gives them.
int TableAttrAndSchema(HdfsFileImpl *table, fs::GetTableSchemaResponse *schema);
// The cached schema refreshed, then the families listed: 0 or an error.
int TableRefreshAndListFamilies(HdfsFileImpl *table, fs::ColumnFamilyScanResponse *families);

// The name of secondary index `index` of table `table`, from the table's
// index listing: 0 with `*name`; 2 when the table lists no such index or
// the index has no name; else the error of opening the table (14 when the
// open gave none) or of listing its indexes.
// `open` opens the table (replaceable where a test must choose its outcome).
using TableFidOpener = Inode *(*)(NamespaceClient *ops, const PlainFid &fid, FileAttr *attr,
                                  int *err, bool forceRefresh);
int GetSiNameFromFids(NamespaceClient *ops, const PlainFid &table, const PlainFid &index,
                      std::string *name, TableFidOpener open = nullptr);

}  // namespace tesk
