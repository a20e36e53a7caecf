// Truncation, the size of the name container, block locations and the
// fixed block size.
#include <cerrno>
#include <fcntl.h>

#include <string>
#include <vector>

#include "hdfs/hdfs_meta.h"
#include "hdfs_fixture.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

using testcluster::Outcome;
using testcluster::SimFid;
using testcluster::SimInode;

// These tests call the C API on files that WriteFile puts under the fixture's dir_, and check both
// the return value and errno. Calls expected to fail start from errno 0, so a code left by an
// earlier call cannot satisfy the check. Expected sizes come from the simulated cluster's own
// records through names() and Model, while board().Script queues failing replies for the requests
// that follow. Results the library allocates, such as file infos and host arrays, go back through
// its matching free function.
class HdfsSizesTest : public HdfsTest {
 protected:
  // The blocks of a host array as lists of host names.
  static std::vector<std::vector<std::string>> Blocks(char ***hosts) {
    // Both levels of the array end in a null pointer, so no count is needed. The names are copied,
    // which lets the result outlive hdfsFreeHosts; freeing the array stays with the caller.
    std::vector<std::vector<std::string>> out;
    for (char ***block = hosts; *block != nullptr; ++block) {
      out.emplace_back();
      for (char **host = *block; *host != nullptr; ++host) out.back().push_back(*host);
    }
    return out;
  }
};

