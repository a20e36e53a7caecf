// An exclusive create reports success only for a file it made itself: the
// file a resent create finds (its earlier try made it and the reply was
// lost) is the caller's own, being empty with the request's own times,
// while an existing empty file whose times happen to equal the request's
// stamp is EEXIST for a create sent once, and a file that holds data is
// EEXIST even when its times match.
#include <cerrno>
#include <fcntl.h>

#include <string>

#include "hdfs_fixture.h"
#include "platform/clock.h"
#include "support/backoff_clock.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

constexpr uint16_t kCreateProc = 11;
constexpr int kExclusive = O_WRONLY | O_CREAT | O_EXCL;

class HdfsExclusiveCreateTest : public HdfsTest {
 protected:
  hdfsFile Open(const std::string &path, int flags) {
    return hdfsOpenFile(fs_, path.c_str(), flags, 0, 0, 0);
  }
};

TEST_F(HdfsExclusiveCreateTest, AFileWithTheSameStampIsNotMineWhenTheCreateWentOutOnce) {
  const std::string path = dir_ + "/e";
  ManualClock frozen;  // every request of this test carries one stamp
  ScopedClockOverride use(frozen);
  hdfsFile first = Open(path, O_WRONLY | O_CREAT);
  ASSERT_NE(first, nullptr) << errno;
  ASSERT_EQ(hdfsCloseFile(fs_, first), 0);
  errno = 0;
  hdfsFile second = Open(path, kExclusive);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(errno, EEXIST);
  if (second != nullptr) hdfsCloseFile(fs_, second);
}

TEST_F(HdfsExclusiveCreateTest, AFileHoldingDataIsNotMineWhateverItsTimes) {
  const std::string path = dir_ + "/f";
  ManualClock frozen;  // every request of this test carries one stamp
  ScopedClockOverride use(frozen);
  hdfsFile first = Open(path, O_WRONLY | O_CREAT);
  ASSERT_NE(first, nullptr) << errno;
  ASSERT_EQ(hdfsWrite(fs_, first, "x", 1), 1);
  ASSERT_EQ(hdfsCloseFile(fs_, first), 0);
  errno = 0;
  hdfsFile second = Open(path, kExclusive);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(errno, EEXIST);
  if (second != nullptr) hdfsCloseFile(fs_, second);
}

TEST_F(HdfsExclusiveCreateTest, TheFileAResentCreateMadeIsItsOwn) {
  testing::BackoffClock clock;
  ScopedClockOverride use(clock);
  testing::BackoffClock::RecordSleeps();
  const std::string path = dir_ + "/g";
  // The server creates the file and closes the connection instead of
  // answering: the client sends the create again and finds its own file.
  board().Script(28, kCreateProc, {Outcome::Of(Fault::kCloseConnection)});
  hdfsFile file = Open(path, kExclusive);
  testing::BackoffClock::RecordSleeps(false);
  ASSERT_NE(file, nullptr) << errno;
  EXPECT_EQ(Calls(kCreateProc), 2u);
  ASSERT_EQ(hdfsWrite(fs_, file, "own", 3), 3);
  ASSERT_EQ(hdfsCloseFile(fs_, file), 0);
  testcluster::SimInode inode;
  ASSERT_TRUE(Model(path, &inode));
  EXPECT_EQ(inode.size, 3u);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
