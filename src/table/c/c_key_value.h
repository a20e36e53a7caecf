// One cell of the C front ends, and the family-name record that many
// column families share. A cell either owns copies of its qualifier and
// value or only points at the caller's bytes; the choice is fixed when the
// cell is made.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "table/common/api_common_rows.h"

namespace tesk {

class RowColWriter;

// Put kinds shared with the common table layer and the Java front end.
enum PutKind : uint8_t {
  TYPE_PUT_ROW = 0,
  TYPE_PUT_ROW_ASYNC = 1,
  TYPE_PUT_ROW_BUFFERED = 2,
  TYPE_DELETE_ROW = 17,
  TYPE_DELETE_ROW_ASYNC = 18,
  TYPE_DELETE_ROW_BUFFERED = 19,
  TYPE_DELETE_CELLS = 20,
  TYPE_DELETE_COLUMNS_ASYNC = 24,
  TYPE_DELETE_CELLS_ASYNC = 25,
  TYPE_DELETE_CELLS_BUFFERED = 28,
};

// The cell times of one family in the bulk loader's index.
struct CellTimeRange {
  int64_t *minimum;
  int64_t *maximum;
};

class TeskCKeyValue : public ApiCommonKeyValue {
 public:
  // Takes the qualifier of `source`; only for copying cells.
  TeskCKeyValue(const TeskCKeyValue &source, bool makeCopy);
  TeskCKeyValue(const void *qualifier, uint64_t length, bool makeCopy);
  ~TeskCKeyValue() override;
  TeskCKeyValue(const TeskCKeyValue &) = delete;
  TeskCKeyValue &operator=(const TeskCKeyValue &) = delete;

  void SetQualifier(const void *bytes, uint64_t length);
  void SetValue(const void *bytes, uint64_t length);
  void SetValueString(const std::string &value) override;
  // An increment amount, held in the cell itself.
  void SetInlineValue(int32_t value);
  // An increment's new counter, held in the cell itself as the table holds
  // it: 8 bytes, most significant first.
  void SetCounterValue(int64_t counter);
  // The value bytes; those held in the cell when it has an inline value.
  KeyBytes GetValue() const;
  static bool IsLatestTime(int64_t time) { return time == INT64_MAX; }
  // Lengths only: cell bytes are never logged.
  void Print() const;

  // The rowcol items of one cell for the put kind; 0 or the writer's -1.
  static int EncodeCell(const TeskCKeyValue *cell, int64_t index, RowColWriter *writer,
                        CellTimeRange *range, uint8_t kind);

  const uint8_t *qualifier = nullptr;
  uint64_t qualifierLength = 0;
  const uint8_t *value = nullptr;
  uint64_t valueLength = 0;
  int32_t inlineValue = 0;
  uint8_t counterBytes[8] = {};
  bool hasInlineValue = false;
  int64_t time = INT64_MAX;
  bool firstCell = true;
  bool lastCell = true;
  bool isDelete = false;
  uint32_t columnDelete = 0;
  uint32_t versionDelete = 0;
  const bool makeCopy;

 private:
  void StoreBytes(const uint8_t **slot, const void *bytes, uint64_t length);
};

// A family name shared by reference count. The last Release frees the text
// when it was copied or handed over, then the record.
class FamilyNameRecord {
 public:
  FamilyNameRecord(const char *text, uint64_t length, bool copy, bool own);
  FamilyNameRecord(const FamilyNameRecord &) = delete;
  FamilyNameRecord &operator=(const FamilyNameRecord &) = delete;

  // The count after the increment.
  int32_t Retain() { return refCount.fetch_add(1) + 1; }
  void Release();

  const char *data;
  uint64_t length;
  std::atomic<int32_t> refCount{1};
  bool copied;
  bool owned;

 private:
  ~FamilyNameRecord();
};

}  // namespace tesk
