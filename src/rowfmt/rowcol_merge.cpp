/*
 * Merges several sorted cell streams into one, emitting the result piecewise through an output
 * callback. The family deletes of all inputs are gathered first; then the columns are visited in
 * qualifier order, and within a column the cells of all inputs are merged newest first against
 * deletes, time limits and version counts. The cursors and the writer hold pointers into the input
 * buffers, so these must stay unchanged until the merge returns. The writer holds back one item at
 * a time, because the last-cell flag is known only when the column ends.
 */
#include "rowfmt/rowcol_merge.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/check.h"
#include "platform/clock_lease.h"
#include "rowfmt/rowcol_cursor.h"

namespace tesk {

// A writeTime of 0 counts as absent. A cell with time 500 and no write time gets the stamp {500,
// 0}, whatever its uniq is.
WriteStamp CellWriteStamp(const CellTime &cell) {
  if (cell.writeTime != 0) return {cell.writeTime, cell.uniq};
  return {cell.time, 0};
}

int CompareStamps(const WriteStamp &a, const WriteStamp &b) {
  if (a.time != b.time) return a.time < b.time ? -1 : 1;
  if (a.uniq != b.uniq) return a.uniq < b.uniq ? -1 : 1;
  return 0;
}

// Keeps the pointer without copying, so the bytes must outlive their use through this object. The
// check stops a borrowed pointer from replacing a qualifier marked as copied.
void FilterKeyValue::SetQualifier(const uint8_t *bytes, size_t length) {
  TESK_CHECK_TEXT(!qualifierCopied_, "!qualifierCopied_");
  qualifier = bytes;
  qualifierLength = length;
}

void FilterKeyValue::SetValue(const uint8_t *bytes, size_t length) {
  TESK_CHECK_TEXT(!valueCopied_, "!valueCopied_");
  value = bytes;
  valueLength = length;
}

// Starts from a default object, so the options that are not parameters here (filter, newestStamp,
// timeRange) must be set after this call or they are lost. The projected arrays are borrowed.
void RowColMergeOptions::Init(int32_t tag, int64_t ttl, int64_t maxT, int64_t minT,
                              int64_t purge, int32_t minV, int32_t maxV, int32_t projected,
                              const uint8_t *const *qualifiers, const uint64_t *lengths,
                              bool keep, bool compact) {
  *this = RowColMergeOptions();
  viewTag = tag;
  ttlCutoff = ttl;
  maxTime = maxT;
  minTime = minT;
  purgeWriteTime = purge;
  minVersions = minV;
  maxVersions = maxV;
  projectedCount = projected;
  projectedQualifiers = qualifiers;
  projectedLengths = lengths;
  keepDeletes = keep;
  compactOutput = compact;
}

// ---- output ----

void RowColMergeWriter::Init(RowColOutput output, void *context, int64_t baseTime,
                             bool compact, int64_t *timeRange, uint8_t *status) {
  output_ = output;
  context_ = context;
  baseTime_ = baseTime;
  compact_ = compact;
  baseTimeWritten_ = false;
  timeRange_ = timeRange;
  status_ = status;
  familyDeletes_.Clear();
  columnsWritten_ = 0;
  pendingCount_ = 0;
}

// Drops any item still pending, so FinishColumn has to be called for the previous column first.
void RowColMergeWriter::SetQualifier(const uint8_t *bytes, size_t length) {
  qualifier_ = bytes;
  qualifierLength_ = length;
  pendingCount_ = 0;
}

// Writes the item held back before and holds this one. For cells A, B and C, adding B writes A
// with the qualifier in front, adding C writes B, and FinishColumn writes C with the last-cell
// flag. A column that gets no item leaves no trace in the output, not even its qualifier.
void RowColMergeWriter::AddPending(uint8_t type, const CellTime &cellTime, const uint8_t *body,
                                   size_t bodyLength) {
  if (pendingCount_ > 0) WritePending(pendingCount_ == 1, false);
  pendingType_ = type;
  pendingTime_ = cellTime;
  pendingBody_ = body;
  pendingBodyLength_ = bodyLength;
  ++pendingCount_;
}

void RowColMergeWriter::FinishColumn() {
  if (pendingCount_ > 0) WritePending(pendingCount_ == 1, true);
  pendingCount_ = 0;
}

// The caller's initial range takes part in the minimum and maximum, so it decides what remains
// when nothing is written.
void RowColMergeWriter::Widen(int64_t time) {
  if (timeRange_ == nullptr) return;
  timeRange_[0] = std::min(timeRange_[0], time);
  timeRange_[1] = std::max(timeRange_[1], time);
}

// The flag is only ever raised; its starting value is up to the caller.
void RowColMergeWriter::MarkDeleteWritten() {
  if (status_ != nullptr) status_[1] = 1;
}

// Must precede the first compact time, because a reader takes cell times as full width until it
// has seen a base time.
void RowColMergeWriter::WriteBaseTime() {
  uint8_t item[1 + 8];
  item[0] = kRowColBaseTime;
  StoreLittleEndian(uint64_t(baseTime_), 8, item + 1);
  Emit(item, sizeof(item));
  baseTimeWritten_ = true;
}

void RowColMergeWriter::WriteCellTime(const CellTime &cellTime) {
  uint8_t out[kMaxCompactTimeBytes];
  if (compact_) {
    Emit(out, EncodeCompactTime(cellTime, baseTime_, out));
  } else {
    StoreLittleEndian(uint64_t(cellTime.time), kFullTimeBytes, out);
    Emit(out, kFullTimeBytes);
  }
}

void RowColMergeWriter::WritePending(bool firstOfColumn, bool last) {
  if (firstOfColumn) {
    // The stream's head is delayed until a first column really has output: base time, family
    // deletes, then the column-start item. Clearing the list afterwards keeps FlushFamilyDeletes
    // from writing the deletes again.
    if (columnsWritten_ == 0) {
      if (compact_ && !baseTimeWritten_) WriteBaseTime();
      for (const CellTime &d : familyDeletes_.entries(RowColDeleteList::kColumnDeletes)) {
        const uint8_t type = kRowColDelete;
        Emit(&type, 1);
        WriteCellTime(d);
        Widen(d.time);
        MarkDeleteWritten();
      }
      familyDeletes_.Clear();
      // The last-cell flag here is what makes a reader expect a qualifier next.
      const uint8_t start = kRowColColumnStart | kRowColLastCell;
      Emit(&start, 1);
    }
    uint8_t prefix[2];
    StoreLittleEndian(qualifierLength_, 2, prefix);
    Emit(prefix, 2);
    if (qualifierLength_ > 0) Emit(qualifier_, qualifierLength_);
    ++columnsWritten_;
  }
  const uint8_t type = uint8_t(pendingType_ | (last ? kRowColLastCell : 0));
  Emit(&type, 1);
  if (pendingType_ != kRowColColumnStart) {
    Widen(pendingTime_.time);
    if (pendingType_ == kRowColDelete || pendingType_ == kRowColVersionDelete) {
      MarkDeleteWritten();
    }
    WriteCellTime(pendingTime_);
  }
  if (pendingBodyLength_ != 0) Emit(pendingBody_, pendingBodyLength_);
}

// Has something to write only if no column was written, as the first column takes the deletes
// along. With `last` set, the final delete carries the last-cell flag, so that the stream can end
// there. With neither columns nor deletes, nothing at all is emitted.
void RowColMergeWriter::FlushFamilyDeletes(bool last) {
  const std::vector<CellTime> &deletes = familyDeletes_.entries(RowColDeleteList::kColumnDeletes);
  if (deletes.empty()) return;
  if (compact_ && !baseTimeWritten_) WriteBaseTime();
  for (size_t i = 0; i < deletes.size(); ++i) {
    const bool lastOne = last && i + 1 == deletes.size();
    const uint8_t type = uint8_t(kRowColDelete | (lastOne ? kRowColLastCell : 0));
    Emit(&type, 1);
    WriteCellTime(deletes[i]);
    Widen(deletes[i].time);
  }
  MarkDeleteWritten();
  familyDeletes_.Clear();
}

// ---- merge ----

namespace {

struct MergeInput {
  RowColCursor cursor;
  bool inColumn = false;  // stands on an unconsumed cell of the current column
};

// Orders by bytes, a prefix before its extensions: "ab" comes before "abc". memcmp is left out for
// zero length, where a pointer may be null.
int CompareQualifiers(const uint8_t *a, size_t aLength, const uint8_t *b, size_t bLength) {
  const size_t n = std::min(aLength, bLength);
  const int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c;
  return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

// Also counts cells that are later deleted, filtered or dropped, but not those of columns passed
// over by SkipColumn. Seeing a cell again in a later round does no harm, since this is a maximum.
void RaiseNewest(const RowColMergeOptions &options, const CellTime &cell) {
  if (options.newestStamp == nullptr) return;
  const WriteStamp stamp = CellWriteStamp(cell);
  if (CompareStamps(stamp, *options.newestStamp) > 0) *options.newestStamp = stamp;
}

bool IsDeleteItem(uint8_t type) { return type == kRowColDelete || type == kRowColVersionDelete; }

// Steps over base-time items until the cursor stands on an item, a
// qualifier or the end.
int StepOverBaseTimes(RowColCursor *cursor) {
  while (cursor->state() == RowColCursor::kBaseTimeRead) {
    if (cursor->Next() != 0) return -1;
  }
  return 0;
}

// Steps onto the next column's qualifier or the end; column-start items on
// the way are stepped over, any other item there is malformed.
int StepToQualifier(RowColCursor *cursor) {
  for (;;) {
    switch (cursor->state()) {
      case RowColCursor::kQualifierRead:
      case RowColCursor::kEnd:
        return 0;
      case RowColCursor::kItemRead:
        if (cursor->type() != kRowColColumnStart) return -1;
        break;
      default:
        break;
    }
    if (cursor->Next() != 0) return -1;
  }
}

// Consumes the current cell of a column: onto the next cell, or past the
// column's last cell onto the next qualifier or the end.
int Advance(MergeInput *input) {
  RowColCursor &c = input->cursor;
  // Read before Next(), which overwrites the flag when it reads another item.
  const bool wasLast = c.lastCell();
  if (c.Next() != 0) return -1;
  if (wasLast) {
    input->inColumn = false;
    return 0;
  }
  if (StepOverBaseTimes(&c) != 0) return -1;
  return c.state() == RowColCursor::kItemRead ? 0 : -1;
}

// From a qualifier onto the column's first cell.
int EnterColumn(MergeInput *input) {
  RowColCursor &c = input->cursor;
  if (c.Next() != 0 || StepOverBaseTimes(&c) != 0) return -1;
  if (c.state() != RowColCursor::kItemRead) return -1;
  input->inColumn = true;
  return 0;
}

// The format stores no column length, so skipping means walking through every cell.
int SkipColumn(MergeInput *input) {
  if (EnterColumn(input) != 0) return -1;
  while (input->inColumn) {
    if (Advance(input) != 0) return -1;
  }
  return 0;
}

// Leading family deletes of one input (before its first qualifier) go into
// `deletes`; the cursor is left on the next item, qualifier or end.
int ConsumeFamilyDeletes(const RowColMergeOptions &options, RowColCursor *cursor,
                         RowColDeleteList *deletes) {
  // This is the first move of the cursor. A column-start item, a qualifier or the end stops the
  // loop below.
  if (cursor->Next() != 0 || StepOverBaseTimes(cursor) != 0) return -1;
  while (cursor->state() == RowColCursor::kItemRead && cursor->type() == kRowColDelete) {
    RaiseNewest(options, cursor->cellTime());
    deletes->AddDelete(cursor->cellTime(), RowColDeleteList::kColumnDeletes);
    if (cursor->Next() != 0 || StepOverBaseTimes(cursor) != 0) return -1;
  }
  return 0;
}

// Leading deletes of one input's column: column deletes into list 0,
// version deletes before maxTime into list 1.
int ConsumeColumnDeletes(const RowColMergeOptions &options, MergeInput *input,
                         RowColDeleteList *deletes) {
  RowColCursor &c = input->cursor;
  while (input->inColumn && IsDeleteItem(c.type())) {
    const CellTime &t = c.cellTime();
    RaiseNewest(options, t);
    if (c.type() == kRowColDelete) {
      deletes->AddDelete(t, RowColDeleteList::kColumnDeletes);
    } else if (t.time < options.maxTime) {
      deletes->AddDelete(t, RowColDeleteList::kVersionDeletes);
    }
    if (Advance(input) != 0) return -1;
  }
  return 0;
}

// Which of two cells of equal time loses: true when `a` does.
bool Loses(const RowColCursor &a, const RowColCursor &b) {
  const CellTime &ta = a.cellTime(), &tb = b.cellTime();
  int c = CompareWriteStamps(ta, tb);
  // With equal write stamps the bodies decide, length prefix included. Of 01 7A and 02 61 61 the
  // first loses, because 01 is less than 02.
  if (c == 0) c = CompareQualifiers(a.body(), a.bodyLength(), b.body(), b.bodyLength());
  return c < 0;
}

// Takes the deletes of all inputs before looking at any cell, since a delete in one input may
// cover a cell in another. Each input's cells must be sorted newest first: every round compares
// only the cells on which the inputs stand.
int MergeColumnCells(const RowColMergeOptions &options, std::vector<MergeInput *> &inputs,
                     const RowColDeleteList &familyDeletes, RowColMergeWriter *writer) {
  RowColDeleteList columnDeletes;
  for (MergeInput *input : inputs) {
    if (EnterColumn(input) != 0 || ConsumeColumnDeletes(options, input, &columnDeletes) != 0) {
      return -1;
    }
  }
  // The kept deletes go into a separate list, because columnDeletes is still needed to judge the
  // cells below. They are added ahead of the cells, as a later merge collects only a column's
  // leading deletes.
  if (options.keepDeletes) {
    RowColDeleteList kept;
    columnDeletes.CollectNewer(&familyDeletes, options.ttlCutoff, options.purgeWriteTime,
                               options.compactOutput, &kept);
    for (const CellTime &d : kept.entries(RowColDeleteList::kColumnDeletes)) {
      writer->AddPending(kRowColDelete, d, nullptr, 0);
    }
    for (const CellTime &d : kept.entries(RowColDeleteList::kVersionDeletes)) {
      writer->AddPending(kRowColVersionDelete, d, nullptr, 0);
    }
  }

  int32_t versions = 0;
  for (;;) {
    MergeInput *candidate = nullptr;
    for (MergeInput *input : inputs) {
      RowColCursor &c = input->cursor;
      // Onto this input's next cell that no delete removes.
      while (input->inColumn) {
        // A delete item behind the column's leading ones is stepped over without being applied.
        if (!IsDeleteItem(c.type())) {
          RaiseNewest(options, c.cellTime());
          if (!familyDeletes.CoversCell(c.cellTime()) && !columnDeletes.CoversCell(c.cellTime())) {
            break;
          }
        }
        if (Advance(input) != 0) return -1;
      }
      if (!input->inColumn) continue;
      if (candidate == nullptr) {
        candidate = input;
        continue;
      }
      // If A holds times 30 and 20 and B holds 30, one of the two 30s is dropped by advancing its
      // input, the other is the candidate, and 20 waits for the next round.
      const int64_t time = c.cellTime().time, best = candidate->cursor.cellTime().time;
      if (time > best) {
        candidate = input;
      } else if (time == best) {
        // One version per time: the loser is dropped. On full equality the
        // earlier candidate loses.
        MergeInput *loser = Loses(c, candidate->cursor) ? input : candidate;
        if (loser == candidate) candidate = input;
        if (Advance(loser) != 0) return -1;
      }
    }
    if (candidate == nullptr) break;

    const RowColCursor &c = candidate->cursor;
    const CellTime &t = c.cellTime();
    bool drop = false;
    // The filter sees cells that survived deletes and duplicates, but before the limits below are
    // applied. Returning true drops the cell, which then does not count as a version. The view
    // borrows the cursor's bytes for the duration of the call.
    if (options.filter != nullptr) {
      FilterKeyValue view;
      view.time = t.time;
      view.viewTag = options.viewTag;
      view.SetQualifier(c.qualifier(), c.qualifierLength());
      view.SetValue(c.value(), c.valueLength());
      drop = options.filter(options.filterContext, view);
    }
    // maxTime is exclusive. An expired cell survives while fewer than minVersions are counted:
    // with ttlCutoff 100, minVersions 1 and maxVersions 3, times 90 and 80 keep 90 and drop 80.
    drop = drop || t.time >= options.maxTime || versions >= options.maxVersions ||
           (t.time < options.ttlCutoff && versions >= options.minVersions);
    if (!drop) {
      ++versions;
      // A cell older than minTime uses up a version without being written. With maxVersions 2 and
      // minTime 50, times 60, 40 and 30 write 60, count 40 and drop 30.
      if (t.time >= options.minTime) writer->AddPending(c.type(), t, c.body(), c.bodyLength());
    }
    // `t` refers to a field of the cursor, so the cell has to be handed to the writer before this
    // step.
    if (Advance(candidate) != 0) return -1;
  }
  writer->FinishColumn();
  return 0;
}

// Visits the columns in ascending qualifier order and merges those inputs that share the current
// one. The cursors only move forward, so the inputs must be sorted by qualifier, and so must the
// projected list: asking for "b" before "a" would skip "a" on the way.
int MergeColumns(const RowColMergeOptions &options, std::vector<MergeInput> &inputs,
                 const RowColDeleteList &familyDeletes, RowColMergeWriter *writer) {
  for (MergeInput &input : inputs) {
    RowColCursor &c = input.cursor;
    if (c.state() == RowColCursor::kItemRead) {
      // Only the column-start item may stand before the first qualifier
      // once the family deletes are taken.
      if (c.type() != kRowColColumnStart || c.Next() != 0) return -1;
    }
    if (StepToQualifier(&c) != 0) return -1;
  }
  std::vector<MergeInput *> taking;
  const bool projected = options.projectedCount > 0;
  for (int32_t p = 0;; ++p) {
    const uint8_t *qualifier = nullptr;
    size_t length = 0;
    taking.clear();
    if (projected) {
      if (p == options.projectedCount) return 0;
      qualifier = options.projectedQualifiers[p];
      length = size_t(options.projectedLengths[p]);
      for (MergeInput &input : inputs) {
        RowColCursor &c = input.cursor;
        // Passes over columns that sort before the wanted one. An input already beyond it stays
        // put for a later projected qualifier.
        while (c.state() == RowColCursor::kQualifierRead &&
               CompareQualifiers(c.qualifier(), c.qualifierLength(), qualifier, length) < 0) {
          if (SkipColumn(&input) != 0) return -1;
        }
        if (c.state() == RowColCursor::kQualifierRead &&
            CompareQualifiers(c.qualifier(), c.qualifierLength(), qualifier, length) == 0) {
          taking.push_back(&input);
        }
      }
    } else {
      for (MergeInput &input : inputs) {
        const RowColCursor &c = input.cursor;
        if (c.state() != RowColCursor::kQualifierRead) continue;
        const int order =
            qualifier == nullptr
                ? -1
                : CompareQualifiers(c.qualifier(), c.qualifierLength(), qualifier, length);
        // A smaller qualifier restarts the list and an equal one joins it. For inputs standing on
        // b, a and a, the first is taken, then replaced by the second, and the third is added.
        if (order < 0) {
          taking.clear();
          qualifier = c.qualifier();
          length = c.qualifierLength();
        }
        if (order <= 0) taking.push_back(&input);
      }
      if (taking.empty()) return 0;
    }
    // Reached for a projected qualifier that no input has; it produces no output.
    if (taking.empty()) continue;
    // The pointer leads to buffer or projection bytes, not into a cursor, so it remains valid
    // while the cursors move on.
    writer->SetQualifier(qualifier, length);
    if (MergeColumnCells(options, taking, familyDeletes, writer) != 0) return -1;
  }
}

// Takes the first set default with a positive write time, else the first base time that an input
// has already read, else the clock. It therefore has to run after the leading items of the inputs
// were read.
int64_t ChooseBaseTime(size_t count, const CellTime *defaults,
                       const std::vector<MergeInput> &inputs) {
  for (size_t i = 0; defaults != nullptr && i < count; ++i) {
    if (defaults[i].isSet && defaults[i].writeTime > 0) return defaults[i].writeTime;
  }
  for (const MergeInput &input : inputs) {
    if (input.cursor.baseTime() != 0) return input.cursor.baseTime();
  }
  // Cuts the clock reading to whole seconds and scales it by 1000: 12,345,678,901 becomes 12, then
  // 12000.
  return int64_t(LeasedRealtimeNanos() / 1'000'000'000) * 1000;
}

}  // namespace

int MergeRowColStreams(const RowColMergeOptions &options, size_t inputCount,
                       const uint8_t *const *buffers, const size_t *lengths,
                       const CellTime *inputDefaults, uint8_t *status, RowColOutput output,
                       void *context) {
  std::vector<MergeInput> inputs(inputCount);
  RowColDeleteList familyDeletes;
  for (size_t i = 0; i < inputCount; ++i) {
    CellTime defaults;
    defaults.time = kNoCellTime;
    if (inputDefaults != nullptr && inputDefaults[i].isSet) {
      defaults.writeTime = inputDefaults[i].writeTime;
      defaults.time = inputDefaults[i].time;
      defaults.uniq = inputDefaults[i].uniq;
      defaults.isSet = true;
    }
    // The first input ranks highest; the rank is wide enough for any count.
    defaults.sourceRank = -int32_t(std::min<size_t>(i, INT32_MAX));
    inputs[i].cursor.InitWithDefaults(buffers[i], lengths[i], &defaults);
    if (ConsumeFamilyDeletes(options, &inputs[i].cursor, &familyDeletes) != 0) return -1;
  }
  const int64_t base =
      options.compactOutput ? ChooseBaseTime(inputCount, inputDefaults, inputs) : 0;
  if (status != nullptr) {
    status[0] = options.compactOutput ? 1 : 0;
  }
  RowColMergeWriter writer;
  writer.Init(output, context, base, options.compactOutput, options.timeRange, status);
  // Without keepDeletes the family deletes still remove cells through familyDeletes; they are just
  // not written. The writer gets its own list because it clears it after writing.
  if (options.keepDeletes) {
    familyDeletes.CollectNewer(nullptr, options.ttlCutoff, options.purgeWriteTime,
                               options.compactOutput, &writer.familyDeletes());
  }
  // Output already emitted is not taken back on failure, so a caller has to discard it when -1 is
  // returned.
  if (MergeColumns(options, inputs, familyDeletes, &writer) != 0) return -1;
  writer.FlushFamilyDeletes(true);
  return 0;
}

}  // namespace tesk
