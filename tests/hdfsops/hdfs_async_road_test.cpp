// hdfsWrite, hdfsPwrite and the reads with the data path switched to the
// asynchronous layer and without: the same bytes reach the server and
// come back, and a flush that fails behind the writer is reported by the
// close.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

// Gives the same bytes for the same seed. Every third byte is a letter taken from its index (0
// gives 'a', 3 'd', 6 'g', 9 'c'); the others are the top byte of a linear congruential generator,
// whose low bits repeat quickly. Unsigned overflow wraps by definition, so the sequence is stable.
std::string Bytes(size_t length, uint32_t seed) {
  std::string out(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(i % 3 == 0 ? 'a' + i % 7 : x >> 24);
  }
  return out;
}

class HdfsAsyncRoadTest : public HdfsTest {
 protected:
  // Both tests end with the switch on, and it would stay on for later tests in the process.
  void TearDown() override {
    Settings().asyncDataPath = false;
    HdfsTest::TearDown();
  }
};

TEST_F(HdfsAsyncRoadTest, BothRoadsStoreAndReadBackTheSameBytes) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "own");
    Settings().asyncDataPath = async;
    const std::string path = dir_ + (async ? "/async" : "/own");
    // Three whole chunks and a part make the writes and reads cross chunk boundaries and end
    // inside a chunk.
    std::string bytes = Bytes(3 * kChunkSize + 12345, async ? 2 : 1);
    hdfsFile out = hdfsOpenFile(fs_, path.c_str(), O_WRONLY, 0, 0, 0);
    ASSERT_NE(out, nullptr) << errno;
    for (size_t done = 0; done < bytes.size(); done += 700000) {
      const tSize n = static_cast<tSize>(std::min<size_t>(700000, bytes.size() - done));
      ASSERT_EQ(hdfsWrite(fs_, out, bytes.data() + done, n), n);
    }
    EXPECT_EQ(hdfsTell(fs_, out), static_cast<tOffset>(bytes.size()));
    const std::string patch = Bytes(5000, 9);
    // Puts 100 bytes before the first chunk boundary and 4900 after it; the position must not
    // move, as the next hdfsTell checks.
    ASSERT_EQ(hdfsPwrite(fs_, out, kChunkSize - 100, patch.data(), 5000), 5000);
    bytes.replace(kChunkSize - 100, patch.size(), patch);
    EXPECT_EQ(hdfsTell(fs_, out), static_cast<tOffset>(bytes.size()));
    ASSERT_EQ(hdfsCloseFile(fs_, out), 0) << errno;

    testcluster::SimInode inode;
    testcluster::SimFid fid;
    ASSERT_TRUE(Model(path, &inode, &fid));
    EXPECT_TRUE(SimCluster().file_store().Contents(fid) == bytes);

    hdfsFile in = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
    ASSERT_NE(in, nullptr) << errno;
    std::string back(bytes.size(), '\0');
    size_t done = 0;
    // A read may return less than asked, so the loop goes on from what arrived; 0 before the end
    // fails the test.
    while (done < back.size()) {
      const tSize n = hdfsRead(fs_, in, &back[done], 300000);
      ASSERT_GT(n, 0) << errno;
      done += static_cast<size_t>(n);
    }
    EXPECT_TRUE(back == bytes);
    std::string piece(200000, '\0');
    // Starts 50000 bytes before the same boundary, so the piece includes the patched bytes.
    ASSERT_EQ(hdfsPread(fs_, in, kChunkSize - 50000, &piece[0], 200000), 200000);
    EXPECT_TRUE(piece == bytes.substr(kChunkSize - 50000, 200000));
    ASSERT_EQ(hdfsCloseFile(fs_, in), 0);
  }
}

TEST_F(HdfsAsyncRoadTest, AFlushFailingBehindTheWriterIsReportedByTheClose) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "own");
    Settings().asyncDataPath = async;
    const std::string path = dir_ + (async ? "/async" : "/own");
    hdfsFile out = hdfsOpenFile(fs_, path.c_str(), O_WRONLY, 0, 0, 0);
    ASSERT_NE(out, nullptr) << errno;
    // The first 28 is the file program, the second the status the server answers, which is ENOSPC
    // on Linux.
    board().Script(28, fs::FileWriteMCProc, {testcluster::Outcome::Status(28)});
    const std::string bytes = Bytes(10000, 3);
    // The write still reports all 10000 bytes, because the failure comes later, in the flush; only
    // the close can return it.
    ASSERT_EQ(hdfsWrite(fs_, out, bytes.data(), 10000), 10000);
    errno = 0;
    EXPECT_EQ(hdfsCloseFile(fs_, out), -1);
    EXPECT_EQ(errno, 28);
  }
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
