// The simulated file server's data answers, requests encoded and answers
// decoded by Debian's protoc; checksums checked against the library's own
// word-wise code, which shares nothing with the server's.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "platform/compression/xor_checksum.h"
#include "support/protoc_tool.h"
#include "testcluster/file_store.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/programs/data_codecs.h"
#include "testcluster/programs/file_server.h"

namespace tesk {
namespace testcluster {
namespace {

using testing::ProtocDecode;
using testing::ProtocEncode;

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char &c : out) c = static_cast<char>(random());
  return out;
}

TEST(FileDataChecksumTest, ServerChecksumAgreesWithTheClientsAtEveryStartAndLength) {
  const std::string bytes = RandomBytes(8192 + 16, 3);
  for (size_t start = 0; start < 8; ++start) {
    for (size_t length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 31, 4093, 8192}) {
      // The client's code reads the bytes from `base + start`.
      EXPECT_EQ(SimXorChecksum(std::string_view(bytes).substr(start, length), start),
                ComputeXorChecksum(bytes.data(), start, length))
          << start << " " << length;
    }
  }
}

class FileDataProgramTest : public ::testing::Test {
 protected:
  FileDataProgramTest() : program_(&names_, &store_) {
    root_ = names_.AddContainer(2049, 10, 20);
    file_ = names_.Add(root_, "file", 1, 10, 20, 0644);
    store_.AddFile(file_, 1 << 20, false);
  }

  std::string Fid() const { return Fid(file_); }
  static std::string Fid(const SimFid &fid) {
    return "fid { cid: " + std::to_string(fid.cid) + " cinum: " + std::to_string(fid.cinum) +
           " uniq: " + std::to_string(fid.uniq) + " }";
  }

  FsNamespace names_;
  FileStore store_;
  FileServerProgram program_;
  SimFid root_, file_;
};

TEST_F(FileDataProgramTest, ReadAnswersOneBlockPerPageWithHolesAsZeros) {
  // Page 0 written from byte 100, page 1 a hole, page 2 written in part.
  const std::string first = RandomBytes(8192 - 100, 5);
  const std::string third = RandomBytes(3000, 6);
  store_.Write(file_, 100, first);
  store_.Write(file_, 2 * 8192, third);
  const uint64_t size = 2 * 8192 + 3000;
  ASSERT_EQ(store_.Size(file_), size);

  Answer answer;
  ASSERT_TRUE(program_.Serve(22, ProtocEncode("tesk.fs.ReadFileRequest",
                                              Fid() + " offset: 50 count: 20000"),
                             "", &answer));
  std::string expected = std::string(50, '\0') + first + std::string(8192, '\0') + third;
  ASSERT_EQ(answer.bulk, expected);
  const uint32_t sums[3] = {ComputeXorChecksum(expected.data() - 50, 50, 8192 - 50), 0,
                            ComputeXorChecksum(expected.data() + 8192 - 50 + 8192, 0, 3000)};
  const uint32_t lengths[3] = {8192 - 50, 8192, 3000};
  const std::string decoded = ProtocDecode("tesk.fs.ReadFileResponse", answer.message);
  EXPECT_NE(decoded.find("count: " + std::to_string(expected.size()) + "\neof: true\n"),
            std::string::npos)
      << decoded;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(decoded.find("blockinfo {\n  num1: " + std::to_string(lengths[i]) +
                           "\n  num2: " + std::to_string(sums[i]) + "\n}"),
              std::string::npos)
        << i << "\n"
        << decoded;
  }
}

TEST_F(FileDataProgramTest, WriteStoresNothingWhenAnyBlockIsDamaged) {
  const std::string bytes = RandomBytes(2 * 8192, 8);
  auto request = [&](uint32_t secondSum) {
    return ProtocEncode(
        "tesk.fs.WriteFileRequest",
        Fid() + " count: 16384 offset: 0 blockinfo { len: 8192 checksum: " +
            std::to_string(ComputeXorChecksum(bytes.data(), 0, 8192)) +
            " } blockinfo { len: 8192 checksum: " + std::to_string(secondSum) + " }");
  };
  const uint32_t good = ComputeXorChecksum(bytes.data() + 8192, 0, 8192);
  Answer answer;
  ASSERT_TRUE(program_.Serve(23, request(good ^ 1), bytes, &answer));
  EXPECT_EQ(ProtocDecode("tesk.fs.WriteFileResponse", answer.message), "status: 119\n");
  EXPECT_EQ(store_.Size(file_), 0u);
  ASSERT_TRUE(program_.Serve(23, request(good), bytes, &answer));
  EXPECT_EQ(store_.Contents(file_), bytes);
}

// Writes to the chunks of one file, served side by side as the servers of
// their containers would: each reports the size it reached, and a report
// that lands after a later one's must not shrink the file (which would cut
// away the later write's bytes).
TEST_F(FileDataProgramTest, WritesFinishingInAnyOrderKeepEveryByte) {
  names_.SetFileHook([this](const SimFid &fid, const uint64_t *size) {
    if (size != nullptr) store_.Truncate(fid, *size);
  });
  constexpr int kWriters = 8, kBlocks = 32;
  const std::string block = RandomBytes(8192, 9);
  const std::string write =
      "count: 8192 blockinfo { len: 8192 checksum: " +
      std::to_string(ComputeXorChecksum(block.data(), 0, 8192)) + " }";
  std::vector<SimFid> chunks(kWriters, file_);
  for (int w = 1; w < kWriters; ++w) ASSERT_EQ(store_.Allocate(file_, w, &chunks[w]), 0);
  // A message's fields may come in any order: each request is its block's
  // offset followed by its chunk's fid and block.
  std::vector<std::string> offsets, bodies;
  for (int b = 0; b < kBlocks; ++b) {
    offsets.push_back(
        ProtocEncode("tesk.fs.WriteFileRequest", "offset: " + std::to_string(8192 * b)));
  }
  for (int w = 0; w < kWriters; ++w) {
    bodies.push_back(ProtocEncode("tesk.fs.WriteFileRequest", Fid(chunks[w]) + " " + write));
  }
  std::vector<std::vector<std::string>> requests(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    for (int b = 0; b < kBlocks; ++b) requests[w].push_back(offsets[b] + bodies[w]);
  }
  std::atomic<int> ready{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      ++ready;  // all start together
      while (ready.load() < kWriters) std::this_thread::yield();
      for (const std::string &request : requests[w]) {
        Answer answer;
        ASSERT_TRUE(program_.Serve(23, request, block, &answer));
      }
    });
  }
  for (std::thread &writer : writers) writer.join();
  SimInode inode;
  ASSERT_TRUE(names_.Get(file_, &inode));
  const uint64_t end = (uint64_t{1} << 20) * (kWriters - 1) + 8192 * kBlocks;
  EXPECT_EQ(inode.size, end);
  const std::string contents = store_.Contents(file_);
  ASSERT_EQ(contents.size(), end);
  for (int w = 0; w < kWriters; ++w) {
    for (int b = 0; b < kBlocks; ++b) {
      const uint64_t offset = (uint64_t{1} << 20) * w + 8192 * b;
      EXPECT_TRUE(contents.compare(offset, 8192, block) == 0) << "writer " << w << " block " << b;
    }
  }
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
