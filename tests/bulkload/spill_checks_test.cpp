// Reader-side checks of spill metadata: compact key entries of every size
// around the limits, unknown formats, and the records of a map entry with
// its extension.
#include <gtest/gtest.h>

#include <string>

#include "bulkload/spill/spill_checks.h"
#include "spill_fixture.h"

namespace tesk {
namespace bulkload_test {
namespace {

using bulkload::ParsedKeyEntry;

// Lays the number out as four bytes, lowest first, whatever the host's byte order: Word(7) is 07
// 00 00 00. The cast keeps the low byte of each shifted value.
std::string Word(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

TEST(SpillChecks, CompactKeyEntrySizes) {
  // A leading word with the slot count in its low bits, then three words for the slot: 4 + 12 = 16
  // bytes, the least a one-slot entry can have.
  const std::string oneSlot = Word(1) + Word(7) + Word(0) + Word(10);  // 16 bytes
  // The inline length sits from bit 10 of the leading word upwards, so one slot with three inline
  // bytes gives 1 + 3 * 1024 = 3073. The top bit of the slot's first word marks its value as
  // inline and the low part is the family id.
  const std::string withInline = Word(1 | 3 << 10) + Word(7 | 1u << 31) + Word(0) + Word(3) + "abc";
  // The refused compact entries announce more than they hold: two slots need 4 + 24 = 28 bytes
  // where 16 are there, and the cut inline entry has 18 of its 19 bytes. Formats 1 and 2 both read
  // the compact layout.
  struct Case {
    const char *name;
    int format;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"16 bytes, one slot", 2, oneSlot, true},
      {"15 bytes", 2, oneSlot.substr(0, 15), false},
      {"inline bytes present", 1, withInline, true},
      {"inline bytes cut short", 2, withInline.substr(0, withInline.size() - 1), false},
      {"two slots announced, one there", 2, Word(2) + oneSlot.substr(4), false},
      {"format 3", 3, oneSlot, false},
      {"format 0 that does not parse", 0, std::string("\xff\xff\xff", 3), false},
  };
  for (const Case &c : cases) {
    ParsedKeyEntry out;
    EXPECT_EQ(bulkload::ParseKeyEntry(c.format, c.bytes, &out, true, true), c.ok) << c.name;
  }
  ParsedKeyEntry out;
  // Bytes after the announced slots and inline bytes are not an error here; they come back in
  // extra, apart from the inline bytes.
  ASSERT_TRUE(bulkload::ParseKeyEntry(2, withInline + "tail", &out, true, true));
  EXPECT_EQ(out.inlineBytes, "abc");
  EXPECT_EQ(out.extra, "tail");
  ASSERT_EQ(out.slots.size(), 1u);
  EXPECT_EQ(out.slots[0].familyId(), 7);
  EXPECT_TRUE(out.slots[0].isInline());
}

fs::KvMsg Record(uint32_t index, const fs::SpillMapEntry &entry) {
  fs::KvMsg record;
  record.mutable_key()->set_uintkey(index);
  record.set_value(entry.SerializeAsString());
  return record;
}

TEST(SpillChecks, MapEntryRecordsAndTheirExtension) {
  fs::SpillMapEntry primary;
  *primary.mutable_fid() = Fid(2049, 10, 1);
  primary.add_families()->set_familyid(3);
  fs::SpillMapEntry extension;
  *extension.mutable_fid() = Fid(2049, 10, 1);
  extension.set_bloom(std::string(1000, 'b'));
  fs::SpillMapEntry noFid = primary;
  noFid.clear_fid();
  fs::SpillMapEntry noFamilyId = primary;
  noFamilyId.add_families();
  fs::SpillMapEntry otherFid = extension;
  otherFid.mutable_fid()->set_uniq(2);
  fs::SpillMapEntry noBloom = extension;
  noBloom.clear_bloom();
  // An extension is stored under its primary's index with the top bit set, so index 5 has its
  // extension at 0x80000005.
  const uint32_t ext = 5u | 1u << 31;

  // The broken entries are copies with one thing changed, so a refusal can be traced to that field
  // alone.
  struct Case {
    const char *name;
    fs::KvMsg record;
    bool flag19;
    bool ok;
  } cases[] = {
      {"primary", Record(5, primary), false, true},
      {"primary without fid", Record(5, noFid), false, false},
      {"family without id", Record(5, noFamilyId), false, false},
      {"another spill", Record(6, primary), false, false},
      {"extension", Record(ext, extension), false, true},
      {"extension of an empty entry", Record(ext, extension), true, false},
      {"extension of another file", Record(ext, otherFid), false, false},
      {"extension without bloom", Record(ext, noBloom), false, false},
  };
  for (const Case &c : cases) {
    // Starts as a copy of the primary because an extension is checked against the entry it is
    // merged into: its fid must match and the entry must not be marked empty.
    fs::SpillMapEntry into = primary;
    into.set_flag19(c.flag19);
    EXPECT_EQ(bulkload::ValidateSpillMapEntry(5, c.record, &into), c.ok) << c.name;
  }
  fs::KvMsg garbage;
  garbage.mutable_key()->set_uintkey(5);
  // The key is the right one, so the refusal comes from the value, whose bytes never end a
  // protobuf tag.
  garbage.set_value("\xff\xff\xff");
  fs::SpillMapEntry into;
  EXPECT_FALSE(bulkload::ValidateSpillMapEntry(5, garbage, &into));

  // A primary then its extension: the entry gains the bloom bytes and loses
  // its empty mark.
  fs::SpillMapEntry merged;
  // Marked empty on purpose. The primary has to clear the mark, or the extension after it would be
  // refused as in the case above.
  merged.set_flag19(true);
  ASSERT_TRUE(bulkload::ValidateSpillMapEntry(5, Record(5, primary), &merged));
  EXPECT_FALSE(merged.flag19());
  ASSERT_TRUE(bulkload::ValidateSpillMapEntry(5, Record(ext, extension), &merged));
  EXPECT_EQ(merged.bloom().size(), 1000u);
  EXPECT_EQ(merged.families_size(), 1);
}

}  // namespace
}  // namespace bulkload_test
}  // namespace tesk
