// Reader-side checks of spill metadata: key entries (message or compact
// layout) and the key-value records that hold a spill's map entry and its
// extension. Each failure is logged and answered with false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bulkload/spill/spill_format.h"
#include "dbserver.pb.h"
#include "fileserver.pb.h"

namespace tesk {
namespace bulkload {

struct ParsedKeyEntry {
  uint32_t word = 0;
  std::vector<KeyEntrySlot> slots;
  std::string inlineBytes;
  // With load-extra: the row-index part, then (when present) the row-meta
  // part, as stored behind the inline bytes.
  std::string extra;
};

bool ParseKeyEntry(int format, std::string_view bytes, ParsedKeyEntry *out, bool wantInline,
                   bool loadExtra);
// The row meta of `slot`'s family with absolute times restored, from an
// entry parsed with load-extra.
bool ParseRowMetaInfo(const ParsedKeyEntry &entry, uint32_t slot, uint64_t creationMs,
                      fs::RowMetaInfo *out);
// Takes one record of a spill's map entry (its primary or its extension)
// into `entry`; false for a record of another spill or a bad one.
bool ValidateSpillMapEntry(uint32_t spillId, const fs::KvMsg &record, fs::SpillMapEntry *entry);

}  // namespace bulkload
}  // namespace tesk
