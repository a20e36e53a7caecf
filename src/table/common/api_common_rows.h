// table/common: what every table front end (JNI, libhdfs-style, hb_*,
// streams) shares of the common table layer: the row interfaces and the
// caller's identity. Uses no other table folder.
//
// The row interfaces of the common table layer that the front ends' row
// classes implement (the C side in table/c, the Java side with the JNI
// table tools): a cell, a put, a get, a scan, a result, a projection, an
// increment, the outcome of a conditional update and the owner of index
// sync-state trackers. The common layer drives rows only through them.
//
// Put kinds (ApiCommonPut::GetKind): 0 put, 1 asynchronous put, 2 buffered
// put; 17, 18, 19 delete the whole row (synchronous, asynchronous,
// buffered); 20, 24, 25, 28 delete cells; 29 is buffered. The asynchronous
// group is exactly {1, 18, 24, 28}, the buffered group {2, 19, 25, 29};
// every kind with bit 0x10 is a delete and is sent even without cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tesk {

class Arena;
class RowColWriter;
struct RowDecoder;

namespace fs {
class AppendRequest;
class AppendResponse;
class CompressedRow;
class GetResponse;
class GetResponse_Row;
class IncrementRequest;
class IncrementResponse;
class OSTRAPutResponse;
class RowConstraint;
class UpdateAndGetResponse;
}  // namespace fs

// A byte string handed around by pointer and length.
struct KeyBytes {
  const uint8_t *data = nullptr;
  uint64_t length = 0;
};

// One scanned row: the key, then the families' payloads one after another.
struct ScannedRow {
  uint64_t keyLength = 0;
  uint64_t dataLength = 0;  // bytes after the key
  const uint8_t *buffer = nullptr;
  const int32_t *familyIds = nullptr;
  const int32_t *familySizes = nullptr;
  int32_t familyCount = 0;
  int32_t decodeStatus = 0;  // the fetch's row decoder, or a decompression error
  void *decoded = nullptr;   // what the fetch's row decoder made of the row (its arena)
};

// The bulk loader's family index of one row: entries are appended by the
// family encoder when no row message is given.
struct BulkFamilyEntry {
  int32_t familyId = 0;
  int32_t size = 0;
  uint8_t loaderBytes[16] = {};
  int64_t minTime = 0;
  int64_t maxTime = 0;
};
struct BulkFamilyIndex {
  uint8_t loaderBytes[16] = {};
  int32_t count = 0;
  BulkFamilyEntry *entries = nullptr;  // room for every family of the row
  int32_t capacity = 0;
};

// Kind groups (see above).
bool IsAsyncPutKind(uint8_t kind);
bool IsBufferedPutKind(uint8_t kind);
inline bool IsDeletePutKind(uint8_t kind) { return (kind & 0x10) != 0; }
inline bool IsWholeRowDeleteKind(uint8_t kind) { return kind >= 17 && kind <= 19; }

class ApiCommonKeyValue {
 public:
  virtual ~ApiCommonKeyValue() {}
  virtual void SetValueString(const std::string &value) = 0;
};

// The running cell number across the families of one row.
struct EncodeContext {
  int64_t cellNumber = 0;
};

