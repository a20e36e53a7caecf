// Files of several chunks through the C API: bytes written across chunk
// boundaries come back exactly, land in the chunk fids the server handed
// out, and block locations give one entry per chunk with that chunk's hosts.
#include <cerrno>
#include <fcntl.h>

#include <random>
#include <string>
#include <vector>

#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::SimFid;
using testcluster::SimFileData;
using testcluster::SimInode;

// Three and a half chunks.
constexpr size_t kFileSize = 3 * kChunkSize + kChunkSize / 2;
// 300007 does not divide 1 MiB: the fourth call covers bytes 900021 to 1200027 and so crosses the
// boundary at 1048576, and the seventh and eleventh cross the next two.
constexpr tSize kOddCall = 300007;  // calls that straddle chunk boundaries

// Bytes where every offset is told apart from its neighbours and from the
// same offset of another chunk.
std::string Pattern(size_t size) {
  std::mt19937 random(16);
  std::string out(size, '\0');
  for (char &c : out) c = static_cast<char>(random());
  return out;
}

class HdfsChunkedFileTest : public HdfsTest {
 protected:
  void WriteAll(const std::string &path, const std::string &data) {
    hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
    ASSERT_NE(file, nullptr) << errno;
    BeforeWrites(path);
    for (size_t done = 0; done < data.size();) {
      const tSize want = static_cast<tSize>(std::min<size_t>(data.size() - done, kOddCall));
      const tSize n = hdfsWrite(fs_, file, data.data() + done, want);
      // A short write counts as a failure: the 3670016 bytes must go out in twelve full calls and
      // a last one of 69932.
      ASSERT_EQ(n, want) << "at " << done << ": " << errno;
      done += static_cast<size_t>(n);
    }
    ASSERT_EQ(hdfsCloseFile(fs_, file), 0) << errno;
  }
  // Runs once the file exists, before its first byte is written.
  virtual void BeforeWrites(const std::string &) {}

  // Goes from the path to its fid in the namespace and from the fid to the file store's record. A
  // function that returns a value can use only EXPECT, so after a failed lookup the caller still
  // gets `data` as it stands.
  SimFileData Stored(const std::string &path, SimFid *primary = nullptr) {
    SimInode inode;
    SimFid fid;
    SimFileData data;
    EXPECT_TRUE(Model(path, &inode, &fid)) << path;
    EXPECT_TRUE(SimCluster().file_store().Get(fid, &data)) << path;
    if (primary != nullptr) *primary = fid;
    return data;
  }
};

TEST_F(HdfsChunkedFileTest, BytesAcrossChunksComeBackExactly) {
  const std::string path = dir_ + "/big";
  const std::string data = Pattern(kFileSize);
  WriteAll(path, data);

  SimFid primary;
  const SimFileData stored = Stored(path, &primary);
  EXPECT_EQ(stored.chunkSize, kChunkSize);
  EXPECT_EQ(stored.size, kFileSize);
  EXPECT_EQ(stored.chunks.size(), 4u) << "one fid per chunk written";
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(SimCluster().file_store().Contents(primary) == data)
      << "the server holds the bytes at their offsets";

  hdfsFileInfo *info = hdfsGetPathInfo(fs_, path.c_str());
  ASSERT_NE(info, nullptr) << errno;
  EXPECT_EQ(info->mSize, static_cast<tOffset>(kFileSize));
  EXPECT_EQ(info->mBlockSize, static_cast<tOffset>(kChunkSize)) << "the file's own chunk size";
  hdfsFreeFileInfo(info, 1);

  board().Reset();
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  std::string back;
  std::vector<char> buffer(kOddCall);
  for (;;) {
    const tSize n = hdfsRead(fs_, file, buffer.data(), kOddCall);
    ASSERT_GE(n, 0) << errno;
    // Zero marks the end of the file; a read shorter than asked for is simply appended and the
    // loop goes on.
    if (n == 0) break;
    back.append(buffer.data(), static_cast<size_t>(n));
  }
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data) << "sequential read";

  // Positioned reads over each boundary and over the end.
  const tOffset at[] = {kChunkSize - 5, 2 * kChunkSize - 4096, 3 * kChunkSize - 1,
                        static_cast<tOffset>(kFileSize) - 10};
  for (const tOffset offset : at) {
    char got[64];
    const tSize n = hdfsPread(fs_, file, offset, got, sizeof got);
    // 64 bytes, or what is left: the last offset is 3670006, so 10 bytes must come back there. The
    // read at 1048571 takes 5 bytes from chunk 0 and 59 from chunk 1.
    const tSize expected =
        static_cast<tSize>(std::min<tOffset>(sizeof got, static_cast<tOffset>(kFileSize) - offset));
    ASSERT_EQ(n, expected) << offset << ": " << errno;
    EXPECT_EQ(std::string(got, n), data.substr(offset, n)) << offset;
  }
  ASSERT_EQ(hdfsCloseFile(fs_, file), 0);
}

