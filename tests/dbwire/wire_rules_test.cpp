// Encoding rules every message relies on: declared defaults, required
// fields, numbers outside an enum and unknown fields kept and written back
// after the known ones, packed and unpacked repeated fields, and clean
// failure on truncated input.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dbfilters.pb.h"
#include "dbserver.pb.h"
#include "ostracommon.pb.h"
#include "support/protoc_tool.h"
#include "tolvancommon.pb.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

using google::protobuf::MessageLite;
using testing::BytesToHex;
using testing::HexToBytes;
using testing::ProtocDecodeRaw;

// The getter of an absent field returns the default declared in the schema. Nothing on the wire
// carries that value, so changing a default changes how a reader understands messages that leave
// the field out.
TEST(WireRules, DeclaredDefaultsOfAbsentFields) {
  EXPECT_EQ(fs::ScanRequest().indexversion(), fs::SIndexInfo::v6dot0);
  EXPECT_EQ(fs::ScanRequest().num16(), -1);
  EXPECT_EQ(fs::RowConstraint().maxversions(), 1);
  EXPECT_EQ(fs::TableAttr().metricsinterval(), fs::TMI_NORMAL);
  EXPECT_EQ(fs::AccessResponse().action(), fs::AccessResponse::READ);
  EXPECT_EQ(fs::CDCInfo().prevdatatype(), fs::CDT_NONE);
  EXPECT_EQ(fs::CDCInfo().newdatatype(), fs::CDT_NONE);
  EXPECT_EQ(fs::PutRequest().durability4(), fs::RecDefault);
  EXPECT_EQ(fs::AccessControlExpression().accesstype(), fs::AccessTypeInval);
  EXPECT_EQ(fs::TableReplicaListRequest().sindexversion(),
            fs::SIndexInfo::unknown);
  EXPECT_EQ(fs::FilterListProto().operator_(), fs::FilterListProto::MUST_PASS_ALL);
  EXPECT_TRUE(fs::RegexStringComparatorProto().flag3());
  EXPECT_EQ(fs::RegexStringComparatorProto().num2(), 0);
  EXPECT_FALSE(fs::RegexStringComparatorProto().flag4());
  EXPECT_EQ(fs::TolvanTableAttr().timestamptype(), fs::CreateTime);
  EXPECT_EQ(fs::TolvanTableAttr().num8(), 604800);
  EXPECT_EQ(fs::TolvanTopicMetaEntry().ttype(), fs::CreateTime);
  EXPECT_EQ(fs::JoinGroupResponse().status(), fs::STATUS_OK);
  // Defaults are not written: an untouched message serializes to zero bytes, even with a non-zero
  // default such as that of num8.
  EXPECT_TRUE(fs::TolvanTableAttr().SerializeAsString().empty());
  fs::TableAttr attr;
  attr.set_metricsinterval(fs::TMI_LONG);
  // Clear goes back to the declared default, not to the value set before.
  attr.Clear();
  EXPECT_EQ(attr.metricsinterval(), fs::TMI_NORMAL);
}

TEST(WireRules, RequiredStatusDecidesInitialization) {
  struct Case {
    const char *what;
    std::unique_ptr<MessageLite> msg;
    std::string bytes;
    bool initialized;
  };
  // The initialization test descends into nested messages. In the row with a bad second entry, 12
  // 02 08 00 is an entry with status 0 and 12 02 20 01 an entry with only field 4, and that one
  // entry makes the whole reply uninitialized. The row after it shows that the reply's own status
  // may be absent.
  Case cases[] = {
      {"get reply without status", std::make_unique<fs::GetResponse>(),
       HexToBytes("20 01"), false},
      {"get reply with status", std::make_unique<fs::GetResponse>(),
       HexToBytes("08 00"), true},
      {"multi-get, second entry without status",
       std::make_unique<fs::MultiTabletGetResponse>(),
       HexToBytes("12 02 08 00 12 02 20 01"), false},
      {"multi-get, own status absent", std::make_unique<fs::MultiTabletGetResponse>(),
       HexToBytes("12 02 08 00"), true},
      {"segment status without status", std::make_unique<fs::ImportSegmentResponse>(),
       HexToBytes("08 00 12 02 12 00"), false},
      {"log-compaction reply without status",
       std::make_unique<fs::LogCompactionEventResponse>(), "", false},
      {"table create reply, fields 2 to 4 only",
       std::make_unique<fs::TableCreateResponse>(),
       HexToBytes("12 02 08 01 1a 02 08 02 22 00"), false},
      {"table create reply with status 0",
       std::make_unique<fs::TableCreateResponse>(),
       HexToBytes("08 00 12 02 08 01 1a 02 08 02 22 00"), true},
      {"put reply without status", std::make_unique<fs::PutResponse>(), "", false},
      {"import bucket reply", std::make_unique<fs::ImportBucketResponse>(),
       HexToBytes("12 01 61"), false},
  };
  for (auto &c : cases) {
    // Parsing a message whose required field is missing still succeeds
    // partially; the initialization test tells.
    ASSERT_TRUE(c.msg->ParsePartialFromString(c.bytes)) << c.what;
    EXPECT_EQ(c.msg->IsInitialized(), c.initialized) << c.what;
    // ParseFromString clears the message first, so the object filled above can be used again. The
    // bytes are well formed in each row, which leaves the missing required field as the only
    // reason to return false.
    EXPECT_EQ(c.msg->ParseFromString(c.bytes), c.initialized) << c.what;
  }
}

