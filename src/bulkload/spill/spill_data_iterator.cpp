/*
 * Decodes a compact key entry one slot per call, following the cursor slot_. Each value is copied
 * into one shared buffer, so a returned view lasts only until the next call.
 */
#include "bulkload/spill/spill_data_iterator.h"

#include <cstring>

#include "bulkload/blocks/coding.h"
#include "platform/check.h"

namespace tesk {
namespace bulkload {

bool SpillDataIterator::Next(int32_t *familyId, std::string_view *value) {
  // Rows of the compact formats only: the loader's spills are never format 0.
  const char *entry = row_->entry;
  const uint32_t word = DecodeFixed32(entry);
  TESK_CHECK_TEXT(slot_ <= SlotCount(word), "(int) familyIndex_ <= spill_->nFamilies_");
  if (slot_ >= SlotCount(word)) return false;
  const char *slotBytes = entry + 4 + kSlotSize * slot_;
  KeyEntrySlot slot{DecodeFixed32(slotBytes), DecodeFixed32(slotBytes + 4),
                    DecodeFixed32(slotBytes + 8)};
  *familyId = slot.familyId();
  buffer_.resize(slot.length);
  if (slot.isInline()) {
    // Inline offsets count from the end of the slot table: with 3 slots the inline bytes start at
    // 4 + 12 * 3 = 40.
    std::memcpy(&buffer_[0], entry + 4 + kSlotSize * SlotCount(word) + slot.offset, slot.length);
  } else {
    const SpillFamily *family = spill_->FindFamily(slot.familyId());
    TESK_CHECK_TEXT(family != nullptr, "fw");
    family->values.CopyRange(slot.offset, slot.length, &buffer_[0]);
  }
  ++slot_;
  *value = buffer_;
  return true;
}

}  // namespace bulkload
}  // namespace tesk
