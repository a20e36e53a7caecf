// mkdirs through the C API: a refused directory under a parent the path
// cache knows is reported with its error line; an intermediate directory
// that may not be created (13) is a debug matter, any other refusal an
// error; what was created before the refusal stays. A file created for
// writing makes its missing parents first, with the create's lines.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "hdfs_fixture.h"
#include "platform/trace.h"
#include "platform/trace/gtrace.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;

constexpr uint16_t kMkdirProcs[] = {12, 124};

class HdfsMkdirsTest : public HdfsTest {
 protected:
  // The trace text written while `path` was created, and the result.
  std::string CreateTraced(const std::string &path, int *result, int *error) {
    return testing_support::TraceOf({}, [&] {
      errno = 0;
      *result = hdfsCreateDirectory(fs_, path.c_str());
      *error = errno;
    });
  }
  void Refuse(int status) {
    for (uint16_t proc : kMkdirProcs) board().SetStanding(28, proc, Outcome::Status(status));
  }
};

TEST_F(HdfsMkdirsTest, ARefusedChildUnderACachedParentIsReported) {
  const std::string parent = dir_ + "/cached";
  ASSERT_EQ(hdfsCreateDirectory(fs_, parent.c_str()), 0);
  Refuse(EROFS);
  int result = 0, error = 0;
  const std::string text = CreateTraced(parent + "/child", &result, &error);
  board().Reset();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EROFS);
  EXPECT_NE(text.find("TraverseAndCreateDirs failed, could not create child, error"),
            std::string::npos)
      << text;
  EXPECT_NE(hdfsExists(fs_, (parent + "/child").c_str()), 0);
}

TEST_F(HdfsMkdirsTest, AnIntermediateDirectoryRefusedWith13IsNoError) {
  const struct {
    int status;
    bool errorLine;
  } cases[] = {{EACCES, false}, {EROFS, true}};
  int n = 0;
  for (const auto &c : cases) {
    const std::string top = dir_ + "/m" + std::to_string(++n);
    ASSERT_EQ(hdfsCreateDirectory(fs_, top.c_str()), 0);
    // top/a exists; top/a/b and top/a/b/c are missing: b is refused.
    ASSERT_EQ(hdfsCreateDirectory(fs_, (top + "/a").c_str()), 0);
    Refuse(c.status);
    int result = 0, error = 0;
    const std::string text = CreateTraced(top + "/a/b/c/d", &result, &error);
    board().Reset();
    EXPECT_EQ(result, -1) << c.status;
    EXPECT_EQ(error, c.status);
    const bool logged =
        text.find("TraverseAndCreateDirs failed, could not create b in Fid") != std::string::npos;
    EXPECT_EQ(logged, c.errorLine) << c.status << ": " << text;
    EXPECT_EQ(hdfsExists(fs_, (top + "/a").c_str()), 0);
    EXPECT_NE(hdfsExists(fs_, (top + "/a/b").c_str()), 0);
  }
}

TEST_F(HdfsMkdirsTest, AFileForWritingMakesItsParentsWithTheCreatesLines) {
  const std::string parent = dir_ + "/new/sub";
  const std::string path = parent + "/file";
  hdfsFile file = nullptr;
  int opened = 0;
  const std::string text =
      testing_support::TraceOf({TraceModule::LibHdfsApiSupport}, [&] {
        file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY, 0, 0, 0);
        opened = errno;
      });
  ASSERT_NE(file, nullptr) << opened;
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
  testcluster::SimInode made;
  ASSERT_TRUE(Model(parent, &made));
  EXPECT_TRUE(Model(path, &made));
  for (const std::string &line :
       {"start = " + path + ", end = /file", "parent = " + parent + ", end = /file",
        "<TeskClient::create " + path + ", inode 0x"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // A new file asked for where a directory is: 17, and the line says what
  // is there.
  int error = 0;
  const std::string refused =
      testing_support::TraceOf({TraceModule::LibHdfsApiSupport}, [&] {
        errno = 0;
        file = hdfsOpenFile(fs_, parent.c_str(), O_WRONLY | O_EXCL, 0, 0, 0);
        error = errno;
      });
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(error, EEXIST);
  EXPECT_NE(refused.find("Create failed for file " + parent + ", it already exists as a directory"),
            std::string::npos)
      << refused;
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
