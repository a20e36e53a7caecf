// Writes while the data path is switched to the asynchronous layer: the
// whole call goes to the layer's write, which decides the result; with the
// switch off, or no layer write installed, writes stay synchronous.
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "async/data/library_write.h"
#include "fs/client/client_settings.h"
#include "hdfs/async_library_write.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

struct Seen {
  int calls = 0;
  bool positioned = false;
  uint64_t offset = 0;
  int64_t length = 0;
  FennClient *client = nullptr;
};
Seen seen;

int64_t LayerWrite(HdfsFileImpl *, FennClient *client, bool positioned, const void *,
                   uint64_t offset, int64_t length) {
  ++seen.calls;
  seen.positioned = positioned;
  seen.offset = offset;
  seen.length = length;
  seen.client = client;
  if (length > 5) {
    errno = EIO;
    return -1;
  }
  return length;
}

class HdfsAsyncWriteTest : public HdfsTest {
 protected:
  void TearDown() override {
    Settings().asyncDataPath = false;
    SetAsyncLibraryWrite(AsyncLibraryWrite);
    HdfsTest::TearDown();
  }
};

TEST_F(HdfsAsyncWriteTest, WritesGoToTheLayerOnlyWhileSwitchedOn) {
  const std::string path = dir_ + "/f";
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_WRONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  SetAsyncLibraryWrite(LayerWrite);
  seen = Seen{};
  EXPECT_EQ(hdfsWrite(fs_, file, "abc", 3), 3);
  EXPECT_EQ(seen.calls, 0) << "switch off: synchronous";

  Settings().asyncDataPath = true;
  EXPECT_EQ(hdfsWrite(fs_, file, "abcd", 4), 4);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_FALSE(seen.positioned);
  EXPECT_EQ(seen.length, 4);
  EXPECT_EQ(seen.client, fs_->client);
  EXPECT_EQ(hdfsPwrite(fs_, file, 77, "ab", 2), 2);
  EXPECT_TRUE(seen.positioned);
  EXPECT_EQ(seen.offset, 77u);
  errno = 0;
  EXPECT_EQ(hdfsWrite(fs_, file, "abcdefgh", 8), -1);
  EXPECT_EQ(errno, EIO);
  // The handle checks come first: a bad call never reaches the layer.
  EXPECT_EQ(hdfsPwrite(fs_, file, -1, "ab", 2), -1);
  EXPECT_EQ(hdfsWrite(fs_, file, nullptr, 2), -1);
  EXPECT_EQ(seen.calls, 3);

  SetAsyncLibraryWrite(nullptr);
  EXPECT_EQ(hdfsWrite(fs_, file, "xy", 2), 2) << "no layer write: synchronous";
  Settings().asyncDataPath = false;
  ASSERT_EQ(hdfsCloseFile(fs_, file), 0);
  hdfsFileInfo *info = hdfsGetPathInfo(fs_, path.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mSize, 5) << "only the synchronous writes reached the file";
  hdfsFreeFileInfo(info, 1);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
