/*
 * Starts one simulated cluster for the whole test process and gives each test its own connection
 * and directory in it. The gtest environment builds the cluster before the first test and drops it
 * after the last, so SimCluster() may be used only between the two. Tests share the cluster's
 * state, and the numbered directories keep their files apart. WriteFile goes through the C API
 * while Model walks the simulated namespace directly, so one can check the other.
 */
#include "hdfs_fixture.h"
#include "testcluster/root_volume.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace tesk {
namespace testing_hdfs {

namespace {

std::unique_ptr<testcluster::Cluster> cluster;

class SimFileSystem : public ::testing::Environment {
 public:
  void SetUp() override {
    testcluster::ClusterOptions options;
    options.name = "meta.sim";
    options.grix_count = 1;
    options.node_count = 3;  // the others serve containers tests place
    options.files_from_creates = true;
    options.file_chunk_size = kChunkSize;
    cluster = std::make_unique<testcluster::Cluster>(options);
    ASSERT_EQ(cluster->Start(), 0);
    testcluster::ServeRootVolume(cluster.get(), kRootCid, testcluster::ProcessUser());
    ASSERT_TRUE(testcluster::UseClusterFolderAsClientHome(cluster.get()));
  }
  void TearDown() override { cluster.reset(); }
};

const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new SimFileSystem);

}  // namespace

testcluster::Cluster &SimCluster() { return *cluster; }

std::string RandomBytes(size_t length, uint32_t seed) {
  std::string out(length, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 23 to 30, since the low bits of such a generator repeat after short periods.
    out[i] = static_cast<char>(x >> 23);
  }
  return out;
}

void HdfsTest::SetUp() {
  static int count = 0;
  fs_ = hdfsConnect("default", 0);
  ASSERT_NE(fs_, nullptr) << errno;
  dir_ = "/t" + std::to_string(++count);
  ASSERT_EQ(hdfsCreateDirectory(fs_, dir_.c_str()), 0) << errno;
  // Comes after the connect and the mkdir, so a test counts only its own requests.
  board().Reset();
}

void HdfsTest::TearDown() {
  if (fs_ != nullptr) hdfsDisconnect(fs_);
}

bool HdfsTest::Model(const std::string &path, testcluster::SimInode *inode,
                     testcluster::SimFid *fid) {
  testcluster::SimFid at{kRootCid, 16, 2};
  std::stringstream parts(path);
  std::string name;
  while (std::getline(parts, name, '/')) {
    // The leading slash gives an empty first piece: "/t1/f" splits into "", "t1" and "f". For "/"
    // the root itself is the answer.
    if (name.empty()) continue;
    if (!names().Lookup(at, name, &at)) return false;
  }
  if (fid != nullptr) *fid = at;
  return names().Get(at, inode);
}

void HdfsTest::WriteFile(const std::string &path, size_t size) {
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << path << ": " << errno;
  std::string data(size, 'x');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  size_t done = 0;
  while (done < size) {
    const tSize n = hdfsWrite(fs_, file, data.data() + done,
                              static_cast<tSize>(std::min<size_t>(size - done, 1 << 20)));
    ASSERT_GT(n, 0) << errno;
    done += static_cast<size_t>(n);
  }
  ASSERT_EQ(hdfsCloseFile(fs_, file), 0);
}

}  // namespace testing_hdfs
}  // namespace tesk
