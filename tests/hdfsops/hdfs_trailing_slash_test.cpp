// A trailing '/' names a directory: every call given a file name followed
// by '/' fails with ENOTDIR and changes nothing, while a directory name
// followed by '/' works as without it. hdfsDelete alone drops one trailing
// '/' from its path first, so it removes a file named so too.
#include <cerrno>
#include <fcntl.h>

#include <functional>
#include <string>

#include "hdfs/hdfs_meta.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

// Runs HDFS client calls on slash-ended paths and checks both their return values and what the
// cluster then holds. Before each test the fixture makes a 10-byte file "f" and an empty directory
// "d" under dir_. Its helpers turn calls that return a handle or an array into a plain yes or no,
// releasing what they were given. The first test drives a table of calls that must all fail on the
// file, the second takes the directory through a rename and a delete, and the third covers
// hdfsDelete.
class HdfsTrailingSlashTest : public HdfsTest {
 protected:
  void SetUp() override {
    HdfsTest::SetUp();
    // The size matters: the first test expects 10 again after every call, so a truncate to 5 that
    // got through would show.
    WriteFile(dir_ + "/f", 10);
    ASSERT_EQ(hdfsCreateDirectory(fs_, (dir_ + "/d").c_str()), 0);
  }
  // A failed open returns at once, with no close in between, so the caller can still read the
  // errno the open left.
  bool Opens(const std::string &path, int flags) {
    hdfsFile file = hdfsOpenFile(fs_, path.c_str(), flags, 0, 0, 0);
    if (file == nullptr) return false;
    hdfsCloseFile(fs_, file);
    return true;
  }
  bool HasInfo(const std::string &path) {
    hdfsFileInfo *info = hdfsGetPathInfo(fs_, path.c_str());
    if (info == nullptr) return false;
    hdfsFreeFileInfo(info, 1);
    return true;
  }
  // The count filled in by the listing is needed again to free the array.
  bool Lists(const std::string &path) {
    int count = 0;
    hdfsFileInfo *infos = hdfsListDirectory(fs_, path.c_str(), &count);
    if (infos == nullptr) return false;
    hdfsFreeFileInfo(infos, count);
    return true;
  }
};

TEST_F(HdfsTrailingSlashTest, AFileNameFollowedBySlashIsNotADirectoryOnEveryCall) {
  const std::string f = dir_ + "/f/";
  // Nothing creates this name, so finding it later means a hardlink or rename went through. With a
  // '/' added it is also the target of a rename whose source, "f" without the slash, is valid.
  const std::string other = dir_ + "/g";
  char buffer[1024];
  hdfsAceList aces{};
  // Each entry hides its call's own sign of success: 0, a non-null pointer, or a value of at least
  // 0 for hdfsTruncate and hdfsGetXattr. The lambdas capture locals by reference, so they must run
  // inside this test.
  const struct {
    const char *call;
    std::function<bool()> succeeds;
  } calls[] = {
      {"hdfsExists", [&] { return hdfsExists(fs_, f.c_str()) == 0; }},
      {"hdfsExists2", [&] { return hdfsExists2(fs_, f.c_str()) == 0; }},
      {"hdfsGetPathInfo", [&] { return HasInfo(f); }},
      {"hdfsListDirectory", [&] { return Lists(f); }},
      {"hdfsOpenFile read", [&] { return Opens(f, O_RDONLY); }},
      {"hdfsOpenFile write", [&] { return Opens(f, O_WRONLY); }},
      {"hdfsOpenFile append", [&] { return Opens(f, O_WRONLY | O_APPEND); }},
      {"hdfsChmod", [&] { return hdfsChmod(fs_, f.c_str(), 0600) == 0; }},
      {"hdfsChown", [&] { return hdfsChown(fs_, f.c_str(), nullptr, "root") == 0; }},
      {"hdfsUtime", [&] { return hdfsUtime(fs_, f.c_str(), 1600000000, -1) == 0; }},
      {"hdfsTruncate", [&] { return hdfsTruncate(fs_, f.c_str(), 5) >= 0; }},
      {"hdfsGetHosts",
       [&] {
         char ***hosts = hdfsGetHosts(fs_, f.c_str(), 0, 1);
         if (hosts != nullptr) hdfsFreeHosts(hosts);
         return hosts != nullptr;
       }},
      {"hdfsGetAces",
       [&] { return hdfsGetAces(fs_, f.c_str(), buffer, sizeof buffer, &aces) == 0; }},
      {"hdfsGetXattr",
       [&] { return hdfsGetXattr(fs_, f.c_str(), "user.a", buffer, sizeof buffer) >= 0; }},
      {"hdfsCreateDirectory below",
       [&] { return hdfsCreateDirectory(fs_, (f + "x").c_str()) == 0; }},
      {"hdfsCreateHardlink",
       [&] { return hdfsCreateHardlink(fs_, f.c_str(), other.c_str()) == 0; }},
      {"hdfsRename source", [&] { return hdfsRename(fs_, f.c_str(), other.c_str()) == 0; }},
      {"hdfsRename target",
       [&] { return hdfsRename(fs_, (dir_ + "/f").c_str(), (other + "/").c_str()) == 0; }},
      {"hdfsOpenFile2 read",
       [&] {
         int32_t hint = 0;
         hdfsFile file = hdfsOpenFile2(fs_, f.c_str(), O_RDONLY, 0, 0, 0, &hint);
         if (file != nullptr) hdfsCloseFile(fs_, file);
         return file != nullptr;
       }},
      {"hdfsCreateDirectory2 below",
       [&] {
         int32_t hint = 0;
         return hdfsCreateDirectory2(fs_, (f + "x").c_str(), &hint) == 0;
       }},
  };
  for (const auto &c : calls) {
    // Cleared for each call, so an ENOTDIR left by the entry before cannot pass for this one's.
    errno = 0;
    EXPECT_FALSE(c.succeeds()) << c.call;
    EXPECT_EQ(errno, ENOTDIR) << c.call;
    testcluster::SimInode inode;
    // Stops the test if "f" is gone, since the remaining entries would then fail for another
    // reason.
    ASSERT_TRUE(Model(dir_ + "/f", &inode)) << c.call << " removed or moved the file";
    EXPECT_EQ(inode.size, 10u) << c.call;
    EXPECT_FALSE(Model(other, &inode)) << c.call;
  }
  // The name container's size is 0 whenever it cannot be had, errno left
  // alone.
  errno = 0;
  EXPECT_EQ(hdfsGetNameContainerSizeBytes(fs_, f.c_str()), 0);
  EXPECT_EQ(errno, 0);
}

