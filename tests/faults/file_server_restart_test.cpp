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
  const std::string path = dir_ + "/restart";
  const std::string data = Pattern(600000, 11);
  const size_t third = data.size() / 3;
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  ASSERT_EQ(hdfsWrite(fs_, file, data.data(), static_cast<tSize>(third)),
            static_cast<tSize>(third));
  ASSERT_EQ(hdfsFlush(fs_, file), 0) << errno;

  testcluster::Node &master = SimCluster().node(kMasterNode);
  master.Stop();
  ASSERT_EQ(hdfsWrite(fs_, file, data.data() + third, static_cast<tSize>(third)),
            static_cast<tSize>(third));
  auto flushed = std::async(std::launch::async, [&] {
    return hdfsFlush(fs_, file) == 0 ? 0 : errno;
  });
  // The server comes back once the client has reported it.
  EXPECT_TRUE(board().WaitForRequests(kGrix, kReportFailureProc, 1, std::chrono::minutes(2)));
  ASSERT_EQ(master.Start(), 0);
  EXPECT_EQ(flushed.get(), 0);

  const size_t rest = data.size() - 2 * third;
  ASSERT_EQ(hdfsWrite(fs_, file, data.data() + 2 * third, static_cast<tSize>(rest)),
            static_cast<tSize>(rest));
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0) << errno;
  std::string back;
  EXPECT_TRUE(ReadThroughFreshClient(path, &back));
  EXPECT_TRUE(back == data) << back.size() << " bytes read back of " << data.size();
}

}  // namespace
}  // namespace testing_faults
}  // namespace tesk
