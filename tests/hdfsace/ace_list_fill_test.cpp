// The caller's record of readable expressions and the stored list of a
// file: buffer layout and size check, slot order, merging.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_names.h"
#include "hdfs/ace_list_fill.h"

namespace tesk {
namespace {

using testing_ace::FakeNames;

fs::FileACEs ListOf(std::initializer_list<std::pair<fs::FSAccessType, const char *>> aces) {
  fs::FileACEs list;
  for (const auto &ace : aces) {
    fs::FileACE *entry = list.add_aces();
    entry->set_accesstype(ace.first);
    entry->set_ace(ace.second);
  }
  return list;
}

TEST(FillAceList, CopiesTextsAfterTheSizeCheck) {
  const fs::FileACEs list = ListOf({{fs::AceWrite, " u:1001 g:50 |"},  // "(u:alice | g:staff)" 19
                                    {fs::AceRead, " u:1002"}});         // "u:bob" 5
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  hdfsAceList record{};
  char marker[] = "kept";
  record.executeAce = marker;
  // (5 + 10) + (19 + 10) = 44 bytes are needed.
  EXPECT_EQ(FillAceListFromFileAces(list, buffer, 43, &record, FakeNames()), ERANGE);
  EXPECT_EQ(record.readAce, nullptr);
  EXPECT_EQ(buffer[0], '#') << "nothing is copied before the check";
  ASSERT_EQ(FillAceListFromFileAces(list, buffer, 44, &record, FakeNames()), 0);
  EXPECT_EQ(record.readAce, buffer);
  EXPECT_STREQ(record.readAce, "u:bob");
  EXPECT_EQ(record.writeAce, buffer + 10);  // 5 characters, the NUL, 4 untouched
  EXPECT_STREQ(record.writeAce, "(u:alice | g:staff)");
  EXPECT_EQ(std::string(buffer + 6, 4), "####");
  EXPECT_EQ(record.executeAce, marker) << "members without an expression stay as set";
}

TEST(FillAceList, LaterEntriesWinAndUnknownTypesAreSkipped) {
  fs::FileACEs list = ListOf({{fs::AceReadDir, " u:1001"}, {fs::AceReadDir, " g:60"}});
  fs::FileACE *odd = list.add_aces();
  odd->set_accesstype(static_cast<fs::FSAccessType>(7));
  odd->set_ace(" u:1");
  char buffer[64];
  hdfsAceList record{};
  ASSERT_EQ(FillAceListFromFileAces(list, buffer, sizeof buffer, &record, FakeNames()), 0);
  EXPECT_STREQ(record.readDirAce, "g:ops");
  EXPECT_EQ(record.readAce, nullptr);
}

TEST(FillAceList, AnExpressionThatDoesNotReadBackFailsWhole) {
  const fs::FileACEs list = ListOf({{fs::AceRead, " u:1001"}, {fs::AceWrite, "p&u:alice"}});
  char buffer[64];
  hdfsAceList record{};
  EXPECT_EQ(FillAceListFromFileAces(list, buffer, sizeof buffer, &record, FakeNames()), EIO);
  EXPECT_EQ(record.readAce, nullptr);
  fs::FileACEs empty;
  EXPECT_EQ(FillAceListFromFileAces(empty, buffer, sizeof buffer, &record, FakeNames()), 0);
}

TEST(FillFileAces, ConvertsEveryMemberInMemberOrder) {
  hdfsAceList record{};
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
  record.executeAce = bad;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(FillFileAcesFromAceList(record, &list, FakeNames()), ENOENT);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(list.aces_size(), 0);
  EXPECT_EQ(FillFileAcesFromAceList(hdfsAceList{}, &list, FakeNames()), EINVAL);
}

TEST(MergeFileAces, KeepsCurrentEntriesOfOtherTypesInWriteOrder) {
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

  const fs::FileACEs replaced = MergeFileAces(wanted, &current, true);
  EXPECT_EQ(replaced.aces_size(), 2);
  EXPECT_FALSE(replaced.has_flag2());
}

}  // namespace
}  // namespace tesk
