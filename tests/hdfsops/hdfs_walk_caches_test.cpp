// What a path walk keeps and uses besides the names: the part of a link's
// target the client knows already, the containers of snapshots, and the
// volume answers it remembers.
#include <cerrno>
#include <string>

#include "fileserver.pb.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::SimCaller;
using testcluster::SimFid;

constexpr int kGrixProgram = 2345;
constexpr uint16_t kContainerLookupProc = 4, kContainerRootLookupProc = 5;

class HdfsWalkCachesTest : public HdfsTest {
 protected:
  SimFid Make(const SimFid &parent, const std::string &name, uint32_t type,
              const std::string &target = "", uint32_t cid = 0) {
    SimFid out;
    EXPECT_EQ(names().Make(SimCaller{}, parent, name, type, type == 2 ? 0755 : 0644, target, cid,
                           &out),
              0);
    return out;
  }
  SimFid Dir() {
    testcluster::SimInode inode;
    SimFid fid;
    EXPECT_TRUE(Model(dir_, &inode, &fid));
    return fid;
  }
  size_t Lookups() {
    return board().Count(kGrixProgram, kContainerLookupProc) +
           board().Count(kGrixProgram, kContainerRootLookupProc);
  }
};

// After a symbolic link the client asks its dirent cache for the path the
// link leads to: what it knows is not walked again.
TEST_F(HdfsWalkCachesTest, ALinksTargetTheClientKnowsIsNotWalkedAgain) {
  ASSERT_EQ(hdfsCreateDirectory(fs_, (dir_ + "/d/e").c_str()), 0);
  WriteFile(dir_ + "/d/e/f", 5);
  const SimFid d = Dir();
  Make(d, "whole", 3, "d/e/f");
  Make(d, "part", 3, "d");
  struct Case {
    const char *path;
    size_t walks;  // path-walk requests: up to the link, then the rest if any
  } cases[] = {
      {"/whole", 1},     // the target is known whole
      {"/part/e/f", 1},  // the target and what follows it are known
      {"/part/g", 2},    // the part after the target is not
  };
  ASSERT_EQ(hdfsExists(fs_, (dir_ + "/d/e/f").c_str()), 0);  // the client learns d/e/f
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    board().Reset();
    const std::string path = dir_ + c.path;
    const bool exists = std::string(c.path) != "/part/g";
    hdfsFileInfo *info = hdfsGetPathInfo(fs_, path.c_str());
    if (exists) {
      ASSERT_NE(info, nullptr) << errno;
      EXPECT_EQ(info->mKind, kObjectKindFile);
      EXPECT_EQ(info->mSize, 5);
      hdfsFreeFileInfo(info, 1);
    } else {
      EXPECT_EQ(info, nullptr);
      EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(Calls(fs::PathWalkPlusProc), c.walks);
    EXPECT_EQ(Calls(fs::ReadlinkProc), 1u);
  }
}

// A walk that steps into a snapshot learns from the file server which
// read-write container the snapshot's container copies, and goes on there
// without asking the location server for the snapshot's container.
TEST_F(HdfsWalkCachesTest, ASnapshotsContainerIsServedWhereItsVolumesIs) {
  constexpr uint32_t kSnapCid = 256000100;
  const testcluster::User user = testcluster::ProcessUser();
  names().AddContainer(kSnapCid, user.uid, user.gids.front());
  SimCluster().grix().AddContainer({kSnapCid, 1, 1001, {1001}, true, 1, 0});
  const SimFid snapshots = Make(Dir(), "snapshots", 2);
  const SimFid s1 = Make(snapshots, "s1", 2, "", kSnapCid);
  Make(s1, "f", 1);
  board().Reset();
  hdfsFileInfo *info = hdfsGetPathInfo(fs_, (dir_ + "/snapshots/s1/f").c_str());
  ASSERT_NE(info, nullptr) << errno;
  EXPECT_EQ(info->mKind, kObjectKindFile);
  hdfsFreeFileInfo(info, 1);
  ASSERT_EQ(Calls(fs::PathWalkPlusProc), 2u) << "into the snapshot, then on in it";
  fs::PathWalkPlusRequest second;
  ASSERT_TRUE(second.ParseFromString(board().Requests(28, fs::PathWalkPlusProc)[1].message));
  EXPECT_EQ(second.parent().cid(), kSnapCid);
  EXPECT_EQ(Lookups(), 0u);
}

// A walk that finds nothing behind a volume link asks for the volume's
// container once more only when the answer it crossed with was one the
// client remembered, which may have gone stale.
TEST_F(HdfsWalkCachesTest, OnlyARememberedVolumeAnswerIsAskedForAgain) {
  static int32_t volumeId = 700;
  const std::string volume = "walk.vol" + std::to_string(++volumeId);
  SimCluster().grix().AddVolume({volume, volumeId, kRootCid, false, true});
  names().AddVolume(volume, kRootCid);
  Make(Dir(), "first", 4, volume);
  Make(Dir(), "second", 4, volume);
  struct Case {
    const char *path;
    size_t walks, lookups;
  } cases[] = {
      {"/first/none", 2, 1},   // asked for now: to the link, then in the volume
      {"/second/none", 4, 1},  // remembered: forgotten, asked for, walked again
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    board().Reset();
    errno = 0;
    EXPECT_EQ(hdfsGetPathInfo(fs_, (dir_ + c.path).c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Calls(fs::PathWalkPlusProc), c.walks);
    EXPECT_EQ(Lookups(), c.lookups);
  }
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
