// A file written through hdfsWrite whose server answers its write with a
// status the reply policy backs off from ("moved"): the write is sent
// again while the tries last, the close succeeds and the bytes read back.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "fileserver.pb.h"
#include "hdfs_fixture.h"
#include "platform/clock.h"
#include "support/backoff_clock.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;

class HdfsWriteRetriesTest : public HdfsTest {};

TEST_F(HdfsWriteRetriesTest, AWriteTheServerMovesIsSentAgain) {
  testing::BackoffClock clock;
  ScopedClockOverride use(clock);
  clock.RecordLongSleeps(100'000'000);  // the back-off of seconds, on the flushing thread
  const std::string path = dir_ + "/moved";
  hdfsFile out = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
  ASSERT_NE(out, nullptr) << errno;
  board().Reset();
  for (uint16_t procedure : {fs::FileWriteProc, fs::FileWriteMCProc}) {
    board().Script(28, procedure, {Outcome::Status(20022), Outcome::Status(20022)});
  }
  const std::string bytes = RandomBytes(30000, 5);
  ASSERT_EQ(hdfsWrite(fs_, out, bytes.data(), static_cast<tSize>(bytes.size())),
            static_cast<tSize>(bytes.size()));
  errno = 0;
  EXPECT_EQ(hdfsCloseFile(fs_, out), 0) << errno;
  EXPECT_EQ(Calls(fs::FileWriteProc) + Calls(fs::FileWriteMCProc), 3u);
  board().Reset();
  hdfsFile in = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr) << errno;
  std::string back(bytes.size(), '\0');
  EXPECT_EQ(hdfsPread(fs_, in, 0, &back[0], static_cast<tSize>(back.size())),
            static_cast<tSize>(bytes.size()));
  EXPECT_TRUE(back == bytes);
  EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
