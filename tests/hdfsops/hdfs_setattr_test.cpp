// hdfsChmod, hdfsChown and hdfsUtime against the simulated cluster: what
// each sends, symbolic links, the stale retry and the refusals.
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "common.pb.h"
#include "fileserver.pb.h"
#include "hdfs/hdfs_meta.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;
using testcluster::SimInode;

// A change may go out under either of these two procedures, so the helpers below count, script and
// read both, and no test depends on which one carried its request.
constexpr uint16_t kSetattrProc = 2, kSetattrSUProc = 125;

class HdfsSetattrTest : public HdfsTest {
 protected:
  size_t SetattrCalls() { return Calls(kSetattrProc) + Calls(kSetattrSUProc); }
  // Both procedures get the same outcomes, so the next setattr meets the first of them whichever
  // procedure it uses.
  void ScriptSetattr(const std::vector<Outcome> &outcomes) {
    board().Script(28, kSetattrProc, outcomes);
    board().Script(28, kSetattrSUProc, outcomes);
  }
  // Decodes the newest recorded request. Procedure 2 is looked at first and 125 only when 2 has
  // none, so the answer is the last change only while a test's changes all go through one
  // procedure. With nothing recorded the expectation fails and an empty message comes back, whose
  // has_ checks are all false.
  fs::SetattrMsg LastSattr() {
    fs::SetattrRequest request;
    auto sent = board().Requests(28, kSetattrProc);
    if (sent.empty()) sent = board().Requests(28, kSetattrSUProc);
    EXPECT_FALSE(sent.empty());
    if (!sent.empty()) {
      EXPECT_TRUE(request.ParseFromString(sent.back().message));
    }
    return request.sattr();
  }
};

TEST_F(HdfsSetattrTest, ChmodSendsOnlyTheModeAndFollowsLinks) {
  const std::string file = dir_ + "/f", link = dir_ + "/l";
  WriteFile(file, 10);
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, file.c_str(), link.c_str(), true, 0, 0755), 0);
  ASSERT_EQ(hdfsChmod(fs_, file.c_str(), 0755), 0);
  const fs::SetattrMsg sattr = LastSattr();
  EXPECT_EQ(sattr.mode(), 0755u);
  EXPECT_FALSE(sattr.has_uid() || sattr.has_gid() || sattr.has_mtime() || sattr.has_atime());
  SimInode inode;
  ASSERT_TRUE(Model(file, &inode));
  // The mask keeps the permission bits and drops the file type bits that a mode can also hold.
  EXPECT_EQ(inode.mode & 07777, 0755u);

  ASSERT_EQ(hdfsChmod(fs_, link.c_str(), 0600), 0);
  ASSERT_TRUE(Model(file, &inode));
  EXPECT_EQ(inode.mode & 07777, 0600u) << "the link's target changes";
  // The mode was changed under the link's name but is read back under the file's own, so a record
  // kept for the file from before would still show 0755.
  hdfsFileInfo *info = hdfsGetPathInfo(fs_, file.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mPermissions & 07777, 0600) << "the path cache does not answer the old mode";
  hdfsFreeFileInfo(info, 1);
}

