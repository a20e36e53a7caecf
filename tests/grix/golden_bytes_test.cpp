// Wire bytes of the location-server, policy, host-statistics and
// object-store messages: each case is built with the generated classes,
// encoded by protoc from text, and compared with the byte sequence that the
// peers put on the wire.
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

using testing::BytesToHex;
using testing::HexToBytes;
using testing::ProtocEncode;
namespace grix = fs::grix;

// One message in three forms: a builder, protoc text and wire bytes. All three must describe the
// same content, so a change to one needs a change to the others.
struct GoldenCase {
  const char *what;
  // Points at the generated default instance, which has static lifetime and is not owned here. It
  // supplies the type name and creates empty messages of the right type through the MessageLite
  // base.
  const google::protobuf::MessageLite *prototype;
  const char *text;  // protoc text format of the same message
  const char *hex;   // the bytes on the wire
  // The lambdas have different types, and std::function lets them share one array. The message is
  // built when the test calls it.
  std::function<std::string()> build;
};

// Callers must name T, because it cannot be deduced from a lambda. That also fixes what "auto *m"
// means inside the lambda. Fields are serialised by field number, so the order of the setters in
// fill does not affect the bytes.
template <typename T>
std::string Bytes(const std::function<void(T *)> &fill) {
  T message;
  fill(&message);
  return message.SerializeAsString();
}

