/*
 * Starts one simulated cluster of three nodes for the whole test run and gives each fault test a
 * directory of its own on it. The environment registered during static initialization builds the
 * cluster, makes it the client's home and then installs a clock the tests can move, before any
 * fixture connects. Tests share the cluster, the clock and the board, so FaultTest restores the
 * container layout, resets the board and restarts stopped nodes around each test.
 */
#include "fault_fixture.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "platform/clock.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_threads.h"
#include "testcluster/root_volume.h"

namespace tesk {
namespace testing_faults {

namespace {

std::unique_ptr<testcluster::Cluster> cluster;
testing::BackoffClock clock;
std::unique_ptr<ScopedClockOverride> clockOverride;
// Per-try time-out of the suite: hdfsSetRpcTimeout(30) gives 9 s a try.
constexpr int64_t kTimeOutNanos = 10LL * 1000000000LL;

class FaultCluster : public ::testing::Environment {
 public:
  void SetUp() override {
    testcluster::ClusterOptions options;
    options.name = "faults.sim";
    options.grix_count = 1;
    options.node_count = 3;
    options.files_from_creates = true;
    options.file_chunk_size = 1 << 20;
    cluster = std::make_unique<testcluster::Cluster>(options);
    ASSERT_EQ(cluster->Start(), 0);
    testcluster::ServeRootVolume(cluster.get(), kRootCid, testcluster::ProcessUser(), 3);
    cluster->grix().AddContainer(RootContainer());
    ASSERT_TRUE(testcluster::UseClusterFolderAsClientHome(cluster.get()));
    clockOverride = std::make_unique<ScopedClockOverride>(clock);
    ASSERT_EQ(hdfsSetRpcTimeout(30), 0);
  }
  // The cluster goes first, so it shuts down while the clock override is still in place.
  void TearDown() override {
    cluster.reset();
    clockOverride.reset();
  }
};

const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new FaultCluster);

}  // namespace

testcluster::Cluster &SimCluster() { return *cluster; }

testcluster::SimContainer RootContainer() {
  return {kRootCid, 1, 1002, {1002, 1001, 1003}, false, 0, 0};
}
testing::BackoffClock &TestClock() { return clock; }

// The clock moves before the wakeups, so woken threads see the new time; 10 s exceeds the 9 s of
// one try. Slots without a server are skipped.
void PassOneTimeOut() {
  clock.Advance(kTimeOutNanos);
  for (int slot = 0; slot < 4; ++slot) {
    if (RpcServer *server = GetRpcThreadServer(slot)) server->Wakeup();
  }
  for (size_t i = 0; i < cluster->size(); ++i) cluster->node(i).Wake();
}

bool ReadThroughFreshClient(const std::string &path, std::string *out) {
  out->clear();
  hdfsFS fs = hdfsConnectNewInstance("default", 0);
  if (fs == nullptr) return false;
  bool ok = false;
  if (hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_RDONLY, 0, 0, 0)) {
    char buffer[65536];
    tSize n = 0;
    while ((n = hdfsRead(fs, file, buffer, sizeof buffer)) > 0) out->append(buffer, n);
    ok = n == 0;
    // The close stands before the && so that it runs after a failed read as well; out may then
    // hold part of the file.
    ok = hdfsCloseFile(fs, file) == 0 && ok;
  }
  return hdfsDisconnect(fs) == 0 && ok;
}

// A xorshift generator: the same seed gives the same bytes, and a shorter size gives a prefix of a
// longer one.
std::string Pattern(size_t size, int seed) {
  std::string out(size, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

void ExpectFlushAndCloseFail(hdfsFS fs, hdfsFile file, int error) {
  errno = 0;
  EXPECT_EQ(hdfsFlush(fs, file), -1);
  EXPECT_EQ(errno, error);
  errno = 0;
  EXPECT_EQ(hdfsCloseFile(fs, file), -1);
  EXPECT_EQ(errno, error);
}

void FaultTest::SetUp() {
  static int count = 0;
  // A hand-over of an earlier test left the root container's master where
  // it went; each test starts from the suite's layout.
  cluster->grix().AddContainer(RootContainer());
  fs_ = hdfsConnect("default", 0);
  ASSERT_NE(fs_, nullptr) << errno;
  dir_ = "/f" + std::to_string(++count);
  ASSERT_EQ(hdfsCreateDirectory(fs_, dir_.c_str()), 0) << errno;
  board().Reset();
}

void FaultTest::TearDown() {
  board().Reset();
  // Nodes a test left stopped are started again, since the next test uses the same cluster.
  for (size_t i = 0; i < cluster->size(); ++i) {
    if (!cluster->node(i).running()) {
      EXPECT_EQ(cluster->node(i).Start(), 0);
    }
  }
  if (fs_ != nullptr) hdfsDisconnect(fs_);
}

}  // namespace testing_faults
}  // namespace tesk
