// Offsets at the edge of the signed 64-bit range: a write whose end would
// pass INT64_MAX is EFBIG, a negative offset EINVAL, and neither changes
// the file, its size or the file position.
#include <cerrno>
#include <fcntl.h>

#include <cstdint>
#include <string>

#include "hdfs/hdfs_meta.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

class HdfsOffsetsTest : public HdfsTest {};

TEST_F(HdfsOffsetsTest, WritesEndingBeyondTheLargestOffsetChangeNothing) {
  const std::string path = dir_ + "/f";
  WriteFile(path, 100);
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_APPEND, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  board().Reset();
  const struct {
    tOffset position;
    tSize length;
    int error;
  } pwrites[] = {
      {INT64_MAX, 4, EFBIG},
      {INT64_MAX - 3, 4, EFBIG},
      {INT64_MAX, 1, EFBIG},
      {-1, 4, EINVAL},
      {INT64_MIN, 4, EINVAL},
  };
  for (const auto &c : pwrites) {
    errno = 0;
    EXPECT_EQ(hdfsPwrite(fs_, file, c.position, "HUGE", c.length), -1) << c.position;
    EXPECT_EQ(errno, c.error) << c.position;
  }
  const tOffset before = hdfsTell(fs_, file);
  ASSERT_EQ(hdfsSeek(fs_, file, INT64_MAX), 0);
  errno = 0;
  EXPECT_EQ(hdfsWrite(fs_, file, "HUGE", 4), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(hdfsTell(fs_, file), INT64_MAX);
  errno = 0;
  EXPECT_EQ(hdfsSeek(fs_, file, -1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(hdfsTell(fs_, file), INT64_MAX);
  ASSERT_EQ(hdfsSeek(fs_, file, before), 0);
  ASSERT_EQ(hdfsCloseFile(fs_, file), 0);
  errno = 0;
  EXPECT_EQ(hdfsTruncate(fs_, path.c_str(), -1), -1);
  EXPECT_EQ(errno, EINVAL);

  EXPECT_EQ(Calls(23) + Calls(123), 0u) << "a refused write reached the server";
  hdfsFileInfo *info = hdfsGetPathInfo(fs_, path.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mSize, 100);
  hdfsFreeFileInfo(info, 1);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
