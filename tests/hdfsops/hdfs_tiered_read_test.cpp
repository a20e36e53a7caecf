// Files whose data moved to a storage tier: the file server refuses their
// reads with "Tiered file" and names the volume, and the bytes come through
// that volume's tiering gateway instead, exactly as they were written.
#include <cerrno>
#include <fcntl.h>

#include <random>
#include <string>

#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::SimFid;
using testcluster::SimInode;

constexpr uint16_t kFileReadProc = 22;
constexpr uint16_t kFileReadMCProc = 122;
constexpr int32_t kGatewayProgram = 38;
constexpr uint16_t kGatewayRead = 4;
// The volume the file server names for tiered data: not the container's
// own volume, so that the gateway is found only through what it names.
constexpr int32_t kTierVolume = 77;
constexpr size_t kFileSize = kChunkSize + kChunkSize / 2 + 1234;  // two chunks

std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char &c : out) c = static_cast<char>(random());
  return out;
}

// Tiered files keep their chunks in a container of their own (volume 5 to
// the location server), so that what the tests make the file server say of
// it touches no other test's container.
class HdfsTieredReadTest : public HdfsTest {
 protected:
  static constexpr uint32_t kTierCid = 2070;

  static void SetUpTestSuite() {
    testcluster::Cluster &cluster = SimCluster();
    testcluster::SimFileServer server;
    server.id = 1002;
    server.address = cluster.node(1).config().address;
    server.port = cluster.node(1).port();
    server.hostname = "fs2.sim";
    server.topology = "/rack1/node2";
    cluster.grix().AddFileServer(server);
    cluster.grix().AddContainer({kTierCid, 5, 1002, {1002}, false, 0, 0});
  }
  void SetUp() override {
    HdfsTest::SetUp();
    testcluster::SimVolumeTier tier;
    tier.gwid = 93;
    tier.gw_address = SimCluster().node(2).config().address;
    tier.gw_port = SimCluster().node(2).port();
    SimCluster().grix().SetVolumeTier(kTierVolume, tier);
  }
  // A file written through the C API, its two chunks in the tier's
  // container, whose data is then tiered.
  SimFid TieredFile(const std::string &path, const std::string &data) {
    hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
    EXPECT_NE(file, nullptr) << errno;
    SimInode inode;
    SimFid fid;
    EXPECT_TRUE(Model(path, &inode, &fid));
    static uint32_t cinum = 8192;
    testcluster::FileStore &store = SimCluster().file_store();
    for (uint64_t chunk : {0, 1}) {
      EXPECT_EQ(store.Import(fid, chunk, SimFid{kTierCid, ++cinum, 1}), 0);
    }
    EXPECT_EQ(hdfsWrite(fs_, file, data.data(), static_cast<tSize>(data.size())),
              static_cast<tSize>(data.size()));
    EXPECT_EQ(hdfsCloseFile(fs_, file), 0) << errno;
    store.SetTiered(fid, kTierVolume);
    board().Reset();
    return fid;
  }
  size_t FileServerReads() { return Calls(kFileReadProc) + Calls(kFileReadMCProc); }
};

TEST_F(HdfsTieredReadTest, BytesComeThroughTheGatewayOfTheVolumeTheServerNames) {
  const std::string path = dir_ + "/tiered";
  const std::string data = Bytes(kFileSize, 3);
  TieredFile(path, data);
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;

  struct Case {
    const char *name;
    uint64_t offset;
    size_t length;
    size_t expected;
  };
  const Case cases[] = {
      {"whole file", 0, kFileSize, kFileSize},
      {"across the end of the first 64 KiB", 65530, 20, 20},
      {"across a chunk boundary and cluster boundaries", kChunkSize - 70000, 150000, 150000},
      {"past the end", kFileSize - 10, 100, 10},
      {"at the end", kFileSize, 10, 0},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    std::string out(test.length, '\xEE');
    const tSize n = hdfsPread(fs_, file, static_cast<tOffset>(test.offset), &out[0],
                              static_cast<tSize>(test.length));
    ASSERT_EQ(n, static_cast<tSize>(test.expected)) << errno;
    EXPECT_TRUE(out.compare(0, test.expected, data, test.offset, test.expected) == 0);
  }
  // Sequential reads fill the page cache through the same road.
  std::string sequential(kFileSize, '\xEE');
  size_t got = 0;
  while (got < kFileSize) {
    const tSize n = hdfsRead(fs_, file, &sequential[got], 100000);
    ASSERT_GT(n, 0) << "at " << got << ": " << errno;
    got += static_cast<size_t>(n);
  }
  EXPECT_TRUE(sequential == data);
  // One file-server read learnt that the file is tiered; every later read
  // went straight to the gateway.
  EXPECT_EQ(FileServerReads(), 1u);
  EXPECT_GT(board().Count(kGatewayProgram, kGatewayRead), 0u);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

TEST_F(HdfsTieredReadTest, AFileShorterThanItsCachedSizeIsReadAgainWithFreshAttributes) {
  const std::string path = dir_ + "/shrunk";
  const std::string data = Bytes(kFileSize, 4);
  const SimFid fid = TieredFile(path, data);
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  // The tier holds less than the size the open file was given.
  const uint64_t kShorter = 100000;
  ASSERT_TRUE(names().Update(fid, nullptr, nullptr, nullptr, &kShorter));
  std::string out(200000, '\xEE');
  const tSize n = hdfsPread(fs_, file, 0, &out[0], static_cast<tSize>(out.size()));
  ASSERT_EQ(n, static_cast<tSize>(kShorter)) << errno;
  EXPECT_TRUE(out.compare(0, kShorter, data, 0, kShorter) == 0);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

TEST_F(HdfsTieredReadTest, AVolumeWithoutGatewayFailsTheRead) {
  const std::string path = dir_ + "/nogateway";
  const SimFid fid = TieredFile(path, Bytes(5000, 5));
  SimCluster().file_store().SetTiered(fid, kTierVolume + 1);
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  char out[100];
  EXPECT_EQ(hdfsPread(fs_, file, 0, out, sizeof out), -1);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(FileServerReads(), 1u);  // the server named the volume
  EXPECT_EQ(board().Count(kGatewayProgram, kGatewayRead), 0u);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
