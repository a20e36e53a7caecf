// The column families of the C front ends. TeskCColumnFamily holds cell
// objects (what callers build, and rows decoded cell by cell);
// TeskCRowcolColumnFamily only indexes the cells of one rowcol-encoded
// family inside a result's row buffer. Both hand cells out as hb_cell_t.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/c/c_key_value.h"
#include "table/c/hb_cell.h"

namespace tesk {

namespace fs {
class CompressedRow;
class IncrementResponse;
class Qualifier;
}  // namespace fs

class TeskColumnFamily {
 public:
  TeskColumnFamily() = default;
  virtual ~TeskColumnFamily();
  TeskColumnFamily(const TeskColumnFamily &) = delete;
  TeskColumnFamily &operator=(const TeskColumnFamily &) = delete;

  virtual int GetCellCount() const = 0;
  // 0 with the record filled, or 34 for an index past the end.
  virtual int GetCell(int index, hb_cell_t *cell) const = 0;
  // 0 for the first cell with that qualifier, or 2.
  virtual int FindCell(const void *qualifier, uint64_t length, hb_cell_t *cell) const = 0;

  KeyBytes GetName() const;
  // Attaches a live record and counts this family's reference.
  void SetNameRecord(FamilyNameRecord *record);
  int32_t GetId() const;

  const char *name = nullptr;
  uint64_t nameLength = 0;
  int32_t id = 0;
  FamilyNameRecord *nameRecord = nullptr;

 protected:
  void FillCell(hb_cell_t *cell, const uint8_t *qualifier, uint64_t qualifierLength,
                const uint8_t *value, uint64_t valueLength, int64_t time) const;
};

class TeskCColumnFamily : public TeskColumnFamily {
 public:
  TeskCColumnFamily() = default;
  // A copying family with one qualifier-only cell per cell of `source`.
  explicit TeskCColumnFamily(const TeskColumnFamily &source);
  ~TeskCColumnFamily() override;

  int GetCellCount() const override { return static_cast<int>(kvs.size()); }
  int GetCell(int index, hb_cell_t *cell) const override;
  int FindCell(const void *qualifier, uint64_t length, hb_cell_t *cell) const override;

  TeskCKeyValue *AddCell(const void *qualifier, uint64_t qualifierLength, const void *value,
                         uint64_t valueLength, uint32_t columnDelete, uint32_t versionDelete,
                         int64_t time, bool isDelete);
  void AddQualifierIfAbsent(const void *qualifier, uint64_t length);
  void SetIdAndOffset(int32_t familyId, int32_t offset) {
    id = familyId;
    jsonOffset = offset;
  }
  void SetEncodedBuffer(const uint8_t *buffer, int32_t length) {
    encodedBuffer = buffer;
    encodedLength = length;
  }
  TeskCKeyValue *GetCellAt(int index) const;
  uint64_t GetQualifierLength(int index) const;

  // One family's share of a row: a FamilyValueIndex in `row`, or without a
  // row an entry of the bulk index; the size is the writer's output
  // between the two offsets.
  int Encode(EncodeContext *context, fs::CompressedRow *row, BulkFamilyIndex *families,
             RowColWriter *writer, uint64_t *startOffset, const uint64_t *currentOffset,
             uint8_t kind) const;
  int EncodeToBuffer(int64_t *cellNumber, uint64_t *previousLength, RowColWriter *writer,
                     const std::string *output, fs::CompressedRow *row, uint8_t kind) const;
  int EncodePreEncoded(fs::CompressedRow *row, RowColWriter *writer, uint64_t *startOffset,
                       const uint64_t *currentOffset) const;
  void FillQualifierMessage(fs::Qualifier *message) const;
  // The increment results of this family's cells from position `first` of
  // the response; the last per-cell error, or 22 when the response holds
  // too few cells.
  int ApplyIncrementResults(const fs::IncrementResponse &response, int first);

  std::vector<TeskCKeyValue *> kvs;
  bool makeCopy = false;
  int32_t jsonOffset = -1;
  const uint8_t *encodedBuffer = nullptr;
  int32_t encodedLength = 0;

 private:
  int EncodeCells(int64_t *cellNumber, RowColWriter *writer, CellTimeRange *range, uint8_t kind,
                  bool jniModule) const;
};

class TeskCRowcolColumnFamily : public TeskColumnFamily {
 public:
  TeskCRowcolColumnFamily(const uint8_t *buffer, uint32_t numCells);
  ~TeskCRowcolColumnFamily() override;

  int GetCellCount() const override { return static_cast<int>(numCells); }
  int GetCell(int index, hb_cell_t *cell) const override;
  int FindCell(const void *qualifier, uint64_t length, hb_cell_t *cell) const override;

  void AddIndexEntry(uint32_t qualifierOffset, uint32_t qualifierLength, uint32_t valueOffset,
                     uint32_t valueLength, uint64_t time);

  const uint8_t *buffer;
  uint32_t *qualifierOffsets;
  uint32_t *qualifierLengths;
  uint32_t *valueOffsets;
  uint32_t *valueLengths;
  uint64_t *times;
  uint32_t numCells;
  uint32_t curIndex = 0;
};

}  // namespace tesk
