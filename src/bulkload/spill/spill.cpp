/*
 * Turns rows into a linked list of keys and key entries, with larger values appended to per-family
 * streams. A row runs from StartRow through AddValue or AddValueRef to EndRow; the slots, the
 * inline area and the staging area are scratch space that StartRow empties by resetting their
 * counts. AddValue places a value at once unless it is small, in which case EndRow settles its
 * place before building the entry. Keys, row nodes and entries lie in the spill's arena, so
 * pointers to them must not outlive the spill.
 */
#include "bulkload/spill/spill.h"

#include <cstring>

#include "bulkload/blocks/block_builder.h"
#include "bulkload/blocks/coding.h"
#include "bulkload/spill/key_entry.h"
#include "platform/check.h"
#include "platform/trace.h"
#include "rowfmt/byte_cursor.h"
#include "rowfmt/row_index.h"

namespace tesk {
namespace bulkload {

std::atomic<bool> RowMetaSwitch{true};

// A nonzero format is doubled, so 1 becomes 2, which ParseKeyEntry reads as the compact layout.
// `schema` is used here at once and must not be null if there are families.
Spill::Spill(const std::vector<int32_t> &familyIds, TableSchemaBase *schema, int format,
             const fs::FidMsg *backingBucket, bool keepRowMeta, uint64_t nowMs)
    : arena_(TagSpill),
      schema_(schema),
      families_(familyIds.size()),
      format_(format == kKeyEntryMessage ? kKeyEntryMessage : 2 * (format & 0xff)),
      keepRowMeta_(keepRowMeta),
      creationMs_(nowMs) {
  TESK_CHECK_TEXT(familyIds.size() <= 1u << sizeof(inMemMask_),
                  "nFamilies_ <= 1 << sizeof(inMemMask_)");
  for (size_t p = 0; p < familyIds.size(); ++p) {
    families_[p].id = familyIds[p];
    const fs::SchemaFamily *settings = schema_->GetSchemaFamily(familyIds[p]);
    // Bit p stands for the family's position in families_, not for its id. The p < 64 test also
    // keeps the shift below within the mask's width.
    if (p < 64 && settings != nullptr && settings->has_inmemory() && settings->inmemory()) {
      inMemMask_ |= 1ULL << p;
    }
  }
  if (backingBucket != nullptr) {
    backing_ = *backingBucket;
    hasBacking_ = true;
  }
}

SpillFamily *Spill::FindFamily(int32_t id) {
  for (SpillFamily &family : families_) {
    if (family.id == id) return &family;
  }
  return nullptr;
}

const SpillFamily *Spill::FindFamily(int32_t id) const {
  return const_cast<Spill *>(this)->FindFamily(id);
}

// Copies the key, so the caller's buffer may be reused afterwards. The added NUL is not counted in
// keyLen.
void Spill::StartRow(std::string_view key) {
  // EndRow clears current_ when it links a row; after a row without slots the old node is still
  // here and is used again.
  if (current_ == nullptr) current_ = static_cast<SpillRow *>(arena_.Allocate(sizeof(SpillRow)));
  char *copy = static_cast<char *>(arena_.AllocateUnaligned(key.size() + 1));
  std::memcpy(copy, key.data(), key.size());
  copy[key.size()] = '\0';
  *current_ = SpillRow{};
  current_->key = copy;
  current_->keyLen = static_cast<uint32_t>(key.size());
  slotCount_ = 0;
  inlineLen_ = 0;
  smallLen_ = 0;
}

void Spill::StartRow(std::string_view key, int64_t value) {
  StartRow(key);
  if (value > optionalValue_) optionalValue_ = value;
}

// The copy has no bound of its own: callers first check that inlineLen_ + length stays within
// kInlineLimit. The slot's offset counts from the start of the inline area, not of the entry.
void Spill::StoreInline(KeyEntrySlot *slot, const char *bytes, uint32_t length) {
  slot->offset = inlineLen_;
  slot->word |= kSlotInline;
  std::memcpy(inline_ + inlineLen_, bytes, length);
  inlineLen_ += length;
}

// Places the value in one of three ways: inline at once for an in-memory family, staged for a
// small value, else in the family's stream. `familyId` must be one the spill was built with, and a
// family gives at most one value a row, since its staging offset and its index streams hold one at
// a time.
void Spill::AddValue(int32_t familyId, std::string_view value, RowIndexBuilder *rowIndex) {
  const auto length = static_cast<uint32_t>(value.size());
  // No slot is made, so EndRow drops a row that had nothing but empty values.
  if (length == 0) return;
  valueBytes_ += length;
  KeyEntrySlot *slot = &slots_[slotCount_++];
  *slot = KeyEntrySlot{static_cast<uint32_t>(familyId), 0, length};
  SpillFamily *family = FindFamily(familyId);
  family->bytes += length;
  const size_t position = static_cast<size_t>(family - families_.data());

  bool hasRowIndex = false;
  if (rowIndex != nullptr && !rowIndex->rowIdxKeys().empty()) {
    hasRowIndex = AddRowIndex(family, rowIndex);
  }
  if (keepRowMeta_ && RowMetaSwitch.load(std::memory_order_relaxed)) {
    fs::RowIndexHeader header;
    if (rowIndex != nullptr) {
      header = rowIndex->header();
    } else {
      // Without an index builder the row times are read from the header at the front of the value
      // itself.
      ByteReader reader(reinterpret_cast<const uint8_t *>(value.data()), length);
      DocumentHeaderToRowIndexHeader(&reader, &header);
    }
    BuildRowMeta(family, header);
  }
  // Set only once the index was serialized whole, because BuildCompactEntry copies the index
  // stream of flagged slots.
  if (hasRowIndex) slot->word |= kSlotHasRowIndex;

  // In-memory families claim the inline area first. One whose value does not fit, or has a row
  // index, goes to the stream below and is not staged.
  if ((inMemMask_ >> (position % 64)) & 1) {
    if (!hasRowIndex && inlineLen_ + length <= kInlineLimit) {
      StoreInline(slot, value.data(), length);
      return;
    }
  } else if (length <= kSmallValueLimit && !hasRowIndex &&
             smallLen_ + inlineLen_ + length <= kInlineLimit) {
    // Staged rather than stored, because in-memory values added later in the row may still need
    // the inline space. The slot's offset stays 0 until EndRow fills it in. Counting smallLen_ in
    // the test also keeps small_ from overflowing.
    family->pendingOffset = smallLen_;
    std::memcpy(small_ + smallLen_, value.data(), length);
    smallLen_ += length;
    return;
  }
  // The offset has to be read before Append moves the stream's end.
  slot->offset = static_cast<uint32_t>(family->values.CurrentOffset());
  family->values.Append(value.data(), length);
}

// Here `bytes` is the span from the family's first value to the end of the latest one, gaps
// included. Values at 1000 (50 long) and 1100 (20 long) give firstOffset 1000, bytes 120 and slot
// offsets 0 and 100. Offsets must not fall below the first one, or the unsigned subtraction wraps.
void Spill::AddValueRef(int32_t familyId, uint64_t offset, uint32_t length) {
  valueBytes_ += length;
  SpillFamily *family = FindFamily(familyId);
  // A span of 0 marks a family without a reference so far.
  if (family->bytes == 0) family->firstOffset = offset;
  family->bytes = offset + length - family->firstOffset;
  slots_[slotCount_++] = KeyEntrySlot{static_cast<uint32_t>(familyId),
                                      static_cast<uint32_t>(offset - family->firstOffset), length};
}

// Fills the family's index stream with a 4-byte header size, the serialized header and a block of
// key and entry pairs. On false the slot stays unflagged, so a half-written stream is not copied,
// and the next Reset here discards it.
bool Spill::AddRowIndex(SpillFamily *family, RowIndexBuilder *rowIndex) {
  const std::vector<std::string> &keys = rowIndex->rowIdxKeys();
  const std::vector<fs::RowIndexEntry> &entries = rowIndex->entries();
  std::string header;
  if (!rowIndex->header().SerializeToString(&header)) {
    TESK_TRACE(BulkLoadClient, Error, "RowIndex: serialize header failed %d %d",
               static_cast<int>(rowIndex->header().ByteSizeLong()), static_cast<int>(keys.size()));
    return false;
  }
  family->rowIndex.Reset(512);
  PutFixed32(&family->rowIndex, static_cast<uint32_t>(header.size()));
  family->rowIndex.Append(header.data(), header.size());
  BlockBuilder block;
  block.Reset(&family->rowIndex);
  std::string entry;
  // Stops at the shorter of the two lists, so a key without an entry is left out.
  for (size_t i = 0; i < keys.size() && i < entries.size(); ++i) {
    if (!entries[i].SerializeToString(&entry)) {
      TESK_TRACE(BulkLoadClient, Error, "RowIndex: serialize failed %d %d %d", static_cast<int>(i),
                 static_cast<int>(entries[i].ByteSizeLong()), static_cast<int>(keys.size()));
      block.Finish(nullptr);
      return false;
    }
    block.Add(keys[i], entry);
  }
  const int added = block.entries();
  block.Finish(nullptr);
  TESK_TRACE(BulkLoadClient, Debug, "Added %d entries to RI of %d to fam %d\n", added,
             static_cast<int>(keys.size()), family->id);
  return true;
}

// Stores times as differences to keep the message small; ParseRowMetaInfo undoes this. With
// creation time 1000, base time 900 and update time 880, the base is kept as 100 and the update
// time as 20. A time equal to the base is left out, as a missing field reads back as 0.
void Spill::BuildRowMeta(SpillFamily *family, const fs::RowIndexHeader &row) {
  const uint64_t baseTime = row.baserowtime().num1();
  const uint32_t baseUniq = row.baserowtime().num2();
  fs::RowMetaInfo meta;
  fs::RowIndexHeader *rih = meta.mutable_rih();
  rih->mutable_baserowtime()->set_num1(creationMs_ - baseTime);
  if (baseUniq != 0) rih->mutable_baserowtime()->set_num2(baseUniq);
  const fs::RowIndexNodeInfo &node = row.rootinfo();
  const fs::RowTime *times[3] = {&node.createtime(), &node.deletetime(), &node.updatetime()};
  bool anyDiffers = false;
  for (const fs::RowTime *t : times) {
    if (t->num1() != baseTime || t->num2() != baseUniq) anyDiffers = true;
  }
  // mutable_rootinfo() would add the submessage even if nothing were set in it, so it is called
  // only when some time differs.
  if (anyDiffers) {
    fs::RowIndexNodeInfo *info = rih->mutable_rootinfo();
    fs::RowTime *out[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
      const fs::RowTime *t = times[i];
      if (t->num1() == baseTime && t->num2() == baseUniq) continue;
      out[i] = i == 0 ? info->mutable_createtime()
                      : (i == 1 ? info->mutable_deletetime() : info->mutable_updatetime());
      // The two halves are left out independently: a time that differs just in num2 stores just
      // num2.
      if (t->num1() != baseTime) out[i]->set_num1(baseTime - t->num1());
      if (t->num2() != baseUniq) out[i]->set_num2(baseUniq - t->num2());
    }
  }
  // The plain accessors in these traces return a default instance for an unset field, so tracing
  // adds nothing to the message.
  TESK_TRACE(BulkLoadClient, Debug, "ByteSize of baserowtime(): %d",
             static_cast<int>(rih->baserowtime().ByteSizeLong()));
  TESK_TRACE(BulkLoadClient, Debug, "ByteSize of create time(): %d",
             static_cast<int>(rih->rootinfo().createtime().ByteSizeLong()));
  TESK_TRACE(BulkLoadClient, Debug, "ByteSize of update time(): %d",
             static_cast<int>(rih->rootinfo().updatetime().ByteSizeLong()));
  TESK_TRACE(BulkLoadClient, Debug, "ByteSize of delete time(): %d",
             static_cast<int>(rih->rootinfo().deletetime().ByteSizeLong()));
  TESK_TRACE(BulkLoadClient, Debug, "ByteSize of RowIndexNodeInfo %d",
             static_cast<int>(rih->rootinfo().ByteSizeLong()));
  TESK_TRACE(BulkLoadClient, Debug, "ByteSize of rih: %d", static_cast<int>(rih->ByteSizeLong()));
  TESK_TRACE(BulkLoadClient, Debug, "ByteSize of modObj: %d",
             static_cast<int>(meta.ByteSizeLong()));
  AddRowMeta(family, rih);
}

void Spill::AddRowMeta(SpillFamily *family, const fs::RowIndexHeader *rowIdxHeader) {
  TESK_CHECK_TEXT(rowIdxHeader != nullptr, "rowIdxHeader");
  fs::RowMetaInfo meta;
  *meta.mutable_rih() = *rowIdxHeader;
  std::string bytes;
  if (!meta.SerializeToString(&bytes)) {
    TESK_TRACE(BulkLoadClient, Error, "RowIndex: serialize misc info failed %d",
               static_cast<int>(meta.ByteSizeLong()));
    TESK_CHECK_TEXT(false, "RowMetaInfo serialized");
  }
  // Holds the current row's data only; BuildCompactEntry copies it out and empties the stream.
  family->rowMeta.Reset(512);
  family->rowMeta.Append(bytes.data(), bytes.size());
  // Stays set for the rest of the spill: from now on compact entries carry a row-meta size for
  // each slot, 0 where a family has none.
  rowMetaWritten_ = true;
}

// Settles the staged values, builds the entry and links the row. The order matters, since the
// entry copies the slots and inline bytes as they stand.
void Spill::EndRow(const SpillRowFlags &flags) {
  if (slotCount_ == 0) return;  // the node is reused by the next row
  keyBytes_ += current_->keyLen;
  if (smallLen_ > 0) {
    // Goes by family order, so staged values may land in the inline area in another order than
    // their slots; the slot offsets keep them findable.
    for (SpillFamily &family : families_) {
      if (family.pendingOffset < 0) continue;
      for (uint32_t i = 0; i < slotCount_; ++i) {
        KeyEntrySlot *slot = &slots_[i];
        if (slot->familyId() != family.id) continue;
        const char *staged = small_ + family.pendingOffset;
        // Checked again because the inline area may have grown since staging: 10 staged bytes
        // followed by 155 in-memory bytes would need 165 of the 160.
        if (inlineLen_ + slot->length <= kInlineLimit) {
          StoreInline(slot, staged, slot->length);
        } else {
          slot->offset = static_cast<uint32_t>(family.values.CurrentOffset());
          family.values.Append(staged, slot->length);
        }
        break;
      }
      // Left set, it would make the next row with staged values take this family for a pending
      // one.
      family.pendingOffset = -1;
    }
  }
  if (format_ == kKeyEntryMessage) {
    BuildMessageEntry(current_);
  } else {
    BuildCompactEntry(current_);
  }
  if (tail_ == nullptr) {
    head_ = current_;
  } else {
    tail_->next = current_;
  }
  tail_ = current_;
  // Hands the node over to the list, so the next StartRow allocates a new one.
  current_ = nullptr;
  ++rowCount_;
  if (flags.bytes[1] != 0) ++flagCounts_[0];
  if (flags.bytes[2] != 0) ++flagCounts_[1];
}

void Spill::BuildMessageEntry(SpillRow *row) {
  FillSpillKeyEntry(MakeHeaderWord(slotCount_, inlineLen_), slots_, inline_, inlineLen_,
                    &messageEntry_);
  // The message object is reused for the next row, so its serialized bytes are copied to the
  // arena.
  const std::string bytes = messageEntry_.SerializeAsString();
  char *copy = static_cast<char *>(arena_.AllocateUnaligned(bytes.size() + 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  row->entry = copy;
  row->entryLen = static_cast<uint32_t>(bytes.size());
}

// Lays out the header word, the slots, the inline bytes, then the row indexes and the row metas.
// The room is allocated once, so the sizes summed first must match what is written below. Two
// slots with 10 inline bytes and no streams take 4 + 24 + 10 = 38 bytes.
void Spill::BuildCompactEntry(SpillRow *row) {
  const bool withMeta = keepRowMeta_ && rowMetaWritten_;
  uint64_t extra = inlineLen_;
  for (uint32_t i = 0; i < slotCount_; ++i) {
    const SpillFamily *family = FindFamily(slots_[i].familyId());
    if (slots_[i].hasRowIndex()) extra += 4 + family->rowIndex.CurrentOffset();
    if (withMeta) extra += 4 + family->rowMeta.CurrentOffset();
  }
  char *out = AllocKeyEntryHeader(slotCount_, extra, &arena_);
  char *p = out;
  auto put32 = [&p](uint32_t v) {
    // Writes the low byte first, whatever the host's byte order.
    for (int i = 0; i < 4; ++i) *p++ = static_cast<char>(v >> (8 * i));
  };
  put32(MakeHeaderWord(slotCount_, inlineLen_));
  for (uint32_t i = 0; i < slotCount_; ++i) {
    put32(slots_[i].word);
    put32(slots_[i].offset);
    put32(slots_[i].length);
  }
  std::memcpy(p, inline_, inlineLen_);
  p += inlineLen_;
  // Writes the sizes of a kind together before its data, which lets a reader reach one slot's data
  // by adding up sizes. Both loops must skip the same slots, or sizes and data no longer pair up.
  auto putStreams = [&](bool rowMeta) {
    for (uint32_t i = 0; i < slotCount_; ++i) {
      if (!rowMeta && !slots_[i].hasRowIndex()) continue;
      SpillFamily *family = FindFamily(slots_[i].familyId());
      put32(static_cast<uint32_t>((rowMeta ? family->rowMeta : family->rowIndex).CurrentOffset()));
    }
    for (uint32_t i = 0; i < slotCount_; ++i) {
      if (!rowMeta && !slots_[i].hasRowIndex()) continue;
      SpillFamily *family = FindFamily(slots_[i].familyId());
      VecWriter *stream = rowMeta ? &family->rowMeta : &family->rowIndex;
      stream->CopyOut(p);
      p += stream->CurrentOffset();
      // Emptied so that a later row does not copy this row's data.
      stream->Reset();
    }
  };
  // Row indexes come before row metas; ParseRowMetaInfo relies on this order.
  putStreams(false);
  if (withMeta) putStreams(true);
  row->entry = out;
  row->entryLen = static_cast<uint32_t>(p - out);
}

}  // namespace bulkload
}  // namespace tesk
