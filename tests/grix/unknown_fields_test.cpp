// What a reader does with numbers it does not know: enumeration values
// outside their list and field numbers outside the schema are kept with the
// unknown fields and written back after the known ones; packed and unpacked
// repeated numbers are both read.
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "clustermetrics.pb.h"
#include "grix.pb.h"
#include "support/protoc_tool.h"
#include "grixs3server.pb.h"
#include "iam.pb.h"
#include "policyserver.pb.h"

namespace tesk {
namespace {

using google::protobuf::MessageLite;
using testing::BytesToHex;
using testing::HexToBytes;
namespace grix = fs::grix;

// One row of the table. The prototype only supplies the type, from which the test creates its own
// message. The check sees that message through the base class, so it has to know the concrete type
// itself.
struct KeepCase {
  const char *what;
  const MessageLite *prototype;
  const char *input;      // bytes as received
  // Differs from the input where fields change places or switch between packed and unpacked form.
  // It is empty for the account statistics row, whose field has no presence, so a received zero is
  // not written.
  const char *rewritten;  // bytes after parse and serialise
  std::function<void(const MessageLite &)> check;
};

// GoogleTest finds this function through the argument's type and uses it to name a failing row;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const KeepCase &c, std::ostream *os) { *os << c.what; }

// Turns a check for T into one for the base class, so that rows for different types fit into one
// table. T must be named explicitly, since it cannot be deduced from a lambda with an auto
// parameter.
template <typename T>
std::function<void(const MessageLite &)> Expect(std::function<void(const T &)> f) {
  // The cast is not verified at run time, so T has to be the type of the row's prototype.
  return [f](const MessageLite &m) { f(static_cast<const T &>(m)); };
}

// Inputs are hex text in which a tag is the field number times 8 plus the wire type: 38 is field 7
// as a varint. Rewritten bytes list the known fields by number first and the kept ones after them,
// so in the cluster information row 28 09 moves behind 10 64.
const KeepCase kCases[] = {
    {"lookup request iptype 7", &grix::ContainerLookupRequest::default_instance(),
     "38 07", "38 07",
     Expect<grix::ContainerLookupRequest>([](const auto &m) {
       // The number 7 is not stored in the field, so it counts as absent and the getter returns
       // the default. Most enumeration rows below follow this pattern.
       EXPECT_FALSE(m.has_iptype());
       EXPECT_EQ(m.iptype(), fs::INTERNAL_ONLY);
     })},
    {"container record with replication type 5 and container type 9",
     &grix::ContainerInfo::default_instance(), "08 01 68 05 c8 02 09", "08 01 68 05 c8 02 09",
     Expect<grix::ContainerInfo>([](const auto &m) {
       // The container id is read normally, so two unlisted enumeration values do not spoil the
       // rest of the record.
       EXPECT_EQ(m.cid(), 1);
       EXPECT_FALSE(m.has_repltype());
       EXPECT_EQ(m.repltype(), fs::CASCADE);
       EXPECT_FALSE(m.has_containertype());
     })},
    {"packed container ids read as the unpacked list",
     &grix::ContainerLookupRequest::default_instance(), "0a 04 81 10 82 10",
     "08 81 10 08 82 10",
     Expect<grix::ContainerLookupRequest>([](const auto &m) {
       // The packed block of four bytes holds two varints: 81 10 is 1 + 16 * 128 = 2049, and 82 10
       // is 2050.
       ASSERT_EQ(m.cids_size(), 2);
       EXPECT_EQ(m.cids(1), 2050);
     })},
    {"cluster information reply field 5 outside the schema",
     &grix::ClusterInfoResponse::default_instance(), "08 00 28 09 10 64", "08 00 10 64 28 09",
     Expect<grix::ClusterInfoResponse>([](const auto &m) { EXPECT_EQ(m.capacitymb(), 100u); })},
    {"external server from field 1 then field 2 holds the S3 server",
     &grix::ExternalServer::default_instance(), "0a 03 0a 01 6e 12 03 0a 01 73", "12 03 0a 01 73",
     Expect<grix::ExternalServer>([](const auto &m) {
       // The two servers share one oneof, so the arrival of field 2 discards field 1. The
       // discarded server is not an unknown field and is therefore missing from the rewritten
       // bytes.
       EXPECT_EQ(m.server_case(), grix::ExternalServer::kS3Server);
       EXPECT_EQ(m.s3server().text1(), "s");
     })},
    {"cluster access entry action 2 reads as 0",
     &grix::ClusterAceEntry::default_instance(), "08 02", "08 02",
     Expect<grix::ClusterAceEntry>([](const auto &m) {
       EXPECT_FALSE(m.has_action());
       EXPECT_EQ(m.action(), grix::CLUSTER_READ_ONLY);
     })},
    {"tier types 2 dropped in both forms", &grix::FileServerRegisterRequest::default_instance(),
     "a8 02 01 a8 02 02 aa 02 02 00 02", "a8 02 01 a8 02 00 a8 02 02 a8 02 02",
     Expect<grix::FileServerRegisterRequest>([](const auto &m) {
       // Four values arrive, two singly (1 and 2) and two packed (0 and 2). The known 1 and 0 stay
       // in order of arrival; both 2s are taken out and written back singly at the end, even the
       // one that came packed.
       ASSERT_EQ(m.tiertypes_size(), 2);
       EXPECT_EQ(m.tiertypes(0), grix::EC_TIER);
       EXPECT_EQ(m.tiertypes(1), grix::COLD_TIER);
     })},
    {"registration reply field 32 outside the schema",
     &grix::FileServerRegisterResponse::default_instance(), "80 02 05 08 00", "08 00 80 02 05",
     Expect<grix::FileServerRegisterResponse>([](const auto &m) { EXPECT_EQ(m.status(), 0); })},
    {"heartbeat reply enumerations out of range",
     &grix::FileServerHeartbeatResponse::default_instance(), "a0 05 07", "a0 05 07",
     Expect<grix::FileServerHeartbeatResponse>([](const auto &m) {
       EXPECT_FALSE(m.has_s3gnshttpsmode());
       EXPECT_EQ(m.s3gnshttpsmode(), grix::FORWARD);
     })},
    {"instance registration packed and unpacked lists",
     &grix::InstanceRegisterRequest::default_instance(), "22 02 01 02 30 07 30 08",
     "20 01 20 02 32 02 07 08",
     Expect<grix::InstanceRegisterRequest>([](const auto &m) {
       // The form written depends on the schema and not on the input: field 4 arrives packed and
       // leaves unpacked, field 6 the other way round.
       EXPECT_EQ(m.nums4_size(), 2);
       EXPECT_EQ(m.nums6_size(), 2);
     })},
    {"command with work 28 (a gap) lacks work",
     &grix::FileServerCommand::default_instance(), "08 1c", "08 1c",
     Expect<grix::FileServerCommand>([](const auto &m) { EXPECT_FALSE(m.has_work()); })},
    {"container group state 3 and packed nums12",
     &grix::ContainerGroup::default_instance(), "50 03 62 02 01 02", "60 01 60 02 50 03",
     Expect<grix::ContainerGroup>([](const auto &m) {
       // The list in field 12 is known and the state 3 in field 10 is not, so 12 is written before
       // 10 despite the higher number.
       EXPECT_FALSE(m.has_state());
       EXPECT_EQ(m.nums12_size(), 2);
     })},
    {"erasure-coding properties field 12 outside the schema",
     &grix::ECVolumeProperties::default_instance(), "60 01", "60 01",
     Expect<grix::ECVolumeProperties>([](const auto &m) { EXPECT_FALSE(m.has_flag13()); })},
    {"mirror status 9", &grix::MirrorInfo::default_instance(), "20 09", "20 09",
     Expect<grix::MirrorInfo>([](const auto &m) { EXPECT_FALSE(m.has_mirrorstatus()); })},
    {"snapshot container numbers 1 to 10 kept",
     &grix::FileServerContainerReportRequest_SnapshotContainer::default_instance(),
     "08 05 58 01", "58 01 08 05",
     Expect<grix::FileServerContainerReportRequest_SnapshotContainer>(
         [](const auto &m) { EXPECT_EQ(m.num11(), 1); })},
    {"resynchronisation replication type 5",
     &grix::FileServerContainerResync::default_instance(), "18 05", "18 05",
     Expect<grix::FileServerContainerResync>([](const auto &m) {
       EXPECT_FALSE(m.has_repltype());
       EXPECT_EQ(m.repltype(), fs::CASCADE);
     })},
    {"node statistics read unpacked, written packed", &grix::DbNodeStats::default_instance(),
     "08 01 08 02", "0a 02 01 02",
     Expect<grix::DbNodeStats>([](const auto &m) { EXPECT_EQ(m.nums1_size(), 2); })},
    {"note state 3", &grix::Note::default_instance(), "08 03", "08 03",
     Expect<grix::Note>([](const auto &m) {
       EXPECT_FALSE(m.has_state());
       EXPECT_EQ(m.state(), grix::NOTE_STATE_UNRESOLVED);
     })},
    {"packed create policies written back one by one",
     &grix::SnapshotPolicy::default_instance(), "0a 03 01 02 03", "08 01 08 02 08 03",
     Expect<grix::SnapshotPolicy>([](const auto &m) { EXPECT_EQ(m.createpolicies_size(), 3); })},
    {"password algorithm 7", &grix::PasswordConfiguration::default_instance(), "08 07", "08 07",
     Expect<grix::PasswordConfiguration>([](const auto &m) {
       EXPECT_FALSE(m.has_algorithm());
       EXPECT_EQ(m.algorithm(), grix::PasswordConfiguration::AES256);
     })},
    {"summary table field types packed", &grix::SummaryTableSchema::default_instance(),
     "12 02 01 07", "10 01 10 07",
     Expect<grix::SummaryTableSchema>([](const auto &m) {
       // Packed enumeration values are checked one by one; here both 1 and 7 are listed, so
       // nothing goes to the unknown fields.
       ASSERT_EQ(m.fieldtypes_size(), 2);
       EXPECT_EQ(m.fieldtypes(1), grix::LONG);
     })},
    {"copier placement policy 2", &grix::OchCopierConf::default_instance(), "50 02", "50 02",
     Expect<grix::OchCopierConf>([](const auto &m) { EXPECT_FALSE(m.has_placementpolicy()); })},
    {"tier object-store type 9 and tier type 2", &grix::TierProperties::default_instance(),
     "18 02 78 09", "18 02 78 09",
     Expect<grix::TierProperties>([](const auto &m) {
       // Both getters return defaults, as 9 and 2 are outside their lists. A caller that skips the
       // presence check would take them for values that were sent.
       EXPECT_EQ(m.objectstoretype(), grix::S3_AWS);
       EXPECT_EQ(m.tiertype(), grix::COLD_TIER);
       EXPECT_FALSE(m.has_objectstoretype());
     })},
    {"three gateways in arrival order", &grix::TierToGateway::default_instance(),
     "12 02 08 01 12 02 08 02 12 02 08 03", "12 02 08 01 12 02 08 02 12 02 08 03",
     Expect<grix::TierToGateway>([](const auto &m) {
       // Repeated messages are appended in order of arrival, so the last one keeps index 2.
       ASSERT_EQ(m.gateways_size(), 3);
       EXPECT_EQ(m.gateways(2).gwid(), 3u);
     })},
    {"volume info fields 1 and 7 and tier task state 6",
     &grix::VolumeInfo::default_instance(), "08 01 38 02 90 01 06", "08 01 38 02 90 01 06",
     Expect<grix::VolumeInfo>([](const auto &m) { EXPECT_FALSE(m.has_tierop()); })},
    {"volume info packed field 33", &grix::VolumeInfo::default_instance(), "8a 02 02 04 05",
     "88 02 04 88 02 05",
     Expect<grix::VolumeInfo>([](const auto &m) { EXPECT_EQ(m.values33_size(), 2); })},
    {"volume properties packed field 99", &grix::VolumeProperties::default_instance(),
     "9a 06 02 01 02", "98 06 01 98 06 02",
     Expect<grix::VolumeProperties>([](const auto &m) { EXPECT_EQ(m.values99(1), 2u); })},
    {"volume properties revoke owner 8", &grix::VolumeProperties::default_instance(),
     "a0 05 08", "a0 05 08",
     Expect<grix::VolumeProperties>([](const auto &m) {
       EXPECT_FALSE(m.has_revokesmowner());
       EXPECT_EQ(m.revokesmowner(), grix::NoOwner);
     })},
    {"policy lookup id list packed", &fs::LookupSecurityPolicyRequest::default_instance(),
     "0a 00 12 02 ac 02", "0a 00 10 ac 02",
     Expect<fs::LookupSecurityPolicyRequest>([](const auto &m) {
       // One packed element is enough to show the change of form: 12 02 ac 02 becomes 10 ac 02,
       // with 300 as 2 * 128 + 44. The empty message in field 1 is kept as 0a 00.
       ASSERT_EQ(m.policyids_size(), 1);
       EXPECT_EQ(m.policyids(0), 300u);
     })},
    {"command id 11", &fs::clustermetrics::ExecuteCommandRequest::default_instance(), "10 0b",
     "10 0b",
     Expect<fs::clustermetrics::ExecuteCommandRequest>([](const auto &m) {
       EXPECT_FALSE(m.has_commandid());
       EXPECT_EQ(m.commandid(), fs::clustermetrics::DISK_ADD);
     })},
    {"account statistics received zero leaves nothing to write",
     &fs::IAMAccountStatsRecord::default_instance(), "08 00", "",
     Expect<fs::IAMAccountStatsRecord>([](const auto &m) { EXPECT_EQ(m.value1(), 0u); })},
    {"temporary key reply field 3 outside the schema",
     &fs::S3GenerateTempKeyResponse::default_instance(), "08 04 1a 01 78", "08 04 1a 01 78",
     Expect<fs::S3GenerateTempKeyResponse>([](const auto &m) { EXPECT_EQ(m.status(), 4); })},
};

// Adds nothing to the parameterised base; it only names the suite to which the rows are attached.
class KeepsUnknown : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepsUnknown, ParsesChecksAndWritesBack) {
  const KeepCase &c = GetParam();
  // New creates an empty message of the prototype's concrete type on the heap and passes ownership
  // to the caller, hence the unique_ptr. The shared default instance is never changed.
  std::unique_ptr<MessageLite> message(c.prototype->New());
  // The partial parse is needed for rows that lack a required field, such as the command whose
  // work 28 is not accepted; a strict parse would stop there. The writing below is partial for the
  // same reason.
  ASSERT_TRUE(message->ParsePartialFromString(HexToBytes(c.input))) << c.what;
  c.check(*message);
  // The expected text goes through bytes and back, so that spacing and letter case in the table do
  // not matter.
  EXPECT_EQ(BytesToHex(message->SerializePartialAsString()), BytesToHex(HexToBytes(c.rewritten)))
      << c.what;
}

// Makes one test of each row, so a failing row does not keep the others from running.
INSTANTIATE_TEST_SUITE_P(Cases, KeepsUnknown, ::testing::ValuesIn(kCases));

// protoc reads what the generated classes write back: the kept numbers are
// part of the same message for an independent decoder.
TEST(KeepsUnknown, ProtocDecodesTheRewrittenBytes) {
  grix::ContainerGroup group;
  // The same bytes as in the container group row, with a state outside its list and a packed list.
  ASSERT_TRUE(group.ParseFromString(HexToBytes("50 03 62 02 01 02")));
  const std::string text =
      testing::ProtocDecode("tesk.fs.grix.ContainerGroup", group.SerializeAsString());
  EXPECT_NE(text.find("nums12: 1"), std::string::npos) << text;
  // protoc prints a value that it cannot match to its schema under the bare field number, so the
  // kept state appears as 10 and not under its name.
  EXPECT_NE(text.find("10: 3"), std::string::npos) << text;
}

}  // namespace
}  // namespace tesk
