// Reads through hdfsPread of a program whose data path is switched to the
// asynchronous layer (TESK_USE_ASYNC_DATA_PROCS=1 before the first
// connect), meeting file servers that answer with a status: as on the
// client's own road, what the outcome classification retries is tried
// again while the tries last, and a stale chunk fid is dropped and fetched
// again once for the piece, then fails the read like any other error,
// dropped again and named in the failure line; every try tells the server
// the tries made before it.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "hdfs_fixture.h"
#include "support/lines_with.h"
#include "support/own_process.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;

constexpr int kFileProgram = 28;

size_t Calls(uint16_t procedure) {
  return SimCluster().switchboard().Count(kFileProgram, procedure);
}

size_t ReadTries() { return Calls(fs::FileReadProc) + Calls(fs::FileReadMCProc); }

TEST(HdfsAsyncReadRetriesTest, StatusesAreTriedAgainWhileTheTriesLastOnTheAsynchronousRoad) {
  ASSERT_EQ(setenv("TESK_USE_ASYNC_DATA_PROCS", "1", 1), 0);
  testing::InOwnProcess([] {
    hdfsFS fs = hdfsConnect("default", 0);
    ASSERT_NE(fs, nullptr) << errno;
    ASSERT_TRUE(Settings().asyncDataPath) << "the switch was read at start";
    ASSERT_EQ(hdfsCreateDirectory(fs, "/async-retries"), 0) << errno;
    testcluster::Switchboard &board = SimCluster().switchboard();
    const struct Case {
      const char *what;
      std::vector<Outcome> outcomes;  // what the first tries of the read get
      size_t tries;                   // read requests of the failing read
      int error;                      // its errno (0: the read succeeds)
      size_t failureLines;            // the read path's "Read failed for file" lines
      size_t staleLines;              // "Got ESTALE, deleting fid" lines
      size_t lookupsOfNextRead;       // chunk fid look-ups of a read after it
      std::vector<int32_t> triesSent;  // field 24 of each read request: the tries made
    } cases[] = {
        {"no master while the container changes masters",
         {Outcome::Status(3), Outcome::Status(3)}, 3, 0, 0, 0, 0, {0, 1, 2}},
        // The piece starts again after the fid lookup: its tries with it.
        {"a stale chunk fid twice in a row for the piece",
         std::vector<Outcome>(4, Outcome::Status(116)), 4, ESTALE, 1, 2, 1, {0, 1, 0, 1}},
    };
    int n = 0;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const std::string path = "/async-retries/r" + std::to_string(++n);
      const std::string bytes(20000, static_cast<char>('a' + n));
      hdfsFile out = hdfsOpenFile(fs, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
      ASSERT_NE(out, nullptr) << errno;
      ASSERT_EQ(hdfsWrite(fs, out, bytes.data(), static_cast<tSize>(bytes.size())),
                static_cast<tSize>(bytes.size()));
      ASSERT_EQ(hdfsCloseFile(fs, out), 0) << errno;
      hdfsFile in = hdfsOpenFile(fs, path.c_str(), O_RDONLY, 0, 0, 0);
      ASSERT_NE(in, nullptr) << errno;
      board.Reset();
      for (uint16_t procedure : {fs::FileReadProc, fs::FileReadMCProc}) {
        board.Script(kFileProgram, procedure, c.outcomes);
      }
      std::string back(bytes.size(), '\0');
      tSize got = 0;
      int error = 0;
      const std::string text = testing_support::TraceOf({TraceModule::Client}, [&] {
        errno = 0;
        got = hdfsPread(fs, in, 0, &back[0], static_cast<tSize>(back.size()));
        error = errno;
      });
      EXPECT_EQ(ReadTries(), c.tries);
      std::vector<int32_t> triesSent;
      for (uint16_t procedure : {fs::FileReadProc, fs::FileReadMCProc}) {
        for (const auto &sent : board.Requests(kFileProgram, procedure)) {
          fs::ReadFileRequest request;
          EXPECT_TRUE(request.ParseFromString(sent.message));
          triesSent.push_back(request.retrycount());
        }
      }
      EXPECT_EQ(triesSent, c.triesSent);
      EXPECT_EQ(LinesWith(text, "Read failed for file ", " for fid "), c.failureLines) << text;
      EXPECT_EQ(LinesWith(text, "Got ESTALE, deleting fid"), c.staleLines) << text;
      if (c.error == 0) {
        EXPECT_EQ(got, static_cast<tSize>(bytes.size())) << error;
        EXPECT_EQ(back, bytes);
      } else {
        EXPECT_EQ(got, -1);
        EXPECT_EQ(error, c.error);
      }
      board.Reset();
      EXPECT_EQ(hdfsPread(fs, in, 0, &back[0], 100), 100) << errno;
      EXPECT_EQ(Calls(fs::GetFidMapProc), c.lookupsOfNextRead);
      EXPECT_EQ(hdfsCloseFile(fs, in), 0);
    }
    EXPECT_EQ(hdfsDisconnect(fs), 0);
  });
  unsetenv("TESK_USE_ASYNC_DATA_PROCS");
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