// Chunks 1 and 2 live in containers of other servers: fs2.sim alone, and
// fs3.sim with fs2.sim as its replica. Chunks 0 and 3 stay with the file.
class HdfsChunkHostsTest : public HdfsChunkedFileTest {
 protected:
  static constexpr uint32_t kSecondCid = 2060, kThirdCid = 2061;

  // Runs once before the suite's first test, when the global environment has already started the
  // cluster. What it registers is not taken out again, so suites that run later see these servers
  // and containers too.
  static void SetUpTestSuite() {
    testcluster::Cluster &cluster = SimCluster();
    for (uint64_t id : {1002, 1003}) {
      testcluster::SimFileServer server;
      server.id = id;
      // Id 1002 takes node 1 and becomes fs2.sim, 1003 takes node 2, the last of the fixture's
      // three, and becomes fs3.sim.
      const testcluster::Node &node = cluster.node(id - 1001);
      server.address = node.config().address;
      server.port = node.port();
      server.hostname = "fs" + std::to_string(id - 1000) + ".sim";
      server.topology = "/rack1/node" + std::to_string(id - 1000);
      cluster.grix().AddFileServer(server);
    }
    cluster.grix().AddContainer({kSecondCid, 1, 1002, {1002}, false, 0, 0});
    cluster.grix().AddContainer({kThirdCid, 1, 1003, {1003, 1002}, false, 0, 0});
  }

  // Imports the fids for chunks 1 and 2 while the file is still empty, so that the writes that
  // follow land in them.
  void BeforeWrites(const std::string &path) override {
    SimFid primary;
    Stored(path, &primary);
    // Static so that a further file gets chunk fids of its own; the first file gets 4097 and 4098.
    static uint32_t cinum = 4096;
    testcluster::FileStore &store = SimCluster().file_store();
    ASSERT_EQ(store.Import(primary, 1, SimFid{kSecondCid, ++cinum, 1}), 0);
    ASSERT_EQ(store.Import(primary, 2, SimFid{kThirdCid, ++cinum, 1}), 0);
  }

  // Both levels end with a null pointer. The names are copied, so the result outlives
  // hdfsFreeHosts; `hosts` itself must not be null, which callers check first.
  static std::vector<std::vector<std::string>> Blocks(char ***hosts) {
    std::vector<std::vector<std::string>> out;
    for (char ***block = hosts; *block != nullptr; ++block) {
      out.emplace_back();
      for (char **host = *block; *host != nullptr; ++host) out.back().push_back(*host);
    }
    return out;
  }
};

