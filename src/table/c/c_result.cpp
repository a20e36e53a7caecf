/*
 * Turns encoded rows into families and cells, and applies the replies to appends and increments.
 * Three extraction methods walk a row family by family, parsing into one decoder whose columns and
 * cells pile up, and after each parse only the new ones become a family. Plain cells point into
 * the caller's bytes, which must outlive them, while a scanned row is first copied into a buffer
 * of its own. JSON rows are not parsed at all. Family names are filled in afterwards from the ids,
 * through a cache if there is one. The rowcol and JSON flags given at construction decide which
 * methods may be called, and checks enforce this.
 */
#include "table/c/c_result.h"

#include <cstring>

#include "dbserver.pb.h"
#include "platform/check.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"

namespace tesk {

// Gives up the cache's own reference to each record; a record still held by a family lives on.
FamilyNameCache::~FamilyNameCache() {
  for (auto &entry : records_) entry.second->Release();
}

// The pointer is borrowed: the count is not raised, so a caller that keeps the record needs its
// own reference.
FamilyNameRecord *FamilyNameCache::Find(int32_t id) const {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : it->second;
}

// Takes over the caller's reference instead of adding one, and releases the record it replaces.
void FamilyNameCache::Insert(int32_t id, FamilyNameRecord *record) {
  // Indexing creates a null slot for a new id, so a null here means there is nothing to release.
  FamilyNameRecord *&slot = records_[id];
  if (slot != nullptr) slot->Release();
  slot = record;
}

// The key is kept as a pointer and not freed by the destructor, so its bytes must outlive the
// result unless a row buffer replaces them.
TeskCResult::TeskCResult(const char *ns, uint64_t nsLength, const char *table,
                         uint64_t tableLength, const uint8_t *key, uint64_t keyLength,
                         int64_t version, bool rowcol, bool json)
    : nameSpace(ns),
      nameSpaceLength(nsLength),
      tableName(table),
      tableNameLength(tableLength),
      rowKey(key),
      rowKeyLength(keyLength),
      isRowcolCF(rowcol),
      isJson(json),
      schemaVersion(version) {
  parser_.SetCallbacks(&kRowDecoderCallbacks, false);
}

TeskCResult::~TeskCResult() {
  // A JSON result only borrows its row buffer from the reply; in the other forms it was allocated
  // here.
  if (!isJson) delete[] rowBuffer;
  for (TeskColumnFamily *family : columnFamilies) delete family;
  for (hb_cell_t *cells : cellArrays) delete[] cells;
  delete[] cellPointers;
  delete[] versionId;
}

// Both positions count over the whole row, as the decoder keeps earlier families. If the first
// family had 2 columns and 3 cells, the second starts at column 2 and cell 3.
void TeskCResult::AddCellFamily(const RowDecoder &d, size_t firstColumn, size_t *cellPosition,
                                int32_t familyId, bool keepFamilyDeletes) {
  TESK_CHECK(!isRowcolCF);
  auto *family = new TeskCColumnFamily();
  family->id = familyId;
  for (size_t c = firstColumn; c < d.columns.size(); ++c) {
    const RowDecoder::Column &column = d.columns[c];
    // The second test stops the loop when a column claims more cells than were decoded.
    for (uint32_t k = 0; k < column.cellCount && *cellPosition < d.cells.size(); ++k) {
      const RowDecoder::Cell &cell = d.cells[(*cellPosition)++];
      // A deleted cell with an empty qualifier marks a family delete. The position has already
      // moved on, so skipping it does not shift the cells that follow.
      if (column.qualifierLength == 0 && cell.deleted && !keepFamilyDeletes) continue;
      // With no copy made, the cell points into the decoder's base bytes.
      auto *kv = new TeskCKeyValue(d.base + column.qualifierOffset, column.qualifierLength, false);
      kv->SetValue(d.base + cell.valueOffset, cell.valueLength);
      kv->time = cell.time;
      kv->columnDelete = cell.deleted;
      kv->versionDelete = cell.versionDeleted;
      family->kvs.push_back(kv);
    }
  }
  columnFamilies.push_back(family);
}

void TeskCResult::AddRowcolFamily(const RowDecoder &d, size_t firstColumn, size_t *cellPosition,
                                  int32_t familyId) {
  TESK_CHECK(isRowcolCF);
  uint32_t numCells = 0;
  // Counted beforehand because the family is given its number of index entries when it is made.
  for (size_t c = firstColumn; c < d.columns.size(); ++c) numCells += d.columns[c].cellCount;
  auto *family = new TeskCRowcolColumnFamily(rowBuffer, numCells);
  family->id = familyId;
  for (size_t c = firstColumn; c < d.columns.size(); ++c) {
    const RowDecoder::Column &column = d.columns[c];
    for (uint32_t k = 0; k < column.cellCount && *cellPosition < d.cells.size(); ++k) {
      const RowDecoder::Cell &cell = d.cells[(*cellPosition)++];
      // Entries hold offsets, not pointers. They were decoded from the caller's bytes but fit
      // rowBuffer too, since it is a copy with the same layout.
      family->AddIndexEntry(column.qualifierOffset, column.qualifierLength, cell.valueOffset,
                            cell.valueLength, static_cast<uint64_t>(cell.time));
    }
  }
  columnFamilies.push_back(family);
}

namespace {

void LogCounts(const RowDecoder &d) {
  TESK_TRACE(LibHdfsApi, Debug, "ExtractResult: Got row with #cells %lld, #columns %lld",
             static_cast<long long>(d.cells.size()), static_cast<long long>(d.columns.size()));
  TESK_TRACE(LibHdfsApi, Debug, "cells: %d, columns: %d", static_cast<int>(d.cells.size()),
             static_cast<int>(d.columns.size()));
}

}  // namespace

// The data starts with the key, followed by the families back to back: a key length of 10 and
// family lengths of 40 and 25 put them at 10 and 50. Old families are dropped first, so a result
// can be filled again. On failure the parser's code is returned, or -1 when a length does not fit,
// and the families read so far stay.
int TeskCResult::ExtractResult(const uint8_t *data, uint64_t dataLength,
                               const fs::CompressedRow &row) {
  for (TeskColumnFamily *family : columnFamilies) delete family;
  columnFamilies.clear();
  char shown[128];
  uint64_t offset = row.keylen();
  RowDecoder d;
  d.Reset(data);
  size_t cellPosition = 0;
  for (int i = 0; i < row.familyindexes_size(); ++i) {
    const fs::FamilyValueIndex &index = row.familyindexes(i);
    size_t firstColumn = d.columns.size();
    int rc = -1;
    // The offset is tested first so that the subtraction cannot go below zero.
    if (offset <= dataLength && index.valuelen() <= dataLength - offset)
      rc = parser_.Parse(data + offset, index.valuelen(), &d);
    if (rc != 0) {
      TESK_TRACE(LibHdfsApi, Error,
                 "decode record %s failed at FamilyValueIndex %lld with error %lld",
                 EscapeBytesForLog(rowKey, rowKeyLength, shown, sizeof shown),
                 static_cast<long long>(i), static_cast<long long>(rc));
      d.Reset(nullptr);
      return rc;
    }
    TESK_TRACE(LibHdfsApi, Debug, "record %s, Colinfo size: %lld, Volinfo size: %lld",
               EscapeBytesForLog(rowKey, rowKeyLength, shown, sizeof shown),
               static_cast<long long>(d.columns.size()), static_cast<long long>(d.cells.size()));
    AddCellFamily(d, firstColumn, &cellPosition, index.familyid(), true);
    offset += index.valuelen();
  }
  LogCounts(d);
  d.Reset(nullptr);
  return 0;
}

int TeskCResult::ExtractScannedRow(const ScannedRow &row, RowDecoder *d) {
  TESK_CHECK(isRowcolCF);
  // A result takes one scanned row only, as a second buffer would replace the first without
  // freeing it.
  TESK_CHECK(!rowBuffer);
  rowBufferLength = row.keyLength + row.dataLength;
  rowBuffer = new uint8_t[rowBufferLength == 0 ? 1 : rowBufferLength];
  if (rowBufferLength > 0) std::memcpy(rowBuffer, row.buffer, rowBufferLength);
  // The key now points into the copy, so the scanner's buffer is no longer needed for it.
  rowKey = rowBuffer;
  rowKeyLength = row.keyLength;
  d->Reset(row.buffer);
  uint64_t offset = row.keyLength;
  // Starting at 0 relies on Reset having emptied the decoder, which the caller may pass in again
  // for the next row.
  size_t cellPosition = 0;
  for (int i = 0; i < row.familyCount; ++i) {
    size_t firstColumn = d->columns.size();
    int32_t size = row.familySizes[i];
    int rc = -1;
    // A negative size must be refused before the cast, which would turn -1 into a huge length.
    if (size >= 0 && offset <= rowBufferLength &&
        static_cast<uint64_t>(size) <= rowBufferLength - offset)
      rc = parser_.Parse(row.buffer + offset, static_cast<size_t>(size), d);
    if (rc != 0) {
      TESK_TRACE(LibHdfsApi, Error, "Decoder failed");
      d->Reset(nullptr);
      return -kInvalid;
    }
    AddRowcolFamily(*d, firstColumn, &cellPosition, row.familyIds[i]);
    offset += static_cast<uint64_t>(size);
  }
  LogCounts(*d);
  d->Reset(nullptr);
  return 0;
}

// Here the row starts at num2 within the reply, and the families start right there, with no key in
// front.
int TeskCResult::ExtractFromResponse(const uint8_t *replyData, uint64_t replyLength,
                                     const fs::GetResponse_Row &row) {
  TESK_CHECK(!isRowcolCF);
  uint64_t start = row.num2();
  uint64_t total = 0;
  for (const fs::FamilyValueIndex &index : row.familyindexes()) total += index.valuelen();
  // The whole row is checked once, so the loops below need no check for each family. With a reply
  // of 100 bytes, start 60 and total 50, only 40 bytes remain and the row is refused.
  if (start > replyLength || total > replyLength - start) {
    TESK_TRACE(LibHdfsApi, Error, "Decoder failed");
    return -kInvalid;
  }
  const uint8_t *data = replyData + start;
  if (isJson) {
    TESK_CHECK(!rowBuffer);
    uint64_t offset = 0;
    for (const fs::FamilyValueIndex &index : row.familyindexes()) {
      auto *family = new TeskCColumnFamily();
      // Only the id and the place in the buffer are kept: lengths of 30 and 20 give offsets 0 and
      // 30.
      family->SetIdAndOffset(index.familyid(), static_cast<int32_t>(offset));
      columnFamilies.push_back(family);
      offset += index.valuelen();
    }
    // The reply's own bytes are borrowed, so the reply must outlive this result; the cast is
    // needed only to store the pointer.
    rowBuffer = const_cast<uint8_t *>(data);
    rowBufferLength = total;
    return 0;
  }
  RowDecoder d;
  d.Reset(data);
  uint64_t offset = 0;
  size_t cellPosition = 0;
  for (const fs::FamilyValueIndex &index : row.familyindexes()) {
    size_t firstColumn = d.columns.size();
    if (parser_.Parse(data + offset, index.valuelen(), &d) != 0) {
      TESK_TRACE(LibHdfsApi, Error, "Decoder failed");
      d.Reset(nullptr);
      return -kInvalid;
    }
    TESK_TRACE(LibHdfsApi, Debug, "Colinfo size: %d, Volinfo size: %d\n",
               static_cast<int>(d.columns.size()), static_cast<int>(d.cells.size()));
    // Family delete markers are dropped here, whereas ExtractResult keeps them.
    AddCellFamily(d, firstColumn, &cellPosition, index.familyid(), false);
    offset += index.valuelen();
  }
  LogCounts(d);
  d.Reset(nullptr);
  return 0;
}

// Stops at the first id without a name, leaving earlier families named. The name source is asked
// only for ids that the cache does not hold.
int TeskCResult::ResolveFamilyNames(FamilyNameSource *names, FamilyNameCache *cache) {
  for (TeskColumnFamily *family : columnFamilies) {
    // No family has id 0: its name look-up would find none.
    if (family->id == 0) return kNoMemory;
    if (cache != nullptr) {
      if (FamilyNameRecord *record = cache->Find(family->id)) {
        family->SetNameRecord(record);
        continue;
      }
    }
    char *text = names->GetColumnFamilyName(family->id);
    if (text == nullptr) return kNoMemory;
    // The text is handed over, not copied, and the last Release frees it.
    auto *record = new FamilyNameRecord(text, std::strlen(text), false, true);
    family->SetNameRecord(record);
    // The record starts with one reference. The cache takes it over; without a cache it is
    // dropped, which leaves the family's own.
    if (cache != nullptr)
      cache->Insert(family->id, record);
    else
      record->Release();
  }
  return 0;
}

void TeskCResult::CopyFamiliesFromMutation(const std::vector<TeskColumnFamily *> &families) {
  TESK_CHECK(!isRowcolCF);
  TESK_CHECK(columnFamilies.size() == 0);
  // The mutation's family order is kept, because reply values are matched to cells by position
  // alone.
  for (const TeskColumnFamily *family : families)
    columnFamilies.push_back(new TeskCColumnFamily(*family));
}

int TeskCResult::ApplyNewValues(const fs::AppendResponse &response) {
  TESK_CHECK(!isRowcolCF);
  TESK_CHECK(!isJson);
  // Compared before any cell changes, so a mismatch leaves all values as they were. The error is
  // positive here, while the extraction methods return it negated.
  if (response.values_size() != GetCellCount()) {
    TESK_TRACE(LibHdfsApi, Error, "Append reply holds %d values for %d cells",
               response.values_size(), GetCellCount());
    return kInvalid;
  }
  int i = 0;
  for (TeskColumnFamily *family : columnFamilies)
    for (TeskCKeyValue *kv : static_cast<TeskCColumnFamily *>(family)->kvs)
      kv->SetValueString(response.values(i++));
  return 0;
}

// A failing family does not stop the others; the code returned is that of the last one that
// failed.
int TeskCResult::ApplyIncrementResults(const fs::IncrementResponse &response) {
  TESK_CHECK(!isRowcolCF);
  TESK_CHECK(!isJson);
  if (response.cells_size() != GetCellCount()) {
    TESK_TRACE(LibHdfsApi, Error, "Increment reply holds %d cells for %d cells",
               response.cells_size(), GetCellCount());
    return kInvalid;
  }
  int last = 0, first = 0;
  for (size_t f = 0; f < columnFamilies.size(); ++f) {
    auto *family = static_cast<TeskCColumnFamily *>(columnFamilies[f]);
    int rc = family->ApplyIncrementResults(response, first);
    if (rc != 0) {
      TESK_TRACE(LibHdfsApi, Error, "Error in increment operation for column family: %lld",
                 static_cast<long long>(f));
      last = rc;
    }
    // Moves to the next family's first cell in the reply: families of 2 and 3 cells start at 0 and
    // 2.
    first += family->GetCellCount();
  }
  return last;
}

int TeskCResult::GetCellCount() const {
  int total = 0;
  for (const TeskColumnFamily *family : columnFamilies) total += family->GetCellCount();
  return total;
}

// The caller must pass an index below the number of families, and the result must not be rowcol,
// since the cast is unchecked. The offset is the one set while reading a JSON row.
int32_t TeskCResult::GetFamilyOffset(int index) const {
  return static_cast<const TeskCColumnFamily *>(columnFamilies[index])->jsonOffset;
}

// The bytes still belong to the reply and are valid only while it lives.
KeyBytes TeskCResult::GetJsonRowBuffer() const {
  TESK_CHECK(isJson);
  return {rowBuffer, rowBufferLength};
}

TeskCKeyValue *TeskCResult::GetCell(int familyIndex, int cellIndex) const {
  return static_cast<const TeskCColumnFamily *>(columnFamilies[familyIndex])->GetCellAt(cellIndex);
}

// The key pointer moves to the start of the copy, but its length stays as it was, so the bytes
// must begin with a key of that length.
void TeskCResult::SetRowBuffer(const uint8_t *bytes, uint64_t length) {
  TESK_CHECK(isRowcolCF);
  TESK_CHECK(!rowBuffer);
  rowBuffer = new uint8_t[length == 0 ? 1 : length];
  if (length > 0) std::memcpy(rowBuffer, bytes, length);
  rowBufferLength = length;
  rowKey = rowBuffer;
}

void TeskCResult::SetVersionId(const uint8_t *bytes, uint64_t length) {
  // The old id is freed before the copy, so the bytes passed in must not be this result's present
  // id.
  delete[] versionId;
  versionId = new uint8_t[length == 0 ? 1 : length];
  if (length > 0) std::memcpy(versionId, bytes, length);
  versionIdLength = length;
}

}  // namespace tesk
