// Placement of values in an in-memory spill: inline in the key entry
// (in-memory families, small values up to the 160-byte budget) or in the
// family's value stream; dropped rows, the in-memory mask, row meta, and
// the iterator that returns a row's values again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bulkload/spill/key_entry.h"
#include "bulkload/spill/spill.h"
#include "bulkload/spill/spill_checks.h"
#include "bulkload/spill/spill_data_iterator.h"
#include "rowfmt/row_index.h"
#include "spill_fixture.h"

namespace tesk {
namespace bulkload_test {
namespace {

using bulkload::KeyEntrySlot;
using bulkload::ParsedKeyEntry;
using bulkload::Spill;

// Parses a row's entry in the compact format, so it suits spills built with 1 as their third
// argument, not those with 0, whose entries are protobuf messages. Pass true for `extra` when the
// test looks at the row meta behind the inline bytes.
ParsedKeyEntry EntryOf(const bulkload::SpillRow *row, bool extra = false) {
  ParsedKeyEntry entry;
  EXPECT_TRUE(bulkload::ParseKeyEntry(2, row->Entry(), &entry, true, extra));
  return entry;
}

// A value to add to a row; the tests make up its bytes from the length.
struct Value {
  int32_t family;
  size_t length;
};

// Adds the values of a case to one row, then checks where each was placed through the parsed entry
// and what it holds through the iterator.
TEST(Spill, PlacesValuesInlineWithinTheBudget) {
  FakeSchema schema;
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 10; ++id) {
    // Families 9 and 10 are in-memory, 1 to 8 are not.
    schema.Add(id, /*inMemory=*/id >= 9);
    ids.push_back(id);
  }
  // Values claim the budget in the order they are added. Five of 30 bytes take 150, and a sixth
  // would make 180, past 160. After an in-memory value of 150 a 10-byte one fills the budget
  // exactly and still fits, while the next would make 170 and streams. In-memory families are
  // bound by the budget too: 100 + 100 is too much, so the second streams.
  struct Case {
    const char *name;
    std::vector<Value> values;
    std::vector<bool> inlined;  // per slot
    uint32_t inlineLen;
  } cases[] = {
      {"one small value", {{1, 20}}, {true}, 20},
      {"eight 30-byte values: five fit",
       {{1, 30}, {2, 30}, {3, 30}, {4, 30}, {5, 30}, {6, 30}, {7, 30}, {8, 30}},
       {true, true, true, true, true, false, false, false},
       150},
      {"33 bytes always streams", {{1, 33}}, {false}, 0},
      {"in-memory goes inline, the second one streams", {{9, 100}, {10, 100}}, {true, false}, 100},
      {"in-memory first, small values after it",
       {{9, 150}, {1, 10}, {2, 10}},
       {true, true, false},
       160},
  };
  for (const Case &c : cases) {
    Spill spill(ids, &schema, 1, nullptr, false, 0);
    spill.StartRow("row");
    std::vector<std::string> values;
    for (const Value &v : c.values) {
      // The letter moves on with each value, 'A' then 'B', so values returned in the wrong order
      // or from the wrong place do not compare equal.
      values.emplace_back(v.length, static_cast<char>('A' + values.size()));
      spill.AddValue(v.family, values.back(), nullptr);
    }
    spill.EndRow({});
    ASSERT_EQ(spill.row_count(), 1u) << c.name;
    const ParsedKeyEntry entry = EntryOf(spill.rows());
    ASSERT_EQ(entry.slots.size(), c.inlined.size()) << c.name;
    EXPECT_EQ(bulkload::InlineLen(entry.word), c.inlineLen) << c.name;
    for (size_t i = 0; i < entry.slots.size(); ++i) {
      EXPECT_EQ(entry.slots[i].isInline(), c.inlined[i]) << c.name << " slot " << i;
    }
    // Every value comes back whole, in slot order.
    bulkload::SpillDataIterator it(&spill, spill.rows());
    int32_t family;
    std::string_view value;
    size_t n = 0;
    for (const std::string &expected : values) {
      if (expected.empty()) continue;
      ASSERT_TRUE(it.Next(&family, &value)) << c.name;
      EXPECT_EQ(value, expected) << c.name << " value " << n++;
    }
    // The iterator must also stop after the last value, rather than return a slot twice.
    EXPECT_FALSE(it.Next(&family, &value)) << c.name;
  }
}

TEST(Spill, ARowWithoutValuesIsDroppedAndItsNodeReused) {
  FakeSchema schema;
  schema.Add(1);
  Spill spill({1}, &schema, 1, nullptr, false, 0);
  spill.StartRow("empty");
  // An empty value counts as no value, so the row has nothing to keep when EndRow comes.
  spill.AddValue(1, "", nullptr);
  spill.EndRow({});
  spill.StartRow("full");
  spill.AddValue(1, "v", nullptr);
  spill.EndRow({});
  ASSERT_EQ(spill.row_count(), 1u);
  EXPECT_EQ(spill.rows()->Key(), "full");
  // The dropped row must not stay linked in the list, neither before "full" nor after it.
  EXPECT_EQ(spill.rows()->next, nullptr);
  // "full" and "v" make 4 + 1 bytes. The key of the dropped row, five bytes itself, must not be
  // counted, or the size would be 10.
  EXPECT_EQ(spill.Size(), 5u);  // key and value bytes
}

// Bits stand for positions in the id list and not for ids: families 131 and 132 sit at positions
// 31 and 32. The two lie on either side of the 32-bit boundary, so a mask built with 32-bit shifts
// would fail here.
TEST(Spill, InMemoryMaskFollowsFamilyPositions) {
  FakeSchema schema;
  std::vector<int32_t> ids;
  for (int32_t p = 0; p < 34; ++p) {
    ids.push_back(100 + p);
    schema.Add(100 + p, p == 31 || p == 32);
  }
  Spill spill(ids, &schema, 1, nullptr, false, 0);
  EXPECT_EQ(spill.in_mem_mask(), (1ULL << 31) | (1ULL << 32));
}

TEST(Spill, MessageEntriesCarryTheSameSlots) {
  FakeSchema schema;
  schema.Add(1);
  schema.Add(2, true);
  // The 0 selects entries in message form; most other tests here pass 1 for the compact form.
  Spill spill({1, 2}, &schema, 0, nullptr, false, 0);
  spill.StartRow("r");
  spill.AddValue(1, std::string(50, 'x'), nullptr);
  spill.AddValue(2, "inline", nullptr);
  spill.EndRow({});
  fs::SpillKeyEntry message;
  // Read first as a plain protobuf message, then below through ParseKeyEntry with format 0; both
  // views must agree on which value is inline.
  ASSERT_TRUE(message.ParseFromString(std::string(spill.rows()->Entry())));
  ASSERT_EQ(message.familyvalues_size(), 2);
  EXPECT_FALSE(message.familyvalues(0).isinline());
  EXPECT_TRUE(message.familyvalues(1).isinline());
  EXPECT_EQ(message.inlinedata(), "inline");
  ParsedKeyEntry parsed;
  ASSERT_TRUE(bulkload::ParseKeyEntry(0, spill.rows()->Entry(), &parsed, true, false));
  ASSERT_EQ(parsed.slots.size(), 2u);
  EXPECT_TRUE(parsed.slots[1].isInline());
  EXPECT_EQ(parsed.inlineBytes, "inline");
}

// Builds the same rows in both forms, turns each compact entry into a message with
// FillSpillKeyEntry and compares the result with the entry the message spill wrote itself. A
// placement rule that held for one form alone would show up here.
TEST(Spill, CompactEntriesReadBackAsTheirMessageForm) {
  FakeSchema schema;
  schema.Add(1);
  schema.Add(2, true);
  schema.Add(3);
  const std::vector<std::vector<Value>> rows = {
      {{1, 50}, {2, 6}},            // streamed and in-memory inline
      {{3, 20}},                    // small, inline
      {{1, 33}, {2, 100}, {3, 8}},  // streamed, in-memory inline, small inline
      {{2, 161}},                   // in-memory but past the budget
  };
  Spill message({1, 2, 3}, &schema, 0, nullptr, false, 0);
  Spill compact({1, 2, 3}, &schema, 1, nullptr, false, 0);
  // Both spills get identical keys and values in the same order, which the walk in step below
  // relies on.
  for (Spill *spill : {&message, &compact}) {
    int r = 0;
    for (const auto &row : rows) {
      spill->StartRow("r" + std::to_string(r++));
      for (const Value &v : row) {
        spill->AddValue(v.family, std::string(v.length, static_cast<char>('a' + v.family)),
                        nullptr);
      }
      spill->EndRow({});
    }
  }
  const bulkload::SpillRow *m = message.rows();
  for (const bulkload::SpillRow *c = compact.rows(); c != nullptr; c = c->next, m = m->next) {
    // Fails if the message spill ran out of rows first; the check after the loop covers the
    // opposite case.
    ASSERT_NE(m, nullptr);
    SCOPED_TRACE(std::string(c->Key()));
    const ParsedKeyEntry parsed = EntryOf(c);
    fs::SpillKeyEntry filled;
    bulkload::FillSpillKeyEntry(parsed.word, parsed.slots.data(), parsed.inlineBytes.data(),
                                static_cast<uint32_t>(parsed.inlineBytes.size()), &filled);
    // Compared as serialized bytes, so a field set in one form and absent in the other counts as a
    // difference even when it holds its default.
    EXPECT_EQ(filled.SerializeAsString(), std::string(m->Entry()));
  }
  EXPECT_EQ(m, nullptr);
}

TEST(Spill, RowMetaKeepsTimesRelativeToTheSpillAndRestoresThem) {
  FakeSchema schema;
  schema.Add(1);
  schema.Add(2);
  const uint64_t created = 1'700'000'000'000ULL;
  // The creation time given here is the base for the times kept with a row. The same number has to
  // be given to ParseRowMetaInfo, or the restored times would be shifted by the difference.
  Spill spill({1, 2}, &schema, 1, nullptr, /*keepRowMeta=*/true, created);
  RowIndexBuilder times;
  auto set = [](fs::RowTime *t, uint64_t time, uint32_t uniq) {
    t->set_num1(time);
    t->set_num2(uniq);
  };
  set(times.header().mutable_baserowtime(), created - 1000, 5);
  set(times.header().mutable_rootinfo()->mutable_createtime(), created - 4000, 3);
  set(times.header().mutable_rootinfo()->mutable_updatetime(), created - 1000, 5);
  spill.StartRow("r");
  spill.AddValue(1, "abc", &times);
  spill.AddValue(2, std::string(40, 'z'), &times);
  spill.EndRow({});
  const ParsedKeyEntry entry = EntryOf(spill.rows(), true);
  ASSERT_EQ(entry.slots.size(), 2u);
  // Keeping the row's times does not put a row index into the slots; the times travel in the
  // entry's extra bytes.
  for (const KeyEntrySlot &slot : entry.slots) EXPECT_FALSE(slot.hasRowIndex());
  // The two values lie in different places, "abc" inline and the 40 bytes in the stream, yet both
  // slots must have their row meta.
  for (uint32_t slot = 0; slot < 2; ++slot) {
    fs::RowMetaInfo meta;
    ASSERT_TRUE(bulkload::ParseRowMetaInfo(entry, slot, created, &meta));
    const fs::RowIndexHeader &rih = meta.rih();
    EXPECT_EQ(rih.baserowtime().num1(), created - 1000);
    EXPECT_EQ(rih.baserowtime().num2(), 5u);
    EXPECT_EQ(rih.rootinfo().createtime().num1(), created - 4000);
    EXPECT_EQ(rih.rootinfo().createtime().num2(), 3u);
    EXPECT_EQ(rih.rootinfo().updatetime().num1(), created - 1000);
    // A time that was never set must read as 0. Adding the base to it would make the row look
    // deleted at the spill's creation.
    EXPECT_EQ(rih.rootinfo().deletetime().num1(), 0u);  // absent: time 0
  }
  fs::RowMetaInfo missing;
  // The entry has slots 0 and 1, so slot 2 is refused.
  EXPECT_FALSE(bulkload::ParseRowMetaInfo(entry, 2, created, &missing));

  // Without keepRowMeta the entry ends at its inline bytes, though the spill still has a creation
  // time.
  Spill plain({1}, &schema, 1, nullptr, false, created);
  plain.StartRow("r");
  plain.AddValue(1, "abc", nullptr);
  plain.EndRow({});
  EXPECT_TRUE(EntryOf(plain.rows(), true).extra.empty());
}

// Row meta is kept only while the process-wide switch is on: a spill that
// keeps it writes none for the values added while the switch is off.
TEST(Spill, RowMetaSwitchOffKeepsNoRowMeta) {
  FakeSchema schema;
  schema.Add(1);
  const uint64_t created = 1'700'000'000'000ULL;
  RowIndexBuilder times;
  times.header().mutable_baserowtime()->set_num1(created - 1000);
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    // Set before the spill is built, so that it covers both the constructor and the added value.
    bulkload::RowMetaSwitch = on;
    Spill spill({1}, &schema, 1, nullptr, /*keepRowMeta=*/true, created);
    spill.StartRow("r");
    spill.AddValue(1, "abc", &times);
    spill.EndRow({});
    // The switch is shared by the whole process, so it goes back on before anything is checked.
    // The parse below therefore runs with it on in both rounds, and a missing row meta means that
    // none was written.
    bulkload::RowMetaSwitch = true;
    // The constructor was told to keep row meta in both rounds, so false here comes from the
    // switch. The spill still says so after the switch is back on.
    EXPECT_EQ(spill.keep_row_meta(), on);
    const ParsedKeyEntry entry = EntryOf(spill.rows(), true);
    fs::RowMetaInfo meta;
    EXPECT_EQ(bulkload::ParseRowMetaInfo(entry, 0, created, &meta), on);
    EXPECT_EQ(entry.extra.empty(), !on);
  }
}

}  // namespace
}  // namespace bulkload_test
}  // namespace tesk
