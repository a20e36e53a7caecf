// The write path's lines name the file they write, on success (debug
// lines) and on failure (error lines), for a file written through
// hdfsWrite.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "fileserver.pb.h"
#include "hdfs_fixture.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;

class HdfsWriteLinesTest : public HdfsTest {};

TEST_F(HdfsWriteLinesTest, LinesOfTheWritePathNameTheFile) {
  const struct Case {
    const char *name;
    Outcome write;  // what the file server does with the write
    int closeErrno;
    const char *lines[4];  // each followed by the file's name
  } cases[] = {
      {"written",
       Outcome::Answer(),
       0,
       {" -- Enter WriteBuffered -- ", " -- Enter DoWriteRPC -- ",
        ">DoWriteRPC: remote write for File ", "<DoWriteRPC: write resp for file "}},
      {"refused",
       Outcome::Status(EIO),
       EIO,
       {"*>WBUF Enter AddClustersToBuffer: File ", "CreateNewBuffer: table: ",
        "<DoWriteRPC: write resp for file ", "FlushWrite failed: File "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name;
    hdfsFile out = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
    ASSERT_NE(out, nullptr) << errno;
    board().Reset();
    for (uint16_t procedure : {fs::FileWriteProc, fs::FileWriteMCProc}) {
      board().SetStanding(28, procedure, c.write);
    }
    int closed = 0, error = 0;
    const std::string text = testing_support::TraceOf({TraceModule::Client}, [&] {
      ASSERT_EQ(hdfsWrite(fs_, out, "named bytes", 11), 11);
      errno = 0;
      closed = hdfsCloseFile(fs_, out);
      error = errno;
    });
    board().Reset();
    EXPECT_EQ(closed, c.closeErrno == 0 ? 0 : -1);
    EXPECT_EQ(error, c.closeErrno);
    for (const char *line : c.lines) {
      EXPECT_NE(text.find(std::string(line) + c.name), std::string::npos) << line << "\n" << text;
    }
  }
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
