// Calls made with a handle the program has already given back: a file
// after hdfsCloseFile, a connection after hdfsDisconnect. They fail with
// errno 22 (a second disconnect with 116) and change nothing, instead of
// reaching freed memory; the file written before the close reads back
// whole.
#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <string>

#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

// Both tests release a handle, keep its pointer, and run a table of closures that pass it to the
// API again. The release has to succeed before the table runs, or the calls would be made on a
// live handle. Afterwards the fixture's own connection fs_, which stays open throughout, is used
// to look for side effects of the refused calls.
class HdfsStaleHandlesTest : public HdfsTest {};

// A call with a stale handle and its failure: -1 (NULL is made -1).
struct StaleCall {
  // Shown by SCOPED_TRACE, so a failure in the shared loop names its call.
  const char *what;
  // long long takes both the int and the 64-bit offset results without changing -1. Calls that
  // return pointers are mapped to -1 or 0 in the table.
  std::function<long long()> call;
};

TEST_F(HdfsStaleHandlesTest, ACallWithAClosedFileFailsAndChangesNothing) {
  const std::string path = dir_ + "/closed";
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDWR | O_CREAT, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  ASSERT_EQ(hdfsWrite(fs_, file, "kept", 4), 4);
  ASSERT_EQ(hdfsCloseFile(fs_, file), 0) << errno;
  char buffer[8] = {};
  hdfsReadStatistics *stats = nullptr;
  const StaleCall calls[] = {
      {"hdfsWrite", [&] { return hdfsWrite(fs_, file, "lost", 4); }},
      {"hdfsPwrite", [&] { return hdfsPwrite(fs_, file, 0, "lost", 4); }},
      {"hdfsRead", [&] { return hdfsRead(fs_, file, buffer, sizeof buffer); }},
      {"hdfsPread", [&] { return hdfsPread(fs_, file, 0, buffer, sizeof buffer); }},
      {"hdfsSeek", [&] { return hdfsSeek(fs_, file, 1); }},
      {"hdfsTell", [&] { return hdfsTell(fs_, file); }},
      {"hdfsAvailable", [&] { return hdfsAvailable(fs_, file); }},
      {"hdfsFlush", [&] { return hdfsFlush(fs_, file); }},
      {"hdfsFileGetReadStatistics", [&] { return hdfsFileGetReadStatistics(file, &stats); }},
      {"hdfsCloseFile again", [&] { return hdfsCloseFile(fs_, file); }},
  };
  for (const StaleCall &c : calls) {
    SCOPED_TRACE(c.what);
    // Reset for each row; otherwise EINVAL from the row before would pass for this one.
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  // The refused statistics call must leave the output pointer as it was.
  EXPECT_EQ(stats, nullptr);
  hdfsFile reader = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(reader, nullptr) << errno;
  // Eight bytes of room make either stray write visible: an append of "lost" would return 8, and
  // an overwrite at offset 0 would change the text.
  EXPECT_EQ(hdfsRead(fs_, reader, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "kept");
  EXPECT_EQ(hdfsCloseFile(fs_, reader), 0);
}

TEST_F(HdfsStaleHandlesTest, ACallWithADisconnectedConnectionFails) {
  const std::string path = dir_ + "/after-disconnect";
  // A connection of the test's own, so that fs_ remains usable for the checks at the end.
  hdfsFS gone = hdfsConnect("default", 0);
  ASSERT_NE(gone, nullptr) << errno;
  ASSERT_EQ(hdfsDisconnect(gone), 0) << errno;
  int count = 0;
  const StaleCall calls[] = {
      {"hdfsExists", [&] { return hdfsExists(gone, "/"); }},
      {"hdfsCreateDirectory", [&] { return hdfsCreateDirectory(gone, path.c_str()); }},
      {"hdfsOpenFile",
       [&] { return hdfsOpenFile(gone, path.c_str(), O_WRONLY, 0, 0, 0) == nullptr ? -1 : 0; }},
      {"hdfsListDirectory",
       [&] { return hdfsListDirectory(gone, "/", &count) == nullptr ? -1 : 0; }},
      {"hdfsGetDefaultBlockSize", [&] { return hdfsGetDefaultBlockSize(gone); }},
  };
  for (const StaleCall &c : calls) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  errno = 0;
  EXPECT_EQ(hdfsDisconnect(gone), -1);
  EXPECT_EQ(errno, ESTALE);
  // Both the directory call and the open for writing used this path, so its absence covers the two
  // of them.
  EXPECT_EQ(hdfsExists(fs_, path.c_str()), -1) << "made through the disconnected handle";
  EXPECT_EQ(hdfsExists(fs_, dir_.c_str()), 0) << "the other connection lost its client";
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
