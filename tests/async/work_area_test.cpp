// The records of the asynchronous API and their wire forms, read back by
// protoc; names in fixed fields and values in 32-bit cells.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "async/work_area.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace {

// Raw decoding shows only the fields that are on the wire, so a zero word must be set explicitly
// to appear as "1: 0". The largest 32-bit value must come out unsigned, not as a negative number.
TEST(WorkAreaTest, FileIdsKeepAllThreeWordsEvenWhenZero) {
  const struct {
    FidRecord record;
    const char *decoded;
  } cases[] = {
      {{0, 0, 0}, "1: 0\n2: 0\n3: 0\n"},
      {{2049, 37, 4294967295u}, "1: 2049\n2: 37\n3: 4294967295\n"},
  };
  for (const auto &c : cases) {
    fs::FidMsg msg;
    FidMsgFromRecord(c.record, &msg);
    EXPECT_EQ(testing::ProtocDecodeRaw(msg.SerializeAsString()), c.decoded);
    // Starts at ones so that a word the conversion leaves untouched differs from the all-zero
    // record.
    FidRecord back{1, 1, 1};
    FidRecordFromMsg(msg, &back);
    EXPECT_EQ(memcmp(&back, &c.record, sizeof back), 0);
  }
}

TEST(WorkAreaTest, CredentialsCarryTheUidAndTheGroupsCounted) {
  const struct {
    int32_t count;
    const char *decoded;
  } cases[] = {
      {-1, "uid: 1000\n"},
      {0, "uid: 1000\n"},
      {2, "uid: 1000\ngids: 100\ngids: 101\n"},
      // More than the block holds: the 16 it has, nothing read past it.
      {40, "uid: 1000\ngids: 100\ngids: 101\ngids: 102\ngids: 103\ngids: 104\ngids: 105\n"
           "gids: 106\ngids: 107\ngids: 108\ngids: 109\ngids: 110\ngids: 111\ngids: 112\n"
           "gids: 113\ngids: 114\ngids: 115\n"},
  };
  for (const auto &c : cases) {
    AsyncCredBlock block{};
    block.uid = 1000;
    block.gidCount = c.count;
    for (int i = 0; i < kAsyncCredGroups; ++i) block.gids[i] = 100 + i;
    fs::CredentialsMsg msg;
    // The name set here is absent from the expected texts, so the conversion has to drop what the
    // message held before.
    msg.set_username("left over");
    CredentialsFromBlock(block, &msg);
    EXPECT_EQ(testing::ProtocDecode("tesk.fs.CredentialsMsg", msg.SerializeAsString()), c.decoded)
        << c.count;
  }
}

TEST(WorkAreaTest, NamesAreTerminatedAndTooLongOnesRefused) {
  const std::string longest(63, 'n');
  const struct {
    const char *name;
    int result;
    std::string stored;
  } cases[] = {
      {"bucket-1", 0, "bucket-1"},
      {"", 0, ""},
      {longest.c_str(), 0, longest},
      {nullptr, 22, ""},
  };
  for (const auto &c : cases) {
    char field[kWorkAreaNameSize + 1];
    // The filler holds no terminator, so the stored text ends in the right place only if the copy
    // writes one itself.
    memset(field, 'x', sizeof field);
    EXPECT_EQ(CopyWorkAreaName(c.name, field), c.result);
    EXPECT_EQ(std::string(field), c.stored);
  }
  for (size_t length : {64u, 65u, 1000u}) {
    const std::string name(length, 'n');
    char field[kWorkAreaNameSize + 1];
    memset(field, 'x', sizeof field);
    field[kWorkAreaNameSize] = '\0';
    // 64 is the first length refused, since 63 characters and their terminator already take 64
    // bytes. A refused name leaves an empty field, not a shortened name that could pass for
    // another.
    EXPECT_EQ(CopyWorkAreaName(name.c_str(), field), 22) << length;
    EXPECT_EQ(field[0], '\0') << length;
  }
}

TEST(WorkAreaTest, ValuesOutsideA32BitCellAreRefusedNotCut) {
  const struct {
    int64_t value;
    int result;
  } cases[] = {{0, 0},        {INT32_MAX, 0},        {INT32_MIN, 0},
               {-1, 0},       {int64_t(INT32_MAX) + 1, 22}, {int64_t(1) << 32, 22},
               {INT64_MIN, 22}};
  for (const auto &c : cases) {
    int32_t cell = 7;
    // A refusal must leave the cell at 7. Cut to 32 bits, 2^32 would be stored as 0 and 2^31 as a
    // negative number, and both look like ordinary values.
    EXPECT_EQ(StoreInt32(c.value, &cell), c.result) << c.value;
    EXPECT_EQ(cell, c.result == 0 ? static_cast<int32_t>(c.value) : 7) << c.value;
  }
}

TEST(WorkAreaTest, AStepStampSetsInUseClearsTheDispatcherBitsAndKeepsTheOthers) {
  WorkItemHeader header{};
  // 0xf6 becomes 0xf1: the bits of 0x6 are cleared, 0x1 is set and 0xf0 stays.
  header.state = 0xf0 | 0x6;
  // The line check below subtracts 3 from its own line number, so nothing may be inserted between
  // this stamp and that check.
  TESK_STAMP_STEP(&header, kAsyncApiSource);
  EXPECT_EQ(header.state, 0xf1u);
  EXPECT_STREQ(header.file, "fs\\client\\fileclient\\cc\\async\\fsasyncapi");
  EXPECT_EQ(header.line, __LINE__ - 3);
  // The first number goes into the upper 16 bits and the second into the lower ones: 6 and 3 give
  // 0x60003.
  EXPECT_EQ(PackedTypeWord(6, 3), 0x60003u);
}

}  // namespace
}  // namespace tesk
