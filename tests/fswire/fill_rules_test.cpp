// Requests that the client fills on its own, checked field by field through
// protoc's decoder, so that absent and present-but-false fields differ.
#include <gtest/gtest.h>

#include <cerrno>

#include "fs/audit_fill.h"
#include "fs/bucket_relay.h"
#include "fs/data_request_fill.h"
#include "fs/kvstore_rules.h"
#include "fs/namespace_fill.h"
#include "fs/snapshot_rules.h"
#include "fs/tiering_rules.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace {

// Decoded() removes exactly these ids from protoc's text, so a change here needs the same change
// there. The first group, 600, is also the gid expected in the attributes of created files.
fs::CredentialsMsg Creds() {
  fs::CredentialsMsg creds;
  creds.set_uid(500);
  creds.add_gids(600);
  creds.add_gids(601);
  return creds;
}

fs::FidMsg Fid(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  fs::FidMsg fid;
  fid.set_cid(cid);
  fid.set_cinum(cinum);
  fid.set_uniq(uniq);
  return fid;
}

// protoc's text form of `message` without its credentials (the same in
// every case here).
std::string Decoded(const google::protobuf::MessageLite &message, const char *type) {
  // The search text has no indentation before its first line and two spaces inside, which fits
  // credentials at the top level of a message. If the text isn't found, the whole decoded form is
  // returned, and a comparison then shows the difference.
  std::string text = testing::ProtocDecode(type, message.SerializeAsString());
  const std::string creds = "creds {\n  uid: 500\n  gids: 600\n  gids: 601\n}\n";
  const size_t at = text.find(creds);
  if (at != std::string::npos) text.erase(at, creds.size());
  return text;
}

// The sub-second part counts units of 100 microseconds: 2500 microseconds make 25, and the 99
// nanoseconds left over are dropped rather than rounded.
TEST(FsFillRules, FileTimeFromClock) {
  const fs::FileTimeMsg t = FileTimeFromNanos(1000 * 1000000000ll + 2500 * 1000ll + 99);
  EXPECT_EQ(t.seconds(), 1000u);
  EXPECT_EQ(t.tenthmillis(), 25u);
}

// The decoded text prints octal modes in decimal, so 0644 appears as 420. The second fill reuses
// the request and sets the optional value, which lands in num14 of the attributes, and the flag,
// which lands in flag6. Neither field appears in the first text, since comparing the whole text
// also proves absence.
TEST(FsFillRules, CreateRequestCarriesNum6FlagOnlyWhenAsked) {
  fs::FileTimeMsg now;
  now.set_seconds(1000);
  now.set_tenthmillis(25);
  fs::CreateRequest request;
  FillCreateRequest(Fid(1, 16, 2), "f", {0644, std::nullopt, false}, Creds(), now, &request);
  EXPECT_EQ(Decoded(request, "tesk.fs.CreateRequest"),
            "parent {\n  cid: 1\n  cinum: 16\n  uniq: 2\n}\nname: \"f\"\nflag3: true\n"
            "sattr {\n  mode: 420\n  uid: 500\n  gid: 600\n  atime {\n    seconds: 1000\n"
            "    tenthmillis: 25\n  }\n  mtime {\n    seconds: 1000\n    tenthmillis: 25\n"
            "  }\n}\n");
  FillCreateRequest(Fid(1, 16, 2), "f", {0644, 1u << 20, true}, Creds(), now, &request);
  EXPECT_TRUE(request.has_flag6() && request.flag6());
  EXPECT_EQ(request.sattr().num14(), 1u << 20);
}

TEST(FsFillRules, MkdirRequestSendsOptionsOnlyWhenGiven) {
  fs::MkdirRequest request;
  FillMkdirRequest(Fid(1, 16, 2), "d", {0755, std::nullopt, std::nullopt, false}, Creds(),
                   &request);
  EXPECT_EQ(Decoded(request, "tesk.fs.MkdirRequest"),
            "parent {\n  cid: 1\n  cinum: 16\n  uniq: 2\n}\nname: \"d\"\nflag3: true\n"
            "sattr {\n  mode: 493\n  uid: 500\n  gid: 600\n}\n");
  // An option given as false differs from one not given: flag12 is now present with the value
  // false, while the first request had no flag12 at all. The last argument sets flag7 here, not
  // flag6 as in a create request.
  FillMkdirRequest(Fid(1, 16, 2), "d", {0755, false, 65536, true}, Creds(), &request);
  EXPECT_TRUE(request.sattr().has_flag12());
  EXPECT_FALSE(request.sattr().flag12());
  EXPECT_TRUE(request.flag7());
  EXPECT_FALSE(request.has_flag6());
}

