// Faults of the namespace operations that must not come back: each case
// builds the situation on the simulated server and checks the sound result.
#include <cerrno>
#include <string>

#include "fs/ops/dir_walk.h"
#include "namespace_fixture.h"

namespace tesk {
namespace testing_fs {
namespace {

using testcluster::Outcome;
using testcluster::SimCaller;
using testcluster::SimFid;

constexpr uint16_t kReaddirProc = 9, kMkdirProc = 12, kUnlinkProc = 13, kPathWalkProc = 21,
                   kMkdirSUProc = 124, kSetattrSUProc = 125;
constexpr int32_t kNotServedReply = 9;  // a control reply that fails the call with 40

class NamespaceFaultTest : public NamespaceTest {
 protected:
  SimFid Sim(const PlainFid &f) { return SimFid{f.cid, f.cinum, f.uniq}; }
  SimFid AddDir(const SimFid &parent, const std::string &name) {
    SimFid out;
    EXPECT_EQ(names().Make(SimCaller{}, parent, name, 2, 0755, "", 0, &out), 0);
    return out;
  }
  SimFid AddFile(const SimFid &parent, const std::string &name) {
    SimFid out;
    EXPECT_EQ(names().Make(SimCaller{}, parent, name, 1, 0644, "", 0, &out), 0);
    return out;
  }
  SimFid SimRoot() { return Sim(Root()); }
};

TEST_F(NamespaceFaultTest, ListingPagesThatNeverMoveOnEndInAnErrorNotALoop) {
  const SimFid dir = AddDir(SimRoot(), "d");
  AddFile(dir, "a");
  // Every reply: status 0, not the end, no entries.
  board().SetStanding(28, kReaddirProc, Outcome::Status(0));
  std::vector<DirEntry> entries;
  bool eod = true;
  EXPECT_EQ(ops_->Readdirplus(PlainFid{dir.cid, dir.cinum, dir.uniq}, "/d", &entries,
                              ReaddirplusOptions{}, &eod),
            EIO);
  EXPECT_EQ(Calls(kReaddirProc), static_cast<size_t>(kMaxEmptyListingPages));
  EXPECT_EQ(ops_->Readdirlite(PlainFid{dir.cid, dir.cinum, dir.uniq}, "/d", &entries, false, 0,
                              0, true, false, false, &eod),
            EIO);
  EXPECT_EQ(ops_->Rmdirsbatched(PlainFid{dir.cid, dir.cinum, dir.uniq}, nullptr), EIO);
  EXPECT_TRUE(entries.empty());
}

TEST_F(NamespaceFaultTest, BatchedRemovalWithoutANameReportsEntriesLeftBehind) {
  const SimFid dir = AddDir(SimRoot(), "d");
  AddFile(dir, "a");
  AddFile(dir, "b");
  AddDir(AddDir(dir, "sub"), "inner");
  board().Script(28, kUnlinkProc, {Outcome::Status(EACCES)});
  EXPECT_EQ(ops_->Rmdirsbatched(PlainFid{dir.cid, dir.cinum, dir.uniq}, nullptr), EACCES);
  testcluster::SimInode left;
  ASSERT_TRUE(names().Get(dir, &left));
  EXPECT_EQ(left.entries.size(), 1u);  // the one that failed; the rest went on
  // With a name the final removal of the directory reports the leftover.
  board().Script(28, kUnlinkProc, {Outcome::Status(EACCES)});
  EXPECT_EQ(ops_->Rmdirsbatched(Root(), "d"), ENOTEMPTY);
  EXPECT_EQ(ops_->Rmdirsbatched(Root(), "d"), 0);
  SimFid gone;
  EXPECT_FALSE(names().Lookup(SimRoot(), "d", &gone));
}

TEST_F(NamespaceFaultTest, FullLengthNamesKeepTheirLastCharacter) {
  const std::string name(255, 'n');
  const std::string longName = std::string(254, 'm') + "Z";
  int err = 0;
  FileAttr attr;
  Inode *inode = ops_->Create(Root(), longName + "", 0644, std::nullopt, nullptr, &err, &attr,
                              nullptr);
  ASSERT_NE(inode, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(attr.Name(), longName);
  EXPECT_EQ(inode->CachedAttr().Name(), longName);
  ops_->inodes().Release(inode);
  std::vector<DirEntry> entries;
  ASSERT_EQ(ops_->Readdirplus(Root(), "/", &entries, ReaddirplusOptions{}, nullptr), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attr.Name(), longName);
  PlainFid fid;
  EXPECT_EQ(Resolve("/" + longName, &fid), 0);
}

TEST_F(NamespaceFaultTest, LongPathsAreWalkedWholeAndNeverCachedCut) {
  const SimFid dir = AddDir(SimRoot(), "d");
  // A file whose path is 4095 bytes: 15 directories of 255-byte names and
  // a name of 254 bytes.
  SimFid parent = SimRoot();
  std::string at;
  for (int i = 0; i < 15; ++i) {
    const std::string name(255, static_cast<char>('a' + i));
    parent = AddDir(parent, name);
    at += "/" + name;
  }
  const std::string fileName(254, 'z');
  const SimFid file = AddFile(parent, fileName);
  const std::string longest = at + "/" + fileName;
  ASSERT_EQ(longest.size(), 4095u);
  PlainFid fid;
  ASSERT_EQ(Resolve(longest, &fid), 0);
  EXPECT_TRUE(fid == (PlainFid{file.cid, file.cinum, file.uniq}));
  // One byte more names another file, which does not exist: the walk asks
  // for the whole path and never answers for its first 4095 bytes.
  const std::string longer = longest + "z";
  const size_t walks = Calls(kPathWalkProc);
  EXPECT_EQ(Resolve(longer, &fid), ENOENT);
  EXPECT_GT(Calls(kPathWalkProc), walks);
  PlainFid cached;
  EXPECT_FALSE(ops_->caches().LookupFidCache(longer, &cached, 0));
  // A listing never caches a child path longer than the limit either.
  const SimFid deep = AddDir(dir, "deep");
  AddFile(deep, std::string(200, 'c'));
  ReaddirplusOptions options;
  options.skipFidCache = false;
  std::vector<DirEntry> entries;
  const int32_t cachedPaths = ops_->caches().fidCache().items();
  const std::string dirPath = "/d/deep" + std::string(3900, '/');
  ASSERT_EQ(ops_->Readdirplus(PlainFid{deep.cid, deep.cinum, deep.uniq}, dirPath.c_str(),
                              &entries, options, nullptr),
            0);
  EXPECT_EQ(ops_->caches().fidCache().items(), cachedPaths);
}

TEST_F(NamespaceFaultTest, AnOpenFromAnotherStartNeverTakesACachedClusterPath) {
  const SimFid a = AddDir(SimRoot(), "a");
  AddFile(a, "f");
  const SimFid other = AddDir(SimRoot(), "other");
  const PlainFid otherFid{other.cid, other.cinum, other.uniq};
  // /a/f from the cluster root, now in the path cache.
  int err = 0;
  Inode *inode = ops_->Open("/a/f", &err, true, nullptr, nullptr);
  ASSERT_NE(inode, nullptr) << err;
  ops_->inodes().Release(inode);
  // The same text from /other names /other/a/f, which does not exist.
  EXPECT_EQ(ops_->Open("/a/f", &err, true, nullptr, &otherFid), nullptr);
  EXPECT_EQ(err, ENOENT);
  // Once it exists it is that file, not the cached one.
  const SimFid inner = AddFile(AddDir(other, "a"), "f");
  inode = ops_->Open("/a/f", &err, true, nullptr, &otherFid);
  ASSERT_NE(inode, nullptr) << err;
  EXPECT_TRUE(inode->primaryFid() == (PlainFid{inner.cid, inner.cinum, inner.uniq}));
  ops_->inodes().Release(inode);
}

TEST_F(NamespaceFaultTest, CachedSizeChangesOnlyAfterTheServerAppliedIt) {
  const SimFid file = AddFile(SimRoot(), "f");
  names().Update(file, nullptr, nullptr, nullptr, nullptr);
  int err = 0;
  Inode *inode = ops_->Open("/f", &err, true, nullptr, nullptr);
  ASSERT_NE(inode, nullptr) << err;
  const PlainFid fid{file.cid, file.cinum, file.uniq};
  SetattrChange change;
  change.size = 4096;
  board().Script(28, kSetattrSUProc, {Outcome::Status(EACCES)});
  EXPECT_EQ(ops_->Setattr(fid, change, true, nullptr, false), EACCES);
  EXPECT_EQ(inode->CachedAttr().fileSize, 0u);
  FileAttr after;
  EXPECT_EQ(ops_->Setattr(fid, change, true, &after, false), 0);
  EXPECT_EQ(after.fileSize, 4096u);
  EXPECT_EQ(inode->CachedAttr().fileSize, 4096u);
  ops_->inodes().Release(inode);
}

TEST_F(NamespaceFaultTest, MountPathTooLongForItsBufferIsENAMETOOLONG) {
  SimFid at = SimRoot();
  for (int level = 0; level < 17; ++level) at = AddDir(at, std::string(250, 'a' + level));
  std::string path;
  EXPECT_EQ(
      ops_->GetMountPath(PlainFid{at.cid, at.cinum, at.uniq}, nullptr, true, false, &path),
      ENAMETOOLONG);
  EXPECT_TRUE(path.empty());
  const SimFid shallow = AddDir(AddDir(SimRoot(), "p"), "q");
  EXPECT_EQ(ops_->GetMountPath(PlainFid{shallow.cid, shallow.cinum, shallow.uniq}, nullptr, true,
                               false, &path),
            0);
  EXPECT_EQ(path, "/p/q");
}

TEST_F(NamespaceFaultTest, MkdirsTakesEachParentFromTheReplyAlsoPastAVolumeLink) {
  constexpr uint32_t kOtherCid = 3001;
  names().AddContainer(kOtherCid, 0, 0);
  names().AddVolume("vol.b", kOtherCid);
  const SimFid top = AddDir(SimRoot(), "top");
  SimFid link;
  ASSERT_EQ(names().Make(SimCaller{}, top, "vl", 4, 0755, "vol.b", 0, &link), 0);
  AddDir(SimFid{kOtherCid, 16, 2}, "have");
  PlainFid out;
  MkdirOptions options;
  options.mode = 0500;
  ASSERT_EQ(ops_->TraverseAndCreateDirs("/top/vl/have/x/y", "z", nullptr, options, &out, true,
                                        nullptr, nullptr),
            0);
  SimFid have, x, y, z;
  ASSERT_TRUE(names().Lookup(SimFid{kOtherCid, 16, 2}, "have", &have));
  ASSERT_TRUE(names().Lookup(have, "x", &x));
  ASSERT_TRUE(names().Lookup(x, "y", &y));
  ASSERT_TRUE(names().Lookup(y, "z", &z));
  EXPECT_EQ(out, (PlainFid{z.cid, z.cinum, z.uniq}));
  testcluster::SimInode inode;
  ASSERT_TRUE(names().Get(x, &inode));
  EXPECT_EQ(inode.mode, 0700u);  // owner write and search added on the way
  ASSERT_TRUE(names().Get(z, &inode));
  EXPECT_EQ(inode.mode, 0500u);
  SimFid stray;
  EXPECT_FALSE(names().Lookup(top, "x", &stray));
  EXPECT_FALSE(names().Lookup(SimRoot(), "x", &stray));
  // The path cache now holds the created chain.
  PlainFid cached;
  EXPECT_TRUE(ops_->caches().LookupFidCache("/top/vl/have/x/y", &cached, 0));
  EXPECT_EQ(cached, (PlainFid{y.cid, y.cinum, y.uniq}));
  // Again: everything exists, the answer is the same directory.
  PlainFid again;
  ASSERT_EQ(ops_->TraverseAndCreateDirs("/top/vl/have/x/y", "z", nullptr, options, &again, true,
                                        nullptr, nullptr),
            0);
  EXPECT_EQ(again, out);
}

TEST_F(NamespaceFaultTest, RepliesWithNoResultsOrPagesAreErrorsNotReads) {
  AddDir(SimRoot(), "d");
  board().Script(28, kPathWalkProc, {Outcome::Status(0)});  // status 0, no results
  PlainFid fid;
  EXPECT_EQ(Resolve("/d", &fid), EINVAL);
  EXPECT_EQ(Resolve("/d", &fid), 0);
}

TEST_F(NamespaceFaultTest, LinkChainsStopAtThirtyTwo) {
  AddFile(SimRoot(), "target");
  // l0 -> l1 -> ... -> l31 -> target: resolving l_k follows 32 - k links.
  for (int k = 0; k < 32; ++k) {
    const std::string next = k == 31 ? "target" : "l" + std::to_string(k + 1);
    SimFid out;
    ASSERT_EQ(names().Make(SimCaller{}, SimRoot(), "l" + std::to_string(k), 3, 0777, next, 0,
                           &out),
              0);
  }
  PlainFid fid;
  FileAttr attr;
  EXPECT_EQ(ops_->Lookupfid("/l1", &fid, &attr, true, nullptr, nullptr), 0);  // 31 links
  EXPECT_EQ(attr.type, fs::FTRegular);
  ops_->caches().DeleteFidCacheEntry("/l0", nullptr);
  EXPECT_EQ(ops_->Lookupfid("/l0", &fid, &attr, true, nullptr, nullptr, nullptr, true),
            114);  // 32 links
}

// Counts calls and stops nothing.
int CountCall(const DirWalkEntry &, void *data) {
  ++*static_cast<int *>(data);
  return 0;
}

TEST_F(NamespaceFaultTest, TreeWalkBoundsItsDepth) {
  // A link back to its own directory: every level resolves one more link,
  // so the path walk's own bound ends the descent.
  const SimFid dir = AddDir(SimRoot(), "w");
  SimFid loop;
  ASSERT_EQ(names().Make(SimCaller{}, dir, "loop", 3, 0777, ".", 0, &loop), 0);
  DirWalkCallback callback;
  int calls = 0;
  callback.Init(CountCall, &calls, true);
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), nullptr, "/w", nullptr), 114);
  EXPECT_LE(calls, 33);
  // A plain tree deeper than the walk's bound.
  SimFid at = AddDir(SimRoot(), "deep");
  for (int level = 0; level < kMaxDirWalkDepth + 20; ++level) at = AddDir(at, "a");
  calls = 0;
  callback.Init(CountCall, &calls, true);
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), nullptr, "/deep", nullptr), 114);
  EXPECT_EQ(calls, kMaxDirWalkDepth + 1);
}