TEST_F(HdfsSizesTest, TruncateShortensRegularFilesOnly) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 100000);
  errno = 0;
  // One byte past the 100000 written is the smallest extension, so this pins the limit exactly.
  EXPECT_EQ(hdfsTruncate(fs_, file.c_str(), 100001), -1);
  EXPECT_EQ(errno, EPERM) << "a file is never extended";
  errno = 0;
  EXPECT_EQ(hdfsTruncate(fs_, dir_.c_str(), 0), -1);
  EXPECT_EQ(errno, EISDIR);
  // Refused while open through this client; the line tells how many
  // references hold the file.
  hdfsFile open = hdfsOpenFile(fs_, file.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(open, nullptr);
  // The second handle makes the reference count 2, the number the trace line below must show.
  hdfsFile second = hdfsOpenFile(fs_, file.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(second, nullptr);
  const std::string busy = testing_support::TraceOf({TraceModule::LibHdfsApiSupport}, [&] {
    // errno is checked inside the traced block, straight after the call, before ending the capture
    // could change it.
    errno = 0;
    EXPECT_EQ(hdfsTruncate(fs_, file.c_str(), 10), -1);
    EXPECT_EQ(errno, EBUSY);
  });
  EXPECT_NE(busy.find("resource busy, refcount 2"), std::string::npos) << busy;
  ASSERT_EQ(hdfsCloseFile(fs_, second), 0);
  ASSERT_EQ(hdfsCloseFile(fs_, open), 0);

  // Starting from a nonzero errno shows that a successful truncate clears it. Success is also
  // answered with 1 here, not 0.
  errno = 5;
  EXPECT_EQ(hdfsTruncate(fs_, file.c_str(), 10), 1);
  EXPECT_EQ(errno, 0);
  hdfsFileInfo *info = hdfsGetPathInfo(fs_, file.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mSize, 10);
  hdfsFreeFileInfo(info, 1);
  char buffer[32];
  open = hdfsOpenFile(fs_, file.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(open, nullptr);
  // The buffer has room for 32 bytes, so getting 10 shows that reading stops at the new end; the
  // text check shows that the front of the file was kept.
  EXPECT_EQ(hdfsPread(fs_, open, 0, buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
  hdfsCloseFile(fs_, open);

  struct Refused {
    hdfsFS fs;
    const char *path;
    tOffset length;
    int error;
  };
  // The first five rows break one argument each and give EINVAL; the last is well formed but names
  // a missing path, hence ENOENT.
  const Refused refused[] = {{nullptr, "/x", 0, EINVAL},
                             {fs_, nullptr, 0, EINVAL},
                             {fs_, "", 0, EINVAL},
                             {fs_, file.c_str(), -1, EINVAL},
                             {fs_, "ftp://h/x", 0, EINVAL},
                             {fs_, "/no/such", 0, ENOENT}};
  for (const Refused &r : refused) {
    errno = 0;
    EXPECT_EQ(hdfsTruncate(r.fs, r.path, r.length), -1);
    EXPECT_EQ(errno, r.error) << (r.path ? r.path : "(null)");
  }
}

TEST_F(HdfsSizesTest, NameContainerSizeOrZeroWhenItCouldNotBeHad) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 4000);
  uint64_t bytes = 0;
  ASSERT_TRUE(names().ContainerBytes(kRootCid, &bytes));
  // Rounds up to the next multiple: 1 byte gives 8192, 8192 stays 8192, and 8193 gives 16384.
  bytes = (bytes + 8191) / 8192 * 8192;  // the server counts whole units of 8 KiB
  EXPECT_EQ(hdfsGetNameContainerSizeBytes(fs_, file.c_str()), static_cast<int32_t>(bytes));
  // A missing path and a failed size request both answer 0, errno untouched.
  errno = 0;
  EXPECT_EQ(hdfsGetNameContainerSizeBytes(fs_, (dir_ + "/none").c_str()), 0);
  EXPECT_EQ(errno, 0);
  board().Script(28, 64, {Outcome::Status(EIO)});
  EXPECT_EQ(hdfsGetNameContainerSizeBytes(fs_, file.c_str()), 0);
  EXPECT_EQ(errno, 0);
  // The second attempt's request is answered stale twice: the reply
  // policy's own retry of a first stale answer does not help either.
  board().Script(28, 64,
                 {Outcome::Status(ENOENT), Outcome::Status(ESTALE), Outcome::Status(ESTALE)});
  EXPECT_EQ(hdfsGetNameContainerSizeBytes(fs_, file.c_str()), 0) << "a second stale answer";
  EXPECT_EQ(errno, 0);
  // A single stale answer is used up by the first attempt, so the retry reaches the simulated
  // server and gets the real size.
  board().Script(28, 64, {Outcome::Status(ESTALE)});
  EXPECT_EQ(hdfsGetNameContainerSizeBytes(fs_, file.c_str()), static_cast<int32_t>(bytes))
      << "one retry after a stale answer";
  // A size the 32-bit result cannot hold is refused, not cut.
  SimFid fid;
  // Holds the inode as it was before the size is changed; inode.size is needed later to put it
  // back.
  SimInode inode;
  ASSERT_TRUE(Model(file, &inode, &fid));
  // This is 5368709120, above the 32-bit maximum of 2147483647. Cut to its low 32 bits it would
  // read 1073741824, a believable positive size, so only the -1 and EOVERFLOW reveal the problem.
  const uint64_t huge = uint64_t{5} << 30;
  ASSERT_TRUE(names().Update(fid, nullptr, nullptr, nullptr, &huge));
  errno = 0;
  EXPECT_EQ(hdfsGetNameContainerSizeBytes(fs_, file.c_str()), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  // Restores the recorded size, so the huge value does not stay in the simulated container.
  ASSERT_TRUE(names().Update(fid, nullptr, nullptr, nullptr, &inode.size));
  errno = 0;
  EXPECT_EQ(hdfsGetNameContainerSizeBytes(nullptr, file.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  // A refused path is refused before the call is entered.
  const std::string refused = testing_support::TraceOf({TraceModule::LibHdfsApi}, [&] {
    errno = 0;
    EXPECT_EQ(hdfsGetNameContainerSizeBytes(fs_, ""), -1);
    EXPECT_EQ(errno, EINVAL);
  });
  EXPECT_NE(refused.find("NULL or Invalid path"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("Enter libhdfs hdfsGetNameContainerSizeBytes"), std::string::npos)
      << refused;
}

TEST_F(HdfsSizesTest, HostsOfEachBlockOfARange) {
  const std::string file = dir_ + "/f";
  WriteFile(file, 100);
  struct Range {
    tOffset start, length;
    size_t blocks;
  };
  // The file has 100 bytes and fits in one block, so each range answers one entry. A length of 0
  // still yields the block holding the start, and a length far past the end is accepted.
  const Range ranges[] = {
      {0, 1, 1},
      {0, 0, 1},
      {0, 100, 1},
      {10, tOffset{1} << 62, 1},  // the walk ends with the file
  };
  for (const Range &r : ranges) {
    char ***hosts = hdfsGetHosts(fs_, file.c_str(), r.start, r.length);
    ASSERT_NE(hosts, nullptr) << r.start << " " << errno;
    // Copied before the array is freed, and compared with a single host per block.
    const auto blocks = Blocks(hosts);
    EXPECT_EQ(blocks.size(), r.blocks) << r.start << " " << r.length;
    for (const auto &block : blocks) EXPECT_EQ(block, std::vector<std::string>{"fs1.sim"});
    hdfsFreeHosts(hosts);
  }
  struct Refused {
    const char *path;
    tOffset start, length;
    int error;
  };
  const std::string empty = dir_ + "/empty";
  WriteFile(empty, 0);
  // A start must lie below the file size: 100 is refused for 100 bytes, and an empty file has no
  // valid start, not even 0.
  const Refused refused[] = {
      {file.c_str(), 100, 1, EINVAL},  // at the end
      {empty.c_str(), 0, 1, EINVAL},
      {file.c_str(), -1, 1, EINVAL},
      {file.c_str(), 0, -1, EINVAL},
      {nullptr, 0, 1, EINVAL},
      {"/no/such/file", 0, 1, ENOENT},
  };
  for (const Refused &r : refused) {
    errno = 0;
    EXPECT_EQ(hdfsGetHosts(fs_, r.path, r.start, r.length), nullptr);
    EXPECT_EQ(errno, r.error) << (r.path ? r.path : "(null)") << " " << r.start;
  }
  errno = 0;
  // The function returns nothing, so errno is the only sign that null was refused.
  hdfsFreeHosts(nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(HdfsSizesTest, DefaultBlockSizes) {
  // 268435456 is 256 * 1024 * 1024, or 256 MiB.
  EXPECT_EQ(hdfsGetDefaultBlockSize(fs_), 268435456);
  errno = 0;
  EXPECT_EQ(hdfsGetDefaultBlockSize(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  const std::string file = dir_ + "/f";
  WriteFile(file, 10);
  hdfsFileInfo *info = hdfsGetPathInfo(fs_, file.c_str());
  ASSERT_NE(info, nullptr);
  // Read from the file itself, so the prefix check below compares with what this file reports and
  // not with a constant.
  const tOffset fileBlock = info->mBlockSize;
  hdfsFreeFileInfo(info, 1);
  // The path continues below a regular file, so both a and b have to be dropped before something
  // that exists is found.
  EXPECT_EQ(hdfsGetDefaultBlockSizeForPath(fs_, (file + "/a/b").c_str()), fileBlock)
      << "the nearest existing prefix answers";
  EXPECT_EQ(hdfsGetDefaultBlockSizeForPath(fs_, "/nothing/here"), 268435456);
  errno = 0;
  EXPECT_EQ(hdfsGetDefaultBlockSizeForPath(fs_, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
