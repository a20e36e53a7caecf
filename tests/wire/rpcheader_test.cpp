/*
 * Pins the wire format of fs::RpcHeader with hand-written golden bytes and with protoc as a second
 * implementation. RequiredHeader() and kRequiredOnly are the same header as an object and as
 * bytes; the tests alter the one or append fields to the other. Output is expected in field order
 * with unknown fields last, which is what makes byte-for-byte comparison possible. The helpers
 * that pack the call number and judge whether a header is acceptable are checked along the way.
 */
#include <gtest/gtest.h>

#include "support/protoc_tool.h"
#include "rpcheader.pb.h"
#include "wire/rpc_header_fields.h"

namespace tesk {
namespace {

using ::tesk::testing::BytesToHex;
using ::tesk::testing::HexToBytes;
using ::tesk::testing::ProtocDecode;
using ::tesk::testing::ProtocEncode;

// Fields 1 to 6 with small seqno and callid: 18 bytes.
const char kRequiredOnly[] = "08 01 15 04 03 02 01 1d 01 00 a1 0f 20 05 28 07 30 01";

// Must stay in step with kRequiredOnly. The epoch is a fixed32, so 0x01020304 appears
// little-endian as 04 03 02 01 after tag 15, while seqno, callid and isrequest are one-byte
// varints here.
fs::RpcHeader RequiredHeader() {
  fs::RpcHeader header;
  header.set_version(1);
  header.set_epoch(0x01020304);
  // The program takes the upper 16 bits and the procedure the lower: 4001 * 65536 + 1 = 262209537,
  // or 0x0fa10001, written as 01 00 a1 0f after tag 1d.
  SetHeaderCall(&header, 4001, 1);
  header.set_seqno(5);
  header.set_callid(7);
  header.set_isrequest(true);
  return header;
}

TEST(RpcHeaderWire, FreshHeaderHoldsVersionOneButSerialisesToNothing) {
  fs::RpcHeader header;
  EXPECT_EQ(header.version(), 1u);
  // The 1 read above is the schema default. Presence is tracked apart from the value, so a sender
  // that never calls set_version puts no version on the wire.
  EXPECT_FALSE(header.has_version());
  EXPECT_FALSE(header.IsInitialized());
  EXPECT_EQ(header.SerializePartialAsString(), "");
  EXPECT_EQ(header.GetTypeName(), "tesk.fs.RpcHeader");
}

TEST(RpcHeaderWire, RequiredFieldsGiveEighteenGoldenBytes) {
  fs::RpcHeader header = RequiredHeader();
  ASSERT_TRUE(header.IsInitialized());
  std::string bytes = header.SerializeAsString();
  EXPECT_EQ(BytesToHex(bytes), kRequiredOnly);
  EXPECT_EQ(ProtocDecode("tesk.fs.RpcHeader", bytes),
            "version: 1\nepoch: 16909060\nprogproc: 262209537\nseqno: 5\n"
            "callid: 7\nisrequest: true\n");
}

TEST(RpcHeaderWire, EachMissingRequiredFieldFailsInitialisation) {
  for (int field = 1; field <= 6; ++field) {
    // Rebuilt in each round so that exactly one required field is missing.
    fs::RpcHeader header = RequiredHeader();
    switch (field) {
      case 1: header.clear_version(); break;
      case 2: header.clear_epoch(); break;
      case 3: header.clear_progproc(); break;
      case 4: header.clear_seqno(); break;
      case 5: header.clear_callid(); break;
      case 6: header.clear_isrequest(); break;
    }
    EXPECT_FALSE(header.IsInitialized()) << "field " << field;
    fs::RpcHeader parsed;
    EXPECT_FALSE(parsed.ParseFromString(header.SerializePartialAsString()))
        << "field " << field;
    // Clearing version brings back its default of 1, so this check must look at presence and not
    // just at the value.
    EXPECT_FALSE(IsAcceptableRpcHeader(header));
  }
}

TEST(RpcHeaderWire, VersionTwoParsesButIsNotAcceptable) {
  fs::RpcHeader header = RequiredHeader();
  header.set_version(2);
  fs::RpcHeader parsed;
  // Parsing asks only that the required fields are present; refusing a version other than 1 is
  // left to IsAcceptableRpcHeader.
  ASSERT_TRUE(parsed.ParseFromString(header.SerializeAsString()));
  EXPECT_EQ(parsed.version(), 2u);
  EXPECT_FALSE(IsAcceptableRpcHeader(parsed));
  EXPECT_TRUE(IsAcceptableRpcHeader(RequiredHeader()));
}

TEST(RpcHeaderWire, NoTimeoutBitBecomesTheFlag) {
  fs::RpcHeader header;
  // The flag bit must not leak into the stored number: procedure 22 reads back as 22, and the bit
  // shows up as notimeout.
  SetHeaderCall(&header, 28, 22 | kNoTimeoutProcBit);
  EXPECT_TRUE(header.notimeout());
  EXPECT_EQ(ProgramOf(header.progproc()), 28u);
  EXPECT_EQ(ProcedureOf(header.progproc()), 22u);
  fs::RpcHeader plain;
  SetHeaderCall(&plain, 28, 22);
  EXPECT_FALSE(plain.has_notimeout());
}

TEST(RpcHeaderWire, PackedAddressListsReadAsUnpackedAndAreWrittenUnpacked) {
  // Tag 52 is field 10 as a length-delimited run holding 10 and 11; tag 50 is the same field as
  // single varints. Likewise c2 01 and c0 01 are field 24 in both forms.
  std::string packed = HexToBytes(kRequiredOnly) + HexToBytes("52 02 0a 0b c2 01 01 05");
  std::string unpacked = HexToBytes(kRequiredOnly) + HexToBytes("50 0a 50 0b c0 01 05");
  fs::RpcHeader a, b;
  ASSERT_TRUE(a.ParseFromString(packed));
  ASSERT_TRUE(b.ParseFromString(unpacked));
  // Asserted, since reading element 1 of a shorter list would be out of range.
  ASSERT_EQ(a.ipaddr_size(), 2);
  EXPECT_EQ(a.ipaddr(1), 11u);
  ASSERT_EQ(a.spare24_size(), 1);
  EXPECT_EQ(a.SerializeAsString(), unpacked);
  EXPECT_EQ(b.SerializeAsString(), unpacked);
}

TEST(RpcHeaderWire, CarriedAndUnknownFieldsSurviveAndUnknownsGoLast) {
  // spare8, spare9, spare16, spare19 and spare24, then unknown field 99
  // placed before listenport on input.
  std::string carried = HexToBytes("40 09 4a 02 68 69 80 01 01 98 01 01 c0 01 03");
  std::string unknown = HexToBytes("98 06 01");
  std::string input = HexToBytes(kRequiredOnly) + unknown + HexToBytes("38 50") + carried;
  fs::RpcHeader header;
  ASSERT_TRUE(header.ParseFromString(input));
  EXPECT_EQ(header.listenport(), 80u);
  EXPECT_EQ(header.spare9(), "hi");
  EXPECT_EQ(BytesToHex(header.SerializeAsString()),
            BytesToHex(HexToBytes(kRequiredOnly) + HexToBytes("38 50") + carried + unknown));
  fs::RpcHeader copy;
  copy.CopyFrom(header);
  EXPECT_EQ(copy.SerializeAsString(), header.SerializeAsString());
}

TEST(RpcHeaderWire, ProtocEncodedHeaderReadsAndWritesBackIdentically) {
  // 1835029 is 28 * 65536 + 21, hence program 28 below. The ipv6addr escapes spell bytes 0 to 15,
  // so the size check also shows that a leading zero byte does not cut the value short.
  std::string text =
      "version: 1 epoch: 9 progproc: 1835029 seqno: 300 callid: 128 "
      "isrequest: false listenport: 5660 ipaddr: 167772161 ipaddr: 3232235521 "
      "notimeout: true connid: 4 sessionkey { key: \"0123456789abcdef0123456789abcdef\" } "
      "nextsessionkey { key: \"k\" } nextsessionkeygen: 2 peerid: 18446744073709551615 "
      "flags: 68 ctxcap: 1 rdmaport: 7000 rdmainfo: \"\\001\\002\" rdmapayload: true "
      "ipv6addr: \"\\000\\001\\002\\003\\004\\005\\006\\007\\010\\t\\n\\013\\014\\r\\016\\017\"";
  std::string bytes = ProtocEncode("tesk.fs.RpcHeader", text);
  fs::RpcHeader header;
  ASSERT_TRUE(header.ParseFromString(bytes));
  EXPECT_EQ(ProgramOf(header.progproc()), 28u);
  EXPECT_EQ(header.ipaddr(1), 0xC0A80001u);
  EXPECT_EQ(header.sessionkey().key().size(), 32u);
  EXPECT_EQ(header.peerid(), UINT64_MAX);
  ASSERT_EQ(header.ipv6addr_size(), 1);
  EXPECT_EQ(header.ipv6addr(0).size(), 16u);
  EXPECT_EQ(header.SerializeAsString(), bytes);
}

TEST(RpcHeaderWire, ClearRestoresDefaultsAndDropsUnknownFields) {
  fs::RpcHeader header;
  ASSERT_TRUE(header.ParseFromString(HexToBytes(kRequiredOnly) + HexToBytes("98 06 01")));
  header.mutable_sessionkey()->set_key("abc");
  header.Clear();
  EXPECT_EQ(header.version(), 1u);
  EXPECT_FALSE(header.has_sessionkey());
  // Preserved unknown bytes count towards the size, so zero proves that field 99 went too.
  EXPECT_EQ(header.ByteSizeLong(), 0u);
}

}  // namespace
}  // namespace tesk
