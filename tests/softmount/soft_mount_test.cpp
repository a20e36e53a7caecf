// A client whose properties turn the hard mount off ("fs.tesk.hardmount"
// false in core-site.xml): when a file server fails a change and the
// location server cannot be reached to report it, the call fails with the
// location server's try-again error after a bounded number of short
// back-offs, instead of waiting for the location server without end.
// The whole program runs soft-mounted: the switch is read once per process.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>

#include "cidcache/cid_cache_settings.h"
#include "platform/clock.h"
#include "rpc/binding/rpc_binding.h"
#include "support/backoff_clock.h"
#include "tesk/hdfs.h"
#include "testcluster/cluster.h"
#include "testcluster/root_volume.h"

namespace tesk {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

constexpr uint32_t kRootCid = 2049;
constexpr uint16_t kMkdirProcs[] = {12, 124};
constexpr uint16_t kWriteProcs[] = {23, 123};
constexpr int32_t kGrix = 2345;
constexpr uint16_t kReportFailureProc = 8;

std::unique_ptr<testcluster::Cluster> cluster;

class SoftMountCluster : public ::testing::Environment {
 public:
  void SetUp() override {
    testcluster::ClusterOptions options;
    options.name = "soft.sim";
    options.grix_count = 1;
    options.node_count = 2;
    options.files_from_creates = true;
    cluster = std::make_unique<testcluster::Cluster>(options);
    ASSERT_EQ(cluster->Start(), 0);
    // The file server is the second node, so that the location server can
    // stop alone.
    testcluster::ServeRootVolume(cluster.get(), kRootCid, testcluster::ProcessUser(), 2);
    cluster->grix().AddContainer({kRootCid, 1, 1002, {1002}, false, 0, 0});
    ASSERT_TRUE(testcluster::UseClusterFolderAsClientHome(cluster.get()));
    const std::string coreSite =
        cluster->folder().home() + "/hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml";
    FILE *file = fopen(coreSite.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("<configuration><property><name>fs.tesk.hardmount</name><value>false</value>"
          "</property></configuration>\n",
          file);
    ASSERT_EQ(fclose(file), 0);
  }
  void TearDown() override { cluster.reset(); }
};

const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new SoftMountCluster);

TEST(SoftMountTest, TheHardMountPropertyReachesTheLocationCaches) {
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  EXPECT_TRUE(GetCidCacheSettings().softMount.load());
  EXPECT_EQ(hdfsDisconnect(fs), 0);
}

TEST(SoftMountTest, AnUnreachableLocationServerFailsTheCallWithinTheTimeOut) {
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  ASSERT_EQ(hdfsSetRpcTimeout(30), 0);
  ASSERT_EQ(hdfsCreateDirectory(fs, "/before"), 0) << errno;
  testing::BackoffClock clock;
  ScopedClockOverride use(clock);
  testing::BackoffClock::RecordSleeps();
  for (uint16_t proc : kMkdirProcs) {
    cluster->switchboard().SetStanding(28, proc, Outcome::Of(Fault::kCloseConnection));
  }
  cluster->node(0).Stop();  // the location server
  errno = 0;
  const int result = hdfsCreateDirectory(fs, "/during");
  const int error = errno;
  testing::BackoffClock::RecordSleeps(false);
  ASSERT_EQ(cluster->node(0).Start(), 0);
  cluster->switchboard().Reset();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EAGAIN);
  const std::vector<int64_t> slept = clock.SleptMillis();
  const int64_t waited = std::accumulate(slept.begin(), slept.end(), int64_t{0});
  EXPECT_LE(waited, 30000) << "ms of back-off on a soft mount with a 30 s time-out";
  EXPECT_EQ(hdfsDisconnect(fs), 0);
}

// A write whose file server keeps closing the connection: the server still
// answers the location server, which keeps it, so each try is reported and
// sent again; a soft mount gives up after three tries and the flush and the
// close report what the last try met (the connection's end, not "again").
TEST(SoftMountTest, AWriteThatKeepsFailingIsReportedAfterThreeTries) {
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  // A file keeps its first write error, so each run writes a file of its own.
  static int run = 0;
  const std::string path = "/given-up-" + std::to_string(++run);
  hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  testing::BackoffClock clock;
  ScopedClockOverride use(clock);
  testing::BackoffClock::RecordSleeps();
  testcluster::Switchboard &board = cluster->switchboard();
  board.Reset();
  for (uint16_t proc : kWriteProcs)
    board.SetStanding(28, proc, Outcome::Of(Fault::kCloseConnection));
  ASSERT_EQ(hdfsWrite(fs, file, "lost", 4), 4);
  errno = 0;
  EXPECT_EQ(hdfsFlush(fs, file), -1);
  const int flushError = errno;
  errno = 0;
  EXPECT_EQ(hdfsCloseFile(fs, file), -1);
  const int closeError = errno;
  testing::BackoffClock::RecordSleeps(false);
  const size_t writes = board.Count(28, kWriteProcs[0]) + board.Count(28, kWriteProcs[1]);
  const size_t reports = board.Count(kGrix, kReportFailureProc);
  board.Reset();
  EXPECT_TRUE(flushError == ECONNRESET || flushError == kRpcConnectionClosed) << flushError;
  EXPECT_EQ(closeError, flushError);
  EXPECT_EQ(writes, 3u);
  EXPECT_EQ(reports, 3u);
  EXPECT_EQ(hdfsDisconnect(fs), 0);
}

}  // namespace
}  // namespace tesk
