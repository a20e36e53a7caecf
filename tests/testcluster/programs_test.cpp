// The transport test programs, called directly: what each answers, read
// back with protoc so that the programs' own small wire code is checked
// against an encoder nobody here wrote.
#include <gtest/gtest.h>

#include "support/protoc_tool.h"
#include "testcluster/programs/bulk_data.h"
#include "testcluster/programs/delayed_reply.h"
#include "testcluster/programs/echo.h"
#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {
namespace {

TEST(ProgramsTest, EchoReturnsMessageAndBulkAsReceived) {
  EchoProgram echo;
  Answer answer;
  const std::string message("\x0a\x03" "abc\x00\xff", 7);
  ASSERT_TRUE(echo.Serve(kEchoProc, message, "bulk", &answer));
  EXPECT_EQ(answer.message, message);
  EXPECT_EQ(answer.bulk, "bulk");
  EXPECT_EQ(answer.delay_ms, 0u);
  EXPECT_FALSE(echo.Serve(kEchoProc + 1, message, "", &answer));
}

TEST(ProgramsTest, DelayedReplyReadsItsDelayFromFieldOne) {
  struct Case {
    const char *text;
    uint32_t delay;
  } cases[] = {
      {"", 0},
      {"08 e8 07", 1000},                 // field 1 = 1000
      {"12 02 61 62 08 96 01", 150},      // a bytes field first, then field 1 = 150
      {"08 ff ff ff ff 0f", 600000},      // capped
      {"08 ff", 0},                       // broken varint
  };
  DelayedReplyProgram program;
  for (const Case &c : cases) {
    Answer answer;
    const std::string request = testing::HexToBytes(c.text);
    ASSERT_TRUE(program.Serve(kDelayedReplyProc, request, "", &answer)) << c.text;
    EXPECT_EQ(answer.delay_ms, c.delay) << c.text;
    EXPECT_EQ(answer.message, request);
  }
}

TEST(ProgramsTest, BulkSendAnswersTheRequestedPattern) {
  BulkDataProgram program;
  std::string request;
  WriteVarintField(1, 1000, &request);
  Answer answer;
  ASSERT_TRUE(program.Serve(kBulkSendProc, request, "", &answer));
  ASSERT_EQ(answer.bulk.size(), 1000u);
  for (size_t i = 0; i < answer.bulk.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(answer.bulk[i]), BulkPatternByte(i)) << i;
  }
  EXPECT_EQ(testing::ProtocDecodeRaw(answer.message), "1: 1000\n");
}

TEST(ProgramsTest, BulkReceiveCountsAndSumsTheData) {
  BulkDataProgram program;
  Answer answer;
  ASSERT_TRUE(program.Serve(kBulkReceiveProc, "", std::string("\x01\x02\xff", 3), &answer));
  EXPECT_EQ(testing::ProtocDecodeRaw(answer.message), "1: 3\n2: 258\n");
  EXPECT_FALSE(program.Serve(7, "", "", &answer));
}

TEST(ProgramsTest, WireReaderAgreesWithProtoc) {
  std::string written;
  WriteVarintField(3, 300, &written);
  WriteVarintField(1, 0, &written);
  WriteVarintField(1, 1ull << 63, &written);
  EXPECT_EQ(testing::ProtocDecodeRaw(written), "3: 300\n1: 0\n1: 9223372036854775808\n");
  uint64_t value = 7;
  ASSERT_TRUE(ReadVarintField(written, 1, &value));
  EXPECT_EQ(value, 0u);  // the first occurrence
  ASSERT_TRUE(ReadVarintField(written, 3, &value));
  EXPECT_EQ(value, 300u);
  EXPECT_FALSE(ReadVarintField(written, 2, &value));
  // A length-delimited field that claims more bytes than there are.
  EXPECT_FALSE(ReadVarintField(testing::HexToBytes("0a 05 61"), 1, &value));
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
