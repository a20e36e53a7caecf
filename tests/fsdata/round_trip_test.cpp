// Files written through the buffered write path and read back through the
// read path, checked byte for byte against the server's model.
#include <gtest/gtest.h>

#include "data_fixture.h"
#include "fileserver.pb.h"

namespace tesk {
namespace testing_data {
namespace {

constexpr uint64_t kSizes[] = {0,          1,          8191,           8192,
                               kChunk - 1, kChunk + 1, 3 * kChunk + 5};

// Writes `bytes` in pieces of `step` bytes and flushes.
void WriteInSteps(DataPath &data, Inode *inode, const std::string &bytes, size_t step,
                  uint64_t at = 0) {
  for (size_t done = 0; done < bytes.size(); done += step) {
    const uint32_t n = static_cast<uint32_t>(std::min(step, bytes.size() - done));
    ASSERT_EQ(data.WriteBuffered(inode, at + done, bytes.data() + done, n), n);
  }
  ASSERT_EQ(data.FlushBuffers(inode, nullptr, true), 0);
}

size_t CompressedBlocksSent(testcluster::Switchboard &board) {
  size_t compressed = 0;
  for (uint16_t procedure : {fs::FileWriteProc, fs::FileWriteMCProc}) {
    for (const auto &record : board.Requests(28, procedure)) {
      fs::WriteFileRequest request;
      EXPECT_TRUE(request.ParseFromString(record.message));
      for (const auto &block : request.blockinfo()) compressed += block.compressed();
    }
  }
  return compressed;
}

struct Mode {
  const char *name;
  bool secure;
  uint32_t compressionType;
};

class RoundTrip : public ::testing::TestWithParam<Mode> {};

TEST_P(RoundTrip, EverySizeComesBackAsWritten) {
  const Mode mode = GetParam();
  DataFixture f(std::string("rt.") + mode.name, mode.secure);
  int index = 0;
  for (uint64_t size : kSizes) {
    SCOPED_TRACE(size);
    FileLayout layout;
    layout.compressionType = mode.compressionType;
    layout.wireSecure = mode.secure;
    Inode *inode = f.NewFile("f" + std::to_string(index), layout);
    ASSERT_NE(inode, nullptr);
    const std::string bytes = Pattern(size, static_cast<uint32_t>(index++));
    WriteInSteps(f.data(), inode, bytes, 5000);
    EXPECT_TRUE(f.ModelContents(inode) == bytes);
    EXPECT_TRUE(f.ReadAll(inode, size) == bytes);
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
  if (mode.compressionType != 0) {
    // Pages past the first 64 KiB of a chunk went compressed, and came
    // back compressed from the server's own codec.
    EXPECT_GT(CompressedBlocksSent(f.board()), 0u);
  }
  if (mode.secure) {
    for (const auto &record : f.board().Requests(28, fs::FileWriteMCProc)) {
      fs::WriteFileRequest request;
      ASSERT_TRUE(request.ParseFromString(record.message));
      if (request.count() != 0) {
        EXPECT_TRUE(request.has_datakey());
      }
    }
  }
}

// A page the server keeps compressed goes whole, whatever part of it a
// read asks for: a piece that starts inside it takes its data from the
// piece's in-page offset of the page.
TEST_P(RoundTrip, ReadsInsideCompressedPagesTakeTheirPartOfThePage) {
  const Mode mode = GetParam();
  if (mode.compressionType == 0) GTEST_SKIP() << "nothing is kept compressed";
  DataFixture f(std::string("rtpart.") + mode.name, mode.secure);
  FileLayout layout;
  layout.compressionType = mode.compressionType;
  layout.wireSecure = mode.secure;
  Inode *inode = f.NewFile("part", layout);
  ASSERT_NE(inode, nullptr);
  const std::string bytes = Pattern(kChunk - 1000, 9);
  WriteInSteps(f.data(), inode, bytes, 65536);
  struct Range {
    uint64_t offset;
    uint32_t length;
  } ranges[] = {
      {65536 + 10, 100},        // inside one page
      {65536 + 8191, 2},        // the last byte of one page, the first of the next
      {70000, 30000},           // from inside a page across whole pages into another
      {kChunk - 1000 - 50, 50}, // the end of the file
  };
  for (const Range &r : ranges) {
    SCOPED_TRACE(r.offset);
    std::string out(r.length, '\0');
    bool eof = false;
    ASSERT_EQ(f.data().ReadRPC(inode, r.offset, r.length, &out[0], &eof),
              static_cast<int64_t>(r.length));
    EXPECT_TRUE(out == bytes.substr(r.offset, r.length));
  }
  EXPECT_GT(CompressedBlocksSent(f.board()), 0u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundTrip,
                         ::testing::Values(Mode{"plain", false, 0}, Mode{"lzf", false, 1},
                                           Mode{"lz4", false, 2}, Mode{"zlib", false, 3},
                                           Mode{"secure", true, 0},
                                           Mode{"securelzf", true, 1},
                                           Mode{"securelz4", true, 2},
                                           Mode{"securezlib", true, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RoundTripShapes, SparseFileReadsZerosInItsHoles) {
  DataFixture f("rt.sparse");
  Inode *inode = f.NewFile("sparse");
  const std::string head = Pattern(100, 1), tail = Pattern(9000, 2);
  const uint64_t far = 3 * kChunk + 10;
  WriteInSteps(f.data(), inode, head, 100);
  WriteInSteps(f.data(), inode, tail, 4096, far);
  std::string expected(far + tail.size(), '\0');
  expected.replace(0, head.size(), head);
  expected.replace(far, tail.size(), tail);
  EXPECT_TRUE(f.ModelContents(inode) == expected);
  EXPECT_TRUE(f.ReadAll(inode, expected.size()) == expected);
  // Chunks 1 and 2 were never allocated: the holes cost no request.
  testcluster::SimFileData model;
  ASSERT_TRUE(f.store().Get(f.SimFidOf(inode), &model));
  EXPECT_EQ(model.chunks.size(), 2u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(RoundTripShapes, FirstSixtyFourKiBInThePrimaryFid) {
  DataFixture f("rt.primary");
  FileLayout layout;
  layout.dataInPrimaryFid = true;
  Inode *inode = f.NewFile("primary", layout);
  const std::string bytes = Pattern(2 * kChunk, 9);
  WriteInSteps(f.data(), inode, bytes, 65500);
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  EXPECT_TRUE(f.ReadAll(inode, bytes.size()) == bytes);
  // A read across offset 65536 is two requests: 36 bytes, then 64.
  f.board().Reset();
  std::string part(100, '\0');
  bool eof = false;
  ASSERT_EQ(f.data().ReadRPC(inode, 65500, 100, &part[0], &eof), 100);
  EXPECT_TRUE(part == bytes.substr(65500, 100));
  const auto reads = f.board().Requests(28, fs::FileReadMCProc);
  ASSERT_EQ(reads.size(), 2u);
  fs::ReadFileRequest first, second;
  ASSERT_TRUE(first.ParseFromString(reads[0].message));
  ASSERT_TRUE(second.ParseFromString(reads[1].message));
  EXPECT_EQ(first.count(), 36u);
  EXPECT_EQ(second.offset(), 65536u);
  EXPECT_EQ(second.count(), 64u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(RoundTripShapes, ReadPastTheEndReturnsWhatThereIs) {
  DataFixture f("rt.eof");
  Inode *inode = f.NewFile("eof");
  const std::string bytes = Pattern(10000, 3);
  WriteInSteps(f.data(), inode, bytes, 10000);
  std::string out(20000, '\0');
  bool eof = false;
  EXPECT_EQ(f.data().ReadRPC(inode, 9000, 20000, &out[0], &eof), 1000);
  EXPECT_TRUE(eof);
  EXPECT_EQ(f.data().ReadRPC(inode, 12000, 10, &out[0], &eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
