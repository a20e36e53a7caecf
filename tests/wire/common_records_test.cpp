/*
 * Checks the wire form of the shared protobuf records against literal bytes and against the protoc
 * tool as an independent reader and writer. Most cases parse hex bytes and serialise them again,
 * which shows what is kept, reordered or rewritten in another form. Others cover required fields
 * nested inside optional ones and the defaults that unset fields report.
 */
#include <gtest/gtest.h>

#include "common.pb.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace {

using ::tesk::testing::BytesToHex;
using ::tesk::testing::HexToBytes;
using ::tesk::testing::ProtocDecode;
using ::tesk::testing::ProtocEncode;

// Parses `bytes` as M, expects success, and returns the re-serialised bytes.
template <typename M>
std::string Reserialise(const std::string &bytes, M *message) {
  // The message belongs to the caller, so a case can look at its fields after comparing the bytes.
  // A failed parse is recorded but does not stop the case.
  EXPECT_TRUE(message->ParseFromString(bytes)) << BytesToHex(bytes);
  return message->SerializeAsString();
}

TEST(CommonRecords, FidWithLargestContainerId) {
  fs::FidMsg fid;
  EXPECT_EQ(fid.cid(), 0u);
  fid.set_cid(4294967295u);
  // 08 is field 1 as a varint. The 32 set bits go out in groups of seven, lowest first: four full
  // groups as ff, then the last four bits as 0f.
  EXPECT_EQ(BytesToHex(fid.SerializeAsString()), "08 ff ff ff ff 0f");
  fs::FidMsg back;
  ASSERT_TRUE(back.ParseFromString(fid.SerializeAsString()));
  EXPECT_EQ(back.cid(), 4294967295u);
}

// Enumeration values that are no member stay in the unknown fields, the
// field reads as its default and the bytes are written back after the
// known fields.
TEST(CommonRecords, UnknownEnumValuesSurviveAsUnknownFields) {
  {
    // 10 0e is field 2 with the value 14, which is no member, and 18 05 is field 3. The known
    // field 3 is written first and the unknown pair follows, so the order of the two turns round.
    fs::AttrMsg attr;  // type 14, mode 5
    EXPECT_EQ(BytesToHex(Reserialise(HexToBytes("10 0e 18 05"), &attr)), "18 05 10 0e");
    EXPECT_FALSE(attr.has_type());
    EXPECT_EQ(attr.type(), fs::FTInval);
  }
  {
    // 37 is 55 in hex. The unknown pair already stands last in the input, so the bytes come back
    // in the same order here.
    fs::AlarmMsg alarm;  // alarmtype 4, alarmid 55
    EXPECT_EQ(BytesToHex(Reserialise(HexToBytes("08 04 10 37"), &alarm)), "08 04 10 37");
    EXPECT_FALSE(alarm.has_alarmid());
    EXPECT_EQ(alarm.alarmid(), fs::CLUSTER_ALARM_UPGRADE_IN_PROGRESS);
    EXPECT_EQ(alarm.alarmtype(), fs::CLUSTER_ALARM);
  }
  {
    // 60 is the tag of field 12, since 12 * 8 = 96. With no known field set, the output is just
    // the unknown pair.
    fs::FSVolumeProperties volume;
    EXPECT_EQ(BytesToHex(Reserialise(HexToBytes("60 05"), &volume)), "60 05");
    EXPECT_EQ(volume.volumetype(), fs::VTRW);
  }
  {
    // 38 is the tag of field 7. The state reads as VALID although the bytes say 9, so a caller
    // must use the has_ function to tell a received value from the default.
    fs::IPAddress address;  // state 9
    EXPECT_EQ(BytesToHex(Reserialise(HexToBytes("38 09"), &address)), "38 09");
    EXPECT_EQ(address.state(), fs::IPAddress::VALID);
  }
  {
    fs::DBStreamAceEntry entry;
    EXPECT_EQ(BytesToHex(Reserialise(HexToBytes("08 08"), &entry)), "08 08");
    EXPECT_EQ(entry.accesstype(), fs::AceInvalDB);
  }
  {
    fs::VolumeAceEntry entry;
    EXPECT_EQ(BytesToHex(Reserialise(HexToBytes("08 03"), &entry)), "08 03");
    EXPECT_FALSE(entry.has_action());
  }
}