// One mutation of one row. Beside the common layer's reading of it, the
// put buffer keeps buffered and asynchronous puts until their flush: it
// completes them through Complete (on a chain built with SetNext), a
// prepared row through CompleteAsyncRow, and forgets after the flush those
// whose HasAsyncRow is false (the buffer keeps a put only while it carries
// a prepared row).
class ApiCommonPut {
 public:
  // `requestFlag`: the put request that carries the row gets its field 8.
  // `unorderedFlush`: the row's buffer need not keep the flush order of a
  // stream feed (0 for ordinary puts).
  ApiCommonPut(bool requestFlag, bool unorderedFlush)
      : requestFlag_(requestFlag), unorderedFlush_(unorderedFlush) {}
  virtual ~ApiCommonPut() {}
  virtual void GetTableUuid(std::string *out) = 0;
  virtual const char *GetCachedTableUuid() = 0;
  virtual void *GetAsyncRow() = 0;
  virtual int EncodeIncrementCells(fs::RowConstraint *constraint, fs::AppendRequest *request,
                                   bool isJson) = 0;
  virtual void SetTimestamp(int64_t time) = 0;
  virtual int64_t GetTimestamp() = 0;
  virtual uint8_t GetKind() = 0;
  virtual uint32_t GetCellCount() = 0;
  virtual uint32_t GetFamilyCount() = 0;
  virtual uint32_t GetRowTotalBytes() = 0;
  virtual const KeyBytes *GetKey() = 0;
  virtual void CopyKey(KeyBytes *out) = 0;
  virtual void ReleaseKey() = 0;
  virtual int EncodeCells(RowColWriter *writer, std::string *output, fs::CompressedRow *row,
                          bool isJson) = 0;
  virtual int EncodeRow(fs::CompressedRow *row, BulkFamilyIndex *families, RowColWriter *writer,
                        uint64_t *startOffset, const uint64_t *currentOffset) = 0;
  virtual void Release() = 0;
  virtual void Retain() = 0;
  virtual void Complete(int error) = 0;
  virtual void CompleteAsyncRow(int error) = 0;
  virtual void SetNext(ApiCommonPut *next) = 0;
  virtual void SetStatus(int status) = 0;
  virtual bool GetStatus() { return true; }
  virtual ApiCommonKeyValue *GetCellAt(int index) = 0;
  virtual void ReleaseCell(ApiCommonKeyValue *cell) = 0;
  virtual void ReleaseCells() = 0;
  virtual void SetJniEnv(void *env) = 0;
  virtual void ApplyNewValues(const fs::AppendResponse &response) = 0;
  // After the completion: releases an asynchronous or buffered put.
  virtual void ReleaseIfDeferred() {
    const uint8_t kind = GetKind();
    if (IsAsyncPutKind(kind) || IsBufferedPutKind(kind)) Release();
  }
  virtual bool HasAsyncRow() = 0;
  virtual void SetSchemaVersion(int64_t version) = 0;
  virtual void AttachIndexRowInfo(fs::CompressedRow *, const KeyBytes *) {}
  virtual void AttachRowValue(fs::CompressedRow *, const KeyBytes *) {}
  virtual void ApplyIndexResponse(const fs::OSTRAPutResponse &, int64_t) {}
  virtual bool GeneratesVersionId() { return false; }
  virtual bool HasIndexRowInfo() { return false; }
  virtual bool WantsIndexResponse() { return false; }
  virtual void PrepareIndexRowInfo() {}

  // The row's descriptor: a whole-row delete (kinds 17 to 19) only sets the
  // delete flag and, unless `isJson`, the row time stamp; any other kind
  // clears the flag and encodes its families through EncodeRow. Without a
  // row the families go to `families` (the bulk loader's index). 0 or the
  // encoder's error.
  int PrepareCompressedRow(fs::CompressedRow *row, BulkFamilyIndex *families,
                           RowColWriter *writer, uint64_t *startOffset,
                           const uint64_t *currentOffset, bool isJson);
  // The same, then Release unless the put is asynchronous or buffered
  // (those are released after their completion).
  int PrepareCompressedRowAndRelease(fs::CompressedRow *row, BulkFamilyIndex *families,
                                     RowColWriter *writer, uint64_t *startOffset,
                                     const uint64_t *currentOffset, bool isJson);

  bool returnResult() const { return returnResult_; }
  bool requestFlag() const { return requestFlag_; }
  bool unorderedFlush() const { return unorderedFlush_; }

 protected:
  bool returnResult_ = false;
  bool requestFlag_;
  bool unorderedFlush_;
};

class ApiCommonRowConstraint {
 public:
  virtual ~ApiCommonRowConstraint() {}
  virtual void FillRowConstraint(fs::RowConstraint *message, bool tableFlag1,
                                 bool tableFlag2) = 0;
  uint32_t hasMaxVersions = 0;
};

