// The lines of a write that a program switched to the asynchronous layer
// (TESK_USE_ASYNC_DATA_PROCS=1 before the first connect) sends through
// hdfsWrite: the reply line of the write names the file (as its inode
// holds the name), its server and its outcome, as on the client's own road.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "hdfs_fixture.h"
#include "support/own_process.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;

// The first line of `text` that holds `what`, or "".
std::string LineWith(const std::string &text, const std::string &what) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return "";
  const size_t start = text.rfind('\n', at);
  const size_t end = text.find('\n', at);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST(HdfsAsyncWriteLinesTest, TheWriteReplyLineNamesTheFileOnTheAsynchronousRoad) {
  ASSERT_EQ(setenv("TESK_USE_ASYNC_DATA_PROCS", "1", 1), 0);
  testing::InOwnProcess([] {
    hdfsFS fs = hdfsConnect("default", 0);
    ASSERT_NE(fs, nullptr) << errno;
    ASSERT_TRUE(Settings().asyncDataPath) << "the switch was read at start";
    ASSERT_EQ(hdfsCreateDirectory(fs, "/async-lines"), 0) << errno;
    const struct Case {
      const char *what;
      const char *name;   // in /async-lines
      bool fails;         // the server refuses the write with EIO
      const char *level;  // of the reply line
      const char *end;    // what the reply line ends with
    } cases[] = {
        {"a write the server takes", "taken", false, " DEBUG ", ", rdma 0"},
        {"a write the server refuses", "refused", true, " ERROR ", ", rdma 0 error 5"},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      testcluster::Switchboard &board = SimCluster().switchboard();
      const std::string path = std::string("/async-lines/") + c.name;
      hdfsFile out = hdfsOpenFile(fs, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
      ASSERT_NE(out, nullptr) << errno;
      board.Reset();
      if (c.fails) {
        for (uint16_t procedure : {fs::FileWriteProc, fs::FileWriteMCProc}) {
          board.Script(28, procedure, {Outcome::Status(EIO)});
        }
      }
      const std::string bytes(20000, 'w');
      int closed = 0;
      const std::string text = testing_support::TraceOf({TraceModule::Client}, [&] {
        ASSERT_EQ(hdfsWrite(fs, out, bytes.data(), static_cast<tSize>(bytes.size())),
                  static_cast<tSize>(bytes.size()));
        closed = hdfsCloseFile(fs, out);
      });
      EXPECT_EQ(closed, c.fails ? -1 : 0);
      const std::string line =
          LineWith(text, std::string("<DoWriteRPC: write resp for file ") + c.name + ", node ");
      ASSERT_FALSE(line.empty()) << text;
      EXPECT_NE(line.find(c.level), std::string::npos) << line;
      EXPECT_EQ(line.substr(line.size() - std::string(c.end).size()), c.end) << line;
    }
    EXPECT_EQ(hdfsDisconnect(fs), 0);
  });
  unsetenv("TESK_USE_ASYNC_DATA_PROCS");
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
