// The rows of one tablet gathered in memory in the shape of a spill file:
// per family an append-only value stream, per row its key and its key
// entry (where each of its family values lies). In-memory families and
// small values go inline into the key entry, up to 160 bytes a row. Rows
// come in increasing key order; a spill is filled by one thread and then
// read by one writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bulkload/blocks/vec_writer.h"
#include "bulkload/spill/spill_format.h"
#include "bulkload/spill/table_schema_base.h"
#include "dbserver.pb.h"
#include "platform/arena.h"

namespace tesk {

class RowIndexBuilder;

namespace bulkload {

// Whether spills that keep row meta record it (on unless turned off; read
// by every spill of the process as it adds a value).
extern std::atomic<bool> RowMetaSwitch;

struct SpillFamily {
  int32_t id = 0;
  int64_t pendingOffset = -1;  // staged small value, offset in the small area
  uint64_t firstOffset = 0;    // backing-bucket mode only
  uint64_t bytes = 0;          // all value bytes of the family, inline ones too
  VecWriter values{8192};
  VecWriter rowIndex{512};
  VecWriter rowMeta{512};
};

struct SpillRow {
  const char *key = nullptr;
  uint32_t keyLen = 0;
  const char *entry = nullptr;
  uint32_t entryLen = 0;
  SpillRow *next = nullptr;
  std::string_view Key() const { return {key, keyLen}; }
  std::string_view Entry() const { return {entry, entryLen}; }
};

// Row flags: the second and third bytes, when not 0, count the row in the
// first and second flag counters.
struct SpillRowFlags {
  uint8_t bytes[4] = {0, 0, 0, 0};
};

class Spill {
 public:
  // `format` 0 keeps key entries as SpillKeyEntry messages; any other value
  // selects the compact layout (twice its low byte). `nowMs` is the
  // creation time, the base of relative row times.
  Spill(const std::vector<int32_t> &familyIds, TableSchemaBase *schema, int format,
        const fs::FidMsg *backingBucket, bool keepRowMeta, uint64_t nowMs);
  Spill(const Spill &) = delete;
  Spill &operator=(const Spill &) = delete;

  void StartRow(std::string_view key);
  // The same, and the spill keeps the largest `value` its rows were started
  // with (optional_value(), -1 while none was).
  void StartRow(std::string_view key, int64_t value);
  // Adds one family's encoded cells to the current row; a value of length
  // 0 is ignored. `rowIndex` may be null.
  void AddValue(int32_t familyId, std::string_view value, RowIndexBuilder *rowIndex);
  // Backing-bucket mode: a value that already lies at `offset` of the
  // family's range in the bucket.
  void AddValueRef(int32_t familyId, uint64_t offset, uint32_t length);
  void EndRow(const SpillRowFlags &flags);

  // Readers (the writer, the iterator).
  const SpillRow *rows() const { return head_; }
  const SpillRow *last_row() const { return tail_; }
  uint64_t row_count() const { return rowCount_; }
  uint64_t flag_count(int which) const { return flagCounts_[which]; }
  uint64_t value_bytes() const { return valueBytes_; }
  uint64_t key_bytes() const { return keyBytes_; }
  // Row-key and value bytes: what the loader weighs a spill by.
  uint64_t Size() const { return valueBytes_ + keyBytes_; }
  int format() const { return format_; }
  std::vector<SpillFamily> &families() { return families_; }
  const std::vector<SpillFamily> &families() const { return families_; }
  SpillFamily *FindFamily(int32_t id);
  const SpillFamily *FindFamily(int32_t id) const;
  uint64_t in_mem_mask() const { return inMemMask_; }
  TableSchemaBase *schema() const { return schema_; }
  bool has_backing() const { return hasBacking_; }
  const fs::FidMsg &backing_bucket() const { return backing_; }
  int64_t optional_value() const { return optionalValue_; }
  // A backing bucket's two sizes and the data size a spill recorded; a
  // spill built by the bulk loader has none of them (all 0).
  const uint64_t *backing_sizes() const { return backingSizes_; }
  uint64_t recorded_data_size() const { return recordedDataSize_; }
  bool keep_row_meta() const { return keepRowMeta_ && rowMetaWritten_; }
  uint64_t creation_ms() const { return creationMs_; }

 private:
  bool AddRowIndex(SpillFamily *family, RowIndexBuilder *rowIndex);
  void BuildRowMeta(SpillFamily *family, const fs::RowIndexHeader &row);
  // Keeps `rowIdxHeader` (required) as the family's row-meta data.
  void AddRowMeta(SpillFamily *family, const fs::RowIndexHeader *rowIdxHeader);
  KeyEntrySlot *Slots() { return slots_; }
  void StoreInline(KeyEntrySlot *slot, const char *bytes, uint32_t length);
  void BuildMessageEntry(SpillRow *row);
  void BuildCompactEntry(SpillRow *row);

  Arena arena_;
  TableSchemaBase *schema_;
  std::vector<SpillFamily> families_;
  uint64_t inMemMask_ = 0;
  int format_;
  bool keepRowMeta_;
  bool rowMetaWritten_ = false;
  bool hasBacking_ = false;
  fs::FidMsg backing_;
  uint64_t backingSizes_[2] = {0, 0};
  uint64_t recordedDataSize_ = 0;
  int64_t optionalValue_ = -1;
  uint64_t creationMs_;
  fs::SpillKeyEntry messageEntry_;  // format 0: each row's entry is built here

  KeyEntrySlot slots_[kMaxSlots];
  uint32_t slotCount_ = 0;
  char inline_[kInlineLimit];
  uint32_t inlineLen_ = 0;
  char small_[kInlineLimit];
  uint32_t smallLen_ = 0;

  SpillRow *current_ = nullptr;
  SpillRow *head_ = nullptr;
  SpillRow *tail_ = nullptr;
  uint64_t rowCount_ = 0;
  uint64_t flagCounts_[2] = {0, 0};
  uint64_t valueBytes_ = 0;
  uint64_t keyBytes_ = 0;
};

}  // namespace bulkload
}  // namespace tesk
