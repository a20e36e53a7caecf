// Chunk fids after a file's size was set: the client that cut the file
// forgets the fids it remembered, and a client that did not still reads
// what the file now holds.
#include <gtest/gtest.h>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/ops/namespace_client.h"

namespace tesk {
namespace testing_data {
namespace {

void Write(DataPath &data, Inode *inode, const std::string &bytes, uint64_t at) {
  ASSERT_EQ(data.WriteBuffered(inode, at, bytes.data(), static_cast<uint32_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(data.FlushBuffers(inode, nullptr, true), 0);
}

// Size changes of the namespace reach the file's data in the store.
void CutDataWithSize(DataFixture &f) {
  f.cluster().fs_namespace().SetFileHook(
      [&f](const testcluster::SimFid &fid, const uint64_t *size) {
        if (size != nullptr) f.store().Truncate(fid, *size);
      });
}

int SetSize(FennClient *client, InodeTable *inodes, const PlainFid &fid, uint64_t size) {
  NamespaceClient ops(client, nullptr, inodes, ClientNameCaches::Options());
  SetattrChange change;
  change.size = size;
  return ops.Setattr(fid, change, true, nullptr, false);
}

testcluster::SimFid ChunkFid(DataFixture &f, Inode *inode, uint64_t index) {
  testcluster::SimFileData model;
  EXPECT_TRUE(f.store().Get(f.SimFidOf(inode), &model));
  auto chunk = model.chunks.find(index);
  return chunk != model.chunks.end() ? chunk->second : testcluster::SimFid{};
}

// Requests of `procedure` that named `fid` as their chunk.
size_t RequestsTo(DataFixture &f, uint16_t procedure, const testcluster::SimFid &fid) {
  size_t n = 0;
  for (const auto &record : f.board().Requests(28, procedure)) {
    fs::WriteFileRequest write;
    fs::ReadFileRequest read;
    const fs::FidMsg *sent = nullptr;
    if (procedure == fs::FileWriteMCProc && write.ParseFromString(record.message)) {
      sent = &write.fid();
    } else if (procedure == fs::FileReadMCProc && read.ParseFromString(record.message)) {
      sent = &read.fid();
    }
    if (sent != nullptr && sent->cid() == fid.cid && sent->cinum() == fid.cinum &&
        sent->uniq() == fid.uniq) {
      ++n;
    }
  }
  return n;
}

TEST(ResizedFile, TheClientThatCutItSendsNothingToTheChunksItDeleted) {
  DataFixture f("resize.own");
  CutDataWithSize(f);
  Inode *inode = f.NewFile("own");
  Write(f.data(), inode, Pattern(2 * kChunk + 10, 1), 0);
  ASSERT_EQ(f.ReadAll(inode, 2 * kChunk + 10).size(),
            2 * kChunk + 10);  // the map holds chunks 0..2
  const testcluster::SimFid deleted = ChunkFid(f, inode, 1);
  ASSERT_EQ(SetSize(f.client(), &f.data().inodes(), inode->primaryFid(), 1000), 0);
  EXPECT_EQ(inode->CachedAttr().fileSize, 1000u);
  f.board().Reset();
  // Extended again: the write and the read go to the chunk's new fid at
  // once.
  const std::string fresh = Pattern(5000, 2);
  Write(f.data(), inode, fresh, kChunk + 5);
  EXPECT_FALSE(ChunkFid(f, inode, 1) == deleted);
  EXPECT_EQ(f.board().Count(28, fs::AllocateFidProc), 1u);
  std::string expected = f.ModelContents(inode);
  ASSERT_EQ(expected.size(), kChunk + 5005);
  EXPECT_TRUE(f.ReadAll(inode, expected.size()) == expected);
  EXPECT_TRUE(expected.substr(kChunk + 5) == fresh);
  EXPECT_EQ(RequestsTo(f, fs::FileWriteMCProc, deleted), 0u);
  EXPECT_EQ(RequestsTo(f, fs::FileReadMCProc, deleted), 0u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(ResizedFile, AnotherClientsCutAndRewriteAreReadNotTheOldChunks) {
  DataFixture f("resize.other");
  CutDataWithSize(f);
  Inode *inode = f.NewFile("other");
  const std::string old = Pattern(2 * kChunk + 10, 3);
  Write(f.data(), inode, old, 0);
  ASSERT_TRUE(f.ReadAll(inode, old.size()) == old);
  // The other client: a data path of its own, with its own chunk map.
  DataPath other(f.client());
  fs::FidMsg fid;
  ToFidMsg(inode->primaryFid(), &fid);
  Inode *theirs = other.OpenInode(fid, inode->CachedAttr());
  ASSERT_EQ(SetSize(f.client(), &other.inodes(), theirs->primaryFid(), 1000), 0);
  const std::string fresh = Pattern(5000, 4);
  Write(other, theirs, fresh, kChunk + 5);
  EXPECT_EQ(other.CloseInode(theirs, true), 0);
  // What the file holds now: the first 1000 old bytes, zeros, the new ones.
  std::string expected(kChunk + 5005, '\0');
  expected.replace(0, 1000, old.substr(0, 1000));
  expected.replace(kChunk + 5, fresh.size(), fresh);
  ASSERT_TRUE(f.ModelContents(inode) == expected);
  EXPECT_TRUE(f.ReadAll(inode, expected.size()) == expected);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
