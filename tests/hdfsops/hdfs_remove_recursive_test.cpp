// The recursive emptying of a directory that the table side uses: it
// removes everything below the directory in batches and keeps the
// directory; a file is refused with EINVAL and kept; a missing path gives
// the lookup's error, also in errno.
#include <cerrno>

#include <string>

#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_lookup.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

class HdfsRemoveRecursiveTest : public HdfsTest {
 protected:
  int Empty(const std::string &path) {
    CallClient client(fs_->parts);
    return RemoveRecursive(client, path.c_str());
  }
};

TEST_F(HdfsRemoveRecursiveTest, EmptiesADirectoryAndKeepsIt) {
  const std::string top = dir_ + "/tree";
  ASSERT_EQ(hdfsCreateDirectory(fs_, (top + "/a/b").c_str()), 0);
  WriteFile(top + "/a/b/f", 100);
  WriteFile(top + "/g", 10);
  EXPECT_EQ(Empty(top), 0);
  EXPECT_EQ(hdfsExists(fs_, top.c_str()), 0);
  int entries = -1;
  hdfsFileInfo *listed = hdfsListDirectory(fs_, top.c_str(), &entries);
  ASSERT_NE(listed, nullptr) << errno;
  EXPECT_EQ(entries, 0);
  hdfsFreeFileInfo(listed, entries);

  const std::string file = dir_ + "/file";
  WriteFile(file, 10);
  errno = 0;
  EXPECT_EQ(Empty(file), EINVAL);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(hdfsExists(fs_, file.c_str()), 0) << "a file is not removed";
  errno = 0;
  EXPECT_EQ(Empty(dir_ + "/none"), ENOENT);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Empty(""), EINVAL);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
