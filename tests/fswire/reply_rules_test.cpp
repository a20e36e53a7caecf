// Reading of tiering, snapshot, namespace, key-value and relayed replies, and
// the requests that the client fills on its own.
#include <gtest/gtest.h>

#include <cerrno>

#include "fs/kvstore_rules.h"
#include "fs/namespace_replies.h"
#include "fs/owned_blocks.h"
#include "fs/relayed_reply.h"
#include "fs/setattr_fill.h"
#include "fs/snapshot_rules.h"
#include "fs/tiering_rules.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace {

fs::FidMsg Fid(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  fs::FidMsg fid;
  fid.set_cid(cid);
  fid.set_cinum(cinum);
  fid.set_uniq(uniq);
  return fid;
}

// A request goes to a single container, so all fids must share one cid. On a mix, or on an empty
// list, the function returns EINVAL and leaves the request as it was.
TEST(FsTieringRules, DeleteStripeletRequestNeedsOneContainer) {
  const fs::FidMsg same[] = {Fid(7, 1, 1), Fid(7, 2, 1), Fid(7, 3, 5)};
  fs::DeleteStripeletRequest request;
  ASSERT_EQ(FillDeleteStripeletRequest(same, 3, &request), 0);
  ASSERT_EQ(request.stripelets_size(), 3);
  EXPECT_EQ(request.stripelets(2).fid().uniq(), 5u);
  // The optional num2 stays unset rather than being sent as 0.
  EXPECT_FALSE(request.stripelets(0).has_num2());

  const fs::FidMsg mixed[] = {Fid(7, 1, 1), Fid(8, 2, 1)};
  fs::DeleteStripeletRequest untouched;
  EXPECT_EQ(FillDeleteStripeletRequest(mixed, 2, &untouched), EINVAL);
  EXPECT_EQ(FillDeleteStripeletRequest(mixed, 0, &untouched), EINVAL);
  EXPECT_EQ(untouched.stripelets_size(), 0);
}

TEST(FsTieringRules, StripeletReplyCopiesNoMoreThanTheRoom) {
  fs::CreateStripeletResponse reply;
  reply.set_status(0);
  for (uint32_t i = 1; i <= 5; ++i) *reply.add_fids() = Fid(7, i, 1);
  // One element more than the room passed below, so that a write past the room would show.
  fs::FidMsg out[4];
  uint32_t count = 99;
  int32_t num3 = 99;
  ASSERT_EQ(ReadStripeletReply(reply, out, 3, &count, &num3), 0);
  // Since this may exceed the room, a caller must not walk its array by count alone: here 5 are
  // reported and 3 were copied.
  EXPECT_EQ(count, 5u);  // the reply's number, not the number copied
  EXPECT_EQ(num3, 0);    // absent reads 0
  EXPECT_EQ(out[2].cinum(), 3u);
  EXPECT_FALSE(out[3].has_cid());  // beyond the room: untouched

  fs::DeleteStripeletResponse failed;
  failed.set_status(2);
  // The failed reply carries fids and a number on purpose, to show that the status is checked
  // before anything is copied.
  failed.set_num3(4);
  *failed.add_fids() = Fid(7, 9, 1);
  count = 99;
  num3 = 99;
  EXPECT_EQ(ReadStripeletReply(failed, out, 4, &count, &num3), 2);
  // A failed reply writes nothing.
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(num3, 99);
  // Still the fid of the first reply; the failed one offered 9.
  EXPECT_EQ(out[0].cinum(), 1u);
}

