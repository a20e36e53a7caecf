// hdfsListDirectory against the simulated cluster: what each record says
// about its entry, the names it is given, and the one retry of a listing
// the file server answers with a stale handle, and the line that ends a
// successful listing.
#include <cerrno>
#include <cstring>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hdfs/hdfs_meta.h"
#include "hdfs_fixture.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;
using testcluster::SimFid;
using testcluster::SimInode;

constexpr uint16_t kReaddirProc = 9;

class HdfsListingTest : public HdfsTest {
 protected:
  // The records of `path` by name; `count` is what the call reported.
  std::map<std::string, hdfsFileInfo> List(const std::string &path, int *count) {
    std::map<std::string, hdfsFileInfo> byName;
    *count = -1;
    hdfsFileInfo *infos = hdfsListDirectory(fs_, path.c_str(), count);
    EXPECT_NE(infos, nullptr) << path << ": " << errno;
    if (infos == nullptr) return byName;
    for (int i = 0; i < *count; ++i) byName[infos[i].mName] = infos[i];
    copies_.push_back({infos, *count});
    return byName;
  }
  void TearDown() override {
    for (const auto &copy : copies_) {
      if (copy.second > 0) hdfsFreeFileInfo(copy.first, copy.second);
    }
    HdfsTest::TearDown();
  }
  SimFid FidOf(const std::string &path) {
    SimFid fid;
    SimInode inode;
    EXPECT_TRUE(Model(path, &inode, &fid)) << path;
    return fid;
  }
  std::vector<std::pair<hdfsFileInfo *, int>> copies_;
};

TEST_F(HdfsListingTest, RecordsCarryTheEntriesAttributes) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 5);
  ASSERT_EQ(hdfsCreateDirectory(fs_, (dir_ + "/d").c_str()), 0);
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, file.c_str(), (dir_ + "/l").c_str(), true, 0, 0755),
            0);
  // Owner and group that no database here names; times just short of a
  // whole second.
  const uint32_t uid = 54321, gid = 54322, mode = 0640;
  ASSERT_TRUE(names().Update(FidOf(file), &mode, &uid, &gid, nullptr));
  const uint64_t mtime = 1999, atime = 2001999;
  ASSERT_TRUE(names().SetTimesMs(FidOf(file), &mtime, &atime));

  int count = 0;
  std::map<std::string, hdfsFileInfo> byName = List(dir_, &count);
  ASSERT_EQ(count, 3);
  ASSERT_EQ(byName.count(file), 1u);
  const hdfsFileInfo &f = byName[file];
  EXPECT_EQ(f.mKind, kObjectKindFile);
  EXPECT_EQ(f.mSize, 5);
  EXPECT_STREQ(f.mOwner, "54321");
  EXPECT_STREQ(f.mGroup, "54322");
  EXPECT_EQ(f.mPermissions & 07777, 0640);
  EXPECT_EQ(f.mLastMod, 1) << "milliseconds to whole seconds, truncated";
  EXPECT_EQ(f.mLastAccess, 2001);
  EXPECT_EQ(f.mReplication, 3);
  const hdfsFileInfo &d = byName[dir_ + "/d"];
  EXPECT_EQ(d.mKind, kObjectKindDirectory);
  EXPECT_EQ(d.mBlockSize, 1073741824) << "a directory without a chunk size";
  EXPECT_EQ(byName[dir_ + "/l"].mKind, kObjectKindFile) << "a symbolic link is listed as a file";
}

