// The put row of the table natives: a Java TeskPut read in place as an
// ApiCommonPut. Cells are encoded into the rowcol cell stream from the
// Java cells (TeskKeyValue), JSON families are copied from the put's
// encoded buffers, and outcomes (status, completion chain, time stamp,
// appended values) are written back into the Java objects.
//
// A put that outlives its native (asynchronous and buffered kinds) holds a
// global reference from Retain on, and is then used from put-buffer
// threads: each use takes the calling thread's environment, and every
// local reference it makes there is deleted before the row is done.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

#include "jni/jni_row_fields.h"
#include "table/common/api_common_rows.h"

namespace tesk {
namespace jni {

// The interface through which a cell reaches the environment of its put.
class JNIOwner {
 public:
  virtual JNIEnv *GetEnv() = 0;
  virtual ~JNIOwner() = default;
};

class TeskJniKeyValue : public ApiCommonKeyValue {
 public:
  TeskJniKeyValue(JNIOwner *owner, jobject cell);
  ~TeskJniKeyValue() override;
  TeskJniKeyValue(const TeskJniKeyValue &) = delete;
  TeskJniKeyValue &operator=(const TeskJniKeyValue &) = delete;

  // Stores `value` as the cell's new "value" array.
  void SetValueString(const std::string &value) override;
  // Plain and buffered kinds (the cell is a serialised slice): 0 or the
  // writer's failure; 22 for a kind these encoders do not carry.
  int EncodeCell(RowColWriter *writer, uint8_t kind, int64_t time, bool firstCell,
                 bool lastCell);
  // Asynchronous kinds (separate qualifier and value arrays).
  int EncodeAsyncCell(RowColWriter *writer, uint8_t kind, int64_t time, bool firstCell,
                      bool lastCell);
  // The qualifier and value bytes, from the serialised cell when it has one
  // (false when a slice lies outside its array).
  bool ReadColumnAndValue(std::string *qualifier, std::string *value);

  jobject cell() const { return cell_; }

 private:
  JNIOwner *owner_;
  jobject cell_;
  const JniKeyValueFieldsInfo *fields_;
};

class TeskJniPut : public ApiCommonPut, public JNIOwner {
 public:
  TeskJniPut(JNIEnv *env, jobject put);
  ~TeskJniPut() override;
  TeskJniPut(const TeskJniPut &) = delete;
  TeskJniPut &operator=(const TeskJniPut &) = delete;

  // The table the row goes to keeps JSON documents: families come from the
  // encoded buffers instead of cells.
  void SetJsonTable(bool json) { jsonTable_ = json; }
  // An append that returns the new values keeps its cells for them.
  void SetKeepCells(bool keep) { returnResult_ = keep; }

  // JNIOwner: the calling thread's environment.
  JNIEnv *GetEnv() override;

  // ApiCommonPut.
  void GetTableUuid(std::string *out) override;
  const char *GetCachedTableUuid() override;
  void *GetAsyncRow() override { return nullptr; }
  int EncodeIncrementCells(fs::RowConstraint *columns, fs::AppendRequest *request,
                           bool isJson) override;
  void SetTimestamp(int64_t time) override;
  int64_t GetTimestamp() override;
  uint8_t GetKind() override { return kind_; }
  uint32_t GetCellCount() override;
  uint32_t GetFamilyCount() override;
  uint32_t GetRowTotalBytes() override;
  const KeyBytes *GetKey() override;
  void CopyKey(KeyBytes *out) override;
  void ReleaseKey() override;
  int EncodeCells(RowColWriter *writer, std::string *output, fs::CompressedRow *row,
                  bool isJson) override;
  int EncodeRow(fs::CompressedRow *row, BulkFamilyIndex *families, RowColWriter *writer,
                uint64_t *startOffset, const uint64_t *currentOffset) override;
  void Release() override;
  void Retain() override;
  void Complete(int error) override;
  void CompleteAsyncRow(int) override {}
  void SetNext(ApiCommonPut *next) override;
  void SetStatus(int status) override;
  ApiCommonKeyValue *GetCellAt(int index) override { return GetKeyValue(index); }
  void ReleaseCell(ApiCommonKeyValue *cell) override;
  void ReleaseCells() override;
  void SetJniEnv(void *) override {}
  void ApplyNewValues(const fs::AppendResponse &response) override;
  bool HasAsyncRow() override { return false; }
  void SetSchemaVersion(int64_t) override {}

  // The wrapper of cell `index` (the put keeps it), or null for a missing
  // cell.
  TeskJniKeyValue *GetKeyValue(int index);
  // The data of JSON family slot `slot` (null when it sends nothing) and
  // its length; the family-delete document for a null buffer.
  const uint8_t *GetEncodedFamilyBuffer(int slot, uint32_t *length);
  void ReleaseEncodedBuffers();

  jobject object() const { return put_; }

 private:
  struct EncodedSlot {
    bool read = false;
    const uint8_t *data = nullptr;
    std::vector<uint8_t> copy;
    uint32_t length = 0;
  };

  // One cell of family slot `slot`: 0, 22 for a missing cell, or the
  // writer's failure.
  int EncodeKeyValue(int64_t index, RowColWriter *writer, BulkFamilyEntry *entry);
  // The family ids and cell counts of the put's slots (false when the
  // arrays are shorter than numFamilies).
  bool ReadFamilies(std::vector<jint> *ids, std::vector<jint> *cells);
  int EncodeJsonFamilies(fs::CompressedRow *row, RowColWriter *writer, uint64_t *startOffset,
                         const uint64_t *currentOffset);
  void DropKeyvals();
  void DeleteRef(jobject ref);

  JavaVM *vm_ = nullptr;
  jobject put_;
  bool global_ = false;
  const JniPutFieldsInfo *fields_;
  uint8_t kind_;
  bool jsonTable_ = false;
  jobjectArray keyvals_ = nullptr;
  jsize keyvalsLength_ = 0;
  std::vector<TeskJniKeyValue *> cells_;
  KeyBytes *key_ = nullptr;
  KeyBytes *uuid_ = nullptr;
  bool encodedRead_ = false;
  std::vector<EncodedSlot> encoded_;
  jobjectArray encBuffers_ = nullptr;
  std::vector<jint> encPositions_, encLimits_;
  TeskJniPut *next_ = nullptr;
};

}  // namespace jni
}  // namespace tesk
