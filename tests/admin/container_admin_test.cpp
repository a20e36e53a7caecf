// Container, snapshot and volume administration against the simulated
// location server and file servers: what each request carries, how pages
// are followed, and what the caller gets back.
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/container_admin.h"
#include "admin_fixture.h"
#include "cidcache/cid_cache_settings.h"
#include "fs/inode/file_attr.h"
#include "support/thread_user_cases.h"
#include "testcluster/programs/container_admin_server.h"

namespace tesk {
namespace testing_admin {
namespace {

using testcluster::Outcome;
using testcluster::SimCaller;
using testcluster::SimFid;

constexpr int32_t kGrix = 2345, kFileServer = 28;

fs::FidMsg Fid(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  fs::FidMsg fid;
  fid.set_cid(cid);
  fid.set_cinum(cinum);
  fid.set_uniq(uniq);
  return fid;
}

// Reads volume 7 two containers at a time: 3101 and 3102, then 3103 and 3104, then 3105 alone. The
// start value is both input and output, so the caller passes it back untouched to get the next
// page.
TEST_F(AdminTest, ContainerListFollowsPagesToTheVolumesEnd) {
  std::vector<uint32_t> seen;
  uint32_t start = 0;
  bool more = true;
  int pages = 0;
  while (more) {
    uint32_t cids[2] = {};
    // On entry the room in the array, on return the number of ids filled in. It must be set again
    // for each page, since a short page leaves a smaller number behind.
    int count = 2;
    ASSERT_EQ(GetContainerList(client_, kVolume, false, cids, &count, nullptr, &start, &more), 0);
    seen.insert(seen.end(), cids, cids + count);
    // Stops the loop after a few pages if the end were never reported; three are expected.
    ASSERT_LT(++pages, 5);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{3101, 3102, 3103, 3104, 3105}));
  EXPECT_EQ(start, kLastVolumeCid + 1) << "the next page starts after the last container";
  fs::grix::VolumeContainersMapRequest sent;
  // The last request asked for the third page, so it starts at 3105, one past the 3104 that ended
  // the second.
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kGrix, 19).back().message));
  EXPECT_EQ(sent.volumeid(), kVolume);
  EXPECT_EQ(sent.startcontainerid(), 3105);
  EXPECT_EQ(sent.maxcontainers(), 2);
  EXPECT_FALSE(sent.has_fullcontainerinfo());
  EXPECT_FALSE(sent.has_creds());

  // Full records are copied and asked of the master.
  google::protobuf::RepeatedPtrField<fs::grix::ContainerInfo> records;
  // Back to the beginning, as the first listing left the start at 3106.
  start = 0;
  int count = 10;
  ASSERT_EQ(GetContainerList(client_, kVolume, true, nullptr, &count, &records, &start, &more),
            0);
  EXPECT_EQ(count, 5);
  ASSERT_EQ(records.size(), 5);
  EXPECT_EQ(records.Get(0).cid(), 3101);
  EXPECT_TRUE(records.Get(0).has_mserver());
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kGrix, 19).back().message));
  EXPECT_TRUE(sent.fullcontainerinfo());

  // A volume without containers: an empty page leaves the start alone.
  start = 77;
  count = 4;
  uint32_t none[4] = {};
  ASSERT_EQ(GetContainerList(client_, 99, false, none, &count, nullptr, &start, &more), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(start, 77u);
  EXPECT_FALSE(more);

  board().Script(kGrix, 19, {Outcome::Status(13)});
  count = 2;
  EXPECT_EQ(GetContainerList(client_, kVolume, false, none, &count, nullptr, &start, &more), 13);
}

// The container holds its root directory and at least the three files made here, so a page of two
// must report that more follow. Earlier tests may have left further files, which is why only the
// first inode is checked by number.
TEST_F(AdminTest, ContainerInodesComePageByPageFromTheContainersServer) {
  const testcluster::User user = testcluster::ProcessUser();
  const SimCaller caller{user.uid, user.gids};
  for (const char *name : {"i1", "i2", "i3"}) {
    SimFid made;
    names().Unlink(caller, SimFid{kFirstVolumeCid, 16, 2}, name);
    ASSERT_EQ(names().Make(caller, SimFid{kFirstVolumeCid, 16, 2}, name, 1, 0644, "", 0, &made),
              0);
  }
  fs::MiniInodeMsg inodes[2];
  int count = 2;
  bool more = false;
  ASSERT_EQ(ContainerGetInodes(client_, kFirstVolumeCid, 0, &count, &more, inodes), 0);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(more);
  EXPECT_EQ(inodes[0].num1(), 16u) << "the root directory comes first";
  fs::ContainerGetInodesRequest sent;
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kFileServer, 90).back().message));
  EXPECT_EQ(sent.containerfid().cid(), kFirstVolumeCid);
  EXPECT_EQ(sent.containerfid().cinum(), 0u);
  EXPECT_EQ(sent.count(), 2u);
  EXPECT_TRUE(sent.flag6());
  EXPECT_TRUE(sent.has_creds());

  // The location model names a server for 3104, so the request is sent, but that server has no
  // such container and its answer 2 reaches the caller.
  count = 2;
  EXPECT_EQ(ContainerGetInodes(client_, 3104, 0, &count, &more, inodes), 2)
      << "a container the server does not hold";
}