TEST_F(HdfsChunkHostsTest, OneEntryPerChunkOfTheRange) {
  const std::string path = dir_ + "/placed";
  const std::string data = Pattern(kFileSize);
  WriteAll(path, data);
  SimFid primary;
  const SimFileData stored = Stored(path, &primary);
  EXPECT_EQ(stored.chunks.at(1).cid, kSecondCid);
  EXPECT_EQ(stored.chunks.at(2).cid, kThirdCid);
  EXPECT_TRUE(SimCluster().file_store().Contents(primary) == data)
      << "chunks in other containers hold their own bytes";

  using Hosts = std::vector<std::string>;
  const Hosts first{"fs1.sim"}, second{"fs2.sim"}, third{"fs3.sim", "fs2.sim"};
  const tOffset chunk = kChunkSize, size = kFileSize;
  struct Case {
    const char *what;
    tOffset start, length;
    std::vector<Hosts> blocks;
  };
  // A range yields a block for each chunk from that of its first byte to that of its last, cut at
  // the file's end, and an empty range yields the block it starts in. From chunk - 1, two bytes
  // end with the byte at offset chunk, so chunks 0 and 1 are given; from 10, chunk - 10 bytes end
  // at chunk - 1 and stay in chunk 0. Chunk 3 lies with the file and so shows as `first` again.
  const Case cases[] = {
      {"whole file", 0, size, {first, second, third, first}},
      {"one byte", 0, 1, {first}},
      {"empty range", chunk + 7, 0, {second}},
      {"ends on a boundary", 10, chunk - 10, {first}},
      {"one byte over a boundary", chunk - 1, 2, {first, second}},
      {"starts on a boundary", 2 * chunk, chunk, {third}},
      {"mid-chunk to mid-chunk", chunk + chunk / 2, 2 * chunk, {second, third, first}},
      {"mid-chunk past the end", 2 * chunk + 3, 5 * chunk, {third, first}},
      {"last byte", size - 1, 1, {first}},
      {"last byte, long range", size - 1, tOffset{1} << 40, {first}},
  };
  for (const Case &c : cases) {
    char ***hosts = hdfsGetHosts(fs_, path.c_str(), c.start, c.length);
    ASSERT_NE(hosts, nullptr) << c.what << ": " << errno;
    EXPECT_EQ(Blocks(hosts), c.blocks) << c.what;
    hdfsFreeHosts(hosts);
  }
  for (const tOffset start : {size, size + chunk}) {
    errno = 0;
    EXPECT_EQ(hdfsGetHosts(fs_, path.c_str(), start, 1), nullptr) << start;
    EXPECT_EQ(errno, EINVAL) << "a range starting at or past the end: " << start;
  }
}

// A chunk in a container the location server does not know: the block
// walk fails with the location server's answer as a positive errno.
TEST_F(HdfsChunkHostsTest, AChunkNobodyCanLocateFailsWithItsError) {
  const std::string path = dir_ + "/unplaced";
  // Opened by hand because WriteAll would call BeforeWrites, which puts chunk 1 in a container
  // that can be located.
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  ASSERT_EQ(hdfsCloseFile(fs_, file), 0) << errno;
  SimFid primary;
  Stored(path, &primary);
  testcluster::FileStore &store = SimCluster().file_store();
  ASSERT_EQ(store.Import(primary, 1, SimFid{2099, 4000, 1}), 0);
  store.Write(primary, kChunkSize, "x");
  // The size must grow as well: in a file still empty, offset kChunkSize lies past the end and the
  // call below would be refused with EINVAL, not ENOENT.
  ASSERT_TRUE(SimCluster().fs_namespace().GrowSize(primary, kChunkSize + 1));
  hdfsFileInfo *info = hdfsGetPathInfo(fs_, path.c_str());
  ASSERT_NE(info, nullptr) << errno;
  ASSERT_EQ(info->mSize, static_cast<tOffset>(kChunkSize + 1));
  hdfsFreeFileInfo(info, 1);

  errno = 0;
  EXPECT_EQ(hdfsGetHosts(fs_, path.c_str(), kChunkSize, 1), nullptr);
  EXPECT_EQ(errno, ENOENT) << "the location server knows no container 2099";
  // Only chunks inside the range have to be located, so chunk 1 does no harm here.
  char ***hosts = hdfsGetHosts(fs_, path.c_str(), 0, 1);
  ASSERT_NE(hosts, nullptr) << "the first chunk is a hole, placed with the file: " << errno;
  EXPECT_EQ(Blocks(hosts), (std::vector<std::vector<std::string>>{{"fs1.sim"}}));
  hdfsFreeHosts(hosts);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
