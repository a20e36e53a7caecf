/*
 * Exercises the caches that let a client turn paths into fids and fids back into paths: the path
 * cache, the dirent cache, the fid-path cache and the mount points of volumes. The tests fill them
 * through insert, update or walk-reply calls, then look names up as the user who stored them or as
 * another. For the way from fid to path, GetMountPath asks a MountPathSource; an in-memory one
 * counts its requests, so a cache hit shows as a count that stays put.
 */
#include "fs/cache/client_name_caches.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>

#include "fs/inode/inode_table.h"
#include "manual_time.h"

namespace tesk {
namespace {

// The second numbers differ, so a fid that comes back from a lookup tells which step of the path
// answered.
const PlainFid kRoot{1, 16, 2};
const PlainFid kDir{1, 50, 1};
const PlainFid kFile{1, 51, 1};
const uint32_t kAlice = 1000, kBob = 2000;

class ClientNameCachesTest : public ::testing::Test {
 protected:
  // Caches made here take the address of the fixture's inodes_, which outlives them because they
  // are locals of a test body.
  ClientNameCaches Make(bool direntOff = false) {
    ClientNameCaches::Options o;
    o.direntCacheDisabled = direntOff;
    return ClientNameCaches(kRoot, &inodes_, o);
  }
  ManualTime time_;
  InodeTable inodes_;
};

TEST_F(ClientNameCachesTest, ParentDirectoryOfAPath) {
  struct Case {
    const char *path, *dir;
  };
  // Doubled slashes count as one, and a name directly under the root gives an empty string, not
  // "/", with or without leading slashes. A relative path stays relative: "a/b" gives "a".
  for (const Case &c : {Case{"/a/b", "/a"}, Case{"/a//b", "/a"}, Case{"/a/b/c", "/a/b"},
                        Case{"/b", ""}, Case{"b", ""}, Case{"//b", ""}, Case{"a/b", "a"}}) {
    EXPECT_EQ(ParentDirectoryOf(c.path), c.dir) << c.path;
  }
}

TEST_F(ClientNameCachesTest, ParentDirectoriesEnterThePathCacheForTheirUser) {
  ClientNameCaches caches = Make();
  // The fid belongs to the parent, not to the path passed in: the entry is stored as "/data",
  // without the doubled slash.
  caches.InsertParentFidCache("/data//file", kDir, kAlice);
  caches.InsertParentFidCache("/top", kRoot, kAlice);
  PlainFid fid;
  EXPECT_TRUE(caches.LookupFidCache("/data", &fid, kAlice));
  EXPECT_EQ(fid, kDir);
  EXPECT_EQ(caches.fidCache().items(), 1) << "a name under the root adds nothing";
  EXPECT_FALSE(caches.LookupFidCache("/data", &fid, kBob))
      << "another user does a lookup of his own";
  // The delete takes a child's path as well. "/data/x" drops the entry for "/data", whichever
  // child's name put it there.
  caches.InsertParentFidCache("/data/x", kDir, kAlice);
  caches.DeleteParentFidCache("/data/x");
  EXPECT_FALSE(caches.LookupFidCache("/data", &fid, kAlice));
}

TEST_F(ClientNameCachesTest, WalkRepliesFillTheDirentCachePerUser) {
  ClientNameCaches caches = Make();
  fs::PathWalkPlusRequest req;
  fs::PathWalkPlusResponse reply;
  for (const char *c : {"dir", "file"}) req.add_components(c);
  // Results pair with components by position: the first is "dir" under kRoot, the second is "file"
  // under the fid of the first.
  ToFidMsg(kDir, reply.add_results()->mutable_node());
  ToFidMsg(kFile, reply.add_results()->mutable_node());
  ToFidMsg(PlainFid{9, 9, 9}, reply.add_results()->mutable_node());  // no component asked for it
  caches.InsertDirentCache(kRoot, fs::WalkDone, req, reply, kAlice, &caches.direntCache());
  EXPECT_EQ(caches.direntCache().liveEntries(), 2);

  PlainFid out;
  std::string_view rest;
  int links = 0;
  ASSERT_TRUE(caches.LookupDirentCache(kRoot, "dir/file", &out, &rest, &links, kAlice));
  EXPECT_EQ(out, kFile);
  EXPECT_FALSE(caches.LookupDirentCache(kRoot, "dir/file", &out, &rest, &links, kBob))
      << "Bob's walk never uses what Alice's resolved";

  // A walk that stopped at a symbolic link stores it as one.
  caches.InsertDirentCache(kRoot, fs::WalkAbortedAtSymlink, req, reply, kAlice,
                           &caches.direntCache());
  // The link is the last component that has a result, here "file". A lookup does not step through
  // it: it stops at the directory that holds it and leaves "file/x" for the caller to resolve.
  ASSERT_TRUE(caches.LookupDirentCache(kRoot, "dir/file/x", &out, &rest, &links, kAlice));
  EXPECT_EQ(out, kDir);
  EXPECT_EQ(rest, "file/x");
}

TEST_F(ClientNameCachesTest, UpdatesAndDeletesFollowTheSwitch) {
  ClientNameCaches on = Make(false);
  on.UpdateDirentCacheIfEnabled(kRoot, ".", kDir, DirentKind::kPlain, kAlice);
  EXPECT_EQ(on.direntCache().liveEntries(), 0) << "\".\" is never cached";
  on.UpdateDirentCacheIfEnabled(kRoot, "dir", kDir, DirentKind::kPlain, kAlice);
  on.UpdateDirentCacheIfEnabled(kDir, "file", kFile, DirentKind::kPlain, kAlice);
  // A null directory means the path starts at the root, and extra slashes at either end are
  // ignored. One call drops both "dir" and "file", hence the count of zero.
  on.DeleteDirentCacheEntry(nullptr, "///dir/file/");
  EXPECT_EQ(on.direntCache().liveEntries(), 0);

  // With the dirent cache disabled, the call that is handed the cache still stores, while the
  // IfEnabled call and the deletes by name do nothing.
  ClientNameCaches off = Make(true);
  off.UpdateDirentCache(kRoot, "dir", kDir, DirentKind::kPlain, kAlice, &off.direntCache());
  off.UpdateDirentCacheIfEnabled(kDir, "file", kFile, DirentKind::kPlain, kAlice);
  EXPECT_EQ(off.direntCache().liveEntries(), 1) << "only the direct update stores";
  off.DeleteDirentCacheEntry(nullptr, "dir/");
  EXPECT_EQ(off.direntCache().liveEntries(), 1) << "deletes by name are off";
  off.InsertFidCache("/dir", kDir, kAlice);
  off.DeleteFidCacheEntry("/dir/", nullptr);
  off.DeleteFidCacheEntry("/dir", nullptr);
  PlainFid fid;
  EXPECT_FALSE(off.LookupFidCache("/dir", &fid, kAlice)) << "the path cache still loses the path";
  EXPECT_EQ(off.direntCache().liveEntries(), 1);
}

// A dropped path loses every name along it, its last one too: once its
// directory is cached again, the path is not answered from the old name.
TEST_F(ClientNameCachesTest, DroppedPathsLoseTheirLastName) {
  ClientNameCaches caches = Make();
  // Run again for each case, because a drop takes both names out and the next case needs them
  // back.
  const auto fill = [&] {
    caches.UpdateDirentCache(kRoot, "dir", kDir, DirentKind::kPlain, kAlice,
                             &caches.direntCache());
    caches.UpdateDirentCache(kDir, "file", kFile, DirentKind::kPlain, kAlice,
                             &caches.direntCache());
  };
  struct Case {
    const char *what;
    std::function<void()> drop;
  } cases[] = {
      {"path cache drop", [&] { caches.DeleteFidCache("/dir/file"); }},
      {"drop by name under the root", [&] { caches.DeleteDirentCacheEntry(nullptr, "dir/file"); }},
      {"drop by name under its directory",
       [&] { caches.DeleteDirentCacheEntry(&kDir, "file"); }},
  };
  for (const Case &c : cases) {
    fill();
    c.drop();
    // Only "dir" is put back. Had the old "file" entry survived the drop, the lookup below would
    // reach kFile with nothing left over, instead of kDir with "file" still to resolve.
    caches.UpdateDirentCache(kRoot, "dir", kDir, DirentKind::kPlain, kAlice,
                             &caches.direntCache());
    PlainFid out;
    std::string_view rest;
    int links = 0;
    ASSERT_TRUE(caches.LookupDirentCache(kRoot, "dir/file", &out, &rest, &links, kAlice))
        << c.what;
    EXPECT_EQ(out, kDir) << c.what;
    EXPECT_EQ(rest, "file") << c.what;
  }
}

TEST_F(ClientNameCachesTest, NewFidPathKeepsAnExistingPathUnlessForced) {
  ClientNameCaches caches = Make();
  caches.NewFidPath(kFile, "/first", false);
  caches.NewFidPath(kFile, "/second", false);
  char buf[64];
  ASSERT_TRUE(caches.fidPathCache().Lookup(kFile, buf, sizeof buf));
  EXPECT_STREQ(buf, "/first");
  caches.NewFidPath(kFile, "/third", true);
  ASSERT_TRUE(caches.fidPathCache().Lookup(kFile, buf, sizeof buf));
  EXPECT_STREQ(buf, "/third");
}

// Volumes: root volume 1 (cluster root), volume 2 mounted at /v2 in volume 1,
// volume 3 mounted at /inner in volume 2.
class FakeMounts : public MountPathSource {
 public:
  struct Place {
    std::string path;
    uint32_t volume;
  };
  // Places are found by cinum alone. The request is counted before the search, so a failed one
  // counts too.
  int GetPathForFid(const PlainFid &fid, std::string *path, uint32_t *volume) override {
    ++pathRequests;
    auto it = places.find(fid.cinum);
    if (it == places.end()) return ENOENT;
    *path = it->second.path;
    *volume = it->second.volume;
    return 0;
  }
  // Volume 3 hangs from fid 300 and the others from fid 200; looking those fids up in places gives
  // the next piece of path and the volume above. The expected paths hold no "/mounted", so the
  // climb must build them from places and not from mountPath.
  int GetVolumeMountPoint(uint32_t volume, PlainFid *mountFid, std::string *mountPath,
                          bool *isClusterRoot) override {
    ++mountRequests;
    if (mountError != 0) return mountError;
    *isClusterRoot = volume == 1 && !cycle;
    *mountFid = PlainFid{1, volume == 3 ? 300u : 200u, 1};
    *mountPath = "/mounted";
    return 0;
  }
  std::map<uint32_t, Place> places = {
      {10, {"/a/file", 1}}, {20, {"/b/file", 2}}, {30, {"/c/file", 3}},
      {200, {"/v2", 1}},    {300, {"/inner", 2}},
  };
  int pathRequests = 0, mountRequests = 0, mountError = 0;
  // When set, volume 1 no longer says it is the root and points at fid 200, which lies in volume 1
  // itself, so the climb has no natural end.
  bool cycle = false;
};

TEST_F(ClientNameCachesTest, GetMountPathClimbsThroughVolumes) {
  struct Case {
    uint32_t cinum;
    const char *path;
    int requests;
  };
  // Cinum 30 gives "/c/file" in volume 3, then fid 300 gives "/inner" in volume 2, then fid 200
  // gives "/v2" in volume 1, the root. That is three requests of each kind; even a file in the
  // root volume costs one mount request, which tells that the climb is over.
  for (const Case &c : {Case{10, "/a/file", 1}, Case{20, "/v2/b/file", 2},
                        Case{30, "/v2/inner/c/file", 3}}) {
    ClientNameCaches caches = Make();
    FakeMounts mounts;
    std::string path;
    ASSERT_EQ(caches.GetMountPath({1, c.cinum, 1}, &mounts, false, false, &path), 0);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(mounts.pathRequests, c.requests) << c.path;
    EXPECT_EQ(mounts.mountRequests, c.requests) << c.path;
  }
}

TEST_F(ClientNameCachesTest, GetMountPathUsesAndFillsTheCaches) {
  ClientNameCaches caches = Make();
  FakeMounts mounts;
  std::string path;
  // The first flag lets the call use the caches, the second keeps it from asking the source.
  ASSERT_EQ(caches.GetMountPath({1, 30, 1}, &mounts, true, true, &path), 0);
  EXPECT_EQ(path, "") << "cached only: a miss is no path and no error";
  EXPECT_EQ(mounts.pathRequests, 0);
  ASSERT_EQ(caches.GetMountPath({1, 30, 1}, &mounts, true, false, &path), 0);
  ASSERT_EQ(caches.GetMountPath({1, 30, 1}, &mounts, true, false, &path), 0);
  EXPECT_EQ(path, "/v2/inner/c/file");
  EXPECT_EQ(mounts.pathRequests, 3) << "the second call came from the fid-path cache";
  // This fid's path was not cached, so the source is asked for it, but the earlier climb already
  // learned the mount points of volumes 2 and 1.
  ASSERT_EQ(caches.GetMountPath({1, 20, 1}, &mounts, true, false, &path), 0);
  EXPECT_EQ(path, "/v2/b/file");
  EXPECT_EQ(mounts.mountRequests, 3) << "mount points came from the volume cache";
}

TEST_F(ClientNameCachesTest, GetMountPathFailuresGiveNoPath) {
  // "/v2" + "/inner" + the path in volume 3: 9 bytes more than it.
  for (size_t inVolume : {kMaxMountPathBytes - 9, kMaxMountPathBytes - 8}) {
    ClientNameCaches caches = Make();
    FakeMounts mounts;
    // The slash counts as one byte, so the path is exactly inVolume long. The first length makes a
    // result of exactly kMaxMountPathBytes, which fits; the second is one byte over.
    mounts.places[30].path = "/" + std::string(inVolume - 1, 'x');
    // A leftover value shows that a failure empties the output and does not merely leave it alone.
    std::string path = "stale";
    const bool fits = inVolume + 9 <= kMaxMountPathBytes;
    EXPECT_EQ(caches.GetMountPath({1, 30, 1}, &mounts, true, false, &path),
              fits ? 0 : ENAMETOOLONG);
    EXPECT_EQ(path.size(), fits ? kMaxMountPathBytes : 0u);
    // One item, not three: the mount points climbed through do not enter the fid-path cache.
    EXPECT_EQ(caches.fidPathCache().items(), fits ? 1 : 0) << "nothing cut is cached";
  }
  {
    ClientNameCaches caches = Make();
    FakeMounts mounts;
    mounts.cycle = true;  // no volume ever says it is the root
    std::string path;
    EXPECT_EQ(caches.GetMountPath({1, 20, 1}, &mounts, false, false, &path), ELOOP);
    // Each volume climbed costs one path request, so the count shows where the limit stopped the
    // loop.
    EXPECT_EQ(mounts.pathRequests, kMaxMountPathVolumes);
  }
  {
    ClientNameCaches caches = Make();
    FakeMounts mounts;
    mounts.mountError = 5;
    std::string path;
    EXPECT_EQ(caches.GetMountPath({1, 10, 1}, &mounts, true, false, &path), 5);
    // mountError is still 5, yet ENOENT comes back: the path is asked for first, and its failure
    // ends the call before a mount request.
    EXPECT_EQ(caches.GetMountPath({1, 99, 1}, &mounts, true, false, &path), ENOENT);
  }
}

TEST_F(ClientNameCachesTest, HiddenNames) {
  std::string out;
  EXPECT_EQ(ClientNameCaches::PhantomName("f", 12, 3, &out), 0);
  // The prefix ".fuse" runs straight into the name, and the two numbers follow, each after a dot.
  EXPECT_EQ(out, ".fusef.12.3");
  EXPECT_EQ(ClientNameCaches::PhantomName("", 1, 1, &out), EINVAL);
  EXPECT_EQ(ClientNameCaches::FuseName("g", &out), 0);
  EXPECT_EQ(out, ".fuseg");
  EXPECT_EQ(ClientNameCaches::FuseName("", &out), EINVAL);
  EXPECT_EQ(ClientNameCaches::FuseName(std::string(1100, 'n'), &out), ENAMETOOLONG);
}

}  // namespace
}  // namespace tesk