// Only ids from above 256000048 up to and including 2147483600 are treated as snapshot containers
// and looked up. An id outside that range is returned as it is, with error 0 and no request. A
// lookup that finds no source volume gives container 0 and error 2.
TEST_F(AdminTest, ReadWriteContainerOfSnapshotContainers) {
  struct Case {
    uint32_t cid;
    uint32_t rwCid;
    int error;
    bool asks;
  };
  const Case cases[] = {
      {256000048, 256000048, 0, false},    // the range starts above it
      {kSnapshotCid, kFirstVolumeCid, 0, true},
      {kSnapshotWithoutSource, 0, 2, true},  // the record lacks its source
      {2147483600, 0, 2, true},              // the last snapshot id, unknown here
      {2147483601, 2147483601, 0, false},
      {kRootCid, kRootCid, 0, false},
  };
  for (const Case &c : cases) {
    const size_t before = board().Count(kGrix, 4);
    // Starts at a value no case expects, so a 0 afterwards proves that the call wrote it.
    int error = -1;
    EXPECT_EQ(GetRWContainerId(client_, c.cid, &error), c.rwCid) << c.cid;
    EXPECT_EQ(error, c.error) << c.cid;
    // Requests add up over the cases, so each case compares with the count taken just before its
    // call.
    EXPECT_EQ(board().Count(kGrix, 4) - before, c.asks ? 1u : 0u) << c.cid;
  }
  fs::grix::ContainerLookupRequest sent;
  // The last two cases send nothing, so this is the request for 2147483600.
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kGrix, 4).back().message));
  EXPECT_TRUE(sent.flag11());
  ASSERT_EQ(sent.cids_size(), 1);
}

// Runs the lookup as several thread users. Where the case expects an error, the call must fail
// with it before anything is sent and return container 0; otherwise exactly one request goes out,
// carrying that user's credentials.
TEST_F(AdminTest, ReadWriteContainerLookupGoesOnlyWithTheCallersCredentials) {
  for (const testing::ThreadUserCase &c : testing::ThreadUserCases()) {
    SCOPED_TRACE(c.what);
    testing::BecomeThreadUser(c);
    const size_t before = board().Count(kGrix, 4);
    int error = -1;
    EXPECT_EQ(GetRWContainerId(client_, kSnapshotCid, &error), c.error == 0 ? kFirstVolumeCid : 0);
    EXPECT_EQ(error, c.error);
    const auto asked = board().Requests(kGrix, 4);
    ASSERT_EQ(asked.size() - before, c.error == 0 ? 1u : 0u);
    // Nothing was sent in this case, so the last recorded request would belong to an earlier one,
    // or there would be none at all.
    if (c.error != 0) continue;
    fs::grix::ContainerLookupRequest sent;
    ASSERT_TRUE(sent.ParseFromString(asked.back().message));
    testing::ExpectCredentialsOf(c, sent.creds());
  }
  // The user set by the last case would otherwise stay on this thread for the tests that follow.
  RestoreThreadLocalUserInfo(nullptr);
}

// The index picks a server by its place in the container's list. Container 3001 has two, so 0 and
// 1 are usable, 1 being the second node, and 2 is refused with 22. A value of -1 returns to
// choosing the master.
TEST_F(AdminTest, ServerIndexBindsEveryCallToOneReplica) {
  uint64_t size = 0;
  SetServerIndex(client_, 1);
  EXPECT_EQ(GetNameContainerSize(client_, Fid(kRootCid, 16, 2), &size), 0);
  ASSERT_EQ(board().Requests(kFileServer, 64).size(), 1u);
  EXPECT_EQ(board().Requests(kFileServer, 64).back().node, "node2");

  SetServerIndex(client_, 2);
  EXPECT_EQ(GetNameContainerSize(client_, Fid(kRootCid, 16, 2), &size), 22)
      << "a container with two servers has no third";
  // Still the one request from index 1: the bad index is refused before anything is sent.
  EXPECT_EQ(board().Count(kFileServer, 64), 1u);

  // The index is kept in the cache settings, not in this call, so leaving it at 2 would break
  // later tests.
  SetServerIndex(client_, -1);
  EXPECT_EQ(GetNameContainerSize(client_, Fid(kRootCid, 16, 2), &size), 0);
  EXPECT_EQ(board().Requests(kFileServer, 64).back().node, "node1") << "the master again";
  EXPECT_EQ(GetCidCacheSettings().serverIndex.load(), -1);
}