TEST_F(HdfsSetattrTest, ModeAndOwnerChangesDropCachedPathsBelowTimesDoNot) {
  constexpr uint16_t kPathWalkProc = 21;
  const std::string dir = dir_ + "/d", file = dir_ + "/d/f";
  ASSERT_EQ(hdfsCreateDirectory(fs_, dir.c_str()), 0);
  WriteFile(file, 10);
  // Gives the path walks that one look-up of the file costs, as the difference of two counts, so
  // earlier walks don't matter. Zero means that no walk was needed.
  auto walksToLookUp = [&] {
    const size_t before = Calls(kPathWalkProc);
    hdfsFileInfo *info = hdfsGetPathInfo(fs_, file.c_str());
    EXPECT_NE(info, nullptr) << errno;
    if (info != nullptr) hdfsFreeFileInfo(info, 1);
    return Calls(kPathWalkProc) - before;
  };
  walksToLookUp();
  ASSERT_EQ(walksToLookUp(), 0u) << "the path is served from the cache";
  // The lambdas run only when the loop calls change(), after the path has been cached again.
  const struct {
    const char *what;
    std::function<int()> change;
    bool walksAgain;
  } cases[] = {
      {"chmod of the directory", [&] { return hdfsChmod(fs_, dir.c_str(), 0750); }, true},
      {"chown of the directory",
       [&] { return ChownByIds(fs_, dir.c_str(), -1, static_cast<int32_t>(getgid())); }, true},
      {"utime of the directory", [&] { return hdfsUtime(fs_, dir.c_str(), 5, 5); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Without this look-up the utime case would still see the entry dropped by the chown before
    // it, and would walk for the wrong reason.
    walksToLookUp();  // cached again
    ASSERT_EQ(c.change(), 0) << errno;
    EXPECT_EQ(walksToLookUp() != 0, c.walksAgain);
  }
}

TEST_F(HdfsSetattrTest, ChownSendsTheIdsGivenAndRefusesNone) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  ASSERT_EQ(hdfsChown(fs_, file.c_str(), nullptr, "root"), 0);
  fs::SetattrMsg sattr = LastSattr();
  EXPECT_TRUE(sattr.has_gid());
  // An unset gid reads as 0 too, so the value proves nothing without the has_gid check above it.
  EXPECT_EQ(sattr.gid(), 0u);
  EXPECT_FALSE(sattr.has_uid());
  ASSERT_EQ(hdfsChown(fs_, file.c_str(), "root", nullptr), 0);
  sattr = LastSattr();
  EXPECT_TRUE(sattr.has_uid());
  EXPECT_FALSE(sattr.has_gid());

  // Counted after the two accepted changes and compared before ChownByIds sends the next one, so
  // the refused calls alone are measured.
  const size_t before = SetattrCalls();
  errno = 0;
  EXPECT_EQ(hdfsChown(fs_, file.c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(hdfsChown(fs_, file.c_str(), "no-such-user-here", nullptr), -1);
  // The exact error for an unknown user is left open; errno just has to be set, and not to the -1
  // that the call returns.
  EXPECT_NE(errno, 0);
  EXPECT_NE(errno, -1);
  EXPECT_EQ(SetattrCalls(), before) << "nothing is sent";
  EXPECT_EQ(ChownByIds(fs_, file.c_str(), 4321, -1), 0);
  SimInode inode;
  ASSERT_TRUE(Model(file, &inode));
  EXPECT_EQ(inode.uid, 4321u);
}

TEST_F(HdfsSetattrTest, OwnerNamesTheSystemLacksAreTheLocationServers) {
  // Known to the cluster only, both ways: name to id for the change, id to
  // name for the record that reads it back.
  const testcluster::User owner{"owner.only.in.grix", 4711, {4712}, false};
  SimCluster().model().AddUser(owner);
  // 4713 differs from the 4712 given with the user, so the gid found in the inode has to come from
  // the group name.
  SimCluster().grix().AddGroup("group.only.in.grix", 4713);
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  ASSERT_EQ(hdfsChown(fs_, file.c_str(), owner.name.c_str(), "group.only.in.grix"), 0) << errno;
  SimInode inode;
  ASSERT_TRUE(Model(file, &inode));
  EXPECT_EQ(inode.uid, 4711u);
  EXPECT_EQ(inode.gid, 4713u);
  hdfsFileInfo *info = hdfsGetPathInfo(fs_, file.c_str());
  ASSERT_NE(info, nullptr) << errno;
  EXPECT_STREQ(info->mOwner, owner.name.c_str());
  EXPECT_STREQ(info->mGroup, "group.only.in.grix");
  hdfsFreeFileInfo(info, 1);
}

// The modification time comes before the access time in the arguments: (0, 5) sends an access time
// of 5 and no modification time.
TEST_F(HdfsSetattrTest, UtimeTakesZeroAndMinusOneAsNoChange) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  SimInode inode;
  ASSERT_EQ(hdfsUtime(fs_, file.c_str(), 0, 5), 0);
  fs::SetattrMsg sattr = LastSattr();
  EXPECT_FALSE(sattr.has_mtime());
  ASSERT_TRUE(sattr.has_atime());
  EXPECT_EQ(sattr.atime().seconds(), 5u);
  ASSERT_EQ(hdfsUtime(fs_, file.c_str(), 1700000000, -1), 0);
  sattr = LastSattr();
  EXPECT_FALSE(sattr.has_atime()) << "-1 leaves the access time alone";
  EXPECT_EQ(sattr.mtime().seconds(), 1700000000u);
  ASSERT_TRUE(Model(file, &inode));
  EXPECT_EQ(inode.mtimeSec, 1700000000u);
  // Still the 5 of the first call, since the second one sent no access time.
  EXPECT_EQ(inode.atimeSec, 5u);
  // Milliseconds are cut to whole seconds here: 7500 gives 7 in atimeSec.
  EXPECT_EQ(UtimeMillis(fs_, file.c_str(), 0, 7500), 0);
  ASSERT_TRUE(Model(file, &inode));
  EXPECT_EQ(inode.atimeSec, 7u);

  const size_t before = SetattrCalls();
  // Pairs of modification and access time. The first three leave nothing to change, -5 is negative
  // without being the -1 that means no change, and 1 << 40 seconds is more than 32 bits hold.
  for (const auto &times : {std::pair<tTime, tTime>{0, 0}, {-1, -1}, {-1, 0}, {-5, 0},
                            {0, tTime{1} << 40}}) {
    errno = 0;
    EXPECT_EQ(hdfsUtime(fs_, file.c_str(), times.first, times.second), -1);
    EXPECT_EQ(errno, EINVAL) << times.first << " " << times.second;
  }
  EXPECT_EQ(SetattrCalls(), before);
}

// Unlike hdfsChmod, which follows the link, these two calls must leave the target's inode as it
// was.
TEST_F(HdfsSetattrTest, ChownAndUtimeChangeALinkItself) {
  const std::string file = dir_ + "/f", link = dir_ + "/l";
  WriteFile(file, 1);
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, file.c_str(), link.c_str(), true, 0, 0755), 0);
  ASSERT_EQ(hdfsUtime(fs_, link.c_str(), 1234, 0), 0);
  ASSERT_EQ(ChownByIds(fs_, link.c_str(), 77, 78), 0);
  SimInode target, self;
  ASSERT_TRUE(Model(file, &target));
  ASSERT_TRUE(Model(link, &self));
  EXPECT_EQ(self.mtimeSec, 1234u);
  EXPECT_EQ(self.uid, 77u);
  EXPECT_NE(target.mtimeSec, 1234u);
  EXPECT_NE(target.uid, 77u);
}