// Stale containers turn a reply with status 0 into ESTALE, but a non-zero status is returned as it
// is. The ids are copied in both cases, unlike the fids of a failed stripelet reply.
TEST(FsTieringRules, PurgeReplyReportsStaleContainers) {
  const struct {
    const char *name;
    uint32_t status;
    std::vector<uint32_t> stale;
    size_t room;
    int result;
    std::vector<uint32_t> copied;
  } cases[] = {
      {"clean", 0, {}, 4, 0, {}},
      {"stale makes ESTALE", 0, {11, 12}, 4, ESTALE, {11, 12}},
      {"status wins", 5, {11, 12}, 4, 5, {11, 12}},
      {"bounded by room", 0, {11, 12, 13}, 2, ESTALE, {11, 12}},
      {"no room", 0, {11}, 0, ESTALE, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::TieredDataPurgeResponse reply;
    reply.set_status(c.status);
    for (uint32_t cid : c.stale) reply.add_stalecids(cid);
    uint32_t out[4] = {0, 0, 0, 0};
    size_t count = 99;
    EXPECT_EQ(ReadPurgeReply(reply, out, c.room, &count), c.result);
    // Here count is the number copied, not the number in the reply: three stale ids with room for
    // two give 2.
    EXPECT_EQ(std::vector<uint32_t>(out, out + count), c.copied);
    if (c.room < 4) {
      EXPECT_EQ(out[c.room], 0u);  // nothing beyond the room
    }
  }
}

// The reply holds cookie 77 from the start, but with status 2 the caller's variable must stay
// untouched.
TEST(FsTieringRules, OffloadCookieOnlyOnSuccess) {
  fs::ContainerInitiateOffloadResponse reply;
  reply.set_status(2);
  reply.set_cookie(77);
  uint64_t cookie = 0;
  EXPECT_EQ(ReadInitiateOffloadReply(reply, &cookie), 2);
  EXPECT_EQ(cookie, 0u);
  reply.set_status(0);
  EXPECT_EQ(ReadInitiateOffloadReply(reply, &cookie), 0);
  EXPECT_EQ(cookie, 77u);
}

TEST(FsSnapshotRules, VerifierAndResendWaits) {
  // The expected value is 1000 * 2147483648 + 25, where 25 is 2500 / 100: the first argument sits
  // above the low 31 bits and the second is scaled down into them.
  EXPECT_EQ(SnapshotVerifier(1000, 2500), 2147483648025ull);
  std::vector<uint32_t> waits;
  // The wait grows by 4 seconds per try and starts again after twenty: index 19 gives 4 * 20 = 80,
  // index 20 gives 4 again.
  for (uint32_t i = 0; i < 22; ++i) waits.push_back(SnapshotResendWaitSeconds(i));
  EXPECT_EQ(waits.front(), 4u);
  EXPECT_EQ(waits[19], 80u);
  EXPECT_EQ(waits[20], 4u);
  EXPECT_EQ(waits[21], 8u);
}

// Settles whether a snapshot that already exists came from our own earlier request. The checks run
// in order: without a verifier nothing can be said, a different one means somebody else's
// snapshot, and only for a matching one does flag12 decide between accepting it and removing an
// incomplete one.
TEST(FsSnapshotRules, ExistingSnapshotIsResolvedByVerifier) {
  const struct {
    const char *name;
    bool info;
    bool verifier;
    uint64_t value;
    int incomplete;  // -1: absent
    SnapshotExists result;
  } cases[] = {
      {"no info", false, false, 0, -1, SnapshotExists::kVerifierMissing},
      {"no verifier", true, false, 0, 0, SnapshotExists::kVerifierMissing},
      {"other verifier", true, true, 6, 0, SnapshotExists::kVerifierMismatch},
      {"ours, complete", true, true, 5, 0, SnapshotExists::kOwnAttempt},
      {"ours, incomplete", true, true, 5, 1, SnapshotExists::kRemoveIncomplete},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::SnapVolumeResponse reply;
    reply.set_status(17);
    // Calling the accessor is enough to make the info present with all its fields unset.
    if (c.info) reply.mutable_snapshotinfo();
    if (c.verifier) reply.mutable_snapshotinfo()->set_value18(c.value);
    // The row without info needs -1 here, since setting the flag would create the info.
    if (c.incomplete >= 0) reply.mutable_snapshotinfo()->set_flag12(c.incomplete == 1);
    EXPECT_EQ(ResolveSnapshotExists(reply, 5), c.result);
  }
}

fs::FileTimeMsg Time(uint32_t seconds, uint32_t tenthmillis) {
  fs::FileTimeMsg t;
  t.set_seconds(seconds);
  t.set_tenthmillis(tenthmillis);
  return t;
}

// A create that was sent again may find the file its first try made. The first row meets every
// condition, and each later row breaks exactly one of them, so none can be dropped without a row
// failing.
TEST(FsNamespaceReplies, ExistingFileIsOurEarlierCreateOnlyWhenResentOursEmptyWithTheStampedTimes) {
  const fs::FileTimeMsg stamped = Time(1000, 25);
  constexpr uint32_t kCaller = 500;
  const struct {
    const char *name;
    bool resent;
    bool hasOwner;
    uint32_t owner;
    uint64_t size;
    bool hasTimes;
    fs::FileTimeMsg atime, mtime;
    bool own;
  } cases[] = {
      {"resent, empty, ours, both times ours", true, true, kCaller, 0, true, stamped, stamped,
       true},
      {"sent once: no earlier try of ours", false, true, kCaller, 0, true, stamped, stamped, false},
      {"another owner's file", true, true, kCaller + 1, 0, true, stamped, stamped, false},
      {"no owner given", true, false, kCaller, 0, true, stamped, stamped, false},
      {"holds data", true, true, kCaller, 1, true, stamped, stamped, false},
      {"other sub-second modification time", true, true, kCaller, 0, true, stamped,
       Time(1000, 26), false},
      {"other second of access", true, true, kCaller, 0, true, Time(1001, 25), stamped, false},
      {"no times at all", true, true, kCaller, 0, false, stamped, stamped, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::AttrMsg existing;
    existing.set_filesize(c.size);
    // When the uid is left out, the row's owner still equals the caller; an absent owner must not
    // count as a match.
    if (c.hasOwner) existing.set_uid(c.owner);
    if (c.hasTimes) {
      *existing.mutable_atime() = c.atime;
      *existing.mutable_mtime() = c.mtime;
    }
    EXPECT_EQ(IsOwnEarlierCreate(existing, CreateAttempt{stamped, c.resent, kCaller}), c.own);
  }
}

// Status 17 (EEXIST) is not an error by itself. If the reply brings the child's attributes, a
// directory, symlink or volume link is reported as such with status 0. A regular file, or missing
// attributes, fails with EINVAL, and so does a success that names no child.
TEST(FsNamespaceReplies, MkdirReplyDescribesExistingEntry) {
  const struct {
    const char *name;
    int status;
    bool child, attr;
    fs::FileType type;
    MkdirResult result;
    // The status in the reading, which differs from the reply's: 17 becomes 0 or EINVAL, while an
    // error such as 13 is passed through.
    int error;
  } cases[] = {
      {"created", 0, true, false, fs::FTInval, MkdirResult::kCreated, 0},
      {"created without child", 0, false, true, fs::FTDirectory, MkdirResult::kFailed, EINVAL},
      {"existing directory", 17, true, true, fs::FTDirectory, MkdirResult::kExistingDirectory, 0},
      {"existing symlink", 17, true, true, fs::FTSymlink, MkdirResult::kExistingSymlink, 0},
      {"existing volume link", 17, true, true, fs::FTVolLink, MkdirResult::kExistingVolumeLink, 0},
      {"existing file", 17, true, true, fs::FTRegular, MkdirResult::kFailed, EINVAL},
      {"exists without attributes", 17, true, false, fs::FTDirectory, MkdirResult::kFailed, EINVAL},
      {"other error", 13, true, true, fs::FTDirectory, MkdirResult::kFailed, 13},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::MkdirResponse reply;
    reply.set_status(c.status);
    if (c.child) *reply.mutable_child() = Fid(1, 16, 2);
    if (c.attr) reply.mutable_postchildattr()->set_type(c.type);
    const MkdirReading reading = ReadMkdirReply(reply);
    EXPECT_EQ(reading.result, c.result);
    EXPECT_EQ(reading.status, c.error);
  }
}

TEST(FsNamespaceReplies, ServerUnitsBecomeBytes) {
  EXPECT_EQ(ServerUnitsToBytes(3), 24576u);
  EXPECT_EQ(ServerUnitsToBytes(0), 0u);
  // The largest number of units whose size still fits in 64 bits. One more would come to exactly
  // 2^64, so the result stops at UINT64_MAX instead of wrapping to 0.
  EXPECT_EQ(ServerUnitsToBytes(UINT64_MAX / 8192), (UINT64_MAX / 8192) * 8192);
  EXPECT_EQ(ServerUnitsToBytes(UINT64_MAX / 8192 + 1), UINT64_MAX);

  fs::ContainerStatResponse stat;
  stat.set_status(0);
  stat.set_size(3);
  EXPECT_EQ(ContainerSizeBytes(stat), 24576u);
  // The size field still holds 3, but a failed reply must count as 0 bytes.
  stat.set_status(2);
  EXPECT_EQ(ContainerSizeBytes(stat), 0u);
}

// Builds a scan page whose values are "0", "1" and so on, so that a test can tell which entry came
// first.
fs::KvstoreScanResponse Page(int status, int entries, bool hasmore, bool cookie) {
  fs::KvstoreScanResponse page;
  page.set_status(status);
  for (int i = 0; i < entries; ++i) page.add_kvmsgs()->set_value(std::to_string(i));
  page.set_hasmore(hasmore);
  if (cookie) page.mutable_cookie()->set_keytype(fs::UintKey);
  return page;
}

// Status 28 marks a page that was cut short and is read as a success. Another non-zero status is
// returned and adds no entries. The scan goes on only if the page says there is more, gives a
// cookie to continue from, and the limit is not reached yet.
TEST(FsKvstoreRules, ScanPagesAppendUpToTheLimit) {
  const struct {
    const char *name;
    fs::KvstoreScanResponse page;
    // Zero means no limit. With a limit of 5, a page of eight entries adds five and ends the scan.
    size_t limit;
    int result;
    int collected;
    bool more;
  } cases[] = {
      {"cut short, goes on", Page(28, 3, true, true), 0, 0, 3, true},
      {"last page", Page(0, 2, false, false), 0, 0, 2, false},
      {"limit inside the page", Page(0, 8, true, true), 5, 0, 5, false},
      {"limit exactly reached", Page(28, 5, true, true), 5, 0, 5, false},
      {"error page", Page(2, 3, true, true), 0, 2, 0, false},
      {"more without cookie", Page(28, 1, true, false), 0, 0, 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::KvList collected;
    // Starts as true, so the rows that expect false prove that the function writes it.
    bool more = true;
    EXPECT_EQ(AppendScanPage(c.page, c.limit, &collected, &more), c.result);
    EXPECT_EQ(collected.kvmsgs_size(), c.collected);
    EXPECT_EQ(more, c.more);
    if (c.collected > 0) {
      EXPECT_EQ(collected.kvmsgs(0).value(), "0");
    }
  }
}

// The return value is the number copied, the smaller of the reply's count and the room: five
// records with room for three give 3.
TEST(FsKvstoreRules, InodeRecordsAreBoundedByTheRoom) {
  fs::ContainerGetInodesResponse reply;
  reply.set_status(0);
  for (uint32_t i = 0; i < 5; ++i) reply.add_inodes()->set_num1(i);
  fs::MiniInodeMsg records[3];
  EXPECT_EQ(CopyInodeRecords(reply, records, 3), 3u);
  EXPECT_EQ(records[2].num1(), 2u);
  EXPECT_EQ(CopyInodeRecords(reply, records, 0), 0u);
}

// Two runs merge when the first ends where the second starts and the sum stays within 16 MiB. The
// first two spans make exactly 16 MiB; the third is adjacent but would exceed it, and the fourth
// follows a gap, so three runs remain.
TEST(FsOwnedBlocks, AdjacentRunsMergeUpTo16MiB) {
  constexpr uint32_t kMiB = 1 << 20;
  google::protobuf::RepeatedPtrField<fs::OwnedBlocks> reply, runs;
  const std::pair<uint64_t, uint32_t> spans[] = {
      {0, 8 * kMiB}, {8 * kMiB, 8 * kMiB}, {16 * kMiB, 8192}, {32 * kMiB, 8192}};
  for (const auto &[offset, length] : spans) {
    fs::OwnedBlocks *run = reply.Add();
    run->set_offset(offset);
    run->set_length(length);
    run->add_compressions(fs::FCT_LZ4);
    run->add_flags6(true);
  }
  MergeOwnedBlocks(reply, &runs);
  ASSERT_EQ(runs.size(), 3);
  EXPECT_EQ(runs[0].length(), 16 * kMiB);
  // The per-block lists are joined as well, one entry from each merged run, so they still describe
  // the whole length.
  EXPECT_EQ(runs[0].compressions_size(), 2);
  EXPECT_EQ(runs[0].flags6_size(), 2);
  EXPECT_EQ(runs[1].offset(), 16ull * kMiB);
  EXPECT_EQ(runs[2].offset(), 32ull * kMiB);

  // A later page is merged within itself only, even where its first run
  // continues the earlier page's last one.
  google::protobuf::RepeatedPtrField<fs::OwnedBlocks> next;
  for (const uint64_t offset : {32 * kMiB + 8192, 32 * kMiB + 16384}) {
    fs::OwnedBlocks *run = next.Add();
    run->set_offset(offset);
    run->set_length(8192);
  }
  // The output is appended to, not replaced: three runs from the first page and one from this page
  // make four.
  MergeOwnedBlocks(next, &runs);
  ASSERT_EQ(runs.size(), 4);
  // This run ends at 32 MiB + 8192, exactly where the new page starts, and still keeps its length.
  EXPECT_EQ(runs[2].length(), 8192u);
  EXPECT_EQ(runs[3].offset(), 32ull * kMiB + 8192);
  EXPECT_EQ(runs[3].length(), 16384u);
}

TEST(FsRelayedReply, StatusComesFromTheReplyBytes) {
  fs::S3BucketRenameResponse reply;
  reply.set_status(2);
  EXPECT_EQ(RelayedReplyStatus<fs::S3BucketRenameResponse>(reply.SerializeAsString()), 2);
  // Empty bytes must not pass for a reply with status 0.
  EXPECT_EQ(RelayedReplyStatus<fs::S3BucketRenameResponse>(""), EPROTO);
  EXPECT_EQ(RelayedReplyStatus<fs::S3BucketRenameResponse>(testing::HexToBytes("0a 05 01")),
            EPROTO);
  // Required status missing: the bytes do not make a reply.
  EXPECT_EQ(RelayedReplyStatus<fs::GetFidMapResponse>(testing::HexToBytes("18 01")), EPROTO);
  // This type does not require a status: the bytes hold only an empty field 2, and the absent
  // status reads 0.
  EXPECT_EQ(RelayedReplyStatus<fs::S3BucketDeleteFinishResponse>(testing::HexToBytes("12 00")), 0);
}

// Compares whole serialised messages, so a field sent by mistake shows up as well as a missing
// one. In the expected bytes 0a 06 opens the fid, 12 02 the attributes with a single flag, and 22
// 03 the credentials, where f4 03 is uid 500 (0x74 + 3 * 128).
TEST(FsSetattrFill, TimeUpdatesCarryOnlyTheirFlags) {
  fs::CredentialsMsg creds;
  creds.set_uid(500);
  fs::SetattrRequest request;
  request.set_flag5(true);  // leftovers are cleared
  FillAccessTimeUpdate(Fid(1, 2, 3), creds, &request);
  EXPECT_EQ(testing::BytesToHex(request.SerializeAsString()),
            "0a 06 08 01 10 02 18 03 12 02 28 01 18 01 22 03 08 f4 03 38 01");
  // Fills the same request again, so whatever the access-time update left in the attributes has to
  // be gone.
  FillModifyTimeUpdate(Fid(1, 2, 3), creds, &request);
  EXPECT_EQ(testing::BytesToHex(request.sattr().SerializeAsString()), "38 01 48 01");
  EXPECT_TRUE(request.flag3());
  EXPECT_TRUE(request.flag7());
  EXPECT_FALSE(request.sattr().has_atimenow());
}

}  // namespace
}  // namespace tesk
