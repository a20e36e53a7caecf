// hdfsCreateHardlink and the support layer's symbolic links.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "config/fc_cluster_conf.h"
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
      // A name longer than any listing can show, as every other create
      // refuses it.
      {f, dir_ + "/" + std::string(256, 'n'), ENAMETOOLONG},
      {f, dir_ + "/" + std::string(4999, 'n'), ENAMETOOLONG},
  };
  for (const Case &c : cases) {
    errno = 0;
    EXPECT_EQ(hdfsCreateHardlink(fs_, c.from.c_str(), c.to.c_str()), -1) << c.from << " " << c.to;
    EXPECT_EQ(errno, c.error) << c.from << " " << c.to;
  }
  SimInode inode;
  EXPECT_TRUE(Model(g, &inode));
  // The directory holds no cut name: it lists its two files and goes.
  int entries = 0;
  hdfsFileInfo *listed = hdfsListDirectory(fs_, dir_.c_str(), &entries);
  EXPECT_EQ(entries, 2);
  if (listed != nullptr) hdfsFreeFileInfo(listed, entries);
  errno = 0;
  EXPECT_EQ(hdfsCreateHardlink(fs_, nullptr, g.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(hdfsCreateHardlink(nullptr, f.c_str(), g.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(HdfsLinksTest, SymlinkCreatesItsDirectoriesAndReadsBack) {
  const std::string link = dir_ + "/p/q/l";
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, "../../target", link.c_str(), true, 0, 0750), 0);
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
  // No target, or a link path that names no link: refused, nothing made.
  for (const auto &[target, path] : {std::pair<std::string, std::string>{"", link},
                                     {"t", "nolink"},
                                     {"t", dir_ + "/made/"}}) {
    errno = 0;
    EXPECT_EQ(LibhdfsCreateSymlink(fs_->parts, target.c_str(), path.c_str(), true, 0, 0755), -1)
        << path;
    EXPECT_EQ(errno, EINVAL) << path;
  }
  EXPECT_FALSE(Model(dir_ + "/made", &inode));
  EXPECT_FALSE(Model("/nolink", &inode));
  EXPECT_EQ(LibhdfsCreateSymlink(fs_->parts, "t", link.c_str(), true, 0, 0755), EEXIST);
}

// A name below a symbolically linked directory is the linked directory's:
// it is removed there, and the link stays.
TEST_F(HdfsLinksTest, DeleteBelowALinkedDirectoryRemovesFromItsTarget) {
  const std::string real = dir_ + "/real", link = dir_ + "/via";
  ASSERT_EQ(hdfsCreateDirectory(fs_, real.c_str()), 0);
  WriteFile(real + "/f", 4);
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, real.c_str(), link.c_str(), true, 0, 0755), 0);
  ASSERT_EQ(hdfsDelete(fs_, (link + "/f").c_str(), 0), 0);
  SimInode inode;
  EXPECT_FALSE(Model(real + "/f", &inode));
  ASSERT_TRUE(Model(link, &inode));
  EXPECT_EQ(inode.type, 3u) << "the link itself stays";
}

// The directories made above a link take the block size of the client
// properties, and only when the creation flags ask for a chunk size; the
// cluster configuration's block size is not theirs.
TEST_F(HdfsLinksTest, DirectoriesAboveALinkTakeThePropertyBlockSizeWhenFlagged) {
  constexpr uint16_t kMkdirProcs[] = {12, 124};
  const auto mkdirRequests = [&] {
    std::vector<fs::MkdirRequest> requests;
    for (uint16_t procedure : kMkdirProcs) {
      for (const auto &record : board().Requests(28, procedure)) {
        requests.emplace_back();
        EXPECT_TRUE(requests.back().ParseFromString(record.message));
      }
    }
    return requests;
  };
  struct Case {
    const char *dir;
    int64_t property;  // 0: no block-size property given
    int64_t clusterConf;
    int flags;
    uint64_t expected;  // 0: no chunk size sent
  };
  const Case cases[] = {
      {"flagged", 64 << 20, 0, kChunkSizeFlag, 64u << 20},
      {"unflagged", 64 << 20, 0, 0, 0},
      {"confonly", 0, 32 << 20, kChunkSizeFlag, 0},
      {"none", 0, 0, kChunkSizeFlag, 0},
  };
  FcClusterConf *conf = ProcessClusterConf();
  ASSERT_NE(conf, nullptr);
  const HdfsSettings savedSettings = HdfsLibrarySettings();
  const bool savedConfSet = conf->blockSizeSet;
  const auto savedConfSize = conf->blockSize;
  for (const Case &c : cases) {
    HdfsLibrarySettings().defaultBlockSize = c.property;
    HdfsLibrarySettings().blockSizeSet = c.property != 0;
    conf->blockSize = c.clusterConf;
    conf->blockSizeSet = c.clusterConf != 0;
    const size_t before = mkdirRequests().size();
    const std::string link = dir_ + "/" + c.dir + "/l";
    EXPECT_EQ(LibhdfsCreateSymlink(fs_->parts, "t", link.c_str(), true, c.flags, 0755), 0)
        << c.dir;
    const std::vector<fs::MkdirRequest> requests = mkdirRequests();
    ASSERT_EQ(requests.size(), before + 1) << c.dir;
    const fs::MkdirRequest &made = requests.back();
    EXPECT_EQ(made.sattr().has_num14() ? made.sattr().num14() : 0, c.expected) << c.dir;
  }
  HdfsLibrarySettings() = savedSettings;
  conf->blockSizeSet = savedConfSet;
  conf->blockSize = savedConfSize;
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
