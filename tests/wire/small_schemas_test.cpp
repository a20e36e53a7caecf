/*
 * Covers the smaller schemas: filters, extended errors, RDMA information, client debugging and RPC
 * administration. Golden bytes pin scalar encodings and enum numbers, while protoc confirms the
 * nested messages in one direction or the other. Enum numbers and fields that a schema does not
 * know are expected to survive parsing and to be written after the known fields.
 */
#include <gtest/gtest.h>

#include "cli.pb.h"
#include "clientdebug.pb.h"
#include "error.pb.h"
#include "support/protoc_tool.h"
#include "rdma.pb.h"
#include "rpcadminserver.pb.h"

namespace tesk {
namespace {

using ::tesk::testing::BytesToHex;
using ::tesk::testing::HexToBytes;
using ::tesk::testing::ProtocDecode;
using ::tesk::testing::ProtocEncode;

TEST(FilterWire, FloatingPointGoldenBytes) {
  fs::FieldVal value;
  // Tag 3d is field 7 as four fixed bytes, and 1.0f is 0x3f800000 in little-endian order.
  value.set_floatvalue(1.0f);
  EXPECT_EQ(BytesToHex(value.SerializeAsString()), "3d 00 00 80 3f");
  // The value fields are not exclusive, so without this the float would be written ahead of the
  // double.
  value.Clear();
  value.set_doublevalue(1.0);
  EXPECT_EQ(BytesToHex(value.SerializeAsString()), "41 00 00 00 00 00 00 f0 3f");
}

TEST(FilterWire, DefaultsEnumsAndLimiter) {
  fs::Filter filter;
  EXPECT_EQ(filter.op(), fs::EqualTo);
  EXPECT_EQ(filter.filterop(), fs::AND);
  // Fields 1 and 4 carry 8 and 3, numbers that their enums lack. Both become unknown fields, and
  // so they move behind the known field 2 on output while the getters report defaults.
  ASSERT_TRUE(filter.ParseFromString(HexToBytes("08 08 20 03 10 02")));
  EXPECT_FALSE(filter.has_op());
  EXPECT_FALSE(filter.has_filterop());
  EXPECT_EQ(BytesToHex(filter.SerializeAsString()), "10 02 08 08 20 03");

  EXPECT_EQ(fs::FieldOp_Name(fs::NOP), "NOP");
  fs::FieldOp op;
  ASSERT_TRUE(fs::FieldOp_Parse("GreaterThan", &op));
  EXPECT_EQ(op, 5);

  fs::Limiter limiter;
  limiter.set_word1(3);
  EXPECT_FALSE(limiter.IsInitialized());
  // Setting a required field to zero counts as present.
  limiter.set_word2(0);
  EXPECT_TRUE(limiter.IsInitialized());
}

TEST(FilterWire, NestedValueMatchesProtoc) {
  std::string bytes = ProtocEncode(
      "tesk.fs.Filter",
      "op: LessThan fieldid: 12 fieldval { stringvalue: \"abc\" boolvalue: true "
      "floatvalue: 0.5 } filterop: OR");
  fs::Filter filter;
  ASSERT_TRUE(filter.ParseFromString(bytes));
  // 0.5 is exact in binary, so plain equality is sound.
  EXPECT_EQ(filter.fieldval().floatvalue(), 0.5f);
  EXPECT_EQ(filter.SerializeAsString(), bytes);
}

TEST(ExtendedErrorWire, CodesAndTheirBytes) {
  fs::ExtendedError error;
  EXPECT_EQ(error.SerializeAsString(), "");
  // Code 0 set explicitly is written as 08 00, unlike the empty message above; a receiver can tell
  // "no error" from "no code".
  error.set_code(fs::ErrNoError);
  EXPECT_EQ(BytesToHex(error.SerializeAsString()), "08 00");
  error.set_code(fs::ErrSecurityPolicyTaggingNotAllowed);
  // 9e 08 is 0x1e + 8 * 128 = 1054.
  EXPECT_EQ(BytesToHex(error.SerializeAsString()), "08 9e 08");
  EXPECT_EQ(fs::ErrorCode_Name(fs::ErrAllGatewaysUnreachable),
            "ErrAllGatewaysUnreachable");
  fs::ErrorCode code = fs::ErrSecurityError;
  ASSERT_TRUE(fs::ErrorCode_Parse("ErrNoError", &code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::ErrorCode_IsValid(1006));

  fs::ExtendedError parsed;  // 1006 is kept as an unknown field
  // ee 07 is 0x6e + 7 * 128 = 1006, a number between valid codes' values that the enum rejects.
  ASSERT_TRUE(parsed.ParseFromString(HexToBytes("08 ee 07")));
  EXPECT_FALSE(parsed.has_code());
  EXPECT_EQ(BytesToHex(parsed.SerializeAsString()), "08 ee 07");
  // The text comes from the schema default, so a fresh message already holds it.
  EXPECT_EQ(fs::TeskExtendedErrorString().errorstring(),
            "Tagging not allowed for security policy");
}

TEST(RdmaWire, EmptyInfoIsNothingAndOrderIsKept) {
  fs::RdmaAccessInfo info;
  EXPECT_EQ(info.ByteSizeLong(), 0u);
  // Segments and endpoints are told apart by position after parsing, hence the distinct values and
  // the checks on index 1.
  info.add_segments()->set_word1(1);
  info.add_segments()->set_word1(2);
  info.add_endpoints()->mutable_address()->mutable_ipv4()->set_ip(3);
  // An endpoint without an address is allowed, and the expected text shows none for it.
  info.add_endpoints()->set_long7(4);
  fs::RdmaAccessInfo back;
  ASSERT_TRUE(back.ParseFromString(info.SerializeAsString()));
  EXPECT_EQ(back.segments(1).word1(), 2u);
  EXPECT_EQ(back.endpoints(1).long7(), 4u);
  EXPECT_EQ(ProtocDecode("tesk.fs.RdmaAccessInfo", info.SerializeAsString()),
            "segments {\n  word1: 1\n}\nsegments {\n  word1: 2\n}\n"
            "endpoints {\n  address {\n    ipv4 {\n      ip: 3\n    }\n  }\n}\n"
            "endpoints {\n  long7: 4\n}\n");
}

TEST(ClientDebugWire, RepliesMatchProtoc) {
  fs::GetCidInfoResponse reply;
  reply.set_status(0);
  reply.set_cid(2049);
  fs::ServerEntryInfo *server = reply.add_servers();
  server->set_index(1);
  server->set_valid(1);
  server->set_port(5660);
  // 0x0A000001 is the 167772161 in the text below.
  server->mutable_address()->mutable_ipv4()->set_ip(0x0A000001);
  reply.mutable_masterinfo()->set_index(1);
  EXPECT_EQ(ProtocDecode("tesk.fs.GetCidInfoResponse",
                         reply.SerializeAsString()),
            "status: 0\ncid: 2049\nservers {\n  index: 1\n  valid: 1\n"
            "  port: 5660\n  address {\n    ipv4 {\n      ip: 167772161\n    }\n"
            "  }\n}\nmasterinfo {\n  index: 1\n}\n");
  EXPECT_EQ(fs::ClientDebugProc_Name(fs::GetClientAsyncWAsProc),
            "GetClientAsyncWAsProc");
  fs::GetGrixInfoRequest request;
  request.set_row(-1);
  // A negative row is sign-extended to 64 bits and takes a ten-byte varint; with the tag that
  // makes 11.
  EXPECT_EQ(request.ByteSizeLong(), 11u);
}

TEST(RpcAdminWire, ShutdownResponseNeedsStatusAndProcFourIsNoMember) {
  fs::RpcShutdownResponse reply;
  // An empty input is well-formed but lacks the required status, so the parse fails.
  EXPECT_FALSE(reply.ParseFromString(""));
  EXPECT_TRUE(reply.ParseFromString(HexToBytes("08 16")));
  EXPECT_EQ(reply.status(), 22);
  // The procedure numbers have gaps, so a range check could not replace IsValid.
  EXPECT_FALSE(fs::RpcAdminServerProc_IsValid(4));
  EXPECT_TRUE(fs::RpcAdminServerProc_IsValid(8));
  fs::RpcTraceResponse trace;
  trace.set_status(22);
  EXPECT_FALSE(trace.has_level());
}

TEST(RpcAdminWire, ConnectionInfoMatchesProtoc) {
  std::string text =
      "bindingId: 18446744073709551615 ip: -1 port: 5660 sock: 12 isAnon: true "
      "natIp: 4294967295 peerId: 9 flags: 264 errorCloses: 2 history: 10 history: 20 "
      "num34: 1 flag6: true flag29: false num28: 7 "
      "hostipaddr { ipv6 { ip: \"0123456789abcdef\" } }";
  // The schema names fields in mixed case, as the text does, while the C++ accessors are
  // lower-case: bindingId becomes bindingid().
  std::string bytes = ProtocEncode("tesk.fs.RpcConnectionInfo", text);
  fs::RpcConnectionInfo info;
  ASSERT_TRUE(info.ParseFromString(bytes));
  EXPECT_EQ(info.bindingid(), UINT64_MAX);
  // Tag 09 is field 1 as eight fixed bytes, so the binding id takes nine bytes whatever its value.
  EXPECT_EQ(BytesToHex(bytes.substr(0, 9)), "09 ff ff ff ff ff ff ff ff");
  EXPECT_EQ(info.history_size(), 2);
  EXPECT_TRUE(info.flag6());
  // False was given explicitly and must be kept as present.
  EXPECT_TRUE(info.has_flag29());
  EXPECT_EQ(info.num28(), 7);
  EXPECT_EQ(info.SerializeAsString(), bytes);

  fs::RdmaDumpServerInfoResponse dump;  // fields 9 and 10 are unknown
  // Tags 48 and 50 are fields 9 and 10; 81 01 is 1 + 128 = 129. The known status moves to the
  // front on output.
  ASSERT_TRUE(dump.ParseFromString(HexToBytes("48 01 50 02 08 81 01")));
  EXPECT_EQ(dump.status(), 129);
  EXPECT_EQ(BytesToHex(dump.SerializeAsString()), "08 81 01 48 01 50 02");
}

}  // namespace
}  // namespace tesk
