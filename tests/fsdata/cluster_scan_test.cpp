// Cluster scans: descriptions of the clusters holding a file's data, and
// the extents it owns, joined while contiguous.
#include <gtest/gtest.h>

#include "data_fixture.h"
#include "fileserver.pb.h"

namespace tesk {
namespace testing_data {
namespace {

constexpr uint64_t kCluster = 65536;

fs::FidMsg PrimaryOf(Inode *inode) {
  fs::FidMsg fid;
  ToFidMsg(inode->primaryFid(), &fid);
  return fid;
}

void WriteAt(DataFixture &f, Inode *inode, uint64_t at, size_t length) {
  const std::string bytes = Pattern(length, static_cast<uint32_t>(at));
  ASSERT_EQ(f.data().WriteBuffered(inode, at, bytes.data(), static_cast<uint32_t>(length)),
            static_cast<int64_t>(length));
}

fs::ScanFileClustersRequest LastScan(DataFixture &f) {
  const auto sent = f.board().Requests(28, fs::FileClusterScanProc);
  fs::ScanFileClustersRequest request;
  EXPECT_FALSE(sent.empty());
  if (!sent.empty()) {
    EXPECT_TRUE(request.ParseFromString(sent.back().message));
  }
  return request;
}

TEST(ClusterScan, DescribesTheClustersHoldingDataPageByPage) {
  DataFixture f("scan.desc");
  Inode *inode = f.NewFile("sparse");
  WriteAt(f, inode, 0, 100);
  WriteAt(f, inode, 3 * kCluster + 10, 100);
  WriteAt(f, inode, 9 * kCluster, 5000);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  fs::ScanFileClustersResponse reply;
  ASSERT_EQ(f.data().GetClusterDesc(PrimaryOf(inode), 0, 2, &reply, false, false), 0);
  ASSERT_EQ(reply.clusters_size(), 2);
  EXPECT_EQ(reply.clusters(0).idx(), 0u);
  EXPECT_EQ(reply.clusters(1).idx(), 3u);
  EXPECT_TRUE(reply.hasmore());
  fs::ScanFileClustersRequest sent = LastScan(f);
  EXPECT_EQ(sent.count(), 2u);
  EXPECT_TRUE(sent.flag7());
  EXPECT_FALSE(sent.has_flag10());  // absent, not false
  EXPECT_EQ(sent.creds().uid(), testcluster::ProcessUser().uid);
  // The caller goes on after the last cluster it received.
  ASSERT_EQ(f.data().GetClusterDesc(PrimaryOf(inode), 4 * kCluster, 2, &reply, true, true), 0);
  ASSERT_EQ(reply.clusters_size(), 1);
  EXPECT_EQ(reply.clusters(0).idx(), 9u);
  EXPECT_FALSE(reply.hasmore());
  sent = LastScan(f);
  EXPECT_EQ(sent.coff(), 4 * kCluster);
  EXPECT_TRUE(sent.flag9());
  EXPECT_TRUE(sent.has_flag10() && sent.flag10());
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(ClusterScan, OwnedExtentsJoinWhileContiguous) {
  DataFixture f("scan.owned");
  Inode *inode = f.NewFile("owned");
  WriteAt(f, inode, 0, 4 * kCluster);        // clusters 0..3
  WriteAt(f, inode, 6 * kCluster, 1000);     // cluster 6, short
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  google::protobuf::RepeatedPtrField<fs::OwnedBlocks> blocks;
  bool more = true, flag5 = true;
  fs::FidMsg primary;
  ASSERT_EQ(f.data().GetOwnedBlockOffsets(PrimaryOf(inode), &blocks, 0, true, false, &more,
                                          &flag5, nullptr, &primary, false),
            0);
  ASSERT_EQ(blocks.size(), 2);
  EXPECT_EQ(blocks[0].offset(), 0u);
  EXPECT_EQ(blocks[0].length(), 4 * kCluster);
  EXPECT_EQ(blocks[1].offset(), 6 * kCluster);
  EXPECT_EQ(blocks[1].length(), 1000u);
  EXPECT_FALSE(more);
  EXPECT_FALSE(flag5);
  EXPECT_EQ(primary.cinum(), inode->primaryFid().cinum);
  fs::ScanFileClustersRequest sent = LastScan(f);
  EXPECT_TRUE(sent.foroffload());
  EXPECT_FALSE(sent.flag6());
  EXPECT_FALSE(sent.flag10());
  // Given credentials go as they are.
  fs::CredentialsMsg given;
  given.set_uid(4242);
  given.add_gids(77);
  blocks.Clear();
  ASSERT_EQ(f.data().GetOwnedBlockOffsets(PrimaryOf(inode), &blocks, 6 * kCluster, false, true,
                                          &more, nullptr, &given, nullptr, true),
            0);
  ASSERT_EQ(blocks.size(), 1);
  EXPECT_EQ(blocks[0].offset(), 6 * kCluster);
  sent = LastScan(f);
  EXPECT_EQ(sent.creds().uid(), 4242u);
  EXPECT_EQ(sent.offset(), 6 * kCluster);
  EXPECT_FALSE(sent.foroffload());
  EXPECT_TRUE(sent.flag6());
  EXPECT_TRUE(sent.flag7());
  EXPECT_TRUE(sent.flag10());
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(ClusterScan, AFailedScanIsReported) {
  DataFixture f("scan.fail");
  Inode *inode = f.NewFile("fail");
  f.board().Script(28, fs::FileClusterScanProc, {testcluster::Outcome::Status(13)});
  fs::ScanFileClustersResponse reply;
  EXPECT_EQ(f.data().GetClusterDesc(PrimaryOf(inode), 0, 8, &reply, false, false), 13);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
