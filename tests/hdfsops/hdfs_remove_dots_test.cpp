// A removal whose last name is "." or ".." is refused and removes nothing,
// whatever front end path led to it: absolute, relative to the working
// directory, or the root's own "..".
#include <cerrno>

#include <string>
#include <vector>

#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

class HdfsRemoveDotsTest : public HdfsTest {
 protected:
  // dir_/x/d/{a,b} and dir_/x/f: what a removal that reached above its
  // last name would take away.
  void SetUp() override {
    HdfsTest::SetUp();
    ASSERT_EQ(hdfsCreateDirectory(fs_, (dir_ + "/x/d/a").c_str()), 0);
    WriteFile(dir_ + "/x/d/b", 10);
    WriteFile(dir_ + "/x/f", 10);
    board().Reset();
  }
  std::vector<std::string> Kept() const {
    return {dir_, dir_ + "/x", dir_ + "/x/d", dir_ + "/x/d/a", dir_ + "/x/d/b", dir_ + "/x/f"};
  }
  void ExpectNothingRemoved(const std::string &what) {
    for (const std::string &path : Kept()) {
      EXPECT_EQ(hdfsExists(fs_, path.c_str()), 0) << what << " removed " << path;
    }
    EXPECT_EQ(Calls(13), 0u) << what << " sent an unlink";
    EXPECT_EQ(Calls(14), 0u) << what << " sent an rmdir";
  }
};

TEST_F(HdfsRemoveDotsTest, DotNamesAreRefusedAndNothingIsRemoved) {
  const std::string x = dir_ + "/x";
  const struct {
    std::string path;
    int recursive;
  } cases[] = {
      {x + "/d/..", 1},  {x + "/d/..", 0},  {x + "/d/../", 1}, {x + "/d/.", 1},
      {x + "/d/.", 0},   {x + "/.", 1},     {x + "/d/a/..", 1}, {"/..", 1},
      {"/.", 1},         {dir_ + "/..", 1},
  };
  for (const auto &c : cases) {
    errno = 0;
    EXPECT_EQ(hdfsDelete(fs_, c.path.c_str(), c.recursive), -1) << c.path;
    EXPECT_EQ(errno, EINVAL) << c.path;
    ExpectNothingRemoved(c.path);
  }
  // A top-level directory of another test is still there after "/..".
  EXPECT_EQ(hdfsExists(fs_, "/"), 0);
}

TEST_F(HdfsRemoveDotsTest, RelativeDotNamesUnderTheWorkingDirectoryAreRefused) {
  char saved[4096];
  ASSERT_NE(hdfsGetWorkingDirectory(fs_, saved, sizeof saved), nullptr);
  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, (dir_ + "/x/d").c_str()), 0);
  for (const char *path : {"..", ".", "a/..", "./.."}) {
    errno = 0;
    EXPECT_EQ(hdfsDelete(fs_, path, 1), -1) << path;
    EXPECT_EQ(errno, EINVAL) << path;
    ExpectNothingRemoved(path);
  }
  // A name reached through ".." on the way is the caller's to remove.
  EXPECT_EQ(hdfsDelete(fs_, "../f", 0), 0);
  EXPECT_EQ(hdfsExists(fs_, (dir_ + "/x/f").c_str()), -1);
  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, saved), 0);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