class ApiCommonGet {
 public:
  virtual ~ApiCommonGet() {}
  virtual Arena *GetArena() = 0;
  virtual void SetArena(Arena *arena) = 0;
  virtual ApiCommonRowConstraint *GetRowConstraint() = 0;
  virtual void ReleaseRowConstraint(ApiCommonRowConstraint *constraint) = 0;
  virtual const void *GetFilter() = 0;
  virtual void ReleaseFilter(const void *filter) = 0;
  virtual KeyBytes *GetKey() = 0;
  virtual void ReleaseKey(KeyBytes *key) = 0;
  // `rowDataLength` bounds every offset of `row` inside `replyData`.
  virtual int DecodeResult(const uint8_t *replyData, uint64_t rowDataLength,
                           const fs::GetResponse_Row &row, bool isJson, int64_t schemaVersion,
                           Arena *arena) = 0;
  virtual void *GetContext() = 0;

  const fs::GetResponse *response = nullptr;
  int32_t rowIndex = -1;
};

class ApiCommonResult {
 public:
  virtual ~ApiCommonResult() {}
  virtual int ExtractScannedRow(const ScannedRow &row, RowDecoder *decoder) = 0;
  virtual int ExtractResult(const uint8_t *data, uint64_t dataLength,
                            const fs::CompressedRow &row) = 0;
};

// The parameters of one scan.
class ApiCommonScan {
 public:
  virtual ~ApiCommonScan() {}
  virtual ApiCommonRowConstraint *GetRowConstraint() = 0;
  virtual void ReleaseRowConstraint(ApiCommonRowConstraint *constraint) = 0;
  // The scan's FilterMsg, or null without a filter.
  virtual const void *GetFilter() = 0;
  virtual void ReleaseFilter(const void *filter) = 0;
  // New records the caller gives back: start row (inclusive, empty: the
  // table's start) and stop row (exclusive, empty: the table's end).
  virtual KeyBytes *GetStartRow() = 0;
  virtual KeyBytes *GetStopRow() = 0;
  virtual void ReleaseStartRow(KeyBytes *row) = 0;
  virtual void ReleaseStopRow(KeyBytes *row) = 0;
  // Flush the table's buffered puts before scanning.
  virtual bool ShouldFlush() = 0;
  // Hand rows over decompressed.
  virtual bool ShouldDecompress() = 0;
};

// An increment of columns of one row.
class ApiCommonIncrement {
 public:
  virtual ~ApiCommonIncrement() {}
  // The projection of the incremented columns.
  virtual int FillRowConstraint(fs::RowConstraint *constraint, bool isJson, bool isStream) = 0;
  virtual int GetNumColumns() = 0;
  // Appends each column's amount, in column order, to the request.
  virtual void FillIncrements(fs::IncrementRequest *request) = 0;
  // A new record the caller gives back with ReleaseRowKey.
  virtual KeyBytes *GetRowKey() = 0;
  virtual void ReleaseRowKey(KeyBytes *key) = 0;
  // Takes the new values: 0 or an error.
  virtual int SetResult(const fs::IncrementResponse &response) = 0;
};

// The owner of a set of index sync-state trackers: after a tracker's tablet
// answered 34 or 116 and left the tablet cache, Retry issues the check
// again over the tablets that now cover its range.
class TabletSyncStateTracker;
class ApiCommonIndexSyncStateTracker {
 public:
  virtual void Retry(TabletSyncStateTracker *tracker) = 0;

 protected:
  ~ApiCommonIndexSyncStateTracker() = default;
};

class ApiCommonUpdateAndGet {
 public:
  virtual ~ApiCommonUpdateAndGet() {}
  virtual void SetStatus(int status) = 0;
  virtual int SetConditionResult(bool held) = 0;
  virtual void SetRowResult(int result) = 0;
  virtual void SetConditionFailed(int failed) = 0;
  virtual int ApplyResponse(const fs::UpdateAndGetResponse &response) = 0;
};

}  // namespace tesk