const GoldenCase kCases[] = {
    {"snapshot removal with id and empty credentials",
     &grix::SnapshotRemoveRequest::default_instance(), "snapshotid: 7 creds {}",
     "28 07 3a 00",
     [] {
       return Bytes<grix::SnapshotRemoveRequest>([](auto *m) {
         m->set_snapshotid(7);
         // Calling mutable_creds() is enough to make the empty submessage present, giving 3a 00.
         // Without the call the field would be missing.
         m->mutable_creds();
       });
     }},
    {"snapshot info two-byte tags of fields 16 and 33",
     &grix::SnapshotInfo::default_instance(), "value16: 1 flag33: true",
     "80 01 01 88 02 01",
     [] {
       return Bytes<grix::SnapshotInfo>([](auto *m) {
         // Set in reverse on purpose of order: 16 << 3 is 128, written 80 01, and comes before 33
         // << 3 = 264, written 88 02.
         m->set_flag33(true);
         m->set_value16(1);
       });
     }},
    {"user id above 2^31 travels as a negative int32",
     &grix::ResolveUserRequest::default_instance(), "uid: -2147483648",
     "18 80 80 80 80 f8 ff ff ff ff 01",
     [] {
       return Bytes<grix::ResolveUserRequest>([](auto *m) {
         // The cast wraps 2147483648 to -2147483648. A negative int32 is sign-extended to 64 bits
         // before varint encoding, so it takes ten bytes after the tag 18.
         m->set_uid(static_cast<int32_t>(2147483648u));
       });
     }},
    {"tier 4294967295 as the int32 -1",
     &grix::TierLookupRequest::default_instance(), "creds {} tierid: -1",
     "12 00 18 ff ff ff ff ff ff ff ff ff 01",
     [] {
       return Bytes<grix::TierLookupRequest>([](auto *m) {
         m->mutable_creds();
         // All 64 bits are set after sign extension: nine ff bytes carry 63 of them and the final
         // 01 carries the last.
         m->set_tierid(static_cast<int32_t>(4294967295u));
       });
     }},
    {"copier statistics double after the one-byte tag 0x41",
     &grix::OchCopierStats::default_instance(), "value8: 1.0",
     "41 00 00 00 00 00 00 f0 3f",
     [] {
       // The tag is 8 << 3 | 1 = 0x41, where wire type 1 means eight bytes, low byte first, so the
       // f0 3f of 1.0 comes last.
       return Bytes<grix::OchCopierStats>([](auto *m) { m->set_value8(1.0); });
     }},
    {"queue configuration field 11",
     &grix::OchSqsConf::default_instance(), "awsconfig {}", "5a 00",
     [] {
       return Bytes<grix::OchSqsConf>([](auto *m) { m->mutable_awsconfig(); });
     }},
    {"volume properties lookup", &grix::VolumePropertiesLookupRequest::default_instance(),
     "volumeid: 5 creds {}", "08 05 12 00",
     [] {
       return Bytes<grix::VolumePropertiesLookupRequest>([](auto *m) {
         m->set_volumeid(5);
         m->mutable_creds();
       });
     }},
    {"volume lookup by container writes field 3 first",
     &grix::VolumeLookupRequest::default_instance(),
     "creds {} containerid: 2049 flag7: true", "1a 00 30 81 10 38 01",
     [] {
       return Bytes<grix::VolumeLookupRequest>([](auto *m) {
         // The setters run from field 7 down to 3, yet creds is written first. 2049 is 16 * 128 +
         // 1, hence 81 10.
         m->set_flag7(true);
         m->set_containerid(2049);
         m->mutable_creds();
       });
     }},
    {"negative status takes ten bytes",
     &grix::VolumeLookupResponse::default_instance(), "status: -1",
     "08 ff ff ff ff ff ff ff ff ff 01",
     [] {
       return Bytes<grix::VolumeLookupResponse>([](auto *m) { m->set_status(-1); });
     }},
    {"volume info two-byte tags of fields 16 and 33",
     &grix::VolumeInfo::default_instance(), "noteentries {} values33: 4 values33: 5",
     "82 01 00 88 02 04 88 02 05",
     [] {
       return Bytes<grix::VolumeInfo>([](auto *m) {
         // Repeated elements keep the order in which they were added, so 4 precedes 5. Field 16
         // still goes ahead of both although it is added last.
         m->add_values33(4);
         m->add_values33(5);
         m->add_noteentries();
       });
     }},
    {"erasure-coding stripe depth alone",
     &grix::VolumeProperties::default_instance(), "ecstripedepth: 8", "88 05 08",
     [] {
       // 81 << 3 is 648 = 5 * 128 + 8, which gives the tag 88 05.
       return Bytes<grix::VolumeProperties>([](auto *m) { m->set_ecstripedepth(8); });
     }},
    {"volume properties field 99 one tag per element",
     &grix::VolumeProperties::default_instance(), "values99: 1 values99: 2",
     "98 06 01 98 06 02",
     [] {
       return Bytes<grix::VolumeProperties>([](auto *m) {
         // The tag 98 06 is repeated for each element because the field is not packed.
         m->add_values99(1);
         m->add_values99(2);
       });
     }},
    {"tiering gateway of a volume",
     &grix::VolumeTierGatewayRequest::default_instance(),
     "volumeid: 7 flag2: true iptype: INTERNAL_EXTERNAL_BOTH",
     "08 07 10 01 18 03",
     [] {
       return Bytes<grix::VolumeTierGatewayRequest>([](auto *m) {
         m->set_volumeid(7);
         m->set_flag2(true);
         m->set_iptype(fs::INTERNAL_EXTERNAL_BOTH);
       });
     }},
    {"tier statistics sequence two-byte tags",
     &grix::VolumeTierStatsSeqMsg::default_instance(), "value17: 1 value18: 2",
     "88 01 01 90 01 02",
     [] {
       return Bytes<grix::VolumeTierStatsSeqMsg>([](auto *m) {
         m->set_value17(1);
         m->set_value18(2);
       });
     }},
    {"registration reply field 64 tag", &grix::FileServerRegisterResponse::default_instance(),
     "flag64: true", "80 04 01",
     [] {
       // 64 << 3 is 512 = 4 * 128, so the low seven bits are zero and the tag is 80 04.
       return Bytes<grix::FileServerRegisterResponse>([](auto *m) { m->set_flag64(true); });
     }},
    {"registration field 41 written packed, 38 one tag per element",
     &grix::FileServerRegisterRequest::default_instance(),
     "nums38: 1 nums38: 2 nums41: 3 nums41: 4", "b0 02 01 b0 02 02 ca 02 02 03 04",
     [] {
       return Bytes<grix::FileServerRegisterRequest>([](auto *m) {
         // A packed field has one tag with wire type 2, then a byte length: ca 02, 02, 03 04. The
         // unpacked field 38 repeats b0 02 before each value.
         m->add_nums41(3);
         m->add_nums41(4);
         m->add_nums38(1);
         m->add_nums38(2);
       });
     }},
    {"instance registration: 6 packed, 4 unpacked, negative num2",
     &grix::InstanceRegisterRequest::default_instance(),
     "num2: -2 nums4: 1 nums4: 2 nums6: 7 nums6: 8",
     "10 fe ff ff ff ff ff ff ff ff 01 20 01 20 02 32 02 07 08",
     [] {
       return Bytes<grix::InstanceRegisterRequest>([](auto *m) {
         // Like -1, the value -2 takes ten bytes. Its lowest bit is clear, so the first byte is
         // fe.
         m->set_num2(-2);
         m->add_nums4(1);
         m->add_nums4(2);
         m->add_nums6(7);
         m->add_nums6(8);
       });
     }},
    {"heartbeat command field 32 as unpacked elements",
     &grix::FileServerCommand::default_instance(), "work: NO_WORK nums32: 9",
     "08 01 80 02 09",
     [] {
       return Bytes<grix::FileServerCommand>([](auto *m) {
         // NO_WORK is also the default, but setting it makes the field present, so 08 01 is
         // written.
         m->set_work(grix::FileServerCommand::NO_WORK);
         m->add_nums32(9);
       });
     }},
    {"container report two-byte tags of fields 21 and 22",
     &grix::FileServerContainerReportRequest::default_instance(),
     "containers {} containers {} snapshotcontainers { num15: 1 }",
     "aa 01 00 aa 01 00 b2 01 02 78 01",
     [] {
       return Bytes<grix::FileServerContainerReportRequest>([](auto *m) {
         // Two empty entries still count as two elements, each written as aa 01 00.
         m->add_containers();
         m->add_containers();
         // The length 02 covers the nested 78 01, which is field 15 with the value 1.
         m->add_snapshotcontainers()->set_num15(1);
       });
     }},
    {"snapshot container field 16 tag",
     &grix::FileServerContainerReportRequest_SnapshotContainer::default_instance(),
     "scontainer {}", "82 01 00",
     [] {
       return Bytes<grix::FileServerContainerReportRequest_SnapshotContainer>(
           [](auto *m) { m->mutable_scontainer(); });
     }},
    {"node statistics lists written packed",
     &grix::DbNodeStats::default_instance(), "nums1: 1 nums1: 2 nums4: 300",
     "0a 02 01 02 22 02 ac 02",
     [] {
       return Bytes<grix::DbNodeStats>([](auto *m) {
         m->add_nums1(1);
         m->add_nums1(2);
         // The length of a packed list counts bytes, not elements: 300 alone encodes as ac 02, so
         // the length is 2.
         m->add_nums4(300);
       });
     }},
    {"container lookup ids one tag per element",
     &grix::ContainerLookupRequest::default_instance(),
     "cids: 2049 cids: 2050 flag11: true", "08 81 10 08 82 10 58 01",
     [] {
       return Bytes<grix::ContainerLookupRequest>([](auto *m) {
         m->add_cids(2049);
         m->add_cids(2050);
         m->set_flag11(true);
       });
     }},
    {"bucket location keeps an explicit NOT_SPECIFIED",
     &grix::GetBucketCreateLocationRequest::default_instance(),
     "domain: \"d\" accountid: 3 worm: false ecbuckettype: NOT_SPECIFIED",
     "0a 01 64 10 03 18 00 28 00",
     [] {
       return Bytes<grix::GetBucketCreateLocationRequest>([](auto *m) {
         m->set_domain("d");
         m->set_accountid(3);
         // Fields with presence are written even when they hold zero: false becomes 18 00, and
         // NOT_SPECIFIED becomes 28 00.
         m->set_worm(false);
         m->set_ecbuckettype(grix::GetBucketCreateLocationRequest::NOT_SPECIFIED);
       });
     }},
    {"access-entity key with the id alone", &grix::AeKey::default_instance(),
     "id: 12", "18 0c",
     [] { return Bytes<grix::AeKey>([](auto *m) { m->set_id(12); }); }},
    {"policy lookup by one id", &fs::LookupSecurityPolicyRequest::default_instance(),
     "creds {} policyids: 300", "0a 00 10 ac 02",
     [] {
       return Bytes<fs::LookupSecurityPolicyRequest>([](auto *m) {
         m->mutable_creds();
         m->add_policyids(300);
       });
     }},
    {"composite id expansion", &fs::GetCompositePolicyIdListRequest::default_instance(),
     "creds {} compositepolicyid: 12 value3: 1", "0a 00 10 0c 18 01",
     [] {
       return Bytes<fs::GetCompositePolicyIdListRequest>([](auto *m) {
         m->mutable_creds();
         m->set_compositepolicyid(12);
         m->set_value3(1);
       });
     }},
    {"volume mount command", &fs::clustermetrics::ExecuteCommandRequest::default_instance(),
     "creds {} commandid: VOLUME_MOUNT args: \"ab\"", "0a 00 10 09 1a 02 61 62",
     [] {
       return Bytes<fs::clustermetrics::ExecuteCommandRequest>([](auto *m) {
         m->mutable_creds();
         // VOLUME_MOUNT has the value 9 and differs from the default DISK_ADD, so the byte after
         // tag 10 shows that the setter took effect.
         m->set_commandid(fs::clustermetrics::VOLUME_MOUNT);
         m->set_args("ab");
       });
     }},
    {"account statistics writes only non-zero fields",
     &fs::IAMAccountStatsRecord::default_instance(), "value2: 5", "10 05",
     [] {
       return Bytes<fs::IAMAccountStatsRecord>([](auto *m) {
         // This record's fields have no presence, so setting 0 writes nothing and a reader cannot
         // tell it from an unset field. Compare worm above, where false is written.
         m->set_value1(0);
         m->set_value2(5);
       });
     }},
    {"bucket removal result envelope of a success",
     &fs::S3RemoveBucketResponse::default_instance(), "status: 0", "08 00",
     [] {
       // Here status does have presence, so success is sent as 08 00 and not as an empty message.
       return Bytes<fs::S3RemoveBucketResponse>([](auto *m) { m->set_status(0); });
     }},
};