// A number outside an enum leaves the field absent and is written back,
// unchanged, after the known fields.
struct OutsideEnumCase {
  const char *what;
  // A factory and not a message, so that the table stays const and the test gets an empty message
  // for each row.
  std::function<std::unique_ptr<MessageLite>()> make;
  const char *received;
  const char *written;
  std::function<bool(const MessageLite &)> field_absent;
};

// Turns a has_ method into a test for absence, with M deduced from the method pointer. The
// static_cast is not checked at run time, so the message handed in must really be an M: a row of
// kOutsideEnum has to name the same type in Make and in Absent, or the call is undefined
// behaviour.
template <typename M>
std::function<bool(const MessageLite &)> Absent(bool (M::*has)() const) {
  return [has](const MessageLite &m) {
    // The inner parentheses are needed because a function call binds tighter than the .* operator.
    return !(static_cast<const M &>(m).*has)();
  };
}

template <typename M>
std::function<std::unique_ptr<MessageLite>()> Make() {
  return [] { return std::make_unique<M>(); };
}

// In the first row 08 09 is field 1 with the number 9, which the enum lacks, and 10 05 is field 2
// with 5. Field 2 is known and goes out first, so 08 09 moves behind it. In the metrics row the
// tag d8 01 is 216, field 27 as a varint, and 3d is 61. The negative row holds -1, sign-extended
// to 64 bits, and must come back with its full ten bytes.
const OutsideEnumCase kOutsideEnum[] = {
    {"access response action 9", Make<fs::AccessResponse>(),
     "08 09 10 05", "10 05 08 09", Absent(&fs::AccessResponse::has_action)},
    {"table attr metrics 61", Make<fs::TableAttr>(), "d8 01 3d 50 01",
     "50 01 d8 01 3d", Absent(&fs::TableAttr::has_metricsinterval)},
    {"compaction type 9", Make<fs::TabletCompactRequest>(),
     "10 09 0a 02 08 01", "0a 02 08 01 10 09",
     Absent(&fs::TabletCompactRequest::has_compactiontype)},
    {"filter list operator 3", Make<fs::FilterListProto>(),
     "08 03 12 00", "12 00 08 03", Absent(&fs::FilterListProto::has_operator_)},
    {"compare op 7", Make<fs::FilterComparatorProto>(), "08 07", "08 07",
     Absent(&fs::FilterComparatorProto::has_compareop)},
    {"comparator mode 3", Make<fs::FilterComparatorProto>(), "18 03", "18 03",
     Absent(&fs::FilterComparatorProto::has_comparatormode)},
    {"join status 15", Make<fs::JoinGroupResponse>(), "08 0f 12 01 6d",
     "12 01 6d 08 0f", Absent(&fs::JoinGroupResponse::has_status)},
    {"timestamp type 0", Make<fs::TolvanTableAttr>(), "20 00 08 01",
     "08 01 20 00", Absent(&fs::TolvanTableAttr::has_timestamptype)},
    {"topic meta ttype 0", Make<fs::TolvanTopicMetaEntry>(), "38 00", "38 00",
     Absent(&fs::TolvanTopicMetaEntry::has_ttype)},
    {"cast type 12", Make<fs::SIndexInfo_MappingInfo>(), "10 0c", "10 0c",
     Absent(&fs::SIndexInfo_MappingInfo::has_casttype2)},
    {"index info 9", Make<fs::TableReplicaAddResponse>(), "28 09", "28 09",
     Absent(&fs::TableReplicaAddResponse::has_sindexinfo)},
    {"stream compression 4", Make<fs::TolvanStreamDescriptor>(), "18 04",
     "18 04", Absent(&fs::TolvanStreamDescriptor::has_compression)},
    {"negative enum value", Make<fs::AccessResponse>(),
     "08 ff ff ff ff ff ff ff ff ff 01", "08 ff ff ff ff ff ff ff ff ff 01",
     Absent(&fs::AccessResponse::has_action)},
};

