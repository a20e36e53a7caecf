// The caller's record of readable expressions and the stored list of a
// file: buffer layout and size check, slot order, merging.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_names.h"
#include "hdfs/ace_list_fill.h"

namespace tesk {
namespace {

using testing_ace::FakeNames;

// Entries of a list as (access type, expression).
using Aces = std::vector<std::pair<int, std::string>>;

// Keeps the given order and any duplicates, which the tests below depend on. Types are plain
// numbers, cast here, so tables can be written briefly.
fs::FileACEs ListOf(const Aces &aces) {
  fs::FileACEs list;
  for (const auto &[type, text] : aces) {
    fs::FileACE *entry = list.add_aces();
    entry->set_accesstype(static_cast<fs::FSAccessType>(type));
    entry->set_ace(text);
  }
  return list;
}

TEST(FillAceList, CopiesTextsAfterTheSizeCheck) {
  // The write entry comes first in the list, yet the read text must come first in the buffer: the
  // layout follows the record, not the list.
  const fs::FileACEs list = ListOf({{fs::AceWrite, " u:1001 g:50 |"},  // "(u:alice | g:staff)" 19
                                    {fs::AceRead, " u:1002"}});         // "u:bob" 5
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  hdfsAceList record{};
  char marker[] = "kept";
  // Set beforehand to show that a member for which the list has no entry is not cleared.
  record.executeAce = marker;
  // (5 + 10) + (19 + 10) = 44 bytes are needed.
  EXPECT_EQ(FillAceListFromFileAces(list, buffer, 43, &record, FakeNames()), ERANGE);
  // The size failure must leave the record alone as well, so no pointer leads to text that was
  // never copied.
  EXPECT_EQ(record.readAce, nullptr);
  EXPECT_EQ(buffer[0], '#') << "nothing is copied before the check";
  ASSERT_EQ(FillAceListFromFileAces(list, buffer, 44, &record, FakeNames()), 0);
  // The record points into the caller's buffer and owns nothing, so the buffer has to outlive its
  // use.
  EXPECT_EQ(record.readAce, buffer);
  EXPECT_STREQ(record.readAce, "u:bob");
  EXPECT_EQ(record.writeAce, buffer + 10);  // 5 characters, the NUL, 4 untouched
  EXPECT_STREQ(record.writeAce, "(u:alice | g:staff)");
  // Each text reserves its length plus 10 bytes. "u:bob" fills bytes 0 to 5 with its NUL, bytes 6
  // to 9 stay as they were, and the next text starts at 10.
  EXPECT_EQ(std::string(buffer + 6, 4), "####");
  EXPECT_EQ(record.executeAce, marker) << "members without an expression stay as set";
}

TEST(FillAceList, LaterEntriesWinAndUnknownTypesAreSkipped) {
  fs::FileACEs list = ListOf({{fs::AceReadDir, " u:1001"}, {fs::AceReadDir, " g:60"}});
  fs::FileACE *odd = list.add_aces();
  // No member of the record corresponds to type 7, so the entry is passed over and the call still
  // succeeds.
  odd->set_accesstype(static_cast<fs::FSAccessType>(7));
  odd->set_ace(" u:1");
  char buffer[64];
  hdfsAceList record{};
  ASSERT_EQ(FillAceListFromFileAces(list, buffer, sizeof buffer, &record, FakeNames()), 0);
  EXPECT_STREQ(record.readDirAce, "g:ops");
  EXPECT_EQ(record.readAce, nullptr);
}

TEST(FillAceList, AnExpressionThatDoesNotReadBackFailsWhole) {
  // The first entry is valid and the second is not. The read member must still be null afterwards,
  // so texts are converted before the record is filled.
  const fs::FileACEs list = ListOf({{fs::AceRead, " u:1001"}, {fs::AceWrite, "p&u:alice"}});
  char buffer[64];
  hdfsAceList record{};
  EXPECT_EQ(FillAceListFromFileAces(list, buffer, sizeof buffer, &record, FakeNames()), EIO);
  EXPECT_EQ(record.readAce, nullptr);
  fs::FileACEs empty;
  // A list without entries is a success here, unlike an empty record in the opposite direction,
  // which gives EINVAL.
  EXPECT_EQ(FillAceListFromFileAces(empty, buffer, sizeof buffer, &record, FakeNames()), 0);
}

TEST(FillFileAces, ConvertsEveryMemberInMemberOrder) {
  hdfsAceList record{};
  // The expressions are assigned in a different order from the one expected in the list, so the
  // result cannot simply reflect the order of assignment.
  char readDir[] = "u:alice", write[] = "g:staff | u:7", lookup[] = "p";
  record.readDirAce = readDir;
  record.writeAce = write;
  record.lookupDirAce = lookup;
  fs::FileACEs list;
  ASSERT_EQ(FillFileAcesFromAceList(record, &list, FakeNames()), 0);
  ASSERT_EQ(list.aces_size(), 3);
  EXPECT_EQ(list.aces(0).accesstype(), fs::AceWrite);
  EXPECT_EQ(list.aces(0).ace(), " g:50 u:7 |");
  EXPECT_EQ(list.aces(1).accesstype(), fs::AceLookupDir);
  EXPECT_EQ(list.aces(1).ace(), "p");
  EXPECT_EQ(list.aces(2).accesstype(), fs::AceReadDir);

  char bad[] = "u:nosuch";
  // The other three members are still valid, so this one unknown name has to fail the whole call.
  record.executeAce = bad;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(FillFileAcesFromAceList(record, &list, FakeNames()), ENOENT);
  ::testing::internal::GetCapturedStderr();
  // The list held three entries from the call before; on failure it is emptied, so a caller cannot
  // go on with old or partial entries.
  EXPECT_EQ(list.aces_size(), 0);
  EXPECT_EQ(FillFileAcesFromAceList(hdfsAceList{}, &list, FakeNames()), EINVAL);
}

TEST(MergeFileAces, KeepsCurrentEntriesOfOtherTypesInWriteOrder) {
  // Both lists have a write entry. The wanted " u:2" replaces the current " u:8", while the read
  // and lookup entries have no wanted counterpart and survive.
  const fs::FileACEs wanted = ListOf({{fs::AceWrite, " u:2"}, {fs::AceAddChild, " u:3"}});
  fs::FileACEs current =
      ListOf({{fs::AceLookupDir, " u:9"}, {fs::AceWrite, " u:8"}, {fs::AceRead, " u:7"}});
  current.set_flag2(true);
  const fs::FileACEs merged = MergeFileAces(wanted, &current, false);
  ASSERT_EQ(merged.aces_size(), 4);
  const fs::FSAccessType order[] = {fs::AceRead, fs::AceWrite, fs::AceAddChild, fs::AceLookupDir};
  const char *texts[] = {" u:7", " u:2", " u:3", " u:9"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(merged.aces(i).accesstype(), order[i]);
    EXPECT_EQ(merged.aces(i).ace(), texts[i]);
  }
  EXPECT_TRUE(merged.flag2());

  // With replaceAll set, neither the entries nor flag2 of the current list are taken over.
  const fs::FileACEs replaced = MergeFileAces(wanted, &current, true);
  EXPECT_EQ(replaced.aces_size(), 2);
  EXPECT_FALSE(replaced.has_flag2());
}

// Reduces a list to plain pairs, so that whole lists, order included, can be compared with ==. An
// entry without a type shows up with its default.
Aces Entries(const fs::FileACEs &set) {
  Aces aces;
  for (const fs::FileACE &ace : set.aces()) aces.emplace_back(ace.accesstype(), ace.ace());
  return aces;
}

TEST(MergeFileAces, MergeTable) {
  const struct {
    const char *what;
    Aces wanted;
    bool replaceAll;
    Aces current;
    Aces expected;
  } cases[] = {
      {"ordered by access type", {{21, "c"}, {1, "r"}, {3, "x"}}, true, {},
       {{1, "r"}, {3, "x"}, {21, "c"}}},
      {"last expression of a type wins", {{2, "a"}, {2, "b"}}, true, {}, {{2, "b"}}},
      {"replace drops current types", {{1, "new"}}, true, {{2, "w"}}, {{1, "new"}}},
      {"merge keeps types not wanted", {{1, "new"}, {23, "l"}}, false,
       {{2, "w"}, {1, "old"}, {20, "d"}}, {{1, "new"}, {2, "w"}, {20, "d"}, {23, "l"}}},
      {"merge into nothing", {{22, "x"}}, false, {}, {{22, "x"}}},
      {"empty merge keeps the current list", {}, false, {{3, "e"}}, {{3, "e"}}},
  };
  for (const auto &c : cases) {
    const fs::FileACEs current = ListOf(c.current);
    EXPECT_EQ(Entries(MergeFileAces(ListOf(c.wanted), &current, c.replaceAll)), c.expected)
        << c.what;
    // Replacing ignores the current list, so merging with no current list at all must give the
    // same result.
    if (c.replaceAll) {
      EXPECT_EQ(Entries(MergeFileAces(ListOf(c.wanted), nullptr, false)), c.expected) << c.what;
    }
  }
}

// An entry without access type reads as the read type and is ordered as one.
TEST(MergeFileAces, AbsentAccessTypeReadsAsRead) {
  fs::FileACEs wanted = ListOf({{2, "w"}});
  // Only the text is set. The entry must sort before the write entry although it was added later,
  // and its type then reads as AceRead.
  wanted.add_aces()->set_ace("u:a");
  const fs::FileACEs merged = MergeFileAces(wanted, nullptr, false);
  EXPECT_EQ(Entries(merged), (Aces{{fs::AceRead, "u:a"}, {fs::AceWrite, "w"}}));
}

TEST(MergeFileAces, FlagsAndOtherFields) {
  fs::FileACEs current = ListOf({{1, "s"}});
  current.set_flag2(true);
  current.set_flag3(true);
  current.mutable_acl()->set_num3(1);
  current.add_list5()->set_ace("x");
  current.set_flag6(true);

  // Of these fields only flag2 passes from the current list to the result; the others are left
  // behind, as are their nested messages.
  fs::FileACEs out = MergeFileAces(ListOf({{2, "w"}}), &current, false);
  EXPECT_TRUE(out.has_flag2());
  EXPECT_TRUE(out.flag2());
  EXPECT_FALSE(out.has_flag3());
  EXPECT_FALSE(out.has_acl());
  EXPECT_EQ(out.list5_size(), 0);
  EXPECT_FALSE(out.has_flag6());

  fs::FileACEs wanted = ListOf({});
  // An explicit false in the wanted list wins over a true in the current one: whether the field is
  // present decides, not its value.
  wanted.set_flag2(false);
  wanted.set_flag3(true);
  out = MergeFileAces(wanted, &current, false);
  EXPECT_TRUE(out.has_flag2());
  EXPECT_FALSE(out.flag2());
  EXPECT_TRUE(out.flag3());

  // When neither list sets flag2 it stays absent and is not written as false.
  EXPECT_FALSE(MergeFileAces(ListOf({}), nullptr, false).has_flag2());
}

TEST(MergeFileAces, ResultMayReplaceTheCurrentList) {
  fs::FileACEs current = ListOf({{20, "d"}, {1, "r"}});
  // The result is returned by value, so the current list has been read completely before the
  // assignment overwrites it.
  current = MergeFileAces(ListOf({{21, "a"}}), &current, false);
  EXPECT_EQ(Entries(current), (Aces{{1, "r"}, {20, "d"}, {21, "a"}}));
}

}  // namespace
}  // namespace tesk
