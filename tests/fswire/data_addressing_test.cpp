// Chunk addressing of reads and writes and the fid-map groups.
#include <gtest/gtest.h>

#include "fs/data_addressing.h"

namespace tesk {
namespace {

// Ranges are cut at two ends. With data in the primary fid, the first 64 KiB belong to it, so 100
// bytes at 65500 give 65536 - 65500 = 36. Past that, the chunk end cuts: a start 10 bytes before
// it leaves 10. The offset counts from the chunk's start, so kChunk * 3 + 5 becomes chunk 3,
// offset 5. Chunk size 0 means no chunks: index 0, with offset and length unchanged.
TEST(FsDataAddressing, CutsRangesAtChunkAndPrimaryFidEnds) {
  constexpr uint64_t kChunk = 256ull << 20;
  const struct {
    const char *name;
    uint64_t fileOffset;
    uint32_t length;
    uint64_t chunkSize;
    bool dataInPrimary;
    ChunkRange expected;
  } cases[] = {
      {"primary fid end", 65500, 100, kChunk, true, {true, 0, 65500, 36}},
      {"inside primary fid", 0, 4096, kChunk, true, {true, 0, 0, 4096}},
      {"past primary fid", 65536, 100, kChunk, true, {false, 0, 65536, 100}},
      {"not in primary fid", 100, 100, kChunk, false, {false, 0, 100, 100}},
      {"chunk end", kChunk - 10, 100, kChunk, false, {false, 0, kChunk - 10, 10}},
      {"second chunk", kChunk * 3 + 5, 100, kChunk, false, {false, 3, 5, 100}},
      {"fragment read", 1ull << 40, 8192, 0, false, {false, 0, 1ull << 40, 8192}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ChunkRange r = ChunkRangeFor(c.fileOffset, c.length, c.chunkSize, c.dataInPrimary);
    EXPECT_EQ(r.inPrimaryFid, c.expected.inPrimaryFid);
    EXPECT_EQ(r.chunkIndex, c.expected.chunkIndex);
    EXPECT_EQ(r.offset, c.expected.offset);
    EXPECT_EQ(r.count, c.expected.count);
  }
}

// Groups hold 64 chunks and begin at multiples of 64, so index 1000 falls in the group at 15 * 64
// = 960.
TEST(FsDataAddressing, FidMapGroupsAreAligned) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 0}, {63, 0}, {64, 64}, {70, 64},
                                                 {1000, 960}};
  for (const auto &[index, start] : cases) EXPECT_EQ(FidMapGroupStart(index), start);
}

TEST(FsDataAddressing, ClientIdPutsAddressAboveProcess) {
  EXPECT_EQ(ReadClientId(0x0a000001, 4242), 0x0a00000100001092ull);
  EXPECT_EQ(ReadClientId(0xffffffff, 0xffffffff), ~0ull);
}

}  // namespace
}  // namespace tesk