// 08 2a is field 1 with the value 42, which the record holds only as an unknown field and so
// writes last. The tag f8 02 is 0x78 + 2 * 128 = 376, or 47 * 8, hence flag47.
TEST(CommonRecords, AttrFieldOneIsKeptAfterTheKnownFields) {
  fs::AttrMsg attr;
  EXPECT_EQ(BytesToHex(Reserialise(HexToBytes("08 2a 10 01 f8 02 01"), &attr)),
            "10 01 f8 02 01 08 2a");
  EXPECT_TRUE(attr.flag47());
}

// Both parts of the time are required, so setting just the seconds makes the whole AttrMsg
// incomplete, although mtime itself may be left out.
TEST(CommonRecords, PartialTimeMakesAttrUninitialisedButSurvivesPartialParse) {
  fs::AttrMsg attr;
  attr.mutable_mtime()->set_seconds(7);
  EXPECT_FALSE(attr.IsInitialized());
  // The partial forms skip the check for required fields. ParseFromString makes that check and
  // returns false for the same bytes.
  std::string bytes = attr.SerializePartialAsString();
  fs::AttrMsg parsed;
  EXPECT_FALSE(parsed.ParseFromString(bytes));
  ASSERT_TRUE(parsed.ParsePartialFromString(bytes));
  EXPECT_EQ(parsed.mtime().seconds(), 7u);
  EXPECT_FALSE(parsed.mtime().has_tenthmillis());
}

TEST(CommonRecords, AttrMatchesProtoc) {
  fs::AttrMsg attr;
  attr.set_type(fs::FTRegular);
  // Octal 0644 is 420 in decimal, which is how the protoc text shows it.
  attr.set_mode(0644);
  attr.set_filesize(1ull << 40);
  attr.mutable_mtime()->set_seconds(7);
  attr.mutable_mtime()->set_tenthmillis(9999);
  attr.mutable_parent()->set_cid(2049);
  attr.set_replication(-1);
  // Only the number is stored and sent, so the decoded text shows the first declared name,
  // FSTRegSpill, and not the alias used here.
  attr.set_subtype(fs::FSTKvTablet);  // alias of 4
  attr.set_major(8);
  attr.set_minor(1);
  attr.set_compositepolicyid(3);
  std::string bytes = attr.SerializeAsString();
  EXPECT_EQ(ProtocDecode("tesk.fs.AttrMsg", bytes),
            "type: FTRegular\nmode: 420\nfilesize: 1099511627776\n"
            "mtime {\n  seconds: 7\n  tenthmillis: 9999\n}\n"
            "parent {\n  cid: 2049\n}\nreplication: -1\nsubtype: FSTRegSpill\n"
            "major: 8\nminor: 1\ncompositepolicyid: 3\n");
}

TEST(CommonRecords, IPAddressDefaultsAndNegativeHost) {
  fs::IPAddress empty;
  // An empty input is a valid message here since no field is required; all the fields then report
  // their defaults.
  ASSERT_TRUE(empty.ParseFromString(""));
  EXPECT_EQ(empty.port(), 0);
  EXPECT_TRUE(empty.flag3());
  EXPECT_EQ(empty.state(), fs::IPAddress::VALID);

  fs::IPAddress address;
  // The top bit is set, so as int32 this is 3232235521 - 4294967296 = -1062731775. A negative
  // int32 is extended to 64 bits before encoding, which is why the varint takes ten bytes; the
  // cast back to uint32_t restores the address.
  address.set_host(static_cast<int32_t>(0xC0A80001));  // 192.168.0.1
  std::string bytes = address.SerializeAsString();
  EXPECT_EQ(bytes.size(), 11u);  // tag + ten-byte varint
  fs::IPAddress back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(static_cast<uint32_t>(back.host()), 0xC0A80001u);
  EXPECT_EQ(ProtocDecode("tesk.fs.IPAddress", bytes),
            "host: -1062731775\n");
}

