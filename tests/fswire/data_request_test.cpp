// Read and write request fields, and the chunk lists of fid-map and
// cluster-scan replies.
#include <gtest/gtest.h>

#include "fs/chunk_map_replies.h"
#include "fs/data_request_fill.h"
#include "fs/procedure_choice.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace {

// One request serves all four cases, marked procedures first, so the third case also proves that
// an earlier mark is taken off again. The local-call bit must not change the choice: each
// procedure is tried with it and without it.
TEST(FsDataRequests, ReadCarriesMcMarkOnlyWithMcProcedure) {
  fs::CredentialsMsg creds;
  creds.set_uid(1);
  fs::ReadFileRequest request;
  FillReadBasics(creds, ReadClientId(0x0a000001, 7), 0, &request);
  const struct {
    uint32_t procedure;
    bool marked;
  } cases[] = {{fs::FileReadMCProc, true}, {fs::FileReadMCProc | kLocalCallBit, true},
               {fs::FileReadProc, false}, {fs::FileReadProc | kLocalCallBit, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.procedure);
    MarkReadProcedure(c.procedure, &request);
    EXPECT_EQ(request.has_num13(), c.marked);
    if (c.marked) {
      EXPECT_EQ(request.num13(), 3u);
    }
  }
  // The text has no num13 because the loop ended on an unmarked procedure; reordering the cases
  // would change it. The client id is 0x0a000001 shifted up 32 bits, plus 7. A retry count of 0 is
  // still written.
  EXPECT_EQ(testing::ProtocDecode("tesk.fs.ReadFileRequest", request.SerializeAsString()),
            "creds {\n  uid: 1\n}\nclientid: 720575944674246663\nflag19: true\n"
            "flag21: true\nretrycount: 0\n");
}

// The encrypted length and RDMA base belong to one attempt and must not leak into the next, while
// the compression type outlives the clearing.
TEST(FsDataRequests, WriteAttemptFieldsAreCleared) {
  fs::WriteFileRequest request;
  request.set_compressiontype(2);
  request.set_encryptedlength(8192);
  request.set_rdmabase(0x1000);
  ClearWriteAttempt(&request);
  EXPECT_FALSE(request.has_encryptedlength());
  EXPECT_FALSE(request.has_rdmabase());
  EXPECT_EQ(request.compressiontype(), 2u);
}

// Bit i of the mask stands for position i, so three fids give 0x7. A reply of 70 fids must stop at
// the group's 64 positions, since the array has no room for more.
TEST(FsChunkMaps, FidMapReplyFillsOnlyReturnedPositionsOfTheGroup) {
  const struct {
    int fids;
    uint64_t mask;
  } cases[] = {{0, 0}, {3, 0x7}, {64, ~0ull}, {70, ~0ull}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fids);
    fs::GetFidMapResponse reply;
    reply.set_status(0);
    for (int i = 0; i < c.fids; ++i) reply.add_fids()->set_cinum(uint32_t(100 + i));
    fs::FidMsg group[kFidMapGroupChunks];
    EXPECT_EQ(TakeUpFidMapReply(reply, group), c.mask);
    if (c.fids > 0) {
      EXPECT_EQ(group[0].cinum(), 100u);
    }
    // A full group is left out here because group[64] would lie past the array's end.
    if (c.fids > 0 && c.fids < 64) {
      EXPECT_FALSE(group[c.fids].has_cinum());
    }
  }
}

TEST(FsChunkMaps, MissingClustersBecomeHoles) {
  ClusterList reply;
  for (uint64_t idx : {0, 1, 3, 9}) {
    auto *cluster = reply.Add();
    cluster->set_idx(idx);
    cluster->set_purged(true);
  }
  ClusterList clusters;
  // The arguments after the reply are the first index and the number of clusters wanted. Index 2
  // is missing from the reply and gets an entry with its index but no purged field; index 9 lies
  // outside the range and is dropped.
  ClustersWithHoles(reply, 0, 4, &clusters);
  ASSERT_EQ(clusters.size(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(clusters[i].idx(), uint64_t(i));
  EXPECT_TRUE(clusters[1].purged());
  EXPECT_FALSE(clusters[2].has_purged());  // the hole
  EXPECT_TRUE(clusters[3].purged());

  // The output list is reused and must be replaced, not added to: the four earlier entries give
  // way to indexes 2 (the hole) and 3.
  ClustersWithHoles(reply, 2, 2, &clusters);  // a later start
  ASSERT_EQ(clusters.size(), 2);
  EXPECT_FALSE(clusters[0].purged());
  EXPECT_TRUE(clusters[1].purged());
}

}  // namespace
}  // namespace tesk
