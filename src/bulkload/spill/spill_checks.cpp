/*
 * Decodes what a spill stores and rejects malformed input with false. ParseKeyEntry brings the
 * message and compact forms of a key entry into one ParsedKeyEntry. ParseRowMetaInfo then digs a
 * slot's row times out of the extra bytes, so the entry must have been parsed with loadExtra.
 * ValidateSpillMapEntry is separate: it assembles one spill map entry from a main record and an
 * optional extension.
 */
#include "bulkload/spill/spill_checks.h"

#include "bulkload/blocks/coding.h"
#include "platform/trace.h"

namespace tesk {
namespace bulkload {

namespace {

bool ParseMessageEntry(std::string_view bytes, ParsedKeyEntry *out, bool wantInline) {
  fs::SpillKeyEntry entry;
  if (!entry.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    TESK_TRACE(BulkLoadClient, Error, "Invalid key entry");
    return false;
  }
  for (const fs::SpillKeyEntry::FamilyValue &value : entry.familyvalues()) {
    // The mask keeps the id from spilling into the flag bits that share the word; the inline flag
    // is then set from its own field. The message has no row index flag, so none is set.
    KeyEntrySlot slot{static_cast<uint32_t>(value.familyid()) & kFamilyIdMask, value.offset(),
                      value.length()};
    if (value.isinline()) slot.word |= kSlotInline;
    out->slots.push_back(slot);
  }
  const uint32_t inlineLen =
      entry.has_inlinedata() ? static_cast<uint32_t>(entry.inlinedata().size()) : 0;
  // Rebuilt from the counts, so that users of the parsed entry find the same header word as with
  // the compact form.
  out->word = MakeHeaderWord(static_cast<uint32_t>(out->slots.size()), inlineLen);
  if (wantInline) out->inlineBytes = entry.inlinedata();
  return true;
}

bool ParseCompactEntry(std::string_view bytes, ParsedKeyEntry *out, bool wantInline,
                       bool loadExtra) {
  const auto length = static_cast<uint32_t>(bytes.size());
  // Checked before the header word is read from the bytes.
  if (length < kMinCompactEntry) {
    TESK_TRACE(BulkLoadClient, Error, "Invalid Key entry of sz %d", static_cast<int>(length));
    return false;
  }
  const uint32_t word = DecodeFixed32(bytes.data());
  const uint32_t n = SlotCount(word);
  // The least size the header word calls for; bytes past it are the row index and row meta data.
  // With 2 slots and 10 inline bytes it is 38, so a 50-byte entry has 12 extra bytes.
  const uint64_t expected = 4 + uint64_t{kSlotSize} * n + InlineLen(word);
  if (length < expected) {
    TESK_TRACE(BulkLoadClient, Error, "Invalid Key entry sz %d found, expectedSz at least %d",
               static_cast<int>(length), static_cast<int>(expected));
    return false;
  }
  out->word = word;
  const char *p = bytes.data() + 4;
  for (uint32_t i = 0; i < n; ++i, p += kSlotSize) {
    out->slots.push_back(
        KeyEntrySlot{DecodeFixed32(p), DecodeFixed32(p + 4), DecodeFixed32(p + 8)});
  }
  // After the loop p stands just past the last slot, at the inline bytes.
  if (wantInline) out->inlineBytes.assign(p, InlineLen(word));
  if (loadExtra) out->extra.assign(bytes.data() + expected, length - expected);
  return true;
}

// Reads a 32-bit word at `*at` of `bytes`, moving past it.
bool Word(const std::string &bytes, uint64_t *at, uint32_t *value) {
  if (*at + 4 > bytes.size()) return false;
  *value = DecodeFixed32(bytes.data() + *at);
  *at += 4;
  return true;
}

}  // namespace

// Clears `out` first, since the parsers append to its slots. `loadExtra` has no effect on the
// message form, whose `extra` stays empty.
bool ParseKeyEntry(int format, std::string_view bytes, ParsedKeyEntry *out, bool wantInline,
                   bool loadExtra) {
  *out = ParsedKeyEntry{};
  switch (format) {
    case 0: return ParseMessageEntry(bytes, out, wantInline);
    case 1:
    case 2: return ParseCompactEntry(bytes, out, wantInline, loadExtra);
    default:
      TESK_TRACE(BulkLoadClient, Error, "Invalid fmtversion %d", format);
      return false;
  }
}

// Walks the layout written by BuildCompactEntry: index sizes, index data, meta sizes, meta data.
// With two slots, one 30-byte index and metas of 6 and 8 bytes, slot 1 is reached at 4 + 30 + 8 +
// 6 = 48 and ends at 56. `creationMs` must be the creation time of the spill that wrote the entry,
// as the base time is stored relative to it.
bool ParseRowMetaInfo(const ParsedKeyEntry &entry, uint32_t slot, uint64_t creationMs,
                      fs::RowMetaInfo *out) {
  const std::string &extra = entry.extra;
  uint64_t at = 0;
  uint64_t rowIndexBytes = 0;
  for (const KeyEntrySlot &s : entry.slots) {
    uint32_t size = 0;
    // Slots without a row index have no size word here, unlike in the meta sizes below.
    if (s.hasRowIndex()) {
      if (!Word(extra, &at, &size)) return false;
      rowIndexBytes += size;
    }
  }
  at += rowIndexBytes;
  std::vector<uint32_t> sizes(entry.slots.size());
  for (uint32_t &size : sizes) {
    // An entry written without row metas runs out of bytes here and gives false.
    if (!Word(extra, &at, &size)) return false;
  }
  if (slot >= sizes.size()) return false;
  for (uint32_t i = 0; i < slot; ++i) at += sizes[i];
  // `at` is 64 bits wide, so the sum of 32-bit sizes does not wrap before this test.
  if (at + sizes[slot] > extra.size()) return false;
  if (!out->ParseFromArray(extra.data() + at, static_cast<int>(sizes[slot]))) {
    TESK_TRACE(BulkLoadClient, Error, "RowMetaInfo: parse failed.");
  }
  fs::RowIndexHeader *rih = out->mutable_rih();
  // Reverses BuildRowMeta: a stored 100 with creation time 1000 gives base time 900. The base's
  // num2 was stored as it is and needs no change.
  const uint64_t baseTime = creationMs - rih->baserowtime().num1();
  const uint32_t baseUniq = rih->baserowtime().num2();
  rih->mutable_baserowtime()->set_num1(baseTime);
  fs::RowIndexNodeInfo *node = rih->mutable_rootinfo();
  fs::RowTime *times[3] = {node->mutable_createtime(), node->mutable_deletetime(),
                           node->mutable_updatetime()};
  for (fs::RowTime *t : times) {
    // A difference of 20 from base 900 gives 880, and a missing one reads as 0 and gives the base
    // itself. The mutable calls above create the three times, so the caller finds them filled in.
    t->set_num1(baseTime - t->num1());
    t->set_num2(baseUniq - t->num2());
  }
  return true;
}

// Takes one record at a time. The main record has the spill id as its key, the extension the same
// id with the top bit set: 5 and 0x80000005. The main record must come first, because the
// extension is checked against the fid already in `entry` and then merged into it.
bool ValidateSpillMapEntry(uint32_t spillId, const fs::KvMsg &record, fs::SpillMapEntry *entry) {
  const uint32_t index = record.key().uintkey();
  const std::string &value = record.value();
  if (index == spillId) {
    if (!entry->ParseFromString(value)) {
      TESK_TRACE(BulkLoadClient, Error, "Invalid SpillMapEntry: parse failed");
      return false;
    }
    if (!entry->has_fid()) {
      TESK_TRACE(BulkLoadClient, Error, "Invalid SpillMapEntry: no fid");
      return false;
    }
    for (int i = 0; i < entry->families_size(); ++i) {
      if (!entry->families(i).has_familyid()) {
        TESK_TRACE(BulkLoadClient, Error, "Invalid SpillMapEntry: no familyId, for %d FamilyEntry",
                   i);
        return false;
      }
    }
    // Overrides whatever the parsed value held; an extension is refused while this flag is set.
    entry->set_flag19(false);
    return true;
  }
  // A record of another spill gives false without a trace.
  if ((index & ~(1u << 31)) != spillId || (index & (1u << 31)) == 0) return false;
  if (entry->flag19()) {
    TESK_TRACE(BulkLoadClient, Error, "Invalid SpillMapEntry: empty spillmap entry has extension");
    return false;
  }
  fs::SpillMapEntry extension;
  if (!extension.ParseFromString(value)) {
    TESK_TRACE(BulkLoadClient, Error, "Invalid SpillMapEntry: parse failed for extn entry");
    return false;
  }
  if (!extension.has_fid()) {
    TESK_TRACE(BulkLoadClient, Error, "Invalid SpillMapEntry: no fid in extn entry");
    return false;
  }
  const fs::FidMsg &a = entry->fid();
  const fs::FidMsg &b = extension.fid();
  // Both halves must name the same file, or the bloom data of one would be joined to another.
  if (a.cid() != b.cid() || a.cinum() != b.cinum() || a.uniq() != b.uniq()) {
    TESK_TRACE(BulkLoadClient, Error,
               "Invalid SpillMapEntries: fids mismatch smefid %u.%u.%u fid in spill entry %u.%u.%u",
               a.cid(), a.cinum(), a.uniq(), b.cid(), b.cinum(), b.uniq());
    return false;
  }
  if (!extension.has_bloom()) {
    TESK_TRACE(BulkLoadClient, Error, "Invalid SpillMapEntry: no bloom in extn entry");
    return false;
  }
  // Fields set in the extension replace those in `entry`, while repeated fields are appended.
  entry->MergeFrom(extension);
  TESK_TRACE(BulkLoadClient, Debug, "merging spillMapEntry %d spillFid %u.%u.%u",
             static_cast<int>(spillId), a.cid(), a.cinum(), a.uniq());
  return true;
}

}  // namespace bulkload
}  // namespace tesk
