// The namespace operations against the simulated file server: walks across
// containers, volume links and symbolic links, listings page by page,
// creation answers, links and the removal of trees.
#include <cerrno>
#include <set>
#include <string>

#include "fs/ops/dir_walk.h"
#include "namespace_fixture.h"

namespace tesk {
namespace testing_fs {
namespace {

using testcluster::SimCaller;
using testcluster::SimFid;

// Builds trees directly in the simulated server, runs the client's namespace operations on them,
// and compares the answers with the fids Make returned. Where the way to the answer matters, the
// tests also decode the requests recorded by board() or look into the client's caches. Since
// names() changes the server without telling the client, a test that replaces an object or repeats
// a lookup has to drop the cached entries first. The tree walk tests at the end go through
// ForEachDirEntry, with a callback that logs the paths it is given.
constexpr uint16_t kReaddirProc = 9, kPathWalkProc = 21, kUnlinkProc = 13;

class NamespaceOpsTest : public NamespaceTest {
 protected:
  // The type numbers are 1 for a regular file, 2 for a directory, 3 for a symbolic link and 4 for
  // a volume link; target is the link text or the volume name. A nonzero cid puts the new inode
  // into that container while its entry stays in the parent.
  SimFid Make(const SimFid &parent, const std::string &name, uint32_t type,
              const std::string &target = "", uint32_t cid = 0) {
    SimFid out;
    EXPECT_EQ(names().Make(SimCaller{}, parent, name, type, type == 2 ? 0755 : 0644, target, cid,
                           &out),
              0);
    return out;
  }
  SimFid SimRoot() { return SimFid{kRootCid, 16, 2}; }
  static PlainFid Plain(const SimFid &f) { return PlainFid{f.cid, f.cinum, f.uniq}; }
  // Decodes the recorded listing requests in the order they were sent. They add up until
  // board().Reset(), so a test that wants to see one phase alone must reset before it.
  std::vector<fs::ReaddirRequest> ReaddirRequests() {
    std::vector<fs::ReaddirRequest> out;
    for (const auto &r : board().Requests(28, kReaddirProc)) {
      out.emplace_back();
      EXPECT_TRUE(out.back().ParseFromString(r.message));
    }
    return out;
  }
};

TEST_F(NamespaceOpsTest, WalksCrossContainersAndVolumeLinks) {
  constexpr uint32_t kVolCid = 4001, kOtherCid = 4002;
  names().AddContainer(kVolCid, 0, 0);
  names().AddVolume("projects", kVolCid);
  const SimFid a = Make(SimRoot(), "a", 2);
  const SimFid inOther = Make(a, "b", 2, "", kOtherCid);  // lives in another container
  const SimFid c = Make(inOther, "c", 2);
  Make(c, "vl", 4, "projects");
  const SimFid file = Make(Make(SimFid{kVolCid, 16, 2}, "docs", 2), "f", 1);
  PlainFid fid;
  FileAttr attr;
  // The path has six names. The inode of "b" is in container 4002, so the second request starts
  // there with the four names c, vl, docs and f. The volume link then leads to the root of 4001,
  // where the third request has docs and f left.
  ASSERT_EQ(ops_->Lookupfid("/a/b/c/vl/docs/f", &fid, &attr, true, nullptr, nullptr), 0);
  EXPECT_EQ(fid, Plain(file));
  EXPECT_EQ(attr.type, fs::FTRegular);
  // One request per stop: container, volume link, and the rest.
  const auto walks = board().Requests(28, kPathWalkProc);
  ASSERT_EQ(walks.size(), 3u);
  fs::PathWalkPlusRequest second, third;
  ASSERT_TRUE(second.ParseFromString(walks[1].message));
  ASSERT_TRUE(third.ParseFromString(walks[2].message));
  EXPECT_EQ(second.parent().cid(), kOtherCid);
  ASSERT_EQ(second.components_size(), 4);
  EXPECT_EQ(second.components(0), "c");
  EXPECT_EQ(third.parent().cid(), kVolCid);
  EXPECT_EQ(third.parent().cinum(), 16u);
  ASSERT_EQ(third.components_size(), 2);
  // The dirent cache now crosses the volume link on its own.
  ops_->caches().fidCache().Destroy();
  bool fromCache = false;
  ASSERT_EQ(ops_->Lookupfid("/a/b/c/vl/docs/f", &fid, nullptr, true, nullptr, nullptr,
                            &fromCache),
            0);
  EXPECT_TRUE(fromCache);
  EXPECT_EQ(board().Count(28, kPathWalkProc), 3u);
  // The root itself, and a path to a volume link's root.
  ASSERT_EQ(Resolve("/", &fid), 0);
  EXPECT_EQ(fid, Root());
  // The trailing slash is accepted, and the volume link resolves to the root of its volume, not to
  // the link itself.
  ASSERT_EQ(Resolve("/a/b/c/vl/", &fid), 0);
  EXPECT_EQ(fid, (PlainFid{kVolCid, 16, 2}));
  // A volume nobody knows.
  Make(c, "gone", 4, "no.such.volume");
  EXPECT_EQ(Resolve("/a/b/c/gone/x", &fid), ENOENT);
}

// Entries whose inodes another container holds: a directory's walk goes
// on at that container's server, a file's ends with its attributes.
TEST_F(NamespaceOpsTest, EntriesOfAnotherContainerResolveWithTheirAttributes) {
  constexpr uint32_t kOtherCid = 4003;
  names().AddContainer(kOtherCid, 0, 0);
  const SimFid d = Make(SimRoot(), "d", 2);
  const SimFid file = Make(d, "f", 1, "", kOtherCid);
  const SimFid dir = Make(d, "sub", 2, "", kOtherCid);
  const SimFid inner = Make(dir, "g", 1);
  struct Case {
    const char *path;
    SimFid fid;
    uint32_t type;
  } cases[] = {
      {"/d/f", file, fs::FTRegular},
      {"/d/sub", dir, fs::FTDirectory},
      {"/d/sub/g", inner, fs::FTRegular},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Both caches are emptied so that each case asks the server. Otherwise "/d/sub/g" could use
    // what the lookup of "/d/sub" left behind.
    ops_->caches().fidCache().Destroy();
    ops_->caches().fidCache().Init(nullptr, false);
    ops_->caches().direntCache().Clear();
    PlainFid fid;
    FileAttr attr;
    ASSERT_EQ(ops_->Lookupfid(c.path, &fid, &attr, true, nullptr, nullptr), 0);
    EXPECT_EQ(fid, Plain(c.fid));
    EXPECT_EQ(attr.type, c.type);
    // The fid inside the attributes must name the same inode as the fid returned beside them.
    EXPECT_EQ(attr.fid, Plain(c.fid));
  }
}

TEST_F(NamespaceOpsTest, AStaleVolumeAnswerIsRetriedOnceWithAFreshOne) {
  constexpr uint32_t kOldCid = 4401, kNewCid = 4402;
  names().AddContainer(kOldCid, 0, 0);  // where the volume used to be
  names().AddContainer(kNewCid, 0, 0);
  names().AddVolume("moved", kNewCid);
  Make(SimRoot(), "vl", 4, "moved");
  const SimFid f = Make(SimFid{kNewCid, 16, 2}, "f", 1);
  // The first answer sends the walk to container 4401, which has no "f". The client must then
  // reset the volume's entry and ask again, which leads to 4402 and counts as one reset.
  volumes_->stale["moved"] = kOldCid;
  PlainFid fid;
  ASSERT_EQ(Resolve("/vl/f", &fid), 0);
  EXPECT_EQ(fid, Plain(f));
  EXPECT_EQ(volumes_->resets, 1);
  // An answer that stays wrong is retried once only.
  ops_->caches().fidCache().Destroy();
  ops_->caches().direntCache().Clear();
  volumes_->stale["moved"] = kOldCid;
  // Now the second answer is the old container as well. The lookup gives up with ENOENT after one
  // more reset, taking the count from 1 to 2.
  volumes_->keepStale = true;
  EXPECT_EQ(Resolve("/vl/f", &fid), ENOENT);
  EXPECT_EQ(volumes_->resets, 2);
}

TEST_F(NamespaceOpsTest, SymbolicLinksResolveRelativeAbsoluteAndAcrossClusters) {
  const SimFid a = Make(SimRoot(), "a", 2);
  const SimFid b = Make(a, "b", 2);
  const SimFid target = Make(SimRoot(), "t", 1);
  Make(b, "f", 1);
  // The link sits in /a/b, so "../../t" leads to /t and a third ".." stays at the root. The path
  // /a/b/L has three components, and a fourth ".." is refused with EINVAL. For a target in another
  // cluster the error is 136, and the trail is the target followed by what was left of the path:
  // "/tesk/far.cluster/x" and "/y/z" give "/tesk/far.cluster/x/y/z".
  struct Case {
    std::string link;  // target of /a/b/L
    std::string path;
    int err;
    PlainFid fid;
    std::string trail;
  } cases[] = {
      {"../../t", "/a/b/L", 0, Plain(target), ""},
      {"../../../t", "/a/b/L", 0, Plain(target), ""},  // above the root stays there
      {"../../../../t", "/a/b/L", EINVAL, {}, ""},     // more steps than components
      {"./f", "/a/b/L", 0, {}, ""},
      {"/t", "/a/b/L", 0, Plain(target), ""},
      {"/tesk/ns.cluster/t", "/a/b/L", 0, Plain(target), ""},
      {"/tesk/far.cluster/x", "/a/b/L/y/z", 136, {}, "/tesk/far.cluster/x/y/z"},
      {"teskfs://far/x", "/a/b/L/y", 136, {}, "teskfs://far/x/y"},
      {"/a", "/a/b/L/b/f", 0, {}, ""},
  };
  for (const Case &c : cases) {
    ops_->caches().fidCache().Destroy();
    ops_->caches().fidCache().Init(nullptr, false);
    SimFid link;
    // The result is ignored because the first round has no "L" to remove.
    names().Unlink(SimCaller{}, b, "L");
    ASSERT_EQ(names().Make(SimCaller{}, b, "L", 3, 0777, c.link, 0, &link), 0);
    // The link was replaced on the server behind the client's back, and a cached entry would still
    // lead to the fid of the previous round's link.
    ops_->caches().direntCache().RemoveDirentCache(Plain(b), "L");
    PlainFid fid;
    std::string trail;
    const int err = ops_->Lookupfid(c.path, &fid, nullptr, true, nullptr, &trail);
    EXPECT_EQ(err, c.err) << c.link;
    // An empty fid in the table means that just the error and the trail are checked for that case.
    if (err == 0 && c.fid != PlainFid{}) {
      EXPECT_EQ(fid, c.fid) << c.link;
    }
    EXPECT_EQ(trail, c.trail) << c.link;
    // Without following, the link itself.
    if (c.path == "/a/b/L") {
      ASSERT_EQ(ops_->Lookupfid(c.path, &fid, nullptr, false, nullptr, nullptr), 0);
      EXPECT_EQ(fid, Plain(link));
    }
  }
  char small[6];
  SimFid link;
  // L is still the link of the last case, "/a", which needs three of the six bytes with its
  // terminator.
  ASSERT_TRUE(names().Lookup(b, "L", &link));
  ASSERT_EQ(ops_->Readlink(Plain(link), small, sizeof small), 0);
  EXPECT_STREQ(small, "/a");
  // A size of 1 has room for the terminator alone. The call still succeeds, so a shortened target
  // is not reported as an error.
  ASSERT_EQ(ops_->Readlink(Plain(link), small, 1), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(ops_->Readlink(Plain(target), small, sizeof small), EINVAL);
}

TEST_F(NamespaceOpsTest, ListingsPageByCookieCountAndSize) {
  const SimFid dir = Make(SimRoot(), "big", 2);
  std::set<std::string> made;
  for (int i = 0; i < 12000; ++i) {
    // Each name has at least 47 characters, so the names alone take more than 564000 bytes. That
    // is more than the first two page sizes together, 65536 + 262144 = 327680, and forces a third
    // request.
    const std::string name = "entry-" + std::to_string(i) + std::string(40, 'x');
    Make(dir, name, 1);
    made.insert(name);
  }
  std::vector<DirEntry> entries;
  bool eod = false;
  ASSERT_EQ(ops_->Readdirplus(Plain(dir), "/big", &entries, ReaddirplusOptions{}, &eod), 0);
  EXPECT_TRUE(eod);
  std::set<std::string> listed;
  for (const DirEntry &e : entries) listed.insert(std::string(e.attr.Name()));
  EXPECT_EQ(listed, made);
  // The set comparison above would hide an entry listed twice; the plain count does not.
  EXPECT_EQ(entries.size(), made.size());
  const auto plus = ReaddirRequests();
  ASSERT_GE(plus.size(), 4u);
  // The size asked for grows fourfold from page to page over the first three requests.
  EXPECT_EQ(plus[0].num6(), 65536u);
  EXPECT_EQ(plus[1].num6(), 262144u);
  EXPECT_EQ(plus[2].num6(), 1048576u);
  EXPECT_EQ(plus[0].cookie(), 0u);
  // Each page continues after the last entry of the one before.
  EXPECT_NE(plus[1].cookie(), 0u);
  EXPECT_TRUE(plus[0].flag4());
  // Leaves just the short listings for the second call of ReaddirRequests, whose flags and sizes
  // differ from those of the plus listing.
  board().Reset();
  // A counted short listing stops at its count and continues from the
  // cookie of the last entry returned.
  std::vector<DirEntry> first;
  ASSERT_EQ(ops_->Readdirlite(Plain(dir), "/big", &first, true, 5000, 0, true, false, true, &eod),
            0);
  EXPECT_EQ(first.size(), 5000u);
  EXPECT_FALSE(eod);
  std::vector<DirEntry> rest;
  // A count of 0 sets no limit here, so this call returns the remaining 7000 entries. Passing the
  // cookie of the last entry received continues after it, without a gap or a repeat.
  ASSERT_EQ(ops_->Readdirlite(Plain(dir), "/big", &rest, true, 0, first.back().cookie, true,
                              false, true, &eod),
            0);
  EXPECT_TRUE(eod);
  EXPECT_EQ(first.size() + rest.size(), 12000u);
  for (const auto &r : ReaddirRequests()) {
    EXPECT_FALSE(r.flag4());
    // Unlike the plus listing, the short one asks for the same size on each page.
    EXPECT_EQ(r.num6(), 65536u);
    EXPECT_TRUE(r.has_flag10());
  }
  // Caller paging: one page, "." and ".." included.
  std::vector<DirEntry> page;
  ReaddirplusOptions paging;
  // With caller paging the call returns after one page, so eod stays false for this directory. The
  // full listing above had exactly the 12000 made names and therefore no "." or "..".
  paging.callerPaging = true;
  paging.pageSize = 4096;
  ASSERT_EQ(ops_->Readdirplus(Plain(dir), "/big", &page, paging, &eod), 0);
  EXPECT_FALSE(eod);
  ASSERT_GE(page.size(), 2u);
  EXPECT_EQ(page[0].attr.Name(), ".");
}

TEST_F(NamespaceOpsTest, PlusListingsShowVolumeLinksAsTheirRoots) {
  constexpr uint32_t kVolCid = 4101;
  names().AddContainer(kVolCid, 0, 0);
  names().AddVolume("vol.x", kVolCid);
  const SimFid dir = Make(SimRoot(), "d", 2);
  const SimFid link = Make(dir, "vx", 4, "vol.x");
  Make(dir, "unknown", 4, "no.such");
  Make(dir, "plain", 1);
  std::vector<DirEntry> entries;
  ReaddirplusOptions options;
  // Lets the listing put what it found into the path cache, which the two cache lookups below
  // examine.
  options.skipFidCache = false;
  ASSERT_EQ(ops_->Readdirplus(Plain(dir), "/d", &entries, options, nullptr), 0);
  ASSERT_EQ(entries.size(), 2u);  // the unknown volume is left out
  // Index 0 relies on entries being listed in the order they were made, "vx" before "plain".
  EXPECT_EQ(entries[0].attr.Name(), "vx");
  EXPECT_EQ(entries[0].attr.type, fs::FTDirectory);
  EXPECT_EQ(entries[0].attr.fid, (PlainFid{kVolCid, 16, 2}));
  PlainFid cached;
  EXPECT_TRUE(ops_->caches().LookupFidCache("/d/plain", &cached, 0));
  // A volume link is shown with its root's fid but is not cached under its path, unlike the plain
  // file next to it.
  EXPECT_FALSE(ops_->caches().LookupFidCache("/d/vx", &cached, 0));
  entries.clear();
  // The entry now keeps the type of a volume link, and volLink carries the volume's name and the
  // fid of the link itself instead of the root's.
  options.wantVolLinkInfo = true;
  ASSERT_EQ(ops_->Readdirplus(Plain(dir), "/d", &entries, options, nullptr), 0);
  EXPECT_EQ(entries[0].attr.type, fs::FTVolLink);
  ASSERT_TRUE(entries[0].volLink.has_value());
  EXPECT_EQ(entries[0].volLink->name, "vol.x");
  EXPECT_EQ(entries[0].volLink->linkFid, Plain(link));
}

TEST_F(NamespaceOpsTest, CreateAndMkdirSettleExistingNames) {
  constexpr uint32_t kVolCid = 4201;
  names().AddContainer(kVolCid, 0, 0);
  names().AddVolume("vol.m", kVolCid);
  const SimFid dir = Make(SimRoot(), "d", 2);
  const SimFid file = Make(dir, "file", 1);
  // Made by someone else earlier: its times differ from the ones our create
  // stamps, which would mark it as our own earlier attempt.
  names().SetTimes(file, 1'600'000'000, 0);
  const SimFid sub = Make(dir, "sub", 2);
  Make(dir, "vl", 4, "vol.m");
  Make(dir, "sl", 3, "sub");
  int err = 0;
  FileAttr attr;
  uint64_t chunk = 0;
  Inode *inode = ops_->Create(Plain(dir), "file", 0600, std::nullopt, nullptr, &err, &attr,
                              &chunk);
  // An inode can come back together with an error here, so a caller has to release it even though
  // err is not 0.
  ASSERT_NE(inode, nullptr);
  EXPECT_EQ(err, EEXIST);  // someone else's file: its inode, with 17
  EXPECT_EQ(attr.fid, Plain(file));
  // The product is 268435456 bytes.
  EXPECT_EQ(chunk, 32768u * 8192u);
  ops_->inodes().Release(inode);
  // A directory under that name gives no inode at all.
  EXPECT_EQ(ops_->Create(Plain(dir), "sub", 0600, std::nullopt, nullptr, &err, &attr, nullptr),
            nullptr);
  EXPECT_EQ(err, EISDIR);
  // EEXIST alone does not tell whether the fid was filled in: for the directory "sub" it is, for
  // the regular file it is not. A symbolic link to a directory and a volume link count as success
  // and give the fid of the directory they lead to.
  struct Case {
    const char *name;
    int err;
    PlainFid fid;
  } cases[] = {
      {"sub", EEXIST, Plain(sub)},
      {"sl", 0, Plain(sub)},
      {"vl", 0, PlainFid{kVolCid, 16, 2}},
      {"file", EEXIST, PlainFid{9, 9, 9}},  // untouched
  };
  for (const Case &c : cases) {
    // The value 9, 9, 9 is a marker: finding it afterwards shows that Mkdir wrote nothing.
    PlainFid out{9, 9, 9};
    EXPECT_EQ(ops_->Mkdir(Plain(dir), c.name, MkdirOptions{}, &out, nullptr, nullptr, nullptr),
              c.err)
        << c.name;
    EXPECT_EQ(out, c.fid) << c.name;
  }
  PlainFid made;
  FileAttr madeAttr;
  ASSERT_EQ(ops_->Mkdir(Plain(dir), "new", MkdirOptions{}, &made, nullptr, &chunk, &madeAttr), 0);
  EXPECT_EQ(madeAttr.type, fs::FTDirectory);
  EXPECT_EQ(madeAttr.fid, made);
}

TEST_F(NamespaceOpsTest, DeviceNodesAndUnnamedFiles) {
  const SimFid dir = Make(SimRoot(), "dev", 2);
  FileAttr attr;
  ASSERT_EQ(ops_->CreateDevice(Plain(dir), "pipe", 0600, fs::FSTDevPipe, 0, 0, "/dev/pipe", &attr),
            0);
  SimFid node;
  ASSERT_TRUE(names().Lookup(dir, "pipe", &node));
  EXPECT_EQ(attr.fid, Plain(node));
  PlainFid cached;
  // The full path given to CreateDevice was entered in the path cache. The next call passes null
  // for the path and the attributes, which is allowed.
  EXPECT_TRUE(ops_->caches().LookupFidCache("/dev/pipe", &cached, 0));
  EXPECT_EQ(ops_->CreateDevice(Plain(dir), "pipe", 0600, fs::FSTDevPipe, 0, 0, nullptr, nullptr),
            EEXIST);
  PlainFid unnamed;
  // The file has no directory entry and is reached by its fid alone. Confirming it works until
  // DeleteDangling removes it, and then gives ENOENT.
  ASSERT_EQ(ops_->CreateDanglingFile(kRootCid, 1 << 20, &unnamed), 0);
  EXPECT_EQ(unnamed.cid, kRootCid);
  EXPECT_EQ(ops_->CreateConfirm(unnamed), 0);
  EXPECT_EQ(ops_->DeleteDangling(unnamed, 0), 0);
  EXPECT_EQ(ops_->CreateConfirm(unnamed), ENOENT);
  fs::CredentialsMsg creds;
  creds.set_uid(77);
  EXPECT_EQ(ops_->CreateDanglingWithTimeout(kRootCid, nullptr, fs::FSTRegNoParent, 0, creds,
                                            &unnamed),
            EINVAL);  // no group id
  // The same call with the same uid passes once a group is present.
  creds.add_gids(78);
  ASSERT_EQ(ops_->CreateDanglingWithTimeout(kRootCid, nullptr, fs::FSTRegNoParent, 0, creds,
                                            &unnamed),
            0);
  testcluster::SimInode inode;
  ASSERT_TRUE(names().Get(SimFid{unnamed.cid, unnamed.cinum, unnamed.uniq}, &inode));
  EXPECT_EQ(inode.uid, 77u);  // the caller's credentials, sent as they are
}

TEST_F(NamespaceOpsTest, HardLinksAndSymlinksRefreshWhatTheyChange) {
  const SimFid dir = Make(SimRoot(), "d", 2);
  const SimFid file = Make(dir, "f", 1);
  FileAttr attr;
  ASSERT_EQ(ops_->Hardlink(Plain(file), Plain(dir), "g", &attr), 0);
  // The link count is read from the server's inode, so it does not depend on attributes the client
  // may hold.
  testcluster::SimInode inode;
  ASSERT_TRUE(names().Get(file, &inode));
  EXPECT_EQ(inode.nlink, 2u);
  EXPECT_EQ(attr.fid, Plain(file));
  EXPECT_EQ(ops_->Hardlink(Plain(file), Plain(dir), "g", nullptr), EEXIST);
  PlainFid linkFid;
  FileAttr linkAttr;
  // The first name is the target and the second the new link. "f" is relative to the link's
  // directory, so /d/s leads to /d/f.
  ASSERT_EQ(ops_->CreateSymlink(Plain(dir), "f", "s", &linkFid, &linkAttr), 0);
  EXPECT_EQ(linkAttr.type, fs::FTSymlink);
  EXPECT_EQ(linkAttr.fid, linkFid);
  char buffer[64];
  ASSERT_EQ(ops_->Readlink(linkFid, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "f");
  PlainFid through;
  ASSERT_EQ(Resolve("/d/s", &through), 0);
  EXPECT_EQ(through, Plain(file));
}

TEST_F(NamespaceOpsTest, RecursiveRemovalsStopOrGoOnAsTheyShould) {
  constexpr uint32_t kVolCid = 4301;
  names().AddContainer(kVolCid, 0, 0);
  names().AddVolume("vol.r", kVolCid);
  // Each tree holds a/f1, b/c/f2 and f3, which makes files at three depths and a directory inside
  // a directory.
  const auto build = [&](const std::string &top) {
    const SimFid t = Make(SimRoot(), top, 2);
    Make(Make(t, "a", 2), "f1", 1);
    Make(Make(Make(t, "b", 2), "c", 2), "f2", 1);
    Make(t, "f3", 1);
    return t;
  };
  // Without a name: the directory is emptied and stays.
  const SimFid one = build("one");
  ASSERT_EQ(ops_->Rmdirs(Plain(one), nullptr), 0);
  testcluster::SimInode inode;
  ASSERT_TRUE(names().Get(one, &inode));
  EXPECT_TRUE(inode.entries.empty());
  // With a name, the first failure ends it and what is above stays.
  build("two");
  // The first unlink request is answered with EACCES. The script has just this one outcome, so the
  // second Rmdirs can finish the job.
  board().Script(28, kUnlinkProc, {testcluster::Outcome::Status(EACCES)});
  EXPECT_EQ(ops_->Rmdirs(Root(), "two"), EACCES);
  SimFid still;
  EXPECT_TRUE(names().Lookup(SimRoot(), "two", &still));
  EXPECT_EQ(ops_->Rmdirs(Root(), "two"), 0);
  EXPECT_FALSE(names().Lookup(SimRoot(), "two", &still));
  // A volume link: the plus listing shows the volume's root, which is
  // emptied; its name then cannot be removed as a directory.
  const SimFid three = build("three");
  Make(three, "vl", 4, "vol.r");
  Make(SimFid{kVolCid, 16, 2}, "inside", 1);
  EXPECT_EQ(ops_->Rmdirs(Root(), "three"), ENOTDIR);
  ASSERT_TRUE(names().Get(SimFid{kVolCid, 16, 2}, &inode));
  EXPECT_TRUE(inode.entries.empty());
  // The batched form hands the link to Unlink and does not enter it.
  Make(SimFid{kVolCid, 16, 2}, "kept", 1);
  // "three" outlived the failed removal above and is now taken away, link included. The one entry
  // left in the volume is "kept".
  EXPECT_EQ(ops_->Rmdirsbatched(Root(), "three"), 0);
  ASSERT_TRUE(names().Get(SimFid{kVolCid, 16, 2}, &inode));
  EXPECT_EQ(inode.entries.size(), 1u);
  // A missing name.
  EXPECT_EQ(ops_->Rmdirsbatched(Root(), "none"), ENOENT);
}

// With stopAt at -1 the walk is never stopped, since the number of logged paths is at least 1 when
// Record compares them.
struct WalkLog {
  std::vector<std::string> paths;
  int stopAt = -1;
};

// Logs the path first and then returns how many were logged, so the call that asks for the stop is
// itself counted. The walk hands this number back: 5 for a full walk of five entries, 3 when
// stopped at the third.
int Record(const DirWalkEntry &entry, void *data) {
  auto *log = static_cast<WalkLog *>(data);
  log->paths.push_back(*entry.path);
  if (static_cast<int>(log->paths.size()) == log->stopAt) entry.callback->SetStop(true);
  return static_cast<int>(log->paths.size());
}

TEST_F(NamespaceOpsTest, TreeWalkVisitsEveryEntryFollowsLinksAndStops) {
  const SimFid top = Make(SimRoot(), "top", 2);
  const SimFid sub = Make(top, "sub", 2);
  Make(sub, "f", 1);
  Make(Make(SimRoot(), "elsewhere", 2), "g", 1);
  Make(top, "ln", 3, "/elsewhere");
  DirWalkCallback callback;
  WalkLog log;
  callback.Init(Record, &log, true);
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), nullptr, "/top", nullptr), 5);
  const std::set<std::string> seen(log.paths.begin(), log.paths.end());
  // The file behind the link is reported under the path that was walked, "/top/ln/g", and not as
  // "/elsewhere/g".
  EXPECT_EQ(seen, (std::set<std::string>{"/top", "/top/sub", "/top/sub/f", "/top/ln",
                                         "/top/ln/g"}));
  // Not recursive: the start only.
  log = WalkLog{};
  callback.Init(Record, &log, false);
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), nullptr, "/top", nullptr), 1);
  // Stop during the third call: no fourth.
  log = WalkLog{};
  log.stopAt = 3;
  callback.Init(Record, &log, true);
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), nullptr, "/top", nullptr), 3);
  EXPECT_EQ(log.paths.size(), 3u);
  // The empty callback walks the same tree and answers nothing.
  callback.Init(NoOpCallback, nullptr, true);
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), nullptr, "/top", nullptr), 0);
  // A broken link ends the walk of its directory with the lookup error.
  Make(sub, "broken", 3, "/nowhere");
  log = WalkLog{};
  callback.Init(Record, &log, true);
  // The error takes the place of the callback's number, although entries before the broken link
  // may already have been visited.
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), nullptr, "/top/sub", nullptr), ENOENT);
  // Bad arguments.
  FileAttr none;
  PlainFid fid = Plain(top);
  // This call differs from the good ones above by its start fid, the next one by a path of 4096
  // characters; both are refused.
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), &fid, "/top", nullptr), EINVAL);
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), nullptr, std::string(4096, 'a'), nullptr),
            EINVAL);
  (void)none;
}

TEST_F(NamespaceOpsTest, TreeWalkReadsBigDirectoriesInBatches) {
  const SimFid dir = Make(SimRoot(), "many", 2);
  for (int i = 0; i < 12000; ++i) Make(dir, "n" + std::to_string(i), 1);
  DirWalkCallback callback;
  WalkLog log;
  callback.Init(Record, &log, true);
  // The starting directory is visited too, hence 12000 + 1.
  EXPECT_EQ(ForEachDirEntry(&callback, ops_.get(), nullptr, "/many", nullptr), 12001);
  uint64_t cookie = 0;
  std::vector<uint32_t> counts;
  for (const auto &r : ReaddirRequests()) {
    // The cookies may not go backwards, as that would read entries a second time.
    EXPECT_GE(r.cookie(), cookie);
    cookie = r.cookie();
    counts.push_back(r.count());
  }
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), 5000u);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
