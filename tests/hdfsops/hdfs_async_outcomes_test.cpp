// A program that switches its data path to the asynchronous layer the way
// a user does (TESK_USE_ASYNC_DATA_PROCS=1 before the first connect) and
// meets file servers that answer a read or a write with a status: the
// calls are judged by the outcome classification without sleeping, retried
// where it says so, and what was written reads back whole.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "hdfs_fixture.h"
#include "support/own_process.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;

constexpr int kFileProgram = 28;
constexpr int kGrixProgram = 2345;
constexpr uint16_t kReportNodeFailureProc = 8;

std::string Bytes(size_t length, uint32_t seed) {
  std::string out(length, '\0');
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return out;
}

std::string Failed(int error) { return "(read failed: " + std::to_string(error) + ")"; }

// Every try of the calls of `procedures` the servers received.
size_t Tries(const std::vector<uint16_t> &procedures) {
  size_t n = 0;
  for (uint16_t procedure : procedures)
    n += SimCluster().switchboard().Count(kFileProgram, procedure);
  return n;
}

// The file's first `length` bytes, or what went wrong.
std::string ReadBack(hdfsFS fs, const std::string &path, size_t length) {
  hdfsFile in = hdfsOpenFile(fs, path.c_str(), O_RDONLY, 0, 0, 0);
  if (in == nullptr) return "(open failed)";
  std::string back(length, '\0');
  errno = 0;
  const tSize n = hdfsPread(fs, in, 0, &back[0], static_cast<tSize>(length));
  const int error = errno;
  if (hdfsCloseFile(fs, in) != 0) return "(close failed)";
  if (n < 0) return Failed(error);
  back.resize(static_cast<size_t>(n));
  return back;
}

TEST(HdfsAsyncOutcomesTest, StatusesOfFileServersAreJudgedWithoutSleepingOnTheAsynchronousRoad) {
  ASSERT_EQ(setenv("TESK_USE_ASYNC_DATA_PROCS", "1", 1), 0);
  testing::InOwnProcess([] {
    hdfsFS fs = hdfsConnect("default", 0);
    ASSERT_NE(fs, nullptr) << errno;
    ASSERT_TRUE(Settings().asyncDataPath) << "the switch was read at start";
    ASSERT_EQ(hdfsCreateDirectory(fs, "/async-outcomes"), 0) << errno;
    const std::vector<uint16_t> writes = {fs::FileWriteProc, fs::FileWriteMCProc};
    const std::vector<uint16_t> reads = {fs::FileReadProc, fs::FileReadMCProc};
    const struct Case {
      const char *what;
      bool write;      // the scripted call: the write of the close, else a read
      Outcome first;   // what the server does with the first try
      size_t tries;    // calls the servers received
      size_t reports;  // failures of the server reported to the location server
      int error;       // errno of the close or the read (0: none)
    } cases[] = {
        {"a stale container on a write drops its entry and tries again at once", true,
         Outcome::Status(116), 2, 0, 0},
        {"a lost connection on a write is reported, then tried again after a timer", true,
         Outcome::Of(testcluster::Fault::kCloseConnection), 2, 1, 0},
        {"a container not on the server of a read tries again at once", false, Outcome::Status(19),
         2, 0, 0},
        {"a stale container on a read tries again at once", false, Outcome::Status(116), 2, 0, 0},
        {"a status nothing retries fails the close", true, Outcome::Status(EIO), 1, 0, EIO},
        {"a status nothing retries fails the read", false, Outcome::Status(EACCES), 1, 0, EACCES},
    };
    int n = 0;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      testcluster::Switchboard &board = SimCluster().switchboard();
      const std::string path = "/async-outcomes/f" + std::to_string(++n);
      const std::string bytes = Bytes(20000, static_cast<uint32_t>(n));
      hdfsFile out = hdfsOpenFile(fs, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
      ASSERT_NE(out, nullptr) << errno;
      board.Reset();
      if (c.write) {
        for (uint16_t procedure : writes) board.Script(kFileProgram, procedure, {c.first});
      }
      ASSERT_EQ(hdfsWrite(fs, out, bytes.data(), static_cast<tSize>(bytes.size())),
                static_cast<tSize>(bytes.size()));
      errno = 0;
      const int closed = hdfsCloseFile(fs, out);
      if (c.write) {
        EXPECT_EQ(closed, c.error == 0 ? 0 : -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(Tries(writes), c.tries);
        EXPECT_EQ(board.Count(kGrixProgram, kReportNodeFailureProc), c.reports);
        if (c.error == 0) {
          EXPECT_EQ(ReadBack(fs, path, bytes.size()), bytes);
        }
        continue;
      }
      ASSERT_EQ(closed, 0) << errno;
      board.Reset();
      for (uint16_t procedure : reads) board.Script(kFileProgram, procedure, {c.first});
      const std::string back = ReadBack(fs, path, bytes.size());
      EXPECT_EQ(Tries(reads), c.tries);
      EXPECT_TRUE(back == (c.error == 0 ? bytes : Failed(c.error))) << back.substr(0, 40);
    }
    EXPECT_EQ(hdfsDisconnect(fs), 0);
  });
  unsetenv("TESK_USE_ASYNC_DATA_PROCS");
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