TEST(WireRules, NumbersOutsideAnEnumAreKeptAsUnknownFields) {
  for (const auto &c : kOutsideEnum) {
    auto msg = c.make();
    ASSERT_TRUE(msg->ParseFromString(HexToBytes(c.received))) << c.what;
    EXPECT_TRUE(c.field_absent(*msg)) << c.what;
    EXPECT_EQ(BytesToHex(msg->SerializeAsString()), BytesToHex(HexToBytes(c.written))) << c.what;
  }
  // Membership counts, not range: 18 1f is field 3 with 31, which the enum defines as FCT_OFF,
  // while the smaller 4 in the table is outside it.
  fs::TolvanStreamDescriptor off;
  ASSERT_TRUE(off.ParseFromString(HexToBytes("18 1f")));
  EXPECT_EQ(off.compression(), fs::FCT_OFF);
  // After an undefined number the getter gives the default, READ, though the sender wrote 9. Only
  // has_action tells the two apart.
  fs::AccessResponse refused;
  ASSERT_TRUE(refused.ParseFromString(HexToBytes("08 09")));
  EXPECT_EQ(refused.action(), fs::AccessResponse::READ);
}

TEST(WireRules, UndefinedFieldNumbersSurviveARoundTrip) {
  struct Case {
    const char *what;
    std::unique_ptr<MessageLite> msg;
    const char *received;
    const char *written;
  };
  // In the scan reply row 38 01 is field 7 as a varint, 42 00 is field 8 with length zero and 49
  // starts field 9 with eight raw bytes; the known 08 00 arrives last and is written first. In the
  // nested row 78 02, field 15, stays inside field 3, whose length remains 4.
  Case cases[] = {
      {"feed-stat reply field 2", std::make_unique<fs::TopicFeedStatResponse>(),
       "12 03 61 62 63 08 00", "08 00 12 03 61 62 63"},
      {"column-family create field 4",
       std::make_unique<fs::ColumnFamilyCreateRequest>(), "22 01 7a 0a 00",
       "0a 00 22 01 7a"},
      {"inclusive stop fields 2 and 3",
       std::make_unique<fs::InclusiveStopFilterProto>(),
       "10 01 1a 01 71 0a 01 6b 20 01", "0a 01 6b 20 01 10 01 1a 01 71"},
      {"family entry field 2", std::make_unique<fs::SpillMapEntry_FamilyEntry>(),
       "10 07 08 03", "08 03 10 07"},
      {"scan reply fields 7 to 9", std::make_unique<fs::ScanResponse>(),
       "38 01 42 00 49 01 02 03 04 05 06 07 08 08 00",
       "08 00 38 01 42 00 49 01 02 03 04 05 06 07 08"},
      {"replica desc field 4", std::make_unique<fs::TableReplicaDesc>(),
       "20 01 28 01", "28 01 20 01"},
      {"defined number, other wire type", std::make_unique<fs::TabletDesc>(),
       "10 05 28 07", "28 07 10 05"},
      {"empty field-less filter with a stray field",
       std::make_unique<fs::AlwaysTrueFilterProto>(), "08 01", "08 01"},
      {"nested message keeps its own unknown fields",
       std::make_unique<fs::PutRequest>(), "1a 04 08 01 78 02",
       "1a 04 08 01 78 02"},
  };
  for (auto &c : cases) {
    ASSERT_TRUE(c.msg->ParseFromString(HexToBytes(c.received))) << c.what;
    EXPECT_EQ(BytesToHex(c.msg->SerializeAsString()), BytesToHex(HexToBytes(c.written))) << c.what;
  }
  // 10 05 carries field 2 as a varint, but startkey is length-delimited. The mismatch does not
  // fail the parse; it leaves startkey absent.
  fs::TabletDesc desc;
  ASSERT_TRUE(desc.ParseFromString(HexToBytes("10 05")));
  EXPECT_FALSE(desc.has_startkey());
}

