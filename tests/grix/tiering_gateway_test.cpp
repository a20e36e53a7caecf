// Tiering-gateway schema: name functions of its enumerations and the wire
// form of the messages the client sends and reads.
#include <string>

#include <gtest/gtest.h>

#include "braskgateway.pb.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace {

using testing::BytesToHex;
using testing::HexToBytes;
using testing::ProtocEncode;
namespace gw = fs::braskgateway;

TEST(TieringGatewayEnums, NameParseAndValidity) {
  // A number outside the enumeration has an empty name and causes no error.
  EXPECT_EQ(gw::FidTransferOp_Name(static_cast<gw::FidTransferOp>(6)), "");
  gw::FidTransferOp op = gw::STATUS;
  // Names are compared with their case, so the lower-case form is refused, and a failed parse
  // leaves the variable as it was.
  EXPECT_FALSE(gw::FidTransferOp_Parse("offload", &op));
  EXPECT_EQ(op, gw::STATUS);
  EXPECT_TRUE(gw::FidTransferOp_Parse("RECALL", &op));
  EXPECT_EQ(op, 2);

  EXPECT_TRUE(gw::BraskGatewayProc_IsValid(28));
  // Validity goes by the listed values and not by a range: 29 and 998 lie in a gap between 28 and
  // 999. Zero is no exception, being valid for some of these enumerations and not for others.
  EXPECT_FALSE(gw::BraskGatewayProc_IsValid(29));
  EXPECT_FALSE(gw::BraskGatewayProc_IsValid(998));
  EXPECT_TRUE(gw::BraskGatewayProc_IsValid(999));
  EXPECT_TRUE(gw::BraskGatewayProc_IsValid(9999));
  EXPECT_TRUE(gw::CGStripeProc_IsValid(1010));
  EXPECT_FALSE(gw::CGStripeProc_IsValid(1011));
  EXPECT_FALSE(gw::TierMiscOp_IsValid(0));
  EXPECT_FALSE(gw::TierMiscOp_IsValid(21));
  EXPECT_TRUE(gw::TierMiscOp_IsValid(200));
  EXPECT_FALSE(gw::IECSchedVolumeStatus_IECSchedVolState_IsValid(0));
  EXPECT_TRUE(gw::KvScanState_IsValid(0));
  EXPECT_EQ(gw::DotRowVal_DotOpcode_Name(gw::DotRowVal::CTC_PHASE_3), "CTC_PHASE_3");
  EXPECT_EQ(gw::VcdMapEntryVersion_Name(gw::VCDMAP_ENTRY_V1), "VCDMAP_ENTRY_V1");
}

TEST(TieringGatewayMessages, ReadRequestDefaultsAndTags) {
  gw::VcdDataReadRequest empty;
  EXPECT_EQ(empty.SerializeAsString(), "");
  // Both flags read as true although nothing was sent, so a sender that wants them off has to
  // write false explicitly.
  EXPECT_TRUE(empty.withcrc());
  EXPECT_TRUE(empty.flag4());

  gw::VcdDataReadRequest object;
  object.set_objoffset(5);
  object.set_readahead(true);
  // Field numbers from 16 on need a two-byte tag: 16 * 8 = 128 is written as 80 01, and 18 * 8 =
  // 144 as 90 01.
  EXPECT_EQ(BytesToHex(object.SerializeAsString()), "80 01 05 90 01 01");
  EXPECT_EQ(BytesToHex(ProtocEncode(object.GetTypeName(), "objoffset: 5 readahead: true")),
            "80 01 05 90 01 01");

  gw::VcdDataReadRequest vcd;
  vcd.add_clusteroffsets(65536);
  vcd.add_offsets(10);
  vcd.add_lengths(20);
  // Each element has its own tag here: 48, 50 and 58 are fields 9, 10 and 11 as varints, and 65536
  // takes the three bytes 80 80 04.
  EXPECT_EQ(BytesToHex(vcd.SerializeAsString()), "48 80 80 04 50 0a 58 14");
  gw::VcdDataReadRequest packed;
  // Tags 4a, 52 and 5a carry the same fields in packed form, with a length in front. The reader
  // accepts them, but writes the unpacked form of its schema.
  ASSERT_TRUE(packed.ParseFromString(HexToBytes("4a 03 80 80 04 52 01 0a 5a 01 14")));
  EXPECT_EQ(BytesToHex(packed.SerializeAsString()), "48 80 80 04 50 0a 58 14");
}

TEST(TieringGatewayMessages, TransferStatusOutsideItsList) {
  gw::FileTransferResponse reply;
  // An absent status reads as success, so has_txstatus must be asked before the value is relied
  // on.
  EXPECT_EQ(reply.txstatus(), gw::FILE_TRANSFER_SUCCESS);
  EXPECT_EQ(reply.op(), gw::OFFLOAD);
  // Tag 10 is field 2, and neither 0 nor 15 is a listed status. The number is kept aside and
  // written back, while the field counts as absent. Parsing clears the message first, so one reply
  // serves both inputs.
  for (const char *hex : {"10 00", "10 0f"}) {
    ASSERT_TRUE(reply.ParseFromString(HexToBytes(hex)));
    EXPECT_FALSE(reply.has_txstatus()) << hex;
    EXPECT_EQ(BytesToHex(reply.SerializeAsString()), hex);
  }
  gw::FileTransferRequest request;
  ASSERT_TRUE(request.ParseFromString(HexToBytes("08 03 28 01")));
  EXPECT_EQ(request.op(), gw::STATUS);
  // Reading and writing must return the same bytes, including field 5, which follows the
  // operation.
  EXPECT_EQ(BytesToHex(request.SerializeAsString()), "08 03 28 01");
}

TEST(TieringGatewayMessages, TransferIdIsFixedWidth) {
  gw::FileTransferId id;
  id.add_values1(1);
  id.add_values1(2);
  id.set_value2(3);
  // Tags 09 and 11 mark fields 1 and 2 as 64-bit fixed values, so even the number 1 takes eight
  // bytes, lowest byte first. The repeated field is not packed and shows its tag twice.
  const std::string wire =
      "09 01 00 00 00 00 00 00 00 09 02 00 00 00 00 00 00 00 11 03 00 00 00 00 00 00 00";
  EXPECT_EQ(BytesToHex(id.SerializeAsString()), wire);
  EXPECT_EQ(BytesToHex(ProtocEncode(id.GetTypeName(), "values1: 1 values1: 2 value2: 3")), wire);
}

TEST(TieringGatewayMessages, VcdMapEntryFromProtocText) {
  // The empty object id and the false deleted flag are given on purpose: both are present on the
  // wire although they hold nothing but defaults, and the final comparison fails if either is
  // lost.
  const std::string wire = ProtocEncode(
      "tesk.fs.braskgateway.ClVcdMapEntryVal",
      "version: 1 objectid { } offset: 4096 length: 65536 compression: FCT_LZ4 deleted: false");
  gw::ClVcdMapEntryVal entry;
  ASSERT_TRUE(entry.ParseFromString(wire));
  // The version is a plain number in this message, so the enumeration value has to be cast for the
  // comparison.
  EXPECT_EQ(entry.version(), static_cast<uint32_t>(gw::VCDMAP_ENTRY_V1));
  EXPECT_EQ(entry.offset(), 4096u);
  EXPECT_EQ(entry.length(), 65536u);
  EXPECT_EQ(entry.compression(), fs::FCT_LZ4);
  EXPECT_TRUE(entry.has_deleted());
  EXPECT_EQ(entry.SerializeAsString(), wire);
}

}  // namespace
}  // namespace tesk