TEST_F(NamespaceFaultTest, TreeWalkBoundsItsSwitchesBetweenClusters) {
  AddDir(SimRoot(), "w");
  SimFid link;
  ASSERT_EQ(names().Make(SimCaller{}, SimRoot(), "away", 3, 0777, "/tesk/other.cluster/w", 0,
                         &link),
            0);
  DirWalkCallback callback;
  int calls = 0, switches = 0;
  callback.Init(CountCall, &calls, true);
  // The other cluster's client again names a path leaving its cluster.
  callback.SetClusterResolver([&](const std::string &trail, std::string *inCluster) {
    EXPECT_EQ(trail, "/tesk/other.cluster/w");
    ++switches;
    *inCluster = "/away";
    return ops_.get();
  });
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), nullptr, "/away", nullptr), 114);
  EXPECT_EQ(switches, kMaxDirWalkClusterSwitches);
  EXPECT_EQ(calls, 0);
}

// A server that does not serve the privileged mkdir: the reply policy stops
// using it, and the next try of the same mkdir is a plain one.
TEST_F(NamespaceFaultTest, MkdirChoosesItsProcedureOnEveryTry) {
  board().Script(28, kMkdirSUProc, {Outcome::ControlReply(kNotServedReply)});
  PlainFid made;
  // The failed try may have made the directory already: the plain try
  // then finds it (17) and gives its fid.
  const int err = ops_->Mkdir(Root(), "d", MkdirOptions{}, &made, nullptr, nullptr, nullptr);
  EXPECT_TRUE(err == 0 || err == EEXIST) << err;
  EXPECT_EQ(Calls(kMkdirSUProc), 1u);
  EXPECT_EQ(Calls(kMkdirProc), 1u);
  SimFid found;
  ASSERT_TRUE(names().Lookup(SimRoot(), "d", &found));
  EXPECT_EQ(made, (PlainFid{found.cid, found.cinum, found.uniq}));
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