// Both texts show mode 438, which is 0666, a timeout of 7200 and an explicit flag5 of false.
// Compression LZ4 adds flag12 and num21, but FCT_OFF adds neither. The size value is sent even
// when it is 0, and the parent, subtype and chunk index appear just where the arguments hold them.
TEST(FsFillRules, DanglingFileRequests) {
  const struct {
    const char *name;
    DanglingFileArgs args;
    const char *text;
  } cases[] = {
      {"bulk loader spill file",
       {2049, fs::FTRegular, 0, fs::FCT_LZ4, fs::FSTRegSpill, Fid(9, 5, 1), std::nullopt},
       "cid: 2049\nfiletype: FTRegular\nsattr {\n  mode: 438\n  uid: 500\n  gid: 600\n"
       "  flag12: true\n  num14: 0\n  num21: 2\n}\ntimeout: 7200\nflag5: false\n"
       "subtype: FSTRegSpill\ndeleteflags: DeleteTypeMe\nparent {\n  cid: 9\n  cinum: 5\n"
       "  uniq: 1\n}\n"},
      {"compression off",
       {7, fs::FTFilelet, 4096, fs::FCT_OFF, std::nullopt, std::nullopt, 3},
       "cid: 7\nfiletype: FTFilelet\nsattr {\n  mode: 438\n  uid: 500\n  gid: 600\n"
       "  num14: 4096\n}\ntimeout: 7200\nflag5: false\ndeleteflags: DeleteTypeMe\n"
       "chunkidx: 3\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new request for each case keeps the optional fields of one case out of the next one's
    // text.
    fs::CreateDanglingWithTimeoutRequest request;
    ASSERT_EQ(FillDanglingCreateRequest(c.args, Creds(), &request), 0);
    EXPECT_EQ(Decoded(request, "tesk.fs.CreateDanglingWithTimeoutRequest"), c.text);
  }
  fs::CreateDanglingWithTimeoutRequest untouched;
  DanglingFileArgs directory;
  // A directory is refused before anything is filled in: the size of 0 shows that not even the
  // credentials were written.
  directory.fileType = fs::FTDirectory;
  EXPECT_EQ(FillDanglingCreateRequest(directory, Creds(), &untouched), EINVAL);
  EXPECT_EQ(untouched.ByteSizeLong(), 0u);
}

// The count goes out in both forms. Without chosen fids it says how many to create; with them it
// is sent as 0 here and the list carries the choice. IsInitialized() confirms that no required
// field was left unset by the second form.
TEST(FsFillRules, StripeletCreation) {
  fs::CreateStripeletRequest request;
  FillCreateStripeletRequest(7, Creds(), 4, nullptr, 0, &request);
  EXPECT_EQ(Decoded(request, "tesk.fs.CreateStripeletRequest"),
            "cid: 7\nsattr {\n  mode: 438\n  uid: 500\n  gid: 600\n  flag12: false\n}\n"
            "count: 4\n");
  const fs::FidMsg chosen[] = {Fid(7, 10, 1), Fid(7, 11, 1)};
  FillCreateStripeletRequest(7, Creds(), 0, chosen, 2, &request);
  EXPECT_TRUE(request.has_count());
  EXPECT_EQ(request.count(), 0u);
  ASSERT_EQ(request.fids_size(), 2);
  EXPECT_EQ(request.fids(1).cinum(), 11u);
  EXPECT_TRUE(request.IsInitialized());
}

// The verifier packs both clock parts into one number: 1000 * 2^31 for the seconds, plus 2500 /
// 100 = 25 for the microseconds in units of 100, which gives 2147483648025.
TEST(FsFillRules, SnapshotRequest) {
  fs::SnapVolumeV2Request request;
  FillSnapVolumeRequest({"s1", 3, 2049, true, 0}, Creds(), SnapshotVerifier(1000, 2500),
                        &request);
  EXPECT_EQ(Decoded(request, "tesk.fs.SnapVolumeV2Request"),
            "snapshotname: \"s1\"\nnum2: 3\ncid: 2049\nflag4: true\n"
            "verifier: 2147483648025\nflag10: false\n");
  FillSnapVolumeRequest({"s1", 3, 2049, false, -5}, Creds(), 1, &request);
  // flag10 reads as true although it is absent, because true is its declared default. A true value
  // therefore need not travel, and has_flag10() is needed to tell the two apart.
  EXPECT_FALSE(request.has_flag10());
  EXPECT_TRUE(request.flag10());
  EXPECT_EQ(request.num5(), -5);
}

// The error is picked in order: a nonzero RPC error first (110, though the reply says 2), then the
// reply's status, then 13 if there is neither. The policy id and name are left out when unknown,
// not sent as 0 or empty text.
TEST(FsFillRules, AuditRecordOfFailedPolicyChange) {
  const struct {
    const char *name;
    PolicyRequestFailure failure;
    const char *details;
  } cases[] = {
      {"rpc error wins", {110, 2, 42, std::string("pii")},
       "setattraudit {\n  policyid: 42\n  policyname: \"pii\"\n  error: 110\n}\n"},
      {"reply status", {0, 2, std::nullopt, std::nullopt}, "setattraudit {\n  error: 2\n}\n"},
      {"no status at all", {0, std::nullopt, std::nullopt, std::nullopt},
       "setattraudit {\n  error: 13\n}\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::ExternalAuditRequest request;
    FillExternalAudit(Fid(1, 2, 3), Creds(), c.failure, &request);
    EXPECT_EQ(Decoded(request, "tesk.fs.ExternalAuditRequest"),
              std::string("fid {\n  cid: 1\n  cinum: 2\n  uniq: 3\n}\nprogram: 28\n"
                          "procedure: 1\n") + c.details);
  }
}

// Zero values must still reach the server, so major and minor are expected as 0 in the text. The
// wire holds just the number of an enum value, and protoc prints the name it finds for that
// number, here FSTRegBucket for the FSTDevPipe passed in. Mode 384 is 0600.
TEST(FsFillRules, DeviceNodeAndSymlinkAlwaysCarryTheirFields) {
  fs::FileTimeMsg now;
  now.set_seconds(7);
  now.set_tenthmillis(0);
  fs::CreateDevRequest dev;
  FillCreateDevRequest(Fid(1, 16, 2), "p", fs::FSTDevPipe, 0, 0, 0600, Creds(), now, &dev);
  EXPECT_EQ(Decoded(dev, "tesk.fs.CreateDevRequest"),
            "parent {\n  cid: 1\n  cinum: 16\n  uniq: 2\n}\nname: \"p\"\n"
            "subtype: FSTRegBucket\nmajor: 0\nminor: 0\nflag6: true\nsattr {\n  mode: 384\n"
            "  uid: 500\n  gid: 600\n  atime {\n    seconds: 7\n    tenthmillis: 0\n  }\n"
            "  mtime {\n    seconds: 7\n    tenthmillis: 0\n  }\n}\n");

  // A symlink gets mode 511, which is 0777, and no times. Its flag4 is absent when the argument is
  // false, as the first text shows.
  fs::SymlinkRequest link;
  FillSymlinkRequest(Fid(1, 16, 2), "l", "", false, Creds(), &link);
  EXPECT_EQ(Decoded(link, "tesk.fs.SymlinkRequest"),
            "parent {\n  cid: 1\n  cinum: 16\n  uniq: 2\n}\nname: \"l\"\ntarget: \"\"\n"
            "sattr {\n  mode: 511\n  uid: 500\n  gid: 600\n}\n");
  FillSymlinkRequest(Fid(1, 16, 2), "l", "/t", true, Creds(), &link);
  EXPECT_TRUE(link.flag4());
}

// Each of the three parts is tested alone, since bit 31 in one of them is enough to make the fid
// invalid; 0x7fffffff is the largest value a part may have.
TEST(FsFillRules, FidsWithBit31AreInvalid) {
  EXPECT_FALSE(HasInvalidFidBits(Fid(1, 2, 3)));
  EXPECT_FALSE(HasInvalidFidBits(Fid(0x7fffffff, 0x7fffffff, 0x7fffffff)));
  EXPECT_TRUE(HasInvalidFidBits(Fid(0x80000000, 2, 3)));
  EXPECT_TRUE(HasInvalidFidBits(Fid(1, 0x80000001, 3)));
  EXPECT_TRUE(HasInvalidFidBits(Fid(1, 2, 0xffffffff)));
}

TEST(FsFillRules, ChunkAllocation) {
  fs::AllocateFidRequest request;
  FillAllocateFidRequest(Fid(1, 16, 2), 70, fs::INTERNAL_ONLY, Creds(), &request);
  EXPECT_EQ(Decoded(request, "tesk.fs.AllocateFidRequest"),
            "primaryfid {\n  cid: 1\n  cinum: 16\n  uniq: 2\n}\nchunkidx: 70\n"
            "flag4: true\niptype: INTERNAL_ONLY\nflag6: false\nflag8: true\n");
  // The status is looked at first: 28 comes back as it is, even with a usable fid beside it. A
  // status of 0 isn't enough for success, because a missing fid or one with container id 0 still
  // gives EINVAL.
  const struct {
    const char *name;
    int status;
    bool fid;
    uint32_t cid;
    int result;
  } cases[] = {
      {"usable", 0, true, 9, 0},
      {"container id 0", 0, true, 0, EINVAL},
      {"no fid", 0, false, 0, EINVAL},
      {"failed", 28, true, 9, 28},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::AllocateFidResponse reply;
    reply.set_status(c.status);
    if (c.fid) *reply.mutable_fid() = Fid(c.cid, 5, 1);
    EXPECT_EQ(ReadAllocateFidReply(reply), c.result);
  }
}

// A write in the primary fid below 64 KiB needs no later update, whatever the reply says: offset
// 65535 stays undeferred with a false mark, and 65536 is the first offset that is deferred.
// Elsewhere the reply decides, and an absent mark counts like a false one. Only a true mark makes
// the update unnecessary there.
TEST(FsFillRules, DeferredModifyTimeAfterWrites) {
  const struct {
    uint64_t offset;
    bool inPrimary;
    int mtimeUpdated;  // -1 absent
    bool deferred;
  } cases[] = {
      {0, true, -1, false},      {65535, true, 0, false}, {65536, true, -1, true},
      {0, false, -1, true},      {0, false, 0, true},     {1 << 20, false, 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.offset);
    fs::WriteFileResponse reply;
    reply.set_status(0);
    if (c.mtimeUpdated >= 0) reply.set_mtimeupdated(c.mtimeUpdated == 1);
    EXPECT_EQ(NeedsDeferredMtimeUpdate(c.offset, c.inPrimary, reply), c.deferred);
  }
}

TEST(FsFillRules, KeyValueBatchesAndScans) {
  fs::KvStoreKey key;
  key.set_keytype(fs::LongKey);
  key.set_longkey(42);
  fs::KvStoreMultiopRequest batch;
  FillKvDelete(Fid(3, 4, 5), key, Creds(), &batch);
  EXPECT_EQ(Decoded(batch, "tesk.fs.KvStoreMultiopRequest"),
            "kvmutations {\n  isset: false\n  kvdeletemsg {\n    fid {\n      cid: 3\n"
            "      cinum: 4\n      uniq: 5\n    }\n    key {\n      keytype: LongKey\n"
            "      longkey: 42\n    }\n  }\n}\n");
  // The batch still holds the delete from above, so a size of 1 proves that filling replaces old
  // mutations. The value has a zero byte inside; the explicit length of 3 keeps std::string from
  // stopping there.
  FillKvInsert(Fid(3, 4, 5), key, std::string("v\0w", 3), Creds(), &batch);
  ASSERT_EQ(batch.kvmutations_size(), 1);
  EXPECT_TRUE(batch.kvmutations(0).has_isset());
  EXPECT_EQ(batch.kvmutations(0).kvsetmsg().value(), std::string("v\0w", 3));

  fs::KvstoreScanRequest scan;
  FillKvScanRequest(Fid(3, 4, 5), &key, nullptr, true, false, Creds(), &scan);
  EXPECT_EQ(Decoded(scan, "tesk.fs.KvstoreScanRequest"),
            "fid {\n  cid: 3\n  cinum: 4\n  uniq: 5\n}\nstartkey {\n  keytype: LongKey\n"
            "  longkey: 42\n}\nflag4: false\nflag7: false\nflag11: true\n");
  // The same request is filled again, and the start key and the three flags of the first scan must
  // all be gone.
  FillKvScanRequest(Fid(3, 4, 5), nullptr, nullptr, false, true, Creds(), &scan);
  EXPECT_EQ(Decoded(scan, "tesk.fs.KvstoreScanRequest"),
            "fid {\n  cid: 3\n  cinum: 4\n  uniq: 5\n}\n");
}

// Each call replaces the vector's contents, so the two fids of the first call don't survive the
// second. The bytes in the last call announce a field of five bytes but hold one, so parsing fails
// and the call returns its own error code, with no fids left for the caller to act on.
TEST(FsFillRules, RelayedBucketRenameNamesItsFids) {
  fs::S3BucketRenameRequest request;
  *request.add_fids() = Fid(1, 2, 3);
  *request.add_fids() = Fid(4, 5, 6);
  std::vector<fs::FidMsg> fids;
  ASSERT_EQ(FidsOfRelayedRename(request.SerializeAsString(), &fids), 0);
  ASSERT_EQ(fids.size(), 2u);
  EXPECT_EQ(fids[1].uniq(), 6u);
  EXPECT_EQ(FidsOfRelayedRename("", &fids), 0);
  EXPECT_TRUE(fids.empty());
  EXPECT_EQ(FidsOfRelayedRename(testing::HexToBytes("32 05 08"), &fids), kUndecodableRenameRequest);
  EXPECT_TRUE(fids.empty());
}

}  // namespace
}  // namespace tesk