TEST(CommonRecords, ServerRdmaPortsAreAlwaysWrittenPacked) {
  fs::Server unpacked_in;
  // a8 01 is 0x28 + 128 = 168, or 21 * 8: field 21, one tag for each value. aa 01 is the same
  // field with wire type 2: a single tag, a length of 2 and then both values. Either form is read,
  // and the packed one is written.
  std::string out = Reserialise(HexToBytes("a8 01 05 a8 01 06"), &unpacked_in);
  EXPECT_EQ(BytesToHex(out), "aa 01 02 05 06");
  fs::Server packed_in;
  EXPECT_EQ(Reserialise(HexToBytes("aa 01 02 05 06"), &packed_in), out);
  EXPECT_EQ(ProtocEncode("tesk.fs.Server", "rdmaports: 5 rdmaports: 6"),
            out);
  EXPECT_TRUE(unpacked_in.flag2());
  EXPECT_EQ(unpacked_in.state(), fs::Server::VALID);
}

// IsInitialized looks into nested messages, but only those that are present. The server is
// complete without a cluster UUID; once that exists with one of its two halves, the whole server
// is incomplete until the other half is set.
TEST(CommonRecords, ServerNeedsACompleteClusterUuidInItsStoragePool) {
  fs::Server server;
  server.mutable_spinfo()->set_text1("sp1");
  EXPECT_TRUE(server.IsInitialized());
  server.mutable_spinfo()->mutable_clusteruuid()->set_num1(1);
  EXPECT_FALSE(server.IsInitialized());
  server.mutable_spinfo()->mutable_clusteruuid()->set_num2(2);
  EXPECT_TRUE(server.IsInitialized());
}

TEST(CommonRecords, GuidInsideVolumePropertiesIsRequired) {
  fs::FSVolumeProperties volume;
  EXPECT_TRUE(volume.IsInitialized());
  // Touching the optional GUID makes its required halves count, so the volume is incomplete with
  // num2 alone.
  volume.mutable_creatorvolumeuuid()->set_num2(4);
  EXPECT_FALSE(volume.IsInitialized());
  fs::GuidMsg guid;
  // 08 01 holds num1 only: the full parse refuses it, while the partial parse keeps the value.
  EXPECT_FALSE(guid.ParseFromString(HexToBytes("08 01")));
  ASSERT_TRUE(guid.ParsePartialFromString(HexToBytes("08 01")));
  EXPECT_EQ(guid.num1(), 1u);
}

// These repeated fields are declared unpacked, the opposite of rdmaports above. 12 03 is field 2
// in packed form with three bytes; on writing, each value gets its own tag 10. The change of form
// makes the output longer but keeps the values and their order.
TEST(CommonRecords, RepeatedScalarsReadBothFormsAndWriteUnpacked) {
  fs::CompositePolicyInfo policy;
  std::string unpacked = HexToBytes("10 01 10 02 10 03");
  EXPECT_EQ(Reserialise(HexToBytes("12 03 01 02 03"), &policy), unpacked);
  EXPECT_EQ(policy.policyids_size(), 3);

  fs::AlarmMsg alarm;
  // 4a is 9 * 8 + 2, field 9 in packed form, and 48 is the same field with one varint per tag.
  EXPECT_EQ(BytesToHex(Reserialise(HexToBytes("4a 02 01 7f"), &alarm)), "48 01 48 7f");

  fs::GatewayInfo gateway;
  EXPECT_EQ(BytesToHex(Reserialise(HexToBytes("2a 02 50 51"), &gateway)), "28 50 28 51");
}

TEST(CommonRecords, NegativeInt32TakesTenBytes) {
  fs::AlarmMsg alarm;
  alarm.set_num12(-2);
  std::string bytes = alarm.SerializeAsString();
  // 60 is field 12. -2 is extended to 64 bits, so its ten varint bytes are fe, eight times ff, and
  // 01 for the last remaining bit.
  EXPECT_EQ(BytesToHex(bytes), "60 fe ff ff ff ff ff ff ff ff 01");
  fs::AlarmMsg back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(back.num12(), -2);
}

