// Registration and heartbeat requests, the uptake of their replies, and the
// external-NFS exports file.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/protoc_tool.h"
#include "wire/registration_messages.h"

namespace tesk {
namespace {

namespace grix = fs::grix;

// Comparing protoc's text instead of bytes makes a failed expectation readable: fields appear
// under their schema names, enumerations by value name, and nested messages in braces.
std::string Decoded(const google::protobuf::MessageLite &message) {
  return testing::ProtocDecode(message.GetTypeName(), message.SerializeAsString());
}

// Fields shared by the registration tests, with one IPv4 and one IPv6 address. Numbers appear in
// decimal in the decoded text: 0x1234 becomes 4660 and 0x0a000001 becomes 167772161.
RegistrationFields BaseFields() {
  RegistrationFields fields;
  fields.fsid = 0x1234;
  fields.creds.set_uid(7);
  fields.version = "7.1.0";
  fields.hostName = "node1";
  LocalAddress v4;
  v4.address.set_host(0x0a000001);
  LocalAddress v6;
  v6.address.set_port(1);
  v6.ipv6 = true;
  fields.addresses = {v4, v6};
  return fields;
}

// The single address list is expected to be split by the ipv6 flag into addresses and
// ipv6addresses, with the host name copied into every entry as well as into the request itself.
// Kind 1 comes out as GOLD. As the whole text is compared, a field that is additionally set also
// fails the test.
TEST(Registration, PosixClientRequestOnTheWire) {
  RegistrationFields fields = BaseFields();
  fields.posixClient = true;
  fields.posixKind = 1;
  fields.mountPath = "/mnt/tesk";
  fields.userName = "alice";
  grix::FileServerRegisterRequest request;
  BuildRegisterRequest(fields, &request);
  EXPECT_EQ(Decoded(request),
            "fsid: 4660\n"
            "addresses {\n  host: 167772161\n  hostname: \"node1\"\n}\n"
            "creds {\n  uid: 7\n}\n"
            "version: \"7.1.0\"\n"
            "flag11: true\n"
            "hostname: \"node1\"\n"
            "features: \"feature.vip.ack\"\n"
            "posixclientinfo {\n  clienttype: GOLD\n  mountpath: \"/mnt/tesk\"\n"
            "  username: \"alice\"\n}\n"
            "clienttype: NFS_V4\n"
            "flag45: true\n"
            "ipv6addresses {\n  port: 1\n  hostname: \"node1\"\n}\n");
}

TEST(Registration, OtherRegistrantsAndAddressLimit) {
  RegistrationFields fields = BaseFields();
  // Twenty copies of the IPv4 address are offered and sixteen are expected, so the surplus is cut
  // off and does not make the build fail.
  fields.addresses.assign(20, fields.addresses[0]);
  grix::FileServerHeartbeatStats stats;
  stats.set_num7(3);
  fields.stats = &stats;
  grix::FileServerRegisterRequest request;
  BuildRegisterRequest(fields, &request);
  EXPECT_EQ(request.addresses_size(), 16);
  // Without posixClient the request carries flag23, and neither the client description nor a
  // feature name.
  EXPECT_TRUE(request.flag23());
  EXPECT_FALSE(request.has_posixclientinfo());
  EXPECT_EQ(request.features_size(), 0);
  EXPECT_EQ(request.hbstats().num7(), 3u);
}

// The acknowledgement, the held addresses and the exports are handed over by pointer, so they must
// outlive the build call. The status of -1 in the exports is expected to travel like any other
// value.
TEST(Heartbeat, PosixClientCopiesOnlyNonEmptyAckLists) {
  grix::VirtualIPAck stored;
  stored.add_ipinfos2()->set_text8("vip");
  google::protobuf::RepeatedPtrField<grix::VirtualIPInfo> vips;
  vips.Add()->set_text8("held");
  grix::GetNfsExportsResponse exports;
  exports.set_status(-1);

  HeartbeatFields fields;
  fields.fsid = 9;
  fields.creds.set_uid(7);
  fields.hbcount = 4;
  fields.posixClient = true;
  fields.vipinfos = &vips;
  fields.storedAck = &stored;
  fields.nfsExports = &exports;
  grix::FileServerHeartbeatRequest request;
  BuildHeartbeatRequest(fields, &request);
  EXPECT_EQ(Decoded(request),
            "fsid: 9\n"
            "creds {\n  uid: 7\n}\n"
            "flag10: true\n"
            "vipinfos {\n  text8: \"held\"\n}\n"
            "hbcount: 4\n"
            "extnfsserversinfo {\n  status: -1\n}\n"
            "flag29: true\n"
            "vipack {\n  ipinfos2 {\n    text8: \"vip\"\n  }\n}\n");

  // The emptied acknowledgement is built into the request that still holds the earlier one, so
  // this also requires that a build leaves no vipack behind from the call before.
  stored.Clear();
  BuildHeartbeatRequest(fields, &request);
  EXPECT_FALSE(request.has_vipack());
}

TEST(Heartbeat, OtherRegistrantsAndMemoryAlarm) {
  grix::FileServerHeartbeatStats stats;
  // The first two values are divided by 1024 with the remainder dropped: 3 * 1024 + 1023 = 4095
  // gives 3, and 2048 gives 2. The alarm is expected since 4095 is above 2048.
  SetMemoryAlarm(3 * 1024 + 1023, 2048, &stats);
  HeartbeatFields fields;
  fields.stats = &stats;
  grix::FileServerHeartbeatRequest request;
  BuildHeartbeatRequest(fields, &request);
  // No posixClient is set, so flag16 marks the request and no acknowledgement is attached.
  EXPECT_TRUE(request.flag16());
  EXPECT_FALSE(request.has_vipack());
  EXPECT_TRUE(request.hbstats().memalarm());
  EXPECT_EQ(request.hbstats().rssmb(), 3u);
  EXPECT_EQ(request.hbstats().rssalarmmb(), 2u);
}

TEST(Heartbeat, CappedPercentage) {
  struct Case {
    uint64_t part, whole, percent;
  };
  // The result never reaches 100: 100/100 and 7/3 both give 99, and so does a whole of zero, which
  // must not be divided by. The last two cases have parts so large that part * 100 no longer fits
  // in 64 bits, yet 2^62 of 2^63 must still give 50.
  for (const Case &c : {Case{1, 4, 25}, Case{0, 5, 0}, Case{5, 0, 99}, Case{99, 100, 99},
                        Case{100, 100, 99}, Case{7, 3, 99},
                        Case{~0ull - 1, ~0ull, 99}, Case{1ull << 62, 1ull << 63, 50}}) {
    EXPECT_EQ(CappedPercentage(c.part, c.whole), c.percent) << c.part << "/" << c.whole;
  }
}

TEST(RegistrationReply, Uptake) {
  grix::FileServerRegisterResponse reply;
  // When the second argument is true the reply is taken up even without flag22. When it is false,
  // flag22 has to be present and true; absent and false are treated alike.
  EXPECT_TRUE(TakesUpRegistrationReply(reply, true));
  EXPECT_FALSE(TakesUpRegistrationReply(reply, false));
  reply.set_flag22(false);
  EXPECT_FALSE(TakesUpRegistrationReply(reply, false));
  reply.set_flag22(true);
  EXPECT_TRUE(TakesUpRegistrationReply(reply, false));

  grix::FileServerHeartbeatResponse heartbeat;
  heartbeat.add_extnfsservers();
  // A server entry alone replaces nothing. The list of cluster groups must have an entry too,
  // which the second check adds.
  EXPECT_FALSE(ReplacesExternalNfsServers(heartbeat.clustergroups(), heartbeat.extnfsservers()));
  heartbeat.add_clustergroups();
  EXPECT_TRUE(ReplacesExternalNfsServers(heartbeat.clustergroups(), heartbeat.extnfsservers()));
}

// Gives each test its own directory and the path for one fsid. The exports file itself is not
// created here, so a test that does not call Write starts without it.
class NfsExportsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the name in place. If it fails, the fatal assertion ends SetUp and the test
    // body is not run.
    char pattern[] = "/tmp/tesk-extnfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = NfsExportsFilePath(dir_, 0xabcdef);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string &bytes) {
    // The stream is a temporary destroyed at the end of this statement, so the bytes are in the
    // file before the test loads it.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  std::string dir_;
  std::string path_;
};

TEST_F(NfsExportsFile, NameCarriesTheFsidInHex) {
  EXPECT_EQ(path_, dir_ + "/extnfsabcdef");
}

TEST_F(NfsExportsFile, AbsentFileLeavesTheMessageAlone) {
  grix::GetNfsExportsResponse exports;
  // A status that differs from the -1 preset shows that the preset is not applied when there is no
  // file.
  exports.set_status(5);
  const NfsExportsLoad load = LoadNfsExportsFile(path_, &exports);
  EXPECT_FALSE(load.present);
  EXPECT_EQ(exports.status(), 5);
}

TEST_F(NfsExportsFile, WholeFileReplacesThePresetAndIsDeleted) {
  grix::GetNfsExportsResponse written;
  written.set_status(0);
  written.add_nfsservers()->set_servername("filer");
  Write(written.SerializeAsString());
  grix::GetNfsExportsResponse exports;
  const NfsExportsLoad load = LoadNfsExportsFile(path_, &exports);
  EXPECT_TRUE(load.present);
  EXPECT_FALSE(load.deleteFailed);
  EXPECT_EQ(exports.status(), 0);
  ASSERT_EQ(exports.nfsservers_size(), 1);
  EXPECT_EQ(exports.nfsservers(0).servername(), "filer");
  // The file is used up by a load that succeeds, so a second load would find it absent.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(NfsExportsFile, UnparsableFileKeepsThePreset) {
  // Byte 0x12 announces field 2 with a length and 0x05 promises five bytes, but only two follow.
  // The literal is split because the letters a and b are hex digits and would otherwise be read as
  // part of the escape.
  Write("\x12\x05" "ab");  // a text field cut short
  grix::GetNfsExportsResponse exports;
  exports.set_str2("stale");
  const NfsExportsLoad load = LoadNfsExportsFile(path_, &exports);
  EXPECT_TRUE(load.present);
  EXPECT_EQ(exports.status(), -1);
  // The message is reset before parsing, so the old text is gone and the status of -1 is what
  // remains after the failure. The unreadable file is deleted as well and is not tried again.
  EXPECT_FALSE(exports.has_str2());
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace tesk
