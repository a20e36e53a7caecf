// A new chunk's fid comes with what the file server knows of the chunk's
// container; a cluster-mode client keeps it in its location cache, so the
// chunk's data goes where that answer says, not where an older answer of
// the location server said.
#include <gtest/gtest.h>

#include <string>

#include "client_fixture.h"
#include "fs/data/data_path.h"
#include "security/cluster_conf_parser.h"
#include "testcluster/root_volume.h"

namespace tesk {
namespace testing_fs {
namespace {

constexpr uint32_t kCid = 3001;
constexpr uint64_t kChunk = 256 * 1024;
constexpr int32_t kFileServer = 28;

// The node that received the last write of the file's data.
std::string LastWriteNode(testcluster::Switchboard &board) {
  uint64_t order = 0;
  std::string node;
  for (uint16_t procedure : {uint16_t{23}, uint16_t{123}}) {
    for (const testcluster::RequestRecord &record : board.Requests(kFileServer, procedure)) {
      if (record.order >= order) {
        order = record.order;
        node = record.node;
      }
    }
  }
  return node;
}

TEST(ChunkContainerInfoTest, ANewChunksContainerAnswerDecidesWhereItsDataGoes) {
  StartLibrary();
  testcluster::ClusterOptions options;
  options.name = "chunk.cinfo";
  options.node_count = 2;
  options.grix_count = 1;
  testcluster::Cluster cluster(options);
  ASSERT_EQ(cluster.Start(), 0);
  const testcluster::User user = testcluster::ProcessUser();
  // Both nodes hold the container; the first is its master.
  testcluster::ServeRootVolume(&cluster, kCid, user, 2);

  fs::ClusterConfParser parser(cluster.folder().ClustersFilePath().c_str());
  const fs::ClusterConfEntry *entry = parser.FindEntry("chunk.cinfo");
  ASSERT_NE(entry, nullptr);
  int error = -1;
  FennClient *client =
      NewFennClient("chunk.cinfo", entry, 0, nullptr, false, nullptr, &error, 1, false);
  ASSERT_NE(client, nullptr) << error;
  {
    DataPath data(client);
    const testcluster::SimFid root{kCid, 16, 2};
    const testcluster::SimFid fid =
        cluster.fs_namespace().Add(root, "chunked", 1, user.uid, user.gids.front(), 0644);
    cluster.file_store().AddFile(fid, kChunk, false);
    FileAttr attr;
    attr.type = 1;
    attr.mode = 0644;
    attr.uid = user.uid;
    attr.gid = user.gids.front();
    attr.chunkSize = kChunk;
    attr.filled = true;
    fs::FidMsg msg;
    msg.set_cid(fid.cid);
    msg.set_cinum(fid.cinum);
    msg.set_uniq(fid.uniq);
    Inode *inode = data.OpenInode(msg, attr);
    ASSERT_NE(inode, nullptr);

    const std::string first(1000, 'a');
    ASSERT_EQ(data.WriteBuffered(inode, 0, first.data(), 1000), 1000);
    ASSERT_EQ(data.FlushBuffers(inode, nullptr, true), 0);
    EXPECT_EQ(LastWriteNode(cluster.switchboard()), "node1");

    // The container's master moves; the client's cached entry still names
    // the first node, which allocates the next chunk and says so.
    cluster.grix().AddContainer({kCid, 1, 1002, {1001, 1002}, false, 0, 0});
    const std::string second(1000, 'b');
    ASSERT_EQ(data.WriteBuffered(inode, kChunk, second.data(), 1000), 1000);
    ASSERT_EQ(data.FlushBuffers(inode, nullptr, true), 0);
    EXPECT_EQ(LastWriteNode(cluster.switchboard()), "node2")
        << "the allocation's answer for the chunk's container was not kept";
    EXPECT_EQ(cluster.file_store().Contents(fid).substr(kChunk), second);
  }
  DeleteFennClient(client);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