TEST(CommonRecords, ExplicitDefaults) {
  fs::SetattrMsg setattr;
  EXPECT_TRUE(setattr.ctimenow());
  EXPECT_TRUE(setattr.flag12());
  // Reading a default does not set the field, so the message still encodes to nothing.
  EXPECT_EQ(setattr.ByteSizeLong(), 0u);
  // A field set by hand is written even when it is false. This is needed here because a reader
  // takes a missing flag to be true.
  setattr.set_ctimenow(false);
  setattr.set_flag12(false);
  EXPECT_EQ(BytesToHex(setattr.SerializeAsString()), "48 00 60 00");

  fs::SetattrMsg field32;
  field32.set_flag32(true);
  // The tag 80 02 is 2 * 128 = 256, or 32 * 8, so it names field 32.
  EXPECT_EQ(BytesToHex(field32.SerializeAsString()), "80 02 01");

  EXPECT_TRUE(fs::VolumeAces().flag5());
  EXPECT_TRUE(fs::VolumeAces().flag6());
  EXPECT_TRUE(fs::SecurityPolicyProperties().flag7());
  EXPECT_EQ(fs::SecurityPolicyProperties().accesscontrol(), fs::Disarmed);
  EXPECT_EQ(fs::RpcBindingRequest().keytype(), fs::ServerKey);
  EXPECT_EQ(fs::FileACE().accesstype(), fs::AceRead);
  fs::AlarmMsg alarm;
  alarm.set_alarmid(fs::NODE_ALARM_TIME_SKEW);
  // Clear puts the field back to its default, which is 2 and not 0, and drops it from the output.
  alarm.Clear();
  EXPECT_EQ(alarm.alarmid(), 2);
  EXPECT_EQ(alarm.ByteSizeLong(), 0u);
}

// No value here is set before it is read, nested s3defaults included, so the figures come from the
// schema. Changing a default there changes what existing messages without the field mean to a
// reader.
TEST(CommonRecords, ClusterDefaultsAreSchemaDefaults) {
  fs::TeskClusterDefaults defaults;
  EXPECT_EQ(defaults.clusterrootvolume(), "tesk.cluster.root");
  EXPECT_EQ(defaults.num3(), 2048u);
  EXPECT_EQ(defaults.snapcidstart(), 256000048u);
  EXPECT_EQ(defaults.snapcidend(), 2147483600);
  EXPECT_EQ(defaults.maxmirrorlag(), 3600u);
  EXPECT_EQ(defaults.s3defaults().bucketlisttable(), "BucketListTable");
  EXPECT_EQ(defaults.s3defaults().accountvolumeprefix(),
            "tesk.s3.internal.objectstore.account.");
  EXPECT_EQ(defaults.nodepropertiesfile(), "nodeProperties");
  defaults.set_olttable("x");
  // Clearing brings back the schema's default text rather than an empty string.
  defaults.clear_olttable();
  EXPECT_EQ(defaults.olttable(), "olt");
  EXPECT_EQ(fs::TeskSharedConfigInfo().maxpolicynamelen(), 128u);
  EXPECT_EQ(fs::TeskSharedConfigInfo().num17(), 63u);
  // The reads above, and the field that was set and cleared, leave nothing to write.
  EXPECT_EQ(defaults.ByteSizeLong(), 0u);
}

TEST(CommonRecords, ThreadStacksKeepTheirOrder) {
  fs::ThreadInfo thread;
  thread.add_stack()->set_text1("a");
  thread.add_stack()->set_text1("b");
  thread.mutable_fid()->set_cid(1);
  EXPECT_EQ(ProtocDecode("tesk.fs.ThreadInfo", thread.SerializeAsString()),
            "stack {\n  text1: \"a\"\n}\nstack {\n  text1: \"b\"\n}\n"
            "fid {\n  cid: 1\n}\n");
}