// The size travels as a number of 8 KiB units, so it can only be compared exactly when the
// container holds a whole number of them. The test first sizes a file to bring that about.
TEST_F(AdminTest, ContainerSizeArrivesInUnitsOf8KiB) {
  const testcluster::User user = testcluster::ProcessUser();
  const SimCaller caller{user.uid, user.gids};
  names().Unlink(caller, SimFid{kFirstVolumeCid, 16, 2}, "sized");
  SimFid file;
  ASSERT_EQ(names().Make(caller, SimFid{kFirstVolumeCid, 16, 2}, "sized", 1, 0644, "", 0, &file),
            0);
  uint64_t held = 0;
  ASSERT_TRUE(names().ContainerBytes(kFirstVolumeCid, &held));
  // If the container holds 10000 bytes, 10000 % 8192 is 1808 and the file gets 24576 - 1808 =
  // 22768, for a total of 32768, or 4 units. The result is above 16384 at all times, so it cannot
  // wrap below zero.
  const uint64_t fileSize = 3 * 8192 - held % 8192;  // the container then holds whole units
  ASSERT_TRUE(names().Update(file, nullptr, nullptr, nullptr, &fileSize));
  ASSERT_TRUE(names().ContainerBytes(kFirstVolumeCid, &held));
  ASSERT_EQ(held % 8192, 0u);

  // Not 0, so that the checks after a failing call can tell a cleared size from one never written.
  uint64_t size = 1;
  ASSERT_EQ(GetNameContainerSize(client_, Fid(kFirstVolumeCid, file.cinum, file.uniq), &size), 0);
  EXPECT_EQ(size, held);
  fs::ContainerStatRequest sent;
  ASSERT_TRUE(sent.ParseFromString(board().Requests(kFileServer, 64).back().message));
  EXPECT_EQ(sent.cid(), kFirstVolumeCid);
  EXPECT_TRUE(sent.has_creds());

  size = 1;
  EXPECT_EQ(GetNameContainerSize(client_, Fid(3104, 16, 2), &size), 2);
  EXPECT_EQ(size, 0u) << "a failure leaves no size behind";
  // 40 is retried a few times without counting, then it ends the call.
  board().SetStanding(kFileServer, 64, Outcome::Status(40));
  size = 1;
  EXPECT_EQ(GetNameContainerSize(client_, Fid(kFirstVolumeCid, 16, 2), &size), 40);
  EXPECT_EQ(size, 0u);
  board().Reset();
}

// Five snapshots at two entries a page take three requests, holding 2, 2 and 1. The container
// itself is added after the last page, so with the caller's entry 42 the list ends up with seven
// entries.
TEST_F(AdminTest, SnapshotListFollowsCookiesAndEndsWithTheContainer) {
  const uint32_t cid = kFirstVolumeCid;
  for (uint32_t snap = 256000200; snap < 256000205; ++snap) {
    ASSERT_TRUE(testcluster::AddSnapshotOf(&names(), cid, snap));
  }
  fs::SnapshotList list;
  // Results are appended to the list, never replacing what it holds, so a caller who reuses a list
  // keeps the old entries.
  list.add_snapcids()->set_cid(42);  // the caller's own entry stays first
  ASSERT_EQ(GetSnapshotList(client_, cid, &list), 0);
  std::vector<uint32_t> cids;
  for (const fs::SnapCidInfo &entry : list.snapcids()) cids.push_back(entry.cid());
  EXPECT_EQ(cids, (std::vector<uint32_t>{42, 256000200, 256000201, 256000202, 256000203,
                                         256000204, cid}));
  EXPECT_EQ(list.snapcids(6).num1(), 1u);
  EXPECT_EQ(list.snapcids(1).num3(), 1000u) << "entries are copied whole";
  EXPECT_EQ(list.num4(), 5u);
  EXPECT_EQ(list.num5(), cid);

  const auto sent = board().Requests(kFileServer, 201);
  ASSERT_EQ(sent.size(), 3u) << "pages of two entries";
  fs::GetSnapshotListRequest first, last;
  ASSERT_TRUE(first.ParseFromString(sent.front().message));
  ASSERT_TRUE(last.ParseFromString(sent.back().message));
  EXPECT_FALSE(first.has_cookie());
  // The third request follows two full pages of two entries, which is where the 4 comes from.
  EXPECT_EQ(last.cookie().num1(), 4u) << "the last reply's cookie goes back";
  EXPECT_EQ(last.cid(), cid);
  // Comparing the serialized bytes catches any extra field, not just credentials: one more field
  // set in the first request would make the two strings differ.
  fs::GetSnapshotListRequest cidAlone;
  cidAlone.set_cid(cid);
  EXPECT_EQ(first.SerializeAsString(), cidAlone.SerializeAsString()) << "no credentials";

  // A container without snapshots: one page, then the container itself.
  fs::SnapshotList alone;
  ASSERT_EQ(GetSnapshotList(client_, kRootCid, &alone), 0);
  ASSERT_EQ(alone.snapcids_size(), 1);
  EXPECT_EQ(alone.snapcids(0).cid(), kRootCid);

  board().Script(kFileServer, 201, {Outcome::Status(13)});
  fs::SnapshotList refused;
  EXPECT_EQ(GetSnapshotList(client_, cid, &refused), 13);
  EXPECT_EQ(refused.snapcids_size(), 0);
  // A refusal after the first page ends the listing without the container's
  // own entry.
  const size_t before = board().Requests(kFileServer, 201).size();
  // The first request gets the server's real first page and the second is refused, so the failure
  // falls in the middle of the listing.
  board().Script(kFileServer, 201, {Outcome::Answer(), Outcome::Status(13)});
  fs::SnapshotList cut;
  EXPECT_EQ(GetSnapshotList(client_, cid, &cut), 13);
  EXPECT_EQ(board().Requests(kFileServer, 201).size(), before + 2) << "one page, then the refusal";
  for (const fs::SnapCidInfo &entry : cut.snapcids()) EXPECT_NE(entry.cid(), cid);
}

