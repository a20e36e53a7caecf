// Merges several rowcol cell streams of one column family of one row into
// one stream. Columns are merged by qualifier; within a column the newest
// versions survive under a version limit, a time range, an age limit with
// a minimum number of versions, an optional filter and the inputs' deletes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rowfmt/cell_time.h"
#include "rowfmt/rowcol_merge_deletes.h"
#include "rowfmt/rowcol_stream.h"

namespace tesk {

// A write stamp: (writeTime, uniq) of a cell with a writeTime, else (time, 0).
struct WriteStamp {
  int64_t time = 0;
  uint32_t uniq = 0;
};
WriteStamp CellWriteStamp(const CellTime &cell);
// By time (signed), then uniq (unsigned).
int CompareStamps(const WriteStamp &a, const WriteStamp &b);

// The view of one cell handed to a merge's filter.
class FilterKeyValue {
 public:
  // A view that owns a copy is never re-pointed.
  void SetQualifier(const uint8_t *bytes, size_t length);
  void SetValue(const uint8_t *bytes, size_t length);

  uint8_t leading[32] = {};
  const uint8_t *qualifier = nullptr;
  size_t qualifierLength = 0;
  const uint8_t *value = nullptr;
  size_t valueLength = 0;
  uint16_t reserved = 0;
  bool qualifierCopied_ = false;
  bool valueCopied_ = false;
  int64_t time = 0;
  int32_t viewTag = 0;
  int64_t trailing[2] = {};
};

struct RowColMergeOptions {
  // Sets the given members and clears timeRange, newestStamp, filter and
  // filterContext.
  void Init(int32_t viewTag, int64_t ttlCutoff, int64_t maxTime, int64_t minTime,
            int64_t purgeWriteTime, int32_t minVersions, int32_t maxVersions,
            int32_t projectedCount, const uint8_t *const *projectedQualifiers,
            const uint64_t *projectedLengths, bool keepDeletes, bool compactOutput);

  int64_t ttlCutoff = 0;       // older versions survive only up to minVersions
  int64_t purgeWriteTime = 0;  // when not 0, only deletes written after it are kept
  int64_t minTime = 0;         // older versions are counted but not written
  int32_t projectedCount = 0;  // 0: every column
  const uint8_t *const *projectedQualifiers = nullptr;  // ascending order
  const uint64_t *projectedLengths = nullptr;
  bool keepDeletes = false;
  int64_t *timeRange = nullptr;  // {min, max}, widened by every cell written
  int64_t maxTime = INT64_MAX;   // versions at or after it are dropped
  int32_t minVersions = 0;
  int32_t maxVersions = INT32_MAX;
  int32_t viewTag = 0;
  bool compactOutput = false;
  WriteStamp *newestStamp = nullptr;  // raised to the newest write stamp seen
  bool (*filter)(void *context, const FilterKeyValue &view) = nullptr;  // true drops
  void *filterContext = nullptr;
};

// The output side of a merge: holds one pending cell per column so that the
// last one can carry the last-cell flag.
class RowColMergeWriter {
 public:
  void Init(RowColOutput output, void *context, int64_t baseTime, bool compact,
            int64_t *timeRange, uint8_t *status);
  void SetQualifier(const uint8_t *bytes, size_t length);
  void AddPending(uint8_t type, const CellTime &cellTime, const uint8_t *body, size_t bodyLength);
  void FinishColumn();
  void WritePending(bool firstOfColumn, bool last);
  void FlushFamilyDeletes(bool last);
  void WriteBaseTime();
  void WriteCellTime(const CellTime &cellTime);

  RowColDeleteList &familyDeletes() { return familyDeletes_; }
  uint32_t columnsWritten() const { return columnsWritten_; }

 private:
  void Emit(const void *bytes, size_t length) {
    output_(context_, static_cast<const uint8_t *>(bytes), length);
  }
  void Widen(int64_t time);
  void MarkDeleteWritten();

  RowColOutput output_ = nullptr;
  void *context_ = nullptr;
  int64_t baseTime_ = 0;
  bool compact_ = false;
  bool baseTimeWritten_ = false;
  int64_t *timeRange_ = nullptr;
  uint8_t *status_ = nullptr;
  RowColDeleteList familyDeletes_;
  uint32_t columnsWritten_ = 0;
  const uint8_t *qualifier_ = nullptr;
  size_t qualifierLength_ = 0;
  uint32_t pendingCount_ = 0;
  uint8_t pendingType_ = 0;
  CellTime pendingTime_;
  const uint8_t *pendingBody_ = nullptr;
  size_t pendingBodyLength_ = 0;
};

// Merges `inputCount` streams (the first ranks highest in ties) into the
// output. `inputDefaults` (optional, one per input) supplies an input's
// default writeTime, time and uniq when its isSet is on. `status`
// (optional, 2 bytes): [0] the compact flag, [1] set when a delete is
// written. 0, or -1 when an input is malformed (bytes already written stay
// with the output's owner).
int MergeRowColStreams(const RowColMergeOptions &options, size_t inputCount,
                       const uint8_t *const *buffers, const size_t *lengths,
                       const CellTime *inputDefaults, uint8_t *status, RowColOutput output,
                       void *context);

}  // namespace tesk
