/*
 * Moves access-control expressions between the caller's record and a file's stored list, and
 * combines two such lists. A slot number ties each record member to its access type, as both
 * Member and kAceSlotTypes are indexed by it. Reading converts the entries before it touches the
 * buffer or the record, while writing converts member by member and clears the list on an error.
 * MergeFileAces works on stored entries and converts nothing.
 */
#include "hdfs/ace_list_fill.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "hdfs/ace_expression.h"
#include "hdfs/ace_infix.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

const fs::FSAccessType kAceSlotTypes[kAceSlots] = {
    fs::AceRead,        fs::AceWrite,     fs::AceExecute, fs::AceAddChild,
    fs::AceDeleteChild, fs::AceLookupDir, fs::AceReadDir};
const fs::FSAccessType kAceWriteOrder[kAceSlots] = {
    fs::AceRead,      fs::AceWrite,       fs::AceExecute,  fs::AceReadDir,
    fs::AceAddChild,  fs::AceDeleteChild, fs::AceLookupDir};

namespace {

constexpr int kBadStoredAce = kEio;

// The order has to match kAceSlotTypes position by position, or texts would land under another
// access type.
char **Member(hdfsAceList *record, int slot) {
  char **members[kAceSlots] = {&record->readAce,        &record->writeAce,
                               &record->executeAce,     &record->addChildAce,
                               &record->deleteChildAce, &record->lookupDirAce,
                               &record->readDirAce};
  return members[slot];
}

int SlotOf(int type) {
  for (int slot = 0; slot < kAceSlots; ++slot) {
    if (kAceSlotTypes[slot] == type) return slot;
  }
  return -1;
}

}  // namespace

int FillAceListFromFileAces(const fs::FileACEs &list, char *buffer, int32_t length,
                            hdfsAceList *record, const AceNameDirectory &names) {
  if (list.aces_size() == 0) {
    TESK_TRACE(LibHdfsApi, Debug, "No aces available");
    return 0;
  }
  std::array<std::string, kAceSlots> texts;
  std::array<bool, kAceSlots> present{};
  for (const fs::FileACE &ace : list.aces()) {
    const int slot = SlotOf(ace.accesstype());
    if (slot < 0) continue;
    char *readable = nullptr;
    if (AceExpression(ace.ace().data(), static_cast<int64_t>(ace.ace().size()))
            .ToInfix(&readable, names) != 0) {
      TESK_TRACE(LibHdfsApi, Error, "Converting postfix: %s to infix failed", ace.ace().c_str());
      return kBadStoredAce;
    }
    // A later entry of the same type replaces the earlier text, so only the last one is measured
    // and copied.
    texts[slot] = readable;
    present[slot] = true;
    delete[] readable;
  }
  int64_t required = 0;
  for (int slot = 0; slot < kAceSlots; ++slot) {
    // More space is demanded than used: a 20-character text needs 30 bytes here but moves the
    // write position by 25 below.
    if (present[slot]) required += static_cast<int64_t>(texts[slot].size()) + 10;
  }
  if (length < required) {
    TESK_TRACE(LibHdfsApi, Error, "Insufficient ace buffer");
    return ERANGE;
  }
  size_t at = 0;
  for (int slot = 0; slot < kAceSlots; ++slot) {
    if (!present[slot]) continue;
    std::memcpy(buffer + at, texts[slot].c_str(), texts[slot].size() + 1);
    *Member(record, slot) = buffer + at;
    at += texts[slot].size() + 5;
  }
  return 0;
}

int FillFileAcesFromAceList(const hdfsAceList &record, fs::FileACEs *list,
                            const AceNameDirectory &names) {
  list->Clear();
  hdfsAceList copy = record;
  for (int slot = 0; slot < kAceSlots; ++slot) {
    const char *text = *Member(&copy, slot);
    if (text == nullptr) continue;
    std::vector<char> stored(AcePostfixBufferSize(std::strlen(text)));
    // An empty string is converted like other text and fails, so a member without an expression
    // has to be null.
    if (const int err = AceInfixToPostfix(text, stored.data(), stored.size(), names)) {
      list->Clear();
      return err;
    }
    fs::FileACE *ace = list->add_aces();
    ace->set_accesstype(kAceSlotTypes[slot]);
    ace->set_ace(stored.data());
  }
  return list->aces_size() == 0 ? EINVAL : 0;
}

fs::FileACEs MergeFileAces(const fs::FileACEs &wanted, const fs::FileACEs *current,
                           bool replaceAll, size_t recordable) {
  // The entry of each access type (0 to 23): the wanted one, else the
  // current one when merging. Current entries follow the wanted ones in
  // the list; only entries at a position below `recordable` count.
  std::array<const fs::FileACE *, 24> byType{};
  size_t position = 0;
  for (const fs::FileACE &ace : wanted.aces()) {
    // The position advances for each wanted entry, even one whose type is out of range. Among
    // duplicates, the last one within the limit wins.
    if (position++ < recordable && ace.accesstype() >= 0 && ace.accesstype() < 24) {
      byType[ace.accesstype()] = &ace;
    }
  }
  fs::FileACEs merged;
  if (!replaceAll && current != nullptr) {
    for (const fs::FileACE &ace : current->aces()) {
      // Here the position advances only for an entry that would fill a gap, because && stops at
      // the earlier tests. With 3 wanted entries and `recordable` 4, one such entry is taken and
      // the next refused. Among duplicates the first wins.
      if (ace.accesstype() >= 0 && ace.accesstype() < 24 && byType[ace.accesstype()] == nullptr &&
          position++ < recordable) {
        byType[ace.accesstype()] = &ace;
      }
    }
    if (!wanted.has_flag2() && current->has_flag2()) merged.set_flag2(current->flag2());
  }
  for (const fs::FSAccessType type : kAceWriteOrder) {
    // Types outside kAceWriteOrder are dropped here, even though byType can hold them.
    if (byType[type] != nullptr) *merged.add_aces() = *byType[type];
  }
  if (wanted.has_flag2()) merged.set_flag2(wanted.flag2());
  if (wanted.has_flag3()) merged.set_flag3(wanted.flag3());
  return merged;
}

}  // namespace tesk