// GoogleTest finds this overload through the parameter's namespace, so it must stay beside
// GoldenCase. Without it, failures would print the struct as raw bytes.
void PrintTo(const GoldenCase &c, std::ostream *os) { *os << c.what; }

// The fixture holds no state; it just ties the tests to the parameter type.
class GoldenBytes : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenBytes, GeneratedClassesProtocAndWireAgree) {
  const GoldenCase &c = GetParam();
  const std::string wire = HexToBytes(c.hex);
  // Comparing hex strings makes a mismatch readable in the failure output.
  EXPECT_EQ(BytesToHex(c.build()), BytesToHex(wire)) << c.what;

  // The full type name tells protoc which message to encode, so the text form is checked
  // independently of the setters.
  const std::string encoded = ProtocEncode(c.prototype->GetTypeName(), c.text);
  EXPECT_EQ(BytesToHex(encoded), BytesToHex(wire)) << c.what;

  // New() returns a heap object that the caller owns, hence the unique_ptr.
  std::unique_ptr<google::protobuf::MessageLite> parsed(c.prototype->New());
  ASSERT_TRUE(parsed->ParseFromString(wire)) << c.what;
  // Bytes kept as unknown fields would also come back unchanged, so it is the comparison with
  // build() that ties them to named fields.
  EXPECT_EQ(BytesToHex(parsed->SerializeAsString()), BytesToHex(wire)) << c.what;
}

// Test names end in the index of the case, so inserting a case in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(Vectors, GoldenBytes, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace tesk
