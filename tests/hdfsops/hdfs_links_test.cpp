// hdfsCreateHardlink and the support layer's symbolic links.
#include <cerrno>
#include <cstdlib>

#include "fileserver.pb.h"
#include "hdfs/hdfs_create.h"
#include "hdfs/hdfs_library.h"
#include "hdfs/hdfs_meta.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::SimFid;
using testcluster::SimInode;

class HdfsLinksTest : public HdfsTest {};

TEST_F(HdfsLinksTest, HardlinkNamesTheSameFile) {
  const std::string a = dir_ + "/a", b = dir_ + "/b", d = dir_ + "/d";
  ASSERT_EQ(hdfsCreateDirectory(fs_, a.c_str()), 0);
  ASSERT_EQ(hdfsCreateDirectory(fs_, b.c_str()), 0);
  ASSERT_EQ(hdfsCreateDirectory(fs_, d.c_str()), 0);
  WriteFile(a + "/f", 3);
  SimFid original, linked, inDir;
  SimInode inode;
  ASSERT_TRUE(Model(a + "/f", &inode, &original));

  ASSERT_EQ(hdfsCreateHardlink(fs_, (a + "/f").c_str(), (b + "/g").c_str()), 0);
  ASSERT_TRUE(Model(b + "/g", &inode, &linked));
  EXPECT_TRUE(linked == original);
  ASSERT_EQ(hdfsCreateHardlink(fs_, (a + "/f").c_str(), d.c_str()), 0);
  ASSERT_TRUE(Model(d + "/f", &inode, &inDir)) << "an existing directory takes the source's name";
  EXPECT_TRUE(inDir == original);

  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, dir_.c_str()), 0);
  ASSERT_EQ(hdfsCreateHardlink(fs_, "a/f", "rel"), 0);
  ASSERT_TRUE(Model(dir_ + "/rel", &inode, &linked));
  EXPECT_TRUE(linked == original);
  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, "/"), 0);
}

TEST_F(HdfsLinksTest, HardlinkRefusals) {
  const std::string f = dir_ + "/f", g = dir_ + "/g";
  WriteFile(f, 1);
  WriteFile(g, 1);
  struct Case {
    std::string from, to;
    int error;
  };
  const Case cases[] = {
      {f, g, EEXIST},                     // an existing file is never replaced
      {dir_, dir_ + "/dl", EISDIR},       // directories have one name
      {f, g + "/x", ENOTDIR},             // the new parent is a file
      {dir_ + "/missing", dir_ + "/m", ENOENT},
      {f, dir_ + "/nodir/x", ENOENT},
  };
  for (const Case &c : cases) {
    errno = 0;
    EXPECT_EQ(hdfsCreateHardlink(fs_, c.from.c_str(), c.to.c_str()), -1) << c.from << " " << c.to;
    EXPECT_EQ(errno, c.error) << c.from << " " << c.to;
  }
  SimInode inode;
  EXPECT_TRUE(Model(g, &inode));
  errno = 0;
  EXPECT_EQ(hdfsCreateHardlink(fs_, nullptr, g.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(hdfsCreateHardlink(nullptr, f.c_str(), g.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(HdfsLinksTest, SymlinkCreatesItsDirectoriesAndReadsBack) {
  const std::string link = dir_ + "/p/q/l";
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, "../../target", link.c_str(), true, 0750), 0);
  SimInode inode;
  ASSERT_TRUE(Model(dir_ + "/p/q", &inode));
  EXPECT_EQ(inode.type, 2u);
  EXPECT_EQ(inode.mode & 0777, 0750u);
  char *target = LibhdfsReadlink(fs_->parts, link.c_str());
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target, "../../target");
  free(target);

  errno = 0;
  EXPECT_EQ(LibhdfsReadlink(fs_->parts, (dir_ + "/none").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(LibhdfsCreateSymlink(fs_->parts, "", link.c_str(), true, 0755), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(LibhdfsCreateSymlink(fs_->parts, "t", link.c_str(), true, 0755), EEXIST);
}

TEST_F(HdfsLinksTest, DirectoriesAboveALinkTakeTheConfiguredBlockSize) {
  constexpr uint16_t kMkdirProcs[] = {12, 124};
  const auto mkdirChunks = [&] {
    std::vector<uint64_t> chunks;
    for (uint16_t procedure : kMkdirProcs) {
      for (const auto &record : board().Requests(28, procedure)) {
        fs::MkdirRequest request;
        EXPECT_TRUE(request.ParseFromString(record.message));
        chunks.push_back(request.sattr().num14());
      }
    }
    return chunks;
  };
  const HdfsSettings saved = HdfsLibrarySettings();
  HdfsLibrarySettings().defaultBlockSize = 64 << 20;
  HdfsLibrarySettings().blockSizeSet = true;
  size_t before = mkdirChunks().size();
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, "t", (dir_ + "/sized/l").c_str(), true, 0755), 0);
  std::vector<uint64_t> chunks = mkdirChunks();
  ASSERT_EQ(chunks.size(), before + 1);
  EXPECT_EQ(chunks.back(), 64u << 20);

  HdfsLibrarySettings() = saved;
  before = chunks.size();
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, "t", (dir_ + "/plain/l").c_str(), true, 0755), 0);
  chunks = mkdirChunks();
  ASSERT_EQ(chunks.size(), before + 1);
  EXPECT_EQ(chunks.back(), ConfiguredChunkSize());
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
