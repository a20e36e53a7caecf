// A writer whose file server (the container's master, on a node of its own)
// stops with a write in flight and starts again: the client reports the
// server, the location server hands the container to a replica that
// answers, the write completes there, and everything flushed reads back
// exactly through a fresh client once the server is back.
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "fault_fixture.h"

namespace tesk {
namespace testing_faults {
namespace {

class FileServerRestartTest : public FaultTest {};

TEST_F(FileServerRestartTest, AWriteInFlightCompletesAndEveryFlushedByteReadsBack) {
  // A client of its own learns the master on the node the test stops (the
  // suite's shared client may still know the one an earlier hand-over chose).
  hdfsFS fs = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  const std::string path = dir_ + "/restart";
  const std::string data = Pattern(600000, 11);
  const size_t third = data.size() / 3;
  hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  ASSERT_EQ(hdfsWrite(fs, file, data.data(), static_cast<tSize>(third)),
            static_cast<tSize>(third));
  ASSERT_EQ(hdfsFlush(fs, file), 0) << errno;

  testcluster::Node &master = SimCluster().node(kMasterNode);
  master.Stop();
  ASSERT_EQ(hdfsWrite(fs, file, data.data() + third, static_cast<tSize>(third)),
            static_cast<tSize>(third));
  auto flushed = std::async(std::launch::async, [&] {
    return hdfsFlush(fs, file) == 0 ? 0 : errno;
  });
  // The server comes back once the client has reported it.
  EXPECT_TRUE(board().WaitForRequests(kGrix, kReportFailureProc, 1, std::chrono::minutes(2)));
  ASSERT_EQ(master.Start(), 0);
  EXPECT_EQ(flushed.get(), 0);

  const size_t rest = data.size() - 2 * third;
  ASSERT_EQ(hdfsWrite(fs, file, data.data() + 2 * third, static_cast<tSize>(rest)),
            static_cast<tSize>(rest));
  EXPECT_EQ(hdfsCloseFile(fs, file), 0) << errno;
  EXPECT_EQ(hdfsDisconnect(fs), 0);
  std::string back;
  EXPECT_TRUE(ReadThroughFreshClient(path, &back));
  EXPECT_TRUE(back == data) << back.size() << " bytes read back of " << data.size();
}

// A container with one replica whose server stops with a write in flight:
// the location server, told of the failure, takes the server out and the
// container has no master; the client gives up and the flush and the close
// report ENODEV. The bytes flushed before the stop read back once the
// server is back.
TEST_F(FileServerRestartTest, WithoutAReplicaToTakeOverTheWriteIsReportedFailed) {
  testcluster::GrixModel &grix = SimCluster().grix();
  testcluster::SimContainer three;
  ASSERT_TRUE(grix.FindContainer(kRootCid, &three));
  // The master node's server alone (server 1001 + n is node n).
  testcluster::SimContainer one = three;
  one.master = 1001 + kMasterNode;
  one.replicas = {one.master};
  grix.AddContainer(one);
  // A client of its own learns the container as it now is.
  hdfsFS fs = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  const std::string path = dir_ + "/alone";
  const std::string data = Pattern(300000, 12);
  const size_t half = data.size() / 2;
  hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  ASSERT_EQ(hdfsWrite(fs, file, data.data(), static_cast<tSize>(half)), static_cast<tSize>(half));
  ASSERT_EQ(hdfsFlush(fs, file), 0) << errno;

  testcluster::Node &master = SimCluster().node(kMasterNode);
  master.Stop();
  ASSERT_EQ(hdfsWrite(fs, file, data.data() + half, static_cast<tSize>(data.size() - half)),
            static_cast<tSize>(data.size() - half));
  ExpectFlushAndCloseFail(fs, file, ENODEV);
  EXPECT_EQ(hdfsDisconnect(fs), 0);
  EXPECT_GE(board().Count(kGrix, kReportFailureProc), 1u);

  ASSERT_EQ(master.Start(), 0);
  grix.AddContainer(three);
  std::string back;
  EXPECT_TRUE(ReadThroughFreshClient(path, &back));
  EXPECT_TRUE(back == data.substr(0, half)) << back.size() << " bytes read back of " << half;
}

}  // namespace
}  // namespace testing_faults
}  // namespace tesk
