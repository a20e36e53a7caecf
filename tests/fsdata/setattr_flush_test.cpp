// A change of attributes while a file has buffered writes: what reaches the
// file server first, and which modification time the change names.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/ops/namespace_client.h"

namespace tesk {
namespace testing_data {
namespace {

constexpr uint16_t kSetattrProc = 2, kSetattrSUProc = 125;

// The procedures the file server saw, in order, among writes and setattrs.
std::vector<uint16_t> WritesAndSetattrs(DataFixture &f) {
  std::vector<testcluster::RequestRecord> records = f.board().Requests();
  std::sort(records.begin(), records.end(),
            [](const auto &a, const auto &b) { return a.order < b.order; });
  std::vector<uint16_t> seen;
  for (const auto &record : records) {
    if (record.program != 28) continue;
    const uint16_t p = record.procedure;
    if (p == fs::FileWriteMCProc || p == fs::FileWriteProc) seen.push_back(fs::FileWriteProc);
    if (p == kSetattrProc || p == kSetattrSUProc) seen.push_back(kSetattrProc);
  }
  return seen;
}

// Looks at kSetattrSUProc only when no kSetattrProc request was recorded. With no request of
// either kind it fails the expectation and returns a default message.
fs::SetattrMsg LastSattr(DataFixture &f) {
  auto sent = f.board().Requests(28, kSetattrProc);
  if (sent.empty()) sent = f.board().Requests(28, kSetattrSUProc);
  fs::SetattrRequest request;
  EXPECT_FALSE(sent.empty());
  if (!sent.empty()) {
    EXPECT_TRUE(request.ParseFromString(sent.back().message));
  }
  return request.sattr();
}

TEST(SetattrWithBufferedWrites, ANoSizeChangeAskedToFlushSendsTheWritesFirst) {
  DataFixture f("setattr.flush");
  Inode *inode = f.NewFile("f");
  const std::string bytes = Pattern(3000, 1);
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), 3000), 3000);
  // Forgets what was sent so far, so a write seen below left the client during or after Setattr.
  f.board().Reset();
  NamespaceClient ops(f.client(), nullptr, &f.data().inodes(), ClientNameCaches::Options());
  SetattrChange change;
  change.mode = 0600;
  // The last argument asks for the flush; the mtime test below passes false.
  ASSERT_EQ(ops.Setattr(inode->primaryFid(), change, true, nullptr, true), 0);
  const std::vector<uint16_t> order = WritesAndSetattrs(f);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), fs::FileWriteProc);
  // Checking both ends allows several writes or setattrs, but fails if a write comes last.
  EXPECT_EQ(order.back(), kSetattrProc);
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(SetattrWithBufferedWrites, TheServersModificationTimeGivesWayToAGivenOne) {
  DataFixture f("setattr.mtime");
  Inode *inode = f.NewFile("f");
  NamespaceClient ops(f.client(), nullptr, &f.data().inodes(), ClientNameCaches::Options());
  SetattrChange change;
  change.mtimeNow = true;
  ASSERT_EQ(ops.Setattr(inode->primaryFid(), change, true, nullptr, false), 0);
  fs::SetattrMsg sent = LastSattr(f);
  EXPECT_TRUE(sent.has_mtimenow() && sent.mtimenow());
  EXPECT_FALSE(sent.has_mtime());
  // mtimeNow stays true from the first call, so this change carries both and the explicit time
  // must win.
  change.mtimeMs = 1234567;
  ASSERT_EQ(ops.Setattr(inode->primaryFid(), change, true, nullptr, false), 0);
  sent = LastSattr(f);
  EXPECT_FALSE(sent.has_mtimenow());
  EXPECT_EQ(sent.mtime().seconds(), 1234u);
  // 1234567 ms is 1234 s and 567 ms, and 567 ms is 5670 tenths of a millisecond.
  EXPECT_EQ(sent.mtime().tenthmillis(), 5670u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
