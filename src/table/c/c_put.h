// table/c: the C-side rows that implement the row interfaces of
// table/common: cells, column families, mutations, projections, results and
// the cell record of the libhbase-style API. Uses table/common only.
//
// The C-side row mutation: puts, row, column, version and family deletes,
// appends, JSON rows and the prepared rows of the libhdfs-style API. It is
// driven by the common table layer through ApiCommonPut.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dbserver.pb.h"
#include "ostracommon.pb.h"
#include "table/common/api_common_rows.h"
#include "table/c/c_get.h"
#include "table/c/ostra_row_info.h"

namespace tesk {

class TeskCResult;

using PutCompletion = void (*)(int error, void *context);

// A row prepared by the libhdfs-style API.
struct AsyncRow {
  fs::CompressedRow row;
  const uint8_t **data = nullptr;
  uint32_t apiNumber1 = 0;
  uint32_t apiNumber2 = 0;
  uint64_t streamId = 0;  // the stream whose buffers a stream flush sends
  void (*completion)(void *context, int error) = nullptr;
  void *context = nullptr;
};

class TeskCMutation {
 public:
  TeskCMutation(uint8_t kind, const char *table, uint64_t tableLength, const char *nameSpace,
                uint64_t nameSpaceLength);
  virtual ~TeskCMutation();
  TeskCMutation(const TeskCMutation &) = delete;
  TeskCMutation &operator=(const TeskCMutation &) = delete;

  virtual void SetGenerateVersionId(bool) {}
  virtual void SetRowValue(uint64_t) {}
  virtual void SetReturnResult(bool) {}
  virtual int SetKey(const uint8_t *bytes, uint64_t length) = 0;

  void AddEncodedFamily(int32_t familyId, const char *name, uint64_t nameLength,
                        const uint8_t *buffer, int32_t length);
  void DeleteFamilyList();

  const char *tableName;
  uint64_t tableNameLength;
  const char *nameSpace;
  uint64_t nameSpaceLength;
  uint8_t kind;
  TeskCRowConstraint *familyList;
  TeskCResult *result = nullptr;
};

class TeskCPut : public TeskCMutation, public ApiCommonPut {
 public:
  TeskCPut(uint8_t kind, const uint8_t *key, uint64_t keyLength, bool preEncoded, bool flag1,
           bool flag2, int64_t rowTime, uint32_t rowUniq);
  // A prepared row of the libhdfs-style API (owned from now on).
  explicit TeskCPut(AsyncRow *row);
  // An object-store put or delete (`kind` 1 or 18), carrying row information.
  TeskCPut(const uint8_t *key, uint64_t keyLength, uint8_t kind);
  ~TeskCPut() override;

  // TeskCMutation.
  void SetGenerateVersionId(bool flag) override;
  void SetRowValue(uint64_t value) override { rowValue = value; }
  void SetReturnResult(bool flag) override { returnResult_ = flag; }
  int SetKey(const uint8_t *bytes, uint64_t length) override;

  // ApiCommonPut.
  void GetTableUuid(std::string *) override {}
  const char *GetCachedTableUuid() override { return nullptr; }
  void *GetAsyncRow() override { return arow; }
  int EncodeIncrementCells(fs::RowConstraint *constraint, fs::AppendRequest *request,
                           bool isJson) override;
  void SetTimestamp(int64_t time) override { timestamp = time; }
  int64_t GetTimestamp() override { return timestamp; }
  uint8_t GetKind() override { return arow != nullptr ? 0 : kind; }
  uint32_t GetCellCount() override;
  uint32_t GetFamilyCount() override;
  uint32_t GetRowTotalBytes() override;
  const KeyBytes *GetKey() override { return &key; }
  void CopyKey(KeyBytes *out) override;
  void ReleaseKey() override {}
  int EncodeCells(RowColWriter *writer, std::string *output, fs::CompressedRow *row,
                  bool isJson) override;
  int EncodeRow(fs::CompressedRow *row, BulkFamilyIndex *families, RowColWriter *writer,
                uint64_t *startOffset, const uint64_t *currentOffset) override;
  void Release() override {}
  void Retain() override {}
  void Complete(int error) override;
  void CompleteAsyncRow(int error) override;
  void SetNext(ApiCommonPut *put) override { next = static_cast<TeskCPut *>(put); }
  void SetStatus(int value) override { status = value != 0; }
  bool GetStatus() override { return status; }
  ApiCommonKeyValue *GetCellAt(int index) override;
  void ReleaseCell(ApiCommonKeyValue *) override {}
  void ReleaseCells() override {}
  void SetJniEnv(void *) override {}
  void ApplyNewValues(const fs::AppendResponse &response) override;
  void ReleaseIfDeferred() override {}
  bool HasAsyncRow() override { return arow != nullptr; }
  void SetSchemaVersion(int64_t version) override;
  void AttachIndexRowInfo(fs::CompressedRow *row, const KeyBytes *rowKey) override;
  void AttachRowValue(fs::CompressedRow *row, const KeyBytes *rowKey) override;
  void ApplyIndexResponse(const fs::OSTRAPutResponse &response, int64_t schemaVersion) override;
  bool GeneratesVersionId() override;
  bool HasIndexRowInfo() override { return indexInfo != nullptr; }
  bool WantsIndexResponse() override { return GeneratesVersionId(); }
  void PrepareIndexRowInfo() override;

  void SetCompletion(PutCompletion function, void *context) {
    completion = function;
    completionContext = context;
  }

  KeyBytes key;
  AsyncRow *arow = nullptr;
  int64_t timestamp = INT64_MAX;
  uint32_t rowSize = 0;
  TeskCPut *next = nullptr;
  void *completionContext = nullptr;
  PutCompletion completion = nullptr;
  bool status = false;
  bool preEncoded;
  int64_t rowTime;
  uint32_t rowUniq;
  OstraRowInfoHolder *indexInfo = nullptr;  // object-store puts and deletes only
  uint64_t rowValue = 0;

 private:
  TeskCResult *EnsureResult(int64_t schemaVersion);
};

}  // namespace tesk
