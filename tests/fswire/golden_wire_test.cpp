// Wire bytes of file-server, orphan-list and NFS-monitor messages, checked
// against protoc's own encoder and decoder and against known byte strings.
#include <gtest/gtest.h>

#include "fileserver.pb.h"
#include "support/protoc_tool.h"
#include "nfsmon.pb.h"
#include "orphan.pb.h"

namespace tesk {
namespace {

using testing::BytesToHex;
using testing::HexToBytes;
using testing::ProtocDecode;
using testing::ProtocEncode;

// Our bytes, and what protoc reads in them.
struct DecodeCase {
  const char *name;
  std::string bytes;
  // Full message name, package included, by which protoc finds the type.
  const char *type;
  const char *hex;   // expected bytes
  const char *text;  // expected protoc text form
};

// Each block builds one message in its own scope and stores its serialized bytes as a string, so
// the case stays valid after the message is gone. The other members point to string literals,
// which live as long as the program.
std::vector<DecodeCase> OurEncodings() {
  std::vector<DecodeCase> cases;
  {
    fs::KvStoreKey key;  // the smallest UintKey key keeps its value field
    key.set_keytype(fs::UintKey);
    key.set_uintkey(0);
    cases.push_back({"uint key zero", key.SerializeAsString(), "tesk.fs.KvStoreKey",
                     "08 01 10 00", "keytype: UintKey\nuintkey: 0\n"});
  }
  {
    fs::TieredDataPurgeResponse reply;  // unpacked: one tag 0x10 per id
    reply.set_status(0);
    reply.add_stalecids(7);
    reply.add_stalecids(300);
    // Varints carry seven bits a byte, lowest first: ac 02 is 44 + 2 * 128 = 300.
    cases.push_back({"stale ids unpacked", reply.SerializeAsString(),
                     "tesk.fs.TieredDataPurgeResponse",
                     "08 00 10 07 10 ac 02", "status: 0\nstalecids: 7\nstalecids: 300\n"});
  }
  {
    fs::ReadFileRequest request;  // int32 -1 takes ten bytes, uint32 max five
    request.set_count(4294967295u);
    request.set_retrycount(-1);
    // The tag of retrycount takes two bytes, c0 01, because field numbers from 16 up no longer fit
    // in one; c0 01 is 192, or field 24 with wire type 0.
    cases.push_back({"sign extension", request.SerializeAsString(),
                     "tesk.fs.ReadFileRequest",
                     "18 ff ff ff ff 0f c0 01 ff ff ff ff ff ff ff ff ff 01",
                     "count: 4294967295\nretrycount: -1\n"});
  }
  {
    fs::ContainerInitiateOffloadResponse reply;  // cookie above 2^63
    reply.set_status(0);
    reply.set_cookie(0x8000000000000001ull);
    // Bit 63 needs a tenth varint byte, the closing 01. A signed or narrower field would not give
    // back 9223372036854775809 in the text.
    cases.push_back({"cookie above 2^63", reply.SerializeAsString(),
                     "tesk.fs.ContainerInitiateOffloadResponse",
                     "08 00 10 81 80 80 80 80 80 80 80 80 01",
                     "status: 0\ncookie: 9223372036854775809\n"});
  }
  {
    fs::ScanFileClustersResponse reply;  // nested types, enum inside
    auto *cluster = reply.add_clusters();
    cluster->set_idx(3);
    cluster->set_compression(fs::FCT_LZ4);
    auto *block = cluster->add_blockreps();
    block->set_crc(0x1234);
    block->set_clen(100);
    cluster->mutable_lvcdid()->set_cycleid(9);
    cluster->set_purged(true);
    reply.set_hasmore(true);
    // 12 11 opens the cluster with a length of 17 bytes, which covers everything up to the final
    // 18 01, the outer hasmore. A change in a nested field's size therefore changes this length
    // too.
    cases.push_back({"nested cluster", reply.SerializeAsString(),
                     "tesk.fs.ScanFileClustersResponse",
                     "12 11 08 03 10 02 2a 05 08 b4 24 20 64 32 02 08 09 38 01 18 01",
                     "clusters {\n  idx: 3\n  compression: FCT_LZ4\n  blockreps {\n"
                     "    crc: 4660\n    clen: 100\n  }\n  lvcdid {\n    cycleid: 9\n"
                     "  }\n  purged: true\n}\nhasmore: true\n"});
  }
  {
    // The setters run in a different order from the wire on purpose of the check: tmdel is set
    // first but comes last, as field 10 (tag 52), after op (08) and condel (1a).
    fs::OrphanEntryDesc entry;  // several records at once, in number order
    entry.mutable_tmdel()->mutable_fid()->set_cid(5);
    entry.set_op(fs::DeleteFidOnTimeoutOp);
    entry.mutable_condel()->mutable_cid()->set_cid(6);
    cases.push_back({"orphan entry", entry.SerializeAsString(),
                     "tesk.fs.OrphanEntryDesc",
                     "08 0b 1a 04 0a 02 08 06 52 04 0a 02 08 05",
                     "op: DeleteFidOnTimeoutOp\ncondel {\n  cid {\n    cid: 6\n  }\n}\n"
                     "tmdel {\n  fid {\n    cid: 5\n  }\n}\n"});
  }
  {
    fs::CreateDanglingWithTimeoutRequest request;  // false flags travel
    request.set_cid(2049);
    request.set_timeout(7200);
    request.set_flag5(false);
    request.set_deleteflags(fs::DeleteTypeMe);
    // 28 00 is flag5 sent as false; without field presence those two bytes would be missing and
    // the server could not tell false from unset.
    cases.push_back({"explicit false", request.SerializeAsString(),
                     "tesk.fs.CreateDanglingWithTimeoutRequest",
                     "08 81 10 20 a0 38 28 00 40 01",
                     "cid: 2049\ntimeout: 7200\nflag5: false\ndeleteflags: DeleteTypeMe\n"});
  }
  return cases;
}

// The two checks catch different mistakes. The fixed bytes notice a changed field number or type,
// even if both encoders changed together, and protoc's text notices a value placed under the wrong
// field name.
TEST(FsGoldenWire, OurBytesMatchKnownFormAndProtocReadsThem) {
  for (const DecodeCase &c : OurEncodings()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BytesToHex(c.bytes), c.hex);
    EXPECT_EQ(ProtocDecode(c.type, c.bytes), c.text);
  }
}

TEST(FsGoldenWire, ProtocBytesParseIntoOurMessages) {
  const std::string walk = ProtocEncode(
      "tesk.fs.PathWalkPlusResponse",
      "status: 0 walkstatus: WalkAbortedAtContainer "
      "results { node { cid: 7 cinum: 16 uniq: 2 } snapmap { snapcid: 9 rwcid: 7 } }");
  fs::PathWalkPlusResponse reply;
  ASSERT_TRUE(reply.ParseFromString(walk));
  EXPECT_EQ(reply.walkstatus(), fs::WalkAbortedAtContainer);
  ASSERT_EQ(reply.results_size(), 1);
  EXPECT_EQ(reply.results(0).node().cinum(), 16u);
  EXPECT_EQ(reply.results(0).snapmap().snapcid(), 9u);
  // Writing the message again must give protoc's bytes exactly, which shows that parsing lost
  // nothing and that both encoders use the same field order.
  EXPECT_EQ(reply.SerializeAsString(), walk);

  const std::string monitor = ProtocEncode(
      "tesk.fs.VirtualIPMonitorResponse",
      "num1: -2 vipack { ipinfos2 { } ipinfos2 { } }");
  fs::VirtualIPMonitorResponse held;
  ASSERT_TRUE(held.ParseFromString(monitor));
  EXPECT_EQ(held.num1(), -2);
  // Empty submessages still count as list entries, since each one travels as a tag with length 0.
  EXPECT_EQ(held.vipack().ipinfos2_size(), 2);
  EXPECT_EQ(held.vipack().ipinfos1_size(), 0);

  const std::string audit = ProtocEncode(
      "tesk.fs.ExternalAuditRequest",
      "program: 28 procedure: 1 setattraudit { error: 13 }");
  fs::ExternalAuditRequest request;
  // Parsing would fail if a required field were missing, so this also shows that a record without
  // fid and credentials is accepted. The absent policy id stays distinguishable from an id of 0.
  ASSERT_TRUE(request.ParseFromString(audit));
  EXPECT_EQ(request.procedure(), fs::SetAttrAuditProc);
  EXPECT_FALSE(request.setattraudit().has_policyid());
  EXPECT_EQ(request.setattraudit().error(), 13);
}

}  // namespace
}  // namespace tesk