TEST_F(HdfsSetattrTest, RetriesOnceAfterAStaleAnswer) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  // One stale outcome is scripted, so the first request gets it and the repeat succeeds: two
  // requests in all, which also relies on WriteFile sending no setattr.
  ScriptSetattr({Outcome::Status(ESTALE)});
  EXPECT_EQ(hdfsChmod(fs_, file.c_str(), 0640), 0);
  EXPECT_EQ(SetattrCalls(), 2u);
  // The file already has mode 0640, yet the request must still go out to meet this error, which
  // reaches the caller through errno.
  ScriptSetattr({Outcome::Status(EACCES)});
  EXPECT_EQ(hdfsChmod(fs_, file.c_str(), 0640), -1);
  EXPECT_EQ(errno, EACCES);
}

// errno is cleared before each call, so a value left by the previous refusal cannot satisfy the
// next check.
TEST_F(HdfsSetattrTest, RefusesBadHandlesPathsAndModes) {
  errno = 0;
  EXPECT_EQ(hdfsChmod(nullptr, "/x", 0644), -1);
  EXPECT_EQ(errno, EINVAL);
  // The cast gives both list elements the type const char *; a bare nullptr beside a string
  // literal would not let the list's type be deduced.
  for (const char *path : {static_cast<const char *>(nullptr), ""}) {
    errno = 0;
    EXPECT_EQ(hdfsChmod(fs_, path, 0644), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(hdfsUtime(fs_, path, 1, 1), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  // The directory exists, so the negative mode alone causes the refusal.
  EXPECT_EQ(hdfsChmod(fs_, dir_.c_str(), -1), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(hdfsChmod(fs_, "ftp://host/x", 0644), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  // A well-formed path gets past the argument checks and fails with ENOENT instead of EINVAL.
  EXPECT_EQ(hdfsChmod(fs_, (dir_ + "/missing").c_str(), 0644), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