TEST_F(HdfsTrailingSlashTest, ADirectoryNameFollowedBySlashWorksAsWithout) {
  const std::string d = dir_ + "/d/";
  EXPECT_EQ(hdfsExists(fs_, d.c_str()), 0);
  EXPECT_TRUE(HasInfo(d));
  // "d" has no entries, so this also requires an empty directory to list as a non-null array.
  EXPECT_TRUE(Lists(d));
  EXPECT_EQ(hdfsChmod(fs_, d.c_str(), 0750), 0);
  EXPECT_EQ(hdfsRename(fs_, d.c_str(), (dir_ + "/e/").c_str()), 0);
  EXPECT_EQ(hdfsExists(fs_, (dir_ + "/e").c_str()), 0);
  // Not recursive, which is enough because the renamed directory is still empty.
  EXPECT_EQ(hdfsDelete(fs_, (dir_ + "/e/").c_str(), 0), 0);
  EXPECT_EQ(hdfsExists(fs_, (dir_ + "/e").c_str()), -1);
}

TEST_F(HdfsTrailingSlashTest, DeleteDropsOneTrailingSlashFirst) {
  // Keeps the working directory, which the relative case changes, for the call at the end that
  // restores it.
  char saved[4096];
  ASSERT_NE(hdfsGetWorkingDirectory(fs_, saved, sizeof saved), nullptr);
  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, dir_.c_str()), 0);
  const struct {
    std::string path;  // as given to hdfsDelete
    // The absolute name without the slash, looked up in the cluster after the delete: "g/" becomes
    // dir_ + "/g".
    std::string removed;
    int recursive;
  } cases[] = {
      {dir_ + "/f/", dir_ + "/f", 0},
      {dir_ + "/d/", dir_ + "/d", 0},
      {"g/", dir_ + "/g", 1},  // relative: joined to the working directory
  };
  // The fixture makes only "f" and "d", so the third case needs its file written before the loop.
  WriteFile(dir_ + "/g", 3);
  for (const auto &c : cases) {
    errno = 0;
    EXPECT_EQ(hdfsDelete(fs_, c.path.c_str(), c.recursive), 0) << c.path << ": " << errno;
    testcluster::SimInode inode;
    EXPECT_FALSE(Model(c.removed, &inode)) << c.path;
  }
  // The loop above uses only EXPECT checks, so a failing case still reaches this.
  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, saved), 0);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
