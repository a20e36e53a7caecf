// Building a row's key entry: the zeroed room of its compact layout and
// its message form, the same slots either way.
#pragma once

#include <cstdint>

#include "bulkload/spill/spill_format.h"
#include "dbserver.pb.h"
#include "platform/arena.h"

namespace tesk {
namespace bulkload {

// 4 + 12 x `slots` + `extra` zeroed bytes: the header word, the slots and
// what follows them. From `arena`, or from the heap without one (the
// caller then frees them with delete[]).
char *AllocKeyEntryHeader(uint32_t slots, uint64_t extra, Arena *arena);

// `entry` becomes the message form of a key entry whose header word is
// `word`: one family value per slot (id, offset, length, inline flag) and,
// when the word counts inline bytes, the `length` bytes at `bytes`.
void FillSpillKeyEntry(uint32_t word, const KeyEntrySlot *slots, const char *bytes, uint32_t length,
                       fs::SpillKeyEntry *entry);

}  // namespace bulkload
}  // namespace tesk
