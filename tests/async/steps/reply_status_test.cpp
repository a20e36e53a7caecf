// Statuses read from raw reply bytes that protoc encoded, for both sides,
// and what programs and procedures outside the tables give.
#include <gtest/gtest.h>

#include <string>

#include "async/steps/reply_status.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace {

// Chooses which of the two status functions a table row is sent to. The side matters as much as
// the numbers: 28:1 has a status for kKrell below but gives 135 for kGrix.
enum Side { kGrix, kKrell };

// Passes the string's bytes and their length on without copying them. The one int that comes back
// is either the status found in the reply or one of the codes 134 and 135, so the three tests can
// compare it alike.
int StatusOf(Side side, uint16_t program, uint16_t procedure, const std::string &bytes) {
  const auto *raw = reinterpret_cast<const uint8_t *>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  return side == kGrix ? GetGrixReplyStatus(program, procedure, length, raw)
                       : GetKrellReplyStatus(program, procedure, length, raw);
}

TEST(ReplyStatusTest, TheStatusOfEveryKindOfReplyIsReadFromItsBytes) {
  const struct {
    Side side;
    uint16_t program;
    uint16_t procedure;
    const char *type;
    const char *text;
    int status;
  } cases[] = {
      {kKrell, 28, 1, "tesk.fs.GetattrResponse", "status: 2", 2},
      {kKrell, 28, 6, "tesk.fs.GetFidMapResponse", "status: 0", 0},
      {kKrell, 28, 129, "tesk.fs.ScanFileClustersResponse", "status: 28 hasmore: true", 28},
      {kKrell, 28, 411, "tesk.fs.CreatorContainerRevMapResponse", "status: -5", -5},
      {kKrell, 35, 21, "tesk.fs.TabletLookupResponse", "status: 116", 116},
      {kKrell, 35, 124, "tesk.fs.OLTRefreshStatsResponse", "status: 3", 3},
      {kGrix, 2345, 4, "tesk.fs.grix.ContainerLookupResponse", "status: 30", 30},
      {kGrix, 2345, 72, "tesk.fs.grix.GRIXConfigResponse", "status: 1", 1},
      {kGrix, 2345, 428, "tesk.fs.grix.MigrateVolumeToInlineEcResponse", "status: 17", 17},
      {kGrix, 5001, 6, "tesk.fs.GetCompositePolicyIdResponse", "status: 13", 13},
      {kGrix, 6001, 3, "tesk.fs.S3LookupBucketResponse", "status: 2", 2},
      {kGrix, 6001, 182, "tesk.fs.MigrateBucketToInlineEcResponse", "status: 95", 95},
      // No status at all reads as 0.
      {kGrix, 6001, 44, "tesk.fs.S3AccountInfoResponse", "", 0},
  };
  for (const auto &c : cases) {
    // An empty text encodes to no bytes at all, so the last row passes length 0 and must still
    // give 0. A type whose status is required gives 134 when it is absent, as the next test shows.
    const std::string bytes = testing::ProtocEncode(c.type, c.text);
    EXPECT_EQ(StatusOf(c.side, c.program, c.procedure, bytes), c.status) << c.type;
  }
}

TEST(ReplyStatusTest, BytesThatAreNoSuchReplyGive134) {
  // The status value 2 takes one byte and ends the encoding, so cutting the last byte leaves a
  // field without its value.
  const std::string getattr = testing::ProtocEncode("tesk.fs.GetattrResponse", "status: 2");
  const struct {
    const char *name;
    Side side;
    uint16_t program;
    uint16_t procedure;
    std::string bytes;
  } cases[] = {
      {"cut short by one byte", kKrell, 28, 1, getattr.substr(0, getattr.size() - 1)},
      {"a required status missing", kKrell, 28, 1, testing::HexToBytes("18 01")},
      {"a field longer than the bytes", kGrix, 2345, 4, testing::HexToBytes("12 09 00")},
      {"a broken varint", kGrix, 6001, 3, testing::HexToBytes("08 ff ff")},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(StatusOf(c.side, c.program, c.procedure, c.bytes), 134) << c.name;
  }
}

TEST(ReplyStatusTest, ProgramsAndProceduresOutsideTheTablesGive135) {
  // Every row gets the same well-formed bytes, so 135 can only come from the lookup of side,
  // program and procedure. Several rows sit next to a known entry, such as 2345:5 beside 2345:4.
  const std::string reply = testing::HexToBytes("08 00");
  const struct {
    Side side;
    uint16_t program;
    uint16_t procedure;
  } cases[] = {
      {kGrix, 2345, 5},  {kGrix, 5001, 5},  {kGrix, 6001, 2}, {kGrix, 7001, 1},
      {kGrix, 35, 21},   {kGrix, 28, 1},    {kKrell, 28, 2},  {kKrell, 35, 20},
      {kKrell, 7001, 1}, {kKrell, 2345, 4},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(StatusOf(c.side, c.program, c.procedure, reply), 135)
        << c.program << ":" << c.procedure;
  }
}

}  // namespace
}  // namespace tesk
