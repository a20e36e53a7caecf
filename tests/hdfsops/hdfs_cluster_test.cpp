// Capacity, volume names, the refused libhdfs operations and extended
// attributes by path.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "admin/container_admin.h"
#include "common.pb.h"
#include "hdfs/hdfs_meta.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

class HdfsClusterTest : public HdfsTest {};

TEST_F(HdfsClusterTest, CapacityAndUsedSpaceInBytes) {
  // The figures are set in MiB: 2048 * 1048576 is 2147483648, one more than a signed 32-bit number
  // holds, and 512 * 1048576 is 536870912. They belong to the cluster all tests share, so a test
  // that reads them has to set its own.
  SimCluster().grix().SetClusterSpace(2048, 512);
  EXPECT_EQ(hdfsGetCapacity(fs_), 2147483648);
  EXPECT_EQ(hdfsGetUsed(fs_), 536870912);
  // An answer without the figures: -1 with an errno the caller can report.
  SimCluster().grix().SetClusterSpace(-1, -1);
  errno = 0;
  EXPECT_EQ(hdfsGetCapacity(fs_), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(hdfsGetUsed(fs_), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(hdfsGetCapacity(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(HdfsClusterTest, VolumeNamesByIdAndNullForAnUnknownOne) {
  char *name = hdfsGetVolumeName(fs_, 1);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "tesk.cluster.root");
  free(name);
  // A volume nobody knows is NULL; the function sets no errno of its own.
  for (uint32_t unknown : {424242u, 0u, UINT32_MAX}) {
    // EDOM is a marker set beforehand: it must still be there afterwards, which shows that errno
    // was neither set nor cleared. The ids 0 and UINT32_MAX are the ends of the range.
    errno = EDOM;
    EXPECT_EQ(hdfsGetVolumeName(fs_, unknown), nullptr) << unknown;
    EXPECT_EQ(errno, EDOM) << unknown;
  }
  errno = 0;
  // A null handle is EBADF here, but EINVAL for the capacity call and for hdfsGetXattr.
  EXPECT_EQ(hdfsGetVolumeName(nullptr, 1), nullptr);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(HdfsClusterTest, VolumeNamesAreAskedOnceThenTakenFromTheCache) {
  constexpr uint16_t kVolumePropertiesProc = 17;
  char *first = hdfsGetVolumeName(fs_, 1);
  ASSERT_NE(first, nullptr);
  // Counted after the first lookup, so the test holds whether or not that one was answered from
  // the cache.
  const size_t asked = board().Count(fs::GrixProgramId, kVolumePropertiesProc);
  char *again = hdfsGetVolumeName(fs_, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, first);
  EXPECT_NE(again, first) << "each caller gets its own copy";
  EXPECT_EQ(board().Count(fs::GrixProgramId, kVolumePropertiesProc), asked);
  // Freed only now: had `first` been released before the second call, the allocator could have
  // handed out its address again and the pointer comparison would prove nothing.
  free(first);
  free(again);
  // An unknown volume is not remembered: it is asked every time.
  EXPECT_EQ(hdfsGetVolumeName(fs_, 424242), nullptr);
  EXPECT_EQ(hdfsGetVolumeName(fs_, 424242), nullptr);
  EXPECT_EQ(board().Count(fs::GrixProgramId, kVolumePropertiesProc), asked + 2);
}

// The handle answers as the client does: a volume the location server
// knows but reports unmounted has no name, and is never cached.
TEST_F(HdfsClusterTest, VolumeNamesFollowTheClientsLookup) {
  constexpr int32_t kDownVolume = 4711;
  constexpr uint16_t kVolumePropertiesProc = 17;
  // The last field, false here and true for vol.up below, is what marks the volume as unmounted.
  SimCluster().grix().AddVolume({"vol.down", kDownVolume, kRootCid + 7, false, false});
  const size_t before = board().Count(fs::GrixProgramId, kVolumePropertiesProc);
  EXPECT_EQ(hdfsGetVolumeName(fs_, kDownVolume), nullptr);
  EXPECT_EQ(hdfsGetVolumeName(fs_, kDownVolume), nullptr);
  EXPECT_EQ(board().Count(fs::GrixProgramId, kVolumePropertiesProc), before + 2);
  char *direct = GetVolumeName(fs_->client, kDownVolume, true);
  EXPECT_EQ(direct, nullptr);
  free(direct);

  // A name the client looked up for itself is a hit for the handle.
  SimCluster().grix().AddVolume({"vol.up", kDownVolume + 1, kRootCid + 8, false, true});
  char *first = GetVolumeName(fs_->client, kDownVolume + 1, true);
  ASSERT_NE(first, nullptr);
  // Taken after the client's own lookup, so an equal count later shows that the handle sent no
  // request for the name.
  const size_t asked = board().Count(fs::GrixProgramId, kVolumePropertiesProc);
  char *again = hdfsGetVolumeName(fs_, kDownVolume + 1);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again, "vol.up");
  EXPECT_EQ(board().Count(fs::GrixProgramId, kVolumePropertiesProc), asked);
  free(first);
  free(again);
}

TEST_F(HdfsClusterTest, RootContainerRefreshAndClientFlag) {
  constexpr uint16_t kRootLookupProc = 5;
  const size_t before = board().Count(fs::GrixProgramId, kRootLookupProc);
  const uint32_t root = fs_->client->rootCid();
  EXPECT_EQ(RefreshRootContainer(fs_), 0);
  // Only growth is asked for, as the test does not fix how many lookups a refresh sends.
  EXPECT_GT(board().Count(fs::GrixProgramId, kRootLookupProc), before);
  EXPECT_EQ(fs_->client->rootCid(), root);
  errno = 0;
  EXPECT_EQ(RefreshRootContainer(nullptr), -1);
  EXPECT_EQ(errno, EBADF);

  SetClientFlag(fs_);
  EXPECT_TRUE(fs_->parts->clientFlag.load());
  errno = 0;
  // The call gives no result to check, so errno is the only sign of the refused handle.
  SetClientFlag(nullptr);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(HdfsClusterTest, CopyMoveAndReplicationAreRefusedWithoutTheCluster) {
  // Counts the requests of all programs, not of one procedure, so that any traffic at all would
  // show.
  const size_t before = board().Requests().size();
  errno = 0;
  EXPECT_EQ(hdfsCopy(fs_, "/a", fs_, "/b"), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  errno = 0;
  // Even four null arguments give EOPNOTSUPP: the refusal comes before any check of them.
  EXPECT_EQ(hdfsMove(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  errno = 0;
  EXPECT_EQ(hdfsSetReplication(fs_, dir_.c_str(), 3), -1);
  EXPECT_EQ(errno, EOPNOTSUPP);
  EXPECT_EQ(board().Requests().size(), before);
  EXPECT_EQ(GetClientOfHandle(fs_), fs_->client);
  EXPECT_EQ(GetClientOfHandle(nullptr), nullptr);
  EXPECT_EQ(GetUnreachableGrixListTime(nullptr), -1);
}

TEST_F(HdfsClusterTest, ExtendedAttributesByPath) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 1);
  const char value[] = "0123456789";
  // The lengths leave out the terminators: 9 for the name and 10 of the 11 bytes of `value`.
  ASSERT_EQ(hdfsSetXattr(fs_, file.c_str(), "user.note", 9, value, 10), 0);
  EXPECT_EQ(hdfsGetXattr(fs_, file.c_str(), "user.note", nullptr, 0), 10) << "size query";
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  errno = 0;
  EXPECT_EQ(hdfsGetXattr(fs_, file.c_str(), "user.note", buffer, 9), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(buffer[0], '#') << "a short buffer is left untouched";
  EXPECT_EQ(hdfsGetXattr(fs_, file.c_str(), "user.note", buffer, 10), 10);
  // The eleventh byte must still be the '#' from the memset, so nothing was written past the ten.
  EXPECT_EQ(std::string(buffer, 11), "0123456789#") << "no terminator is added";

  // Relative paths start from the handle's working directory, so "f" names the same file; the
  // directory is put back to the root afterwards.
  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, dir_.c_str()), 0);
  EXPECT_EQ(hdfsGetXattr(fs_, "f", "user.note", nullptr, 0), 10) << "relative paths";
  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, "/"), 0);

  errno = 0;
  // A value of length zero is refused, though zero is accepted as the buffer size of a query.
  EXPECT_EQ(hdfsSetXattr(fs_, file.c_str(), "user.note", 9, value, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(hdfsSetXattr(fs_, file.c_str(), nullptr, 0, value, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(hdfsGetXattr(fs_, file.c_str(), nullptr, buffer, 16), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(hdfsGetXattr(fs_, file.c_str(), "bad", buffer, 16), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(hdfsGetXattr(fs_, (dir_ + "/none").c_str(), "user.note", buffer, 16), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(hdfsGetXattr(nullptr, file.c_str(), "user.note", buffer, 16), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
