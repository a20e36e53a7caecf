// Asynchronous reads and writes address each piece to the chunk that holds
// it: the chunk ids come from the client's file-id map, fetched a group at
// a time on a read's miss and allocated on a write's, and a stale chunk id
// is asked for again once. The stand-in file server refuses a piece that
// crosses its chunk's end, and serves each chunk the file's bytes at the
// chunk's place, so a misaddressed piece shows in the data.
#include <future>
#include <string>
#include <vector>

#include "async/api/async_api.h"
#include "fenn_async_fixture.h"
#include "fileserver.pb.h"

namespace tesk {
namespace testing_asyncfenn {
namespace {

using testcluster::AsyncHost;
using testcluster::SimFid;
using testcluster::StandInByte;

constexpr uint16_t kGetFidMapProc = 6;
constexpr uint16_t kAllocateFidProc = 19;
constexpr uint16_t kSyncConfirmProc = 121;
constexpr uint16_t kReadProc = testcluster::kStandInReadProc;
constexpr uint16_t kWriteProc = testcluster::kStandInWriteProc;
constexpr uint64_t kChunk = 8192;

struct Synced {
  std::promise<int32_t> done;
  uint64_t lblocks = 0, nblocks = 0, mtime = 0, fileSize = 0;
};

class ChunkIoTest : public FennAsyncTest {
 protected:
  static size_t Count(uint16_t procedure) {
    return cluster_->switchboard().Requests(28, procedure).size();
  }
  // The read requests since the `from`th: where they went.
  static std::vector<fs::ReadFileRequest> ReadsSince(size_t from) {
    std::vector<fs::ReadFileRequest> out;
    const auto records = cluster_->switchboard().Requests(28, kReadProc);
    for (size_t i = from; i < records.size(); ++i) {
      fs::ReadFileRequest request;
      EXPECT_TRUE(request.ParseFromString(records[i].message));
      out.push_back(request);
    }
    return out;
  }
  static void Read(AsyncOpenFile *file, uint64_t length, int32_t offset, AsyncHost::Op *op) {
    host_->StartRead(file, length, offset, op);
    EXPECT_TRUE(host_->WaitAll());
    EXPECT_EQ(op->deliveries.load(), 1);
  }
  static int32_t SyncById(const FidRecord *fid, const FidRecord *chunk, Synced *s) {
    EXPECT_EQ(AsyncSyncConfirm(
                  async_, fid, chunk, nullptr, &s->lblocks, &s->nblocks, &s->mtime,
                  &s->fileSize,
                  [](void *data, int32_t error) {
                    static_cast<Synced *>(data)->done.set_value(error);
                  },
                  s),
              0);
    return s->done.get_future().get();
  }
  static bool IsPattern(const AsyncHost::Op &op, uint32_t cinum, uint64_t offset) {
    for (int64_t i = 0; i < op.result; ++i) {
      if (op.buffer[i] != StandInByte(cinum, offset + i)) return false;
    }
    return true;
  }
};

TEST_F(ChunkIoTest, AReadAcrossChunksAsksEachChunkAndTheMapOnce) {
  const FidRecord fid = NewFile(kCidA, "chunks.read", 10 * kChunk, kChunk);
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  const size_t maps = Count(kGetFidMapProc);
  const size_t reads = Count(kReadProc);
  AsyncHost::Op op;
  Read(file, 3 * kChunk, 5000, &op);
  EXPECT_EQ(op.error, 0);
  EXPECT_EQ(op.result, static_cast<int64_t>(3 * kChunk));
  EXPECT_TRUE(IsPattern(op, fid.cinum, 5000));
  // Four pieces, none of them to the file's own id, each inside its chunk.
  const std::vector<fs::ReadFileRequest> sent = ReadsSince(reads);
  ASSERT_EQ(sent.size(), 4u);
  for (const fs::ReadFileRequest &r : sent) {
    EXPECT_NE(r.fid().cinum(), fid.cinum);
    EXPECT_LE(r.offset() + r.count(), kChunk);
  }
  EXPECT_EQ(sent[0].offset(), 5000u);
  EXPECT_EQ(Count(kGetFidMapProc) - maps, 1u);
  // The ids stay in the client's map: a second read asks for none.
  AsyncHost::Op again;
  Read(file, kChunk, 7 * kChunk, &again);
  EXPECT_TRUE(IsPattern(again, fid.cinum, 7 * kChunk));
  EXPECT_EQ(Count(kGetFidMapProc) - maps, 1u);
  EXPECT_EQ(host_->Close(file), 0);
}

TEST_F(ChunkIoTest, AChunkTheFileDoesNotHaveReadsAsZerosUpToTheSize) {
  // Chunks 0 and 2 exist; chunk 1 is a hole; the size ends inside chunk 2.
  testcluster::FsNamespace &names = cluster_->fs_namespace();
  const testcluster::User user = testcluster::ProcessUser();
  const SimFid root = names.AddContainer(kCidA, user.uid, user.gids.front());
  const SimFid sim = names.Add(root, "chunks.hole", 1, user.uid, user.gids.front(), 0644);
  cluster_->file_store().AddFile(sim, kChunk, false);
  SimFid chunk;
  cluster_->file_store().Allocate(sim, 0, &chunk);
  cluster_->file_store().Allocate(sim, 2, &chunk);
  const uint64_t size = 2 * kChunk + 100;
  names.Update(sim, nullptr, nullptr, nullptr, &size);
  AsyncOpenFile *file = Open({sim.cid, sim.cinum, sim.uniq});
  ASSERT_NE(file, nullptr);
  AsyncHost::Op op;
  Read(file, 4 * kChunk, 0, &op);
  EXPECT_EQ(op.error, 0);
  ASSERT_EQ(op.result, static_cast<int64_t>(size));
  for (uint64_t i = 0; i < size; ++i) {
    const uint8_t want = i / kChunk == 1 ? 0 : StandInByte(sim.cinum, i);
    ASSERT_EQ(op.buffer[i], want) << i;
  }
  EXPECT_EQ(host_->Close(file), 0);
}

TEST_F(ChunkIoTest, AWriteToAMissingChunkAllocatesItAndLandsThere) {
  const FidRecord fid = NewFile(kCidB, "chunks.write", kChunk, kChunk);
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  const size_t allocations = Count(kAllocateFidProc);
  const size_t writes = Count(kWriteProc);
  const uint64_t at = 3 * kChunk - 1000;
  std::vector<uint8_t> bytes(3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = StandInByte(fid.cinum, at + i);
  AsyncHost::Op op;
  host_->StartWrite(file, bytes.data(), bytes.size(), static_cast<int32_t>(at), true, &op);
  ASSERT_TRUE(host_->WaitAll());
  EXPECT_EQ(op.error, 0);
  EXPECT_EQ(op.result, 3000);
  // Chunks 2 and 3 were new: one allocation each, one piece each.
  EXPECT_EQ(Count(kAllocateFidProc) - allocations, 2u);
  EXPECT_EQ(Count(kWriteProc) - writes, 2u);
  testcluster::SimFileData data;
  ASSERT_TRUE(cluster_->file_store().Get({fid.cid, fid.cinum, fid.uniq}, &data));
  EXPECT_EQ(data.chunks.count(2), 1u);
  EXPECT_EQ(data.chunks.count(3), 1u);
  // Read back through the same chunks (the size grew at the server).
  AsyncOpenFile *again = Open(fid);
  ASSERT_NE(again, nullptr);
  AsyncHost::Op back;
  Read(again, 3000, static_cast<int32_t>(at), &back);
  EXPECT_EQ(back.result, 3000);
  EXPECT_TRUE(IsPattern(back, fid.cinum, at));
  EXPECT_EQ(Count(kAllocateFidProc) - allocations, 2u);
  EXPECT_EQ(host_->Close(again), 0);
  EXPECT_EQ(host_->Close(file), 0);
}

TEST_F(ChunkIoTest, AStaleChunkIdIsAskedForAgainOnce) {
  const FidRecord fid = NewFile(kCidA, "chunks.stale", 4 * kChunk, kChunk);
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  AsyncHost::Op first;
  Read(file, 100, static_cast<int32_t>(kChunk), &first);
  EXPECT_EQ(first.result, 100);
  const size_t maps = Count(kGetFidMapProc);
  // The map still holds the old id of chunk 1, which now answers 116.
  cluster_->file_store().MakeChunkStale({fid.cid, fid.cinum, fid.uniq}, 1);
  AsyncHost::Op op;
  Read(file, 100, static_cast<int32_t>(kChunk + 50), &op);
  EXPECT_EQ(op.error, 0);
  EXPECT_EQ(op.result, 100);
  EXPECT_TRUE(IsPattern(op, fid.cinum, kChunk + 50));
  EXPECT_EQ(Count(kGetFidMapProc) - maps, 1u);
  EXPECT_EQ(host_->Close(file), 0);
}

// A piece whose chunk id is called stale again after its second lookup
// fails, and that id is dropped too: the next read looks the chunk up.
TEST_F(ChunkIoTest, ASecondStaleAnswerFailsThePieceAndDropsItsId) {
  const FidRecord fid = NewFile(kCidA, "chunks.stale2", 4 * kChunk, kChunk);
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  AsyncHost::Op first;
  Read(file, 100, static_cast<int32_t>(kChunk), &first);
  ASSERT_EQ(first.result, 100);
  const size_t maps = Count(kGetFidMapProc);
  cluster_->switchboard().Script(28, kReadProc,
                                 std::vector<testcluster::Outcome>(
                                     4, testcluster::Outcome::Status(116)));
  AsyncHost::Op failed;
  Read(file, 100, static_cast<int32_t>(kChunk + 50), &failed);
  EXPECT_EQ(failed.error, 116);
  EXPECT_EQ(Count(kGetFidMapProc) - maps, 1u);
  AsyncHost::Op again;
  Read(file, 100, static_cast<int32_t>(kChunk + 50), &again);
  EXPECT_EQ(again.error, 0);
  EXPECT_TRUE(IsPattern(again, fid.cinum, kChunk + 50));
  EXPECT_EQ(Count(kGetFidMapProc) - maps, 2u);
  EXPECT_EQ(host_->Close(file), 0);
}

TEST_F(ChunkIoTest, ASyncConfirmsTheFileThenTheChunksItsWritesReached) {
  const FidRecord fid = NewFile(kCidA, "chunks.sync", 4 * kChunk, kChunk);
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> bytes(2 * kChunk);
  const uint64_t at = kChunk / 2;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = StandInByte(fid.cinum, at + i);
  AsyncHost::Op op;
  host_->StartWrite(file, bytes.data(), bytes.size(), static_cast<int32_t>(at), true, &op);
  ASSERT_TRUE(host_->WaitAll());
  ASSERT_EQ(op.error, 0);
  const size_t before = Count(kSyncConfirmProc);
  EXPECT_EQ(host_->SyncConfirm(file), 0);
  const auto records = cluster_->switchboard().Requests(28, kSyncConfirmProc);
  ASSERT_EQ(records.size() - before, 4u);  // the file, then chunks 0, 1 and 2
  std::vector<uint32_t> cinums;
  for (size_t i = before; i < records.size(); ++i) {
    fs::SyncFileAndConfirmRequest request;
    ASSERT_TRUE(request.ParseFromString(records[i].message));
    cinums.push_back(request.fid().cinum());
  }
  EXPECT_EQ(cinums[0], fid.cinum);
  testcluster::SimFileData data;
  ASSERT_TRUE(cluster_->file_store().Get({fid.cid, fid.cinum, fid.uniq}, &data));
  for (uint64_t index = 0; index < 3; ++index) {
    EXPECT_EQ(cinums[index + 1], data.chunks.at(index).cinum) << index;
  }
  EXPECT_EQ(host_->Close(file), 0);

  // By id: the file and the chunk the host names; the reported size.
  const FidRecord chunk{data.chunks.at(3).cid, data.chunks.at(3).cinum, data.chunks.at(3).uniq};
  Synced byId;
  EXPECT_EQ(SyncById(&fid, &chunk, &byId), 0);
  EXPECT_EQ(byId.fileSize, 4 * kChunk);
  EXPECT_EQ(Count(kSyncConfirmProc) - before, 6u);
  // Neither an open file nor a file id: 22, nothing sent.
  const FidRecord none{0, 0, 0};
  Synced nothing;
  EXPECT_EQ(SyncById(&none, nullptr, &nothing), 22);
  EXPECT_EQ(Count(kSyncConfirmProc) - before, 6u);
}

}  // namespace
}  // namespace testing_asyncfenn
}  // namespace tesk