TEST_F(HdfsListingTest, EntryNamesAreTheListedPathAndTheName) {
  ASSERT_EQ(hdfsCreateDirectory(fs_, (dir_ + "/d").c_str()), 0);
  WriteFile(dir_ + "/d/x", 1);
  ASSERT_EQ(LibhdfsCreateSymlink(fs_->parts, (dir_ + "/d").c_str(), (dir_ + "/ld").c_str(),
                                 true, 0, 0755),
            0);
  char before[4096];
  ASSERT_NE(hdfsGetWorkingDirectory(fs_, before, sizeof before), nullptr);
  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, dir_.c_str()), 0);
  const struct {
    std::string path, entry;
  } cases[] = {
      {dir_ + "/d/", dir_ + "/d/x"},                 // no doubled '/'
      {"d", dir_ + "/d/x"},                          // joined to the working directory
      {"teskfs://host:7222" + dir_ + "/d", dir_ + "/d/x"},
      {dir_ + "/ld", dir_ + "/ld/x"},                // a link to a directory lists its target
  };
  for (const auto &c : cases) {
    int count = 0;
    const std::map<std::string, hdfsFileInfo> byName = List(c.path, &count);
    EXPECT_EQ(count, 1) << c.path;
    EXPECT_EQ(byName.count(c.entry), 1u) << c.path;
  }
  ASSERT_EQ(hdfsSetWorkingDirectory(fs_, before), 0);
}

TEST_F(HdfsListingTest, AStaleListingIsAskedAgainOnce) {
  WriteFile(dir_ + "/x", 1);
  // The request's own retry takes the first answer; the listing's retry,
  // after the path was dropped, the second.
  board().Script(28, kReaddirProc, {Outcome::Status(ESTALE), Outcome::Status(ESTALE)});
  int count = 0;
  const std::map<std::string, hdfsFileInfo> byName = List(dir_, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(byName.count(dir_ + "/x"), 1u);
  EXPECT_EQ(Calls(kReaddirProc), 3u);
  board().Reset();

  board().SetStanding(28, kReaddirProc, Outcome::Status(ESTALE));
  errno = 0;
  EXPECT_EQ(hdfsListDirectory(fs_, dir_.c_str(), &count), nullptr);
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(Calls(kReaddirProc), 4u) << "one retry of the listing, not more";
  board().Reset();
}

// Every listing, also one that fails, writes its enter and exit lines.
TEST_F(HdfsListingTest, AFailedListingStillWritesItsExitLine) {
  const struct {
    const char *what;
    std::string path;
    Outcome standing;  // of the directory read
    int error;
  } cases[] = {
      {"no such directory", dir_ + "/none", Outcome::Answer(), ENOENT},
      {"a read that stays stale", dir_, Outcome::Status(ESTALE), ESTALE},
  };
  for (const auto &c : cases) {
    board().SetStanding(28, kReaddirProc, c.standing);
    int count = -1;
    int error = 0;
    const std::string text = testing_support::TraceOf({TraceModule::LibHdfsApiSupport}, [&] {
      errno = 0;
      EXPECT_EQ(hdfsListDirectory(fs_, c.path.c_str(), &count), nullptr) << c.what;
      error = errno;
    });
    board().Reset();
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(count, 0) << c.what;
    EXPECT_NE(text.find(" -- Enter libhdfs readdirplus -- " + c.path), std::string::npos)
        << c.what << text;
    EXPECT_NE(text.find(" -- Exit libhdfs readdirplus -- " + c.path), std::string::npos)
        << c.what << text;
  }
}

TEST_F(HdfsListingTest, ASuccessfulListingEndsWithItsStatusLine) {
  // A listing that asks for the end-of-directory flag also logs it; the
  // recursive removal's listing does not ask for it.
  const std::string tree = dir_ + "/tree";
  ASSERT_EQ(hdfsCreateDirectory(fs_, tree.c_str()), 0);
  WriteFile(tree + "/x", 1);
  const struct {
    const char *what;
    std::function<void()> run;
    bool eodLine;
  } cases[] = {
      {"listing",
       [&] {
         int count = 0;
         hdfsFileInfo *infos = hdfsListDirectory(fs_, tree.c_str(), &count);
         EXPECT_EQ(count, 1);
         if (infos != nullptr) hdfsFreeFileInfo(infos, count);
       },
       true},
      {"recursive removal", [&] { EXPECT_EQ(hdfsDelete(fs_, tree.c_str(), 1), 0) << errno; },
       false},
  };
  for (const auto &c : cases) {
    const std::string text = testing_support::TraceOf({TraceModule::Client}, c.run);
    EXPECT_NE(text.find("Readdirplus: resp status 0"), std::string::npos) << c.what << text;
    EXPECT_EQ(text.find("Readdirplus: eod = ") != std::string::npos, c.eodLine) << c.what << text;
  }
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
