// Bytes written by the generated classes, judged against the protocol-buffer
// compiler's own encoder and, where the wire layout is fixed by the
// protocol, against the exact byte sequences peers expect.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "dbfilters.pb.h"
#include "dbserver.pb.h"
#include "ostracommon.pb.h"
#include "support/protoc_tool.h"
#include "tolvancommon.pb.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

using testing::BytesToHex;
using testing::HexToBytes;
using testing::ProtocDecode;
using testing::ProtocEncode;

// A message described up to three times: as text for protoc, as exact bytes, and as code that
// fills the generated class. The test passes only when they all give the same encoding.
struct GoldenCase {
  const char *name;
  const char *type;  // message type below tesk.fs
  const char *text;  // the same message in protoc's text form
  const char *hex;   // the bytes peers expect; empty: protoc alone judges
  std::function<std::string()> build;
};

// Fills a fresh message and serialises it. M has to be named at the call, since it cannot be
// deduced from the generic lambdas passed in.
template <typename M>
std::string Bytes(const std::function<void(M *)> &fill) {
  M msg;
  fill(&msg);
  return msg.SerializeAsString();
}

const GoldenCase kCases[] = {
    {"TimestampsPacked", "TimestampsFilterProto",
     "timestamps: 1 timestamps: 2 timestamps: 300", "0a 04 01 02 ac 02",
     [] {
       return Bytes<fs::TimestampsFilterProto>([](auto *m) {
         // Packed: one tag and one length (0a 04) cover all values. 300 is 2 * 128 + 44, so it
         // takes two bytes, ac 02, and the total is 4.
         m->add_timestamps(1);
         m->add_timestamps(2);
         m->add_timestamps(300);
       });
     }},
    {"NegativeLimitTakesTenByteVarint", "ColumnCountGetFilterProto",
     "limit: -1", "08 ff ff ff ff ff ff ff ff ff 01",
     [] {
       // A negative int32 is sign-extended to 64 bits before encoding, and 64 bits at seven per
       // byte need ten bytes.
       return Bytes<fs::ColumnCountGetFilterProto>(
           [](auto *m) { m->set_limit(-1); });
     }},
    {"SpillTimeTwoByteTag", "SpillMapEntry", "spilltime: 1", "90 01 01",
     [] {
       // Field numbers above 15 no longer fit a one-byte tag. Field 18 as a varint gives 18 * 8 =
       // 144, written as 90 01.
       return Bytes<fs::SpillMapEntry>([](auto *m) { m->set_spilltime(1); });
     }},
    {"SpillField19TwoByteTag", "SpillMapEntry", "flag19: true", "98 01 01",
     [] {
       return Bytes<fs::SpillMapEntry>([](auto *m) { m->set_flag19(true); });
     }},
    {"FamilyEntryNegativeId", "SpillMapEntry.FamilyEntry", "familyid: -1",
     "08 ff ff ff ff ff ff ff ff ff 01",
     [] {
       return Bytes<fs::SpillMapEntry_FamilyEntry>(
           [](auto *m) { m->set_familyid(-1); });
     }},
    {"PortsOneTagPerElement", "TopicFeedStatInfo", "ports: 5660 ports: 5692",
     "80 01 9c 2c 80 01 bc 2c",
     [] {
       // Not packed, so the tag 80 01 of field 16 comes before each port. 5660 is 44 * 128 + 28,
       // hence 9c 2c.
       return Bytes<fs::TopicFeedStatInfo>([](auto *m) {
         m->add_ports(5660);
         m->add_ports(5692);
       });
     }},
    {"ReplicaDescField16TwoByteTag", "TableReplicaDesc", "text16: \"x\"",
     "82 01 01 78",
     [] {
       // Field 16 with a length-delimited value gives 16 * 8 + 2 = 130, or 82 01, followed by
       // length 1 and the letter.
       return Bytes<fs::TableReplicaDesc>([](auto *m) { m->set_text16("x"); });
     }},
    {"RowStatusPacked", "PutResponse", "status: 0 rowstatus: 0 rowstatus: 34",
     "08 00 12 02 00 22",
     [] {
       return Bytes<fs::PutResponse>([](auto *m) {
         // An explicitly set zero is still written (08 00), since the field tracks presence.
         m->set_status(0);
         m->add_rowstatus(0);
         m->add_rowstatus(34);
       });
     }},
    {"DeltasPacked", "IncrementRequest",
     "deltas: 1 deltas: -1 deltas: 5", "2a 0c 01 ff ff ff ff ff ff ff ff ff 01 05",
     [] {
       // The packed length counts bytes and not elements: 1 + 10 + 1 = 12, or 0c, because -1 alone
       // takes ten.
       return Bytes<fs::IncrementRequest>([](auto *m) {
         m->add_deltas(1);
         m->add_deltas(-1);
         m->add_deltas(5);
       });
     }},
    {"PolicyIdsUnpacked", "SecurityPolicyIds", "ids: 1 ids: 2", "08 01 08 02",
     [] {
       // The unpacked form repeats tag 08. Packing the same ids would give 0a 02 01 02, so the
       // schema's choice is fixed by this row.
       return Bytes<fs::SecurityPolicyIds>([](auto *m) {
         m->add_ids(1);
         m->add_ids(2);
       });
     }},
    {"NegativeStatusTenBytes", "TabletLookupResponse", "status: -5",
     "08 fb ff ff ff ff ff ff ff ff 01",
     [] {
       // The low seven bits of -5 are 7b; with the continuation bit the first byte is fb.
       return Bytes<fs::TabletLookupResponse>(
           [](auto *m) { m->set_status(-5); });
     }},
    {"IndexScanFields", "ScanRequest", "indexversion: v6dot1 num16: 0",
     "68 02 80 01 00",
     [] {
       // Enum v6dot1 travels as its number 2. The zero in field 16 must appear as 80 01 00 rather
       // than vanish.
       return Bytes<fs::ScanRequest>([](auto *m) {
         m->set_indexversion(fs::SIndexInfo::v6dot1);
         m->set_num16(0);
       });
     }},
    {"FieldsInNumberOrder", "CompressedRow",
     "rowchecksum: 67305985 rowlen: 9 keylen: 3 deleterow: false "
     "familyindexes { familyid: 2 valuelen: 6 }",
     "",
     [] {
       // Setters run in the reverse of the text's order, in the nested message too. The output
       // must not depend on that, as fields are serialised by number. 0x04030201 is the 67305985
       // of the text.
       return Bytes<fs::CompressedRow>([](auto *m) {
         auto *index = m->add_familyindexes();
         index->set_valuelen(6);
         index->set_familyid(2);
         m->set_deleterow(false);
         m->set_keylen(3);
         m->set_rowlen(9);
         m->set_rowchecksum(0x04030201);
       });
     }},
    {"VeryLongMetricsInterval", "TableAttr",
     "istolvan: true metricsinterval: TMI_VERY_LONG", "",
     [] {
       return Bytes<fs::TableAttr>([](auto *m) {
         m->set_metricsinterval(fs::TMI_VERY_LONG);
         m->set_istolvan(true);
       });
     }},
    {"StreamDescriptorNested", "TolvanStreamDescriptor",
     "tolvanattr { autocreatetopics: true defaultpartitions: 3 "
     "compaction: CompactionDisable } ttl: 86400 compression: FCT_OFF "
     "adminperms: \"u:1000\"",
     "",
     [] {
       return Bytes<fs::TolvanStreamDescriptor>([](auto *m) {
         // Each mutable call returns the same submessage, so the three settings add up in one
         // tolvanattr.
         m->mutable_tolvanattr()->set_autocreatetopics(true);
         m->mutable_tolvanattr()->set_defaultpartitions(3);
         m->mutable_tolvanattr()->set_compaction(fs::CompactionDisable);
         m->set_ttl(86400);
         m->set_compression(fs::FCT_OFF);
         m->set_adminperms("u:1000");
       });
     }},
    {"StatsRecUnpackedRepeatedAndHighFields", "OSTRAStatsRec",
     "num1: 7 list10: 1 list10: 2 num36: 9", "08 07 50 01 50 02 a0 02 09",
     [] {
       return Bytes<fs::OSTRAStatsRec>([](auto *m) {
         // Set first but written last. Field 36 gives 36 * 8 = 288, or a0 02, after the two
         // unpacked entries under tag 50.
         m->set_num36(9);
         m->add_list10(1);
         m->add_list10(2);
         m->set_num1(7);
       });
     }},
    {"BloomOffsetFixed32", "SpillMapEntry", "bloomoffset: 258", "65 02 01 00 00",
     [] {
       // Fixed-width, lowest byte first: 258 is 0x102 and becomes 02 01 00 00. A varint would have
       // been 82 02.
       return Bytes<fs::SpillMapEntry>([](auto *m) { m->set_bloomoffset(258); });
     }},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoldenCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.name; }

class GoldenBytes : public ::testing::TestWithParam<GoldenCase> {};

// Compares against protoc in both directions: its encoding of the text must equal ours, and our
// bytes must survive its decoding and re-encoding. The second check catches bytes that protoc
// reads as something else. All comparisons are made on hex, so a failure prints legibly.
TEST_P(GoldenBytes, MatchesPeersAndCompiler) {
  const GoldenCase &c = GetParam();
  std::string ours = c.build();
  if (*c.hex) {
    EXPECT_EQ(BytesToHex(ours), BytesToHex(HexToBytes(c.hex)));
  }
  const std::string type = std::string("tesk.fs.") + c.type;
  EXPECT_EQ(BytesToHex(ours), BytesToHex(ProtocEncode(type, c.text)));
  // What protoc reads from our bytes encodes back to the same bytes.
  EXPECT_EQ(BytesToHex(ProtocEncode(type, ProtocDecode(type, ours))), BytesToHex(ours));
}

// Row names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Wire, GoldenBytes, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return info.param.name; });

}  // namespace
}  // namespace tesk