TEST_F(AdminTest, VolumeNamesComeFromTheCacheOnlyWhenAsked) {
  // The returned text belongs to the caller and is released with free, so it is copied first. A
  // failed lookup gives null, which free accepts, and is turned into a visible word for the
  // comparisons.
  auto name = [](int32_t volume, bool cached) {
    char *text = GetVolumeName(client_, static_cast<uint32_t>(volume), cached);
    std::string copy = text ? text : "(null)";
    std::free(text);
    return copy;
  };
  EXPECT_EQ(name(kVolume, false), "vol.seven");
  EXPECT_EQ(name(kVolume, false), "vol.seven");
  // The counts run on through the test: two uncached calls make 2, the first cached call misses
  // and makes 3, the next is a hit and adds none, and the two failing calls for volume 8 make 5.
  EXPECT_EQ(board().Count(kGrix, 17), 2u) << "without the cache every call asks";
  EXPECT_EQ(name(kVolume, true), "vol.seven");
  EXPECT_EQ(board().Count(kGrix, 17), 3u) << "nothing was cached by the uncached calls";
  EXPECT_EQ(name(kVolume, true), "vol.seven");
  EXPECT_EQ(board().Count(kGrix, 17), 3u) << "the second cached call sends nothing";

  EXPECT_EQ(name(kUnmountedVolume, true), "(null)");
  EXPECT_EQ(name(kUnmountedVolume, true), "(null)");
  EXPECT_EQ(board().Count(kGrix, 17), 5u) << "a failed lookup is not cached";
  board().Script(kGrix, 17, {Outcome::Status(13)});
  EXPECT_EQ(name(kVolume + 100, true), "(null)") << "a refused lookup";
  // A volume id the location server does not know is its answer, not a
  // reason to ask again.
  const size_t asked = board().Count(kGrix, 17);
  // Comparing with the count taken just before shows exactly one request, so the answer is
  // accepted without a retry.
  EXPECT_EQ(name(kVolume + 200, true), "(null)") << "an unknown volume";
  EXPECT_EQ(board().Count(kGrix, 17), asked + 1);
}

TEST_F(AdminTest, VolumeRootIsInode16OfTheRootContainer) {
  fs::FidMsg fid;
  const fs::FidMsg parent = Fid(kRootCid, 16, 2);
  // The attributes are optional: null is accepted here, while the next call passes an object and
  // has it filled.
  ASSERT_EQ(GetVolumeRootFidAndAttr(client_, "vol.seven", 9, nullptr, &fid, nullptr, parent), 0);
  EXPECT_EQ(fid.cid(), kFirstVolumeCid);
  EXPECT_EQ(fid.cinum(), 16u);
  EXPECT_EQ(fid.uniq(), 2u);
  FileAttr attr;
  fs::FidMsg again;
  // Only the first 9 characters are used, so this longer text still names "vol.seven" and leads to
  // the same root container.
  ASSERT_EQ(GetVolumeRootFidAndAttr(client_, "vol.seven.more", 9, nullptr, &again, &attr, parent),
            0)
      << "the name's length counts, not its terminator";
  EXPECT_EQ(again.cid(), kFirstVolumeCid);
  EXPECT_EQ(attr.type, 2u);
  EXPECT_EQ(GetVolumeRootFidAndAttr(client_, "vol.none", 8, nullptr, &fid, nullptr, parent), 2);
}

}  // namespace
}  // namespace testing_admin
}  // namespace tesk
