// table/common: what every table front end (JNI, libhdfs-style, hb_*,
// streams) shares of the common table layer: the row interfaces and the
// caller's identity. Uses no other table folder.
//
// The row interfaces of the common table layer that the C-side row classes
// implement: a cell, a put, a get, a result, a projection and the outcome
// of a conditional update. The common layer drives rows only through them.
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

class ApiCommonKeyValue {
 public:
  virtual ~ApiCommonKeyValue() {}
  virtual void SetValueString(const std::string &value) = 0;
};

// The running cell number across the families of one row.
struct EncodeContext {
  int64_t cellNumber = 0;
};

class ApiCommonPut {
 public:
  ApiCommonPut(bool flag1, bool flag2) : flag1_(flag1), flag2_(flag2) {}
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
  virtual void ReleaseIfDeferred() {
    switch (GetKind()) {
      case 1: case 2: case 18: case 19: case 24: case 25: case 28: case 29:
        Release();
        break;
      default:
        break;
    }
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

  bool returnResult() const { return returnResult_; }
  bool flag1() const { return flag1_; }
  bool flag2() const { return flag2_; }

 protected:
  bool returnResult_ = false;
  bool flag1_;
  bool flag2_;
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
