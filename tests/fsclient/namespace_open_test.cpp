// Opens by fid with known servers, the root of a container, the inode
// listing of a container and bucket directories, against the simulated
// file server.
#include <cerrno>
#include <set>

#include "namespace_fixture.h"

namespace tesk {
namespace testing_fs {
namespace {

using testcluster::SimCaller;
using testcluster::SimFid;

// Runs the opens by fid, the container root, the inode listing and the bucket mkdir of ops_ on
// trees that Make puts straight into the simulated server. Because Make goes around the client,
// the requests counted on the switchboard come from the calls under test and not from the setup.
// Results are compared with the fids Make returned, after Plain has turned them into the client's
// type. An inode that an open returns belongs to the test until it is released through
// ops_->inodes().
class NamespaceOpenTest : public NamespaceTest {
 protected:
  SimFid Make(const SimFid &parent, const std::string &name, uint32_t type,
              const std::string &target = "") {
    // If making the object fails, the failure is recorded and a default fid is returned, because a
    // method with a return value cannot use the ASSERT macros. Later failures in the same test may
    // then just follow from this one.
    SimFid out;
    EXPECT_EQ(names().Make(SimCaller{}, parent, name, type, type == 2 ? 0755 : 0644, target, 0,
                           &out),
              0);
    return out;
  }
  static PlainFid Plain(const SimFid &f) { return PlainFid{f.cid, f.cinum, f.uniq}; }
  PlainFid SimRootPlain() const { return PlainFid{kRootCid, 16, 2}; }
  // The cast is unchecked, so the fixture's client must have been given an AnyCidLocations.
  AnyCidLocations &Locations() { return *static_cast<AnyCidLocations *>(client_->locations()); }
  // Takes no filter by procedure, so comparing the count before and after a call shows whether it
  // sent anything at all.
  size_t AllCalls() const { return cluster_->switchboard().Requests().size(); }
};

TEST_F(NamespaceOpenTest, OpenFidOpensRegularFilesOnlyWithoutFollowingTheLastLink) {
  const SimFid root{kRootCid, 16, 2};
  const SimFid dir = Make(root, "d", 2);
  const SimFid file = Make(dir, "f", 1);
  Make(dir, "link", 3, "f");
  Make(dir, "sub", 2);
  struct Case {
    const char *name;
    // "link" points at the regular file "f", so EINVAL instead of 0 shows that the last link was
    // not followed.
    int err;
  } cases[] = {{"f", 0}, {"link", EINVAL}, {"sub", EINVAL}, {"none", ENOENT}};
  for (const Case &c : cases) {
    int err = -1;
    Inode *inode = ops_->OpenFid(Plain(dir), c.name, nullptr, nullptr, 0, &err);
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(inode != nullptr, c.err == 0) << c.name;
    // Failed opens return null and leave nothing to check or release.
    if (inode == nullptr) continue;
    EXPECT_EQ(inode->primaryFid(), Plain(file));
    EXPECT_EQ(inode->CachedAttr().type, fs::FTRegular);
    EXPECT_FALSE(inode->OpenedWithParams());
    ops_->inodes().Release(inode);
  }
  // Known servers reach the location cache only when both lists are given.
  const IpAddr addresses[2] = {IpAddr(0x7f000001u), IpAddr(0x7f000002u)};
  const uint16_t ports[2] = {5660, 5661};
  int err = -1;
  // A count of 2 with addresses but no ports still opens the file; the location list must stay
  // empty.
  Inode *inode = ops_->OpenFid(Plain(dir), "f", addresses, nullptr, 2, &err);
  ASSERT_NE(inode, nullptr);
  ops_->inodes().Release(inode);
  EXPECT_TRUE(Locations().added.empty());
  inode = ops_->OpenFid(Plain(dir), "f", addresses, ports, 2, &err);
  ASSERT_NE(inode, nullptr);
  ops_->inodes().Release(inode);
  ASSERT_EQ(Locations().added.size(), 1u);
  EXPECT_EQ(Locations().added[0].cid, dir.cid);
  EXPECT_EQ(Locations().added[0].addresses, 2u);
  EXPECT_EQ(Locations().added[0].caller, "OpenFid");
}

TEST_F(NamespaceOpenTest, OpenFidWithParamsAsksNoServerAndKeepsAnOpenInodesAttributes) {
  const SimFid file = Make(SimFid{kRootCid, 16, 2}, "given", 1);
  const IpAddr address(0x7f000001u);
  const uint16_t port = 5660;
  // Taken after Make, so that the comparison below covers just the open.
  const size_t before = AllCalls();
  int err = -1;
  Inode *given = ops_->OpenFidWithParams(Plain(file), &address, &port, 1, 1u << 20, 12345, &err);
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(AllCalls(), before);
  const FileAttr attr = given->CachedAttr();
  EXPECT_EQ(attr.chunkSize, 1u << 20);
  EXPECT_EQ(attr.fileSize, 12345u);
  // Neither flag is an argument of the call: the open sets both by itself, as it does the regular
  // type.
  EXPECT_TRUE(attr.compress);
  EXPECT_TRUE(attr.dataInPrimaryFid);
  EXPECT_EQ(attr.type, fs::FTRegular);
  EXPECT_TRUE(given->OpenedWithParams());
  ASSERT_EQ(Locations().added.size(), 1u);
  EXPECT_EQ(Locations().added[0].caller, "OpenFidWithParams");
  // A second open with other sizes gets the same inode, unchanged.
  Inode *again = ops_->OpenFidWithParams(Plain(file), nullptr, nullptr, 0, 1u << 16, 1, &err);
  ASSERT_EQ(again, given);
  EXPECT_EQ(again->CachedAttr().fileSize, 12345u);
  // Both opens returned the same inode, and each one needs its own release.
  ops_->inodes().Release(again);
  ops_->inodes().Release(given);
}

TEST_F(NamespaceOpenTest, GetRootAnswersTheRootOfTheFidsContainer) {
  constexpr uint32_t kOther = 4300;
  names().AddContainer(kOther, 0, 0);
  // No inode 777 was made in this container. The answer depends on the cid alone, and the rest of
  // the fid is overwritten with 16 and 2.
  PlainFid fid{kOther, 777, 9};
  EXPECT_EQ(ops_->GetRoot(&fid), 0);
  EXPECT_EQ(fid, (PlainFid{kOther, 16, 2}));
  PlainFid unknown{4399, 5, 5};
  EXPECT_EQ(ops_->GetRoot(&unknown), ENOENT);
  // On failure the caller's fid keeps its old value.
  EXPECT_EQ(unknown, (PlainFid{4399, 5, 5}));
}

TEST_F(NamespaceOpenTest, GetInodeAttributesPagesThroughEveryInodeOfAContainer) {
  constexpr uint32_t kCid = 4400;
  const SimFid root = names().AddContainer(kCid, 0, 0);
  // The container's root is listed too, so 101 inodes are expected: 64 on the first page and 37 on
  // the second.
  std::set<uint32_t> expected{root.cinum};
  for (int i = 0; i < 100; ++i) expected.insert(Make(root, "f" + std::to_string(i), 1).cinum);
  std::set<uint32_t> seen;
  fs::InodeIteratorCookie cookie;
  bool more = true;
  int pages = 0;
  // The limit of ten pages ends the loop if the listing never reports its end.
  while (more && pages < 10) {
    // Each page gets a fresh message; the position is carried from call to call in the cookie.
    fs::InodeListMsg list;
    ASSERT_EQ(ops_->GetInodeAttributes(kCid, 0, &cookie, &more, &list), 0);
    ++pages;
    for (const fs::InodeMetadata &inode : list.inodes()) {
      EXPECT_TRUE(seen.insert(inode.num1()).second) << "listed twice: " << inode.num1();
    }
  }
  EXPECT_EQ(pages, 2);  // the simulated server answers 64 a page
  EXPECT_EQ(seen, expected);
  fs::InodeListMsg list;
  EXPECT_EQ(ops_->GetInodeAttributes(4499, 0, nullptr, &more, &list), ENOENT);
}

TEST_F(NamespaceOpenTest, BucketDirectoriesGoOutAsTheirOwnProcedure) {
  MkdirOptions options;
  options.bucketDir = true;
  PlainFid made;
  ASSERT_EQ(ops_->Mkdir(SimRootPlain(), "bucket", options, &made, nullptr, nullptr, nullptr), 0);
  // Setting bucketDir changes the procedure that is called: one request goes out as 406 and none
  // as 12.
  EXPECT_EQ(Calls(406), 1u);
  EXPECT_EQ(Calls(12), 0u);
  PlainFid found;
  FileAttr attr;
  ASSERT_EQ(Resolve("/bucket", &found, &attr), 0);
  EXPECT_EQ(found, made);
  EXPECT_EQ(attr.type, fs::FTDirectory);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
