// Files removed while open are renamed out of sight in their own directory.
#include <cerrno>
#include <string>

#include "namespace_fixture.h"

namespace tesk {
namespace testing_fs {
namespace {

// Renames one open file to a phantom name and another to a fuse name, then looks in the simulated
// server's own directory to see which name each fid now has. Both entries must stay in the
// directory they came from and lose their old name.
TEST_F(NamespaceTest, RemovedOpenFilesGetHiddenNamesInTheirOwnDirectory) {
  ASSERT_EQ(MkdirP("/d"), 0);
  ASSERT_EQ(CreateP("/d/a"), 0);
  ASSERT_EQ(CreateP("/d/b"), 0);
  PlainFid dir, a, b;
  ASSERT_EQ(Resolve("/d", &dir), 0);
  ASSERT_EQ(Resolve("/d/a", &a), 0);
  ASSERT_EQ(Resolve("/d/b", &b), 0);
  PlainFid phantomDir;
  EXPECT_EQ(ops_->GetPhantomFilesDir(a, &phantomDir), 129);

  PlainFid outDir;
  ASSERT_EQ(ops_->RenameToPhantom(dir, a, "a", &outDir), 0);
  EXPECT_EQ(outDir, dir);
  // Inode number and uniq are both part of the name: cinum 40 with uniq 7 gives ".fusea.40.7".
  const std::string hidden =
      ".fusea." + std::to_string(a.cinum) + "." + std::to_string(a.uniq);
  // What the server's directory now holds.
  const testcluster::SimFid simDir{dir.cid, dir.cinum, dir.uniq};
  const auto entry = [&](const std::string &name) {
    testcluster::SimFid found;
    // An absent name comes back as a default PlainFid, which the checks for the old names compare
    // against.
    if (!names().Lookup(simDir, name, &found)) return PlainFid{};
    return PlainFid{found.cid, found.cinum, found.uniq};
  };
  EXPECT_EQ(entry(hidden), a);
  EXPECT_EQ(entry("a"), PlainFid{});

  ASSERT_EQ(ops_->RenameToFuseName(dir, "b"), 0);
  EXPECT_EQ(entry(".fuseb"), b);
  EXPECT_EQ(entry("b"), PlainFid{});

  EXPECT_EQ(ops_->RenameToPhantom(dir, a, "", &outDir), EINVAL);
  EXPECT_EQ(ops_->RenameToFuseName(dir, ""), EINVAL);
  EXPECT_EQ(ops_->RenameToFuseName(dir, "missing"), ENOENT);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
