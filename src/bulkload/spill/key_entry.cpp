/*
 * Allocates the compact form of a key entry and fills the message form; both take their slot count
 * from the caller's header data.
 */
#include "bulkload/spill/key_entry.h"

#include <cstring>

namespace tesk {
namespace bulkload {

char *AllocKeyEntryHeader(uint32_t slots, uint64_t extra, Arena *arena) {
  // Computed in 64 bits so that a large slot count cannot wrap: 2 slots and 10 extra bytes make
  // 38.
  const uint64_t size = 4 + uint64_t{kSlotSize} * slots + extra;
  char *room =
      arena != nullptr ? static_cast<char *>(arena->AllocateUnaligned(size)) : new char[size];
  std::memset(room, 0, size);
  return room;
}

void FillSpillKeyEntry(uint32_t word, const KeyEntrySlot *slots, const char *bytes, uint32_t length,
                       fs::SpillKeyEntry *entry) {
  entry->Clear();
  const uint32_t count = SlotCount(word);
  for (uint32_t i = 0; i < count; ++i) {
    fs::SpillKeyEntry::FamilyValue *value = entry->add_familyvalues();
    value->set_familyid(slots[i].familyId());
    value->set_offset(slots[i].offset);
    value->set_length(slots[i].length);
    value->set_isinline(slots[i].isInline());
  }
  // The word decides whether inline data is present, `length` how much is copied.
  if (InlineLen(word) != 0) entry->set_inlinedata(bytes, length);
}

}  // namespace bulkload
}  // namespace tesk