TEST(WireRules, RepeatedScalarsReadPackedAndUnpacked) {
  // 10 00 10 22 10 0b are three separate elements of field 2: 0, 34 and 11. Written back they
  // share one record, 12 03 00 22 0b.
  fs::PutResponse put;
  ASSERT_TRUE(put.ParseFromString(HexToBytes("08 00 10 00 10 22 10 0b")));
  ASSERT_EQ(put.rowstatus_size(), 3);
  EXPECT_EQ(put.rowstatus(1), 34);
  EXPECT_EQ(BytesToHex(put.SerializeAsString()), "08 00 12 03 00 22 0b");

  // The packed length counts bytes, not elements: 1, 2 and 300 take 04, because 300 needs the two
  // bytes ac 02.
  fs::TimestampsFilterProto stamps;
  ASSERT_TRUE(stamps.ParseFromString(HexToBytes("08 01 08 02 08 ac 02")));
  EXPECT_EQ(BytesToHex(stamps.SerializeAsString()), "0a 04 01 02 ac 02");

  struct Case {
    const char *what;
    std::unique_ptr<MessageLite> msg;
    const char *packed;
    const char *unpacked;
  };
  // These fields accept the packed form but write one tag per element. For field 31, fa 01 is tag
  // 250 (31 * 8 + 2) with length 2, and each element leaves under f8 01, tag 248.
  Case unpacked_on_write[] = {
      {"policy ids", std::make_unique<fs::SecurityPolicyIds>(), "0a 02 05 06",
       "08 05 08 06"},
      {"index field flags", std::make_unique<fs::SIndexInfo_FieldInfo>(),
       "3a 02 01 00", "38 01 38 00"},
      {"index field numbers", std::make_unique<fs::SIndexInfo_FieldInfo>(),
       "12 02 07 09", "10 07 10 09"},
      {"stats list", std::make_unique<fs::OSTRAStatsRec>(), "52 02 01 02",
       "50 01 50 02"},
      {"schema reply field 31", std::make_unique<fs::GetTableSchemaResponse>(),
       "fa 01 02 03 04", "f8 01 03 f8 01 04"},
      {"topic feed ids", std::make_unique<fs::TolvanTopicMetaEntry>(),
       "22 02 00 01", "20 00 20 01"},
  };
  for (auto &c : unpacked_on_write) {
    ASSERT_TRUE(c.msg->ParseFromString(HexToBytes(c.packed))) << c.what;
    EXPECT_EQ(BytesToHex(c.msg->SerializeAsString()), BytesToHex(HexToBytes(c.unpacked))) << c.what;
  }
}

// Cuts inside a varint, a length or a length-delimited body make the whole
// parse fail; nothing is read past the end.
TEST(WireRules, TruncatedBuffersFailCleanly) {
  fs::ScanResponse reply;
  // A negative status is sign-extended to 64 bits, so it takes ten bytes after its tag and the
  // decoder, which knows no schema, shows it as 2^64 - 2. Cuts at lengths 1 to 10 therefore fail,
  // and 11 is the first that parses.
  reply.set_status(-2);
  auto *row = reply.add_rows();
  row->set_keylen(300);
  row->add_familyindexes()->set_valuelen(70000);
  reply.set_nextrow("next-row-key");
  reply.mutable_filter()->set_filtertype("469dbd04");
  const std::string whole = reply.SerializeAsString();
  // Offsets at which a field starts: a cut there is a shorter valid message.
  const std::string raw = ProtocDecodeRaw(whole);
  EXPECT_NE(raw.find("1: 18446744073709551614"), std::string::npos) << raw;
  // Length 0 is entered by hand, since the loop starts at 1; with the ends of the four fields that
  // makes five.
  std::vector<size_t> boundaries = {0};
  {
    fs::ScanResponse prefix;
    for (size_t len = 1; len <= whole.size(); ++len) {
      std::string cut = whole.substr(0, len);
      if (prefix.ParseFromString(cut)) boundaries.push_back(len);
    }
  }
  // Only the four field boundaries parse (status, rows, nextrow, filter).
  EXPECT_EQ(boundaries.size(), 5u);
  EXPECT_EQ(boundaries.back(), whole.size());

  const std::unique_ptr<MessageLite> targets[] = {
      std::make_unique<fs::FilterMsg>(), std::make_unique<fs::SpillMapEntry>(),
      std::make_unique<fs::MessageFetchResponse>(),
      std::make_unique<fs::TolvanTopicMetaEntry>(),
      std::make_unique<fs::OSTRAStats>()};
  // These inputs fail whatever type field 1 has in the target, because the wire type alone decides
  // which bytes must follow. The length in the last one is 4294967295, more than a signed 32-bit
  // size can hold.
  const char *broken[] = {
      "0a",                          // tag without its length
      "0a 05 61",                    // length beyond the end
      "08 ff ff",                    // truncated varint
      "0a ff ff ff ff 0f 61",        // length far beyond the end
  };
  for (const auto &target : targets) {
    for (const char *bytes : broken) {
      EXPECT_FALSE(target->ParseFromString(HexToBytes(bytes))) << bytes;
    }
  }
  // A nested message whose inner length runs beyond its own end.
  EXPECT_FALSE(fs::ScanResponse().ParseFromString(HexToBytes("12 03 0a 05 61")));
  // A filter body is only bytes to its carrier: a broken inner filter
  // shows when the inner message is parsed.
  fs::FilterMsg carrier;
  // Field 2 holds the two bytes 0a 05, which is complete for the carrier. Read as a filter they
  // are a tag and a length of 5 with no body.
  ASSERT_TRUE(carrier.ParseFromString(HexToBytes("12 02 0a 05")));
  EXPECT_FALSE(fs::RowFilterProto().ParseFromString(carrier.serializedfilter()));
}

}  // namespace
}  // namespace tesk
