// mkdirs through the C API: a refused directory under a parent the path
// cache knows is reported with its error line; an intermediate directory
// that may not be created (13) is a debug matter, any other refusal an
// error; what was created before the refusal stays.
#include <cerrno>

#include <string>

#include "hdfs_fixture.h"
#include "platform/trace.h"
#include "platform/trace/gtrace.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;

constexpr uint16_t kMkdirProcs[] = {12, 124};

class HdfsMkdirsTest : public HdfsTest {
 protected:
  // The trace text written while `path` was created, and the result.
  std::string CreateTraced(const std::string &path, int *result, int *error) {
    ::testing::internal::CaptureStderr();
    errno = 0;
    *result = hdfsCreateDirectory(fs_, path.c_str());
    *error = errno;
    CurrentTrace()->FlushAll(true, true);
    return ::testing::internal::GetCapturedStderr();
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

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