TEST(CommonRecords, ProtocEncodedRecordsReadAndWriteBackIdentically) {
  struct Case {
    const char *type;
    // The field values in protobuf text format, which protoc turns into bytes.
    const char *text;
  };
  const Case cases[] = {
      {"SecurityPolicyProperties",
       "num1: 4 text2: \"pol\" flag7: false fileaces { aces { accesstype: AceWrite "
       "ace: \"u:x\" } flag2: true } list11 { accesstype: AceTopic ace: \"p\" } "
       "acl { entries { principal { principalid: 3 } } } accesscontrol: Armed"},
      {"FSVolumeProperties",
       "num1: -3 volumetype: ErasureCoded volumeaces { aces { action: VOLUME_READ "
       "expression: \"u:a\" } list2: 1 list2: 2 flag5: false } tenantcreds { uid: 9 } "
       "snapshotrestoreinfo { flag2: true } list46: 7 creatorvolumeuuid { num1: 1 "
       "num2: 2 } voliamaces { num4: 1 }"},
      {"RpcBindingRequest",
       "peerid: 77 ips { host: 167772161 } ips { hostipaddr { ipv6 { ip: "
       "\"0123456789abcdef\" } } } port: 5660 natip { host: 1 port: 9 } "
       "isanon: true clustername: \"c1\" keytype: GrixKey secure: true "
       "moduleidx: 3 flags: 264"},
      {"GetSnapshotListResponse",
       "status: 0 snapshotlist { snapcids { num1: 2 cid: 256000050 num3: 1 } num4: 4 } "
       "done: false cookie { num1: 1 num2: 2 }"},
      {"GetInodeAttributesResponse",
       "inodelist { inodes { attributes { mtime { seconds: 1 tenthmillis: 2 } type: "
       "FTDirectory } } } cookie { num3: 5 }"},
      {"WriteRequestBlockInfo",
       "len: 8192 compressed: false checksum: 4294967295 shmiovecs { offset: 0 len: 8192 }"},
      {"ContainersOnStoragePool",
       "text1: \"sp\" containers { num1: 1 list5: 5 list5: 6 } cidrange { num1: 1 num2: 9 }"},
      {"Server",
       "serverid: 1 ips { host: 1 port: 5660 } secondaryports: 5661 externalips { host: 2 } "
       "externalports: 6000 inmemorymetadata { num1: 3 } braskgwinfo { gwid: 5 } rdmaports: 1 "
       "list23 { port: 4 }"},
  };
  for (const Case &c : cases) {
    std::string bytes = ProtocEncode(std::string("tesk.fs.") + c.type, c.text);
    // Each row sets at least one field, so empty output means that protoc did not encode it. The
    // assertion ends the whole test, and later rows are then not run.
    ASSERT_FALSE(bytes.empty()) << c.type;
    std::unique_ptr<google::protobuf::MessageLite> message;
    std::string type = c.type;
    // Maps the row's type name to its generated class. A new row needs a line here too; without
    // one the pointer stays null and the assertion below stops the test.
    if (type == "SecurityPolicyProperties") message.reset(new fs::SecurityPolicyProperties);
    if (type == "FSVolumeProperties") message.reset(new fs::FSVolumeProperties);
    if (type == "RpcBindingRequest") message.reset(new fs::RpcBindingRequest);
    if (type == "GetSnapshotListResponse") message.reset(new fs::GetSnapshotListResponse);
    if (type == "GetInodeAttributesResponse") message.reset(new fs::GetInodeAttributesResponse);
    if (type == "WriteRequestBlockInfo") message.reset(new fs::WriteRequestBlockInfo);
    if (type == "ContainersOnStoragePool") message.reset(new fs::ContainersOnStoragePool);
    if (type == "Server") message.reset(new fs::Server);
    ASSERT_NE(message, nullptr) << c.type;
    ASSERT_TRUE(message->ParseFromString(bytes)) << c.type;
    // Guards the mapping above: a row tied to the wrong class might still parse, since unknown
    // fields are kept, but its type name would not match.
    EXPECT_EQ(message->GetTypeName(), std::string("tesk.fs.") + c.type);
    // The bytes can be compared directly because both sides write known fields in field-number
    // order, whatever order the text gives them in.
    EXPECT_EQ(BytesToHex(message->SerializeAsString()), BytesToHex(bytes)) << c.type;
  }
}

}  // namespace
}  // namespace tesk
