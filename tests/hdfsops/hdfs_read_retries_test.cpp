// Reads through hdfsPread that meet file servers answering with a status:
// whatever the reply policy answers is tried again while the tries last (a
// read during a master change waits for the new master), and a stale chunk
// fid is dropped and fetched again once for the piece, then fails the read
// like any other error, dropped again and named in the failure line.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "hdfs_fixture.h"
#include "platform/clock.h"
#include "support/backoff_clock.h"
#include "support/lines_with.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;

constexpr int kFileProgram = 28;

class HdfsReadRetriesTest : public HdfsTest {
 protected:
  size_t ReadTries() { return Calls(fs::FileReadProc) + Calls(fs::FileReadMCProc); }
  void ScriptReads(const std::vector<Outcome> &outcomes) {
    for (uint16_t procedure : {fs::FileReadProc, fs::FileReadMCProc}) {
      board().Script(kFileProgram, procedure, outcomes);
    }
  }
};

TEST_F(HdfsReadRetriesTest, StatusesAreTriedAgainWhileTheTriesLast) {
  testing::BackoffClock clock;
  ScopedClockOverride use(clock);
  testing::BackoffClock::RecordSleeps();
  const struct Case {
    const char *what;
    std::vector<Outcome> outcomes;  // what the first tries of the read get
    size_t tries;                   // read requests of the failing read
    int error;                      // its errno (0: the read succeeds)
    size_t failureLines;            // the read path's "Read failed for file" lines
    size_t staleLines;              // "Got ESTALE, deleting fid" lines
    size_t lookupsOfNextRead;       // chunk fid look-ups of a read after it
  } cases[] = {
      {"no master while the container changes masters",
       {Outcome::Status(3), Outcome::Status(3)}, 3, 0, 0, 0, 0},
      {"a stale chunk fid twice in a row for the piece",
       std::vector<Outcome>(4, Outcome::Status(116)), 4, ESTALE, 1, 2, 1},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ + "/r" + std::to_string(++n);
    WriteFile(path, 20000);
    hdfsFile in = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
    ASSERT_NE(in, nullptr) << errno;
    board().Reset();
    ScriptReads(c.outcomes);
    std::string back(20000, '\0');
    tSize got = 0;
    int error = 0;
    const std::string text = testing_support::TraceOf({TraceModule::Client}, [&] {
      errno = 0;
      got = hdfsPread(fs_, in, 0, &back[0], static_cast<tSize>(back.size()));
      error = errno;
    });
    EXPECT_EQ(ReadTries(), c.tries);
    EXPECT_EQ(LinesWith(text, "Read failed for file ", " for fid "), c.failureLines) << text;
    EXPECT_EQ(LinesWith(text, "Got ESTALE, deleting fid"), c.staleLines);
    if (c.error == 0) {
      EXPECT_EQ(got, 20000) << error;
      EXPECT_EQ(back[19999], got == 20000 ? static_cast<char>('a' + 19999 % 26) : '\0');
    } else {
      EXPECT_EQ(got, -1);
      EXPECT_EQ(error, c.error);
    }
    board().Reset();
    EXPECT_EQ(hdfsPread(fs_, in, 0, &back[0], 100), 100) << errno;
    EXPECT_EQ(Calls(fs::GetFidMapProc), c.lookupsOfNextRead);
    EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
  }
  testing::BackoffClock::RecordSleeps(false);
}

// A slow try's line gives the bytes the read had before it: a read of
// 300 bytes before a chunk's end and 100 after it, whose second piece is
// slow, reports 300.
TEST_F(HdfsReadRetriesTest, ASlowTryReportsTheBytesReadSoFar) {
  const std::string path = dir_ + "/slow";
  WriteFile(path, kChunkSize + 1000);
  testcluster::SimFid primary;
  testcluster::SimInode model;
  ASSERT_TRUE(Model(path, &model, &primary));
  testcluster::SimFileData data;
  ASSERT_TRUE(SimCluster().file_store().Get(primary, &data));
  ASSERT_EQ(data.chunks.count(1), 1u);
  const testcluster::SimFid second = data.chunks.at(1);
  hdfsFile in = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr) << errno;
  board().Reset();
  ScriptReads({Outcome::Answer(), Outcome::Delay(300)});
  const int32_t threshold = Settings().slowOpsThresholdMs.exchange(200);
  std::string back(400, '\0');
  tSize got = 0;
  const std::string text = testing_support::TraceOf({TraceModule::Client}, [&] {
    got = hdfsPread(fs_, in, kChunkSize - 300, &back[0], 400);
  });
  Settings().slowOpsThresholdMs.store(threshold);
  EXPECT_EQ(got, 400);
  const std::string fid = std::to_string(second.cid) + "." + std::to_string(second.cinum) + "." +
                          std::to_string(second.uniq);
  const size_t at = text.find("FID" + fid + "took ");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t end = text.find('\n', at);
  EXPECT_NE(text.substr(at, end - at).find(" ms returning 300 bytes"), std::string::npos)
      << text.substr(at, end - at);
  EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
}

// A sequential read that fails names the file and the page it stopped at,
// whether it asked for one page or for much more than the page cache
// fetches at once.
TEST_F(HdfsReadRetriesTest, AFailedSequentialReadNamesItsPage) {
  for (const tSize length : {8192, 1 << 20}) {
    SCOPED_TRACE(length);
    const std::string path = dir_ + "/seq" + std::to_string(length);
    WriteFile(path, 2 << 20);
    hdfsFile in = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
    ASSERT_NE(in, nullptr) << errno;
    ASSERT_EQ(hdfsSeek(fs_, in, 3 * 8192), 0);
    board().Reset();
    ScriptReads(std::vector<Outcome>(12, Outcome::Status(EACCES)));
    std::string back(static_cast<size_t>(length), '\0');
    tSize got = 0;
    int error = 0;
    const std::string text = testing_support::TraceOf({TraceModule::LibHdfsApiSupport}, [&] {
      errno = 0;
      got = hdfsRead(fs_, in, &back[0], length);
      error = errno;
    });
    EXPECT_EQ(got, -1);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(LinesWith(text, "Read on file " + path + " for page 3 failed with error 13"), 1u)
        << text;
    board().Reset();
    EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
  }
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
