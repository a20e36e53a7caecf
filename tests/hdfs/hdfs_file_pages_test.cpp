// The open file's operations that no C API function calls (the page reads
// and read-ahead of the asynchronous reads, the durable flush, the opener's
// identity from credentials), and the cuts and stream types they rely on.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/data/io_buffers.h"
#include "hdfs/hdfs_handles.h"
#include "sim_cluster.h"
#include "tesk/hdfs.h"

namespace tesk {
namespace {

// Checks the object behind an open file at two levels. Cutting buffers, mapping flags and
// recording an identity need no connection, while the OpenFileTest cases write a file through the
// C API, open it again where they read, and then work on file->impl or have the simulated store
// damage its replies. The expected bytes come from a formula with the 8192-byte page number added
// in: i * 131 alone repeats every 256 bytes and would make all pages alike, so data from a
// neighbouring page would pass unnoticed. The seed sets the files of different tests apart.
std::string Pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 13)) & 0xff);
  return out;
}

TEST(HdfsFilePagesTest, BuffersAreCutAtTheFilesPageBoundaries) {
  // The offset in the file decides the cuts, not the buffer's address. At offset 8000 the first
  // page ends after 192 bytes, so 400 bytes become 192 and 208; 20000 bytes from 0 become two full
  // pages and 3616.
  struct Case {
    uint64_t offset, length;
    int32_t room;
    std::vector<size_t> lengths;
  } cases[] = {
      {0, 20000, 8, {8192, 8192, 3616}},
      {8000, 400, 8, {192, 208}},
      {8192, 8192, 8, {8192}},
      {100, 50, 8, {50}},
      {0, 0, 8, {}},
      {0, 40000, 2, {8192, 8192}},  // no more entries than given
  };
  for (const Case &c : cases) {
    // The extra byte keeps the buffer from being empty in the zero-length case.
    std::vector<char> buffer(c.length + 1);
    std::vector<iovec> iovs(c.room);
    const int32_t used = fillIov(iovs.data(), c.room, buffer.data(), c.offset, c.length);
    // Fatal on a mismatch, because the loop below indexes the expected lengths by this count.
    ASSERT_EQ(used, static_cast<int32_t>(c.lengths.size())) << c.offset << "+" << c.length;
    char *expected = buffer.data();
    for (int32_t i = 0; i < used; ++i) {
      EXPECT_EQ(iovs[i].iov_len, c.lengths[i]) << c.offset << "+" << c.length << " #" << i;
      // The pieces must lie back to back in memory: each one starts where the one before it ended.
      EXPECT_EQ(iovs[i].iov_base, expected);
      expected += c.lengths[i];
    }
  }
}

TEST(HdfsFilePagesTest, StreamTypesOfTheAsynchronousOpenFlags) {
  // 0x2 decides for read-write whether or not 0x1 is set with it, and 0x100 leaves the type
  // unchanged.
  const struct {
    uint32_t flags, type;
  } cases[] = {{0, INPUT_STREAM}, {0x1, OUTPUT_STREAM}, {0x2, READ_WRITE_STREAM},
               {0x3, READ_WRITE_STREAM}, {0x100, INPUT_STREAM}, {0x101, OUTPUT_STREAM}};
  for (const auto &c : cases) EXPECT_EQ(HdfsFileImpl::StreamTypeFromFlags(c.flags), c.type);
}

TEST(HdfsFilePagesTest, TheOpenersIdentityFromCredentialsIsTakenOnce) {
  HdfsFileImpl impl;
  fs::CredentialsMsg creds;
  creds.set_uid(4242);
  creds.add_gids(77);
  creds.add_gids(78);
  impl.RecordIdentity(&creds);
  EXPECT_EQ(impl.openUid_, 4242u);
  // The first group listed becomes the file's group; 78 is not used.
  EXPECT_EQ(impl.openGid_, 77u);
  creds.set_uid(1);
  impl.RecordIdentity(&creds);
  EXPECT_EQ(impl.openUid_, 4242u) << "recorded once";
  HdfsFileImpl noGroups;
  fs::CredentialsMsg uidOnly;
  uidOnly.set_uid(5);
  noGroups.RecordIdentity(&uidOnly);
  EXPECT_EQ(noGroups.openUid_, 5u);
  // With no groups in the credentials the group stays at ~0U, while the user is still recorded.
  EXPECT_EQ(noGroups.openGid_, ~0U);
}

class OpenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(HdfsSimCluster(), nullptr);
    fs_ = hdfsConnect("default", 0);
    ASSERT_NE(fs_, nullptr) << errno;
  }
  void TearDown() override { EXPECT_EQ(hdfsDisconnect(fs_), 0); }
  // Closes the file before returning, so a handle opened afterwards finds all the bytes. O_WRONLY
  // alone is enough to create the file here.
  void WriteFile(const char *path, const std::string &bytes) {
    hdfsFile file = hdfsOpenFile(fs_, path, O_WRONLY, 0, 0, 0);
    ASSERT_NE(file, nullptr) << errno;
    ASSERT_EQ(hdfsWrite(fs_, file, bytes.data(), static_cast<tSize>(bytes.size())),
              static_cast<tSize>(bytes.size()));
    ASSERT_EQ(hdfsCloseFile(fs_, file), 0);
  }
  hdfsFS fs_ = nullptr;
};

TEST_F(OpenFileTest, PageReadsReadAheadAndPageRelease) {
  const std::string bytes = Pattern(100000, 3);
  WriteFile("/pages-read", bytes);
  hdfsFile file = hdfsOpenFile(fs_, "/pages-read", O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  HdfsFileImpl *impl = file->impl;
  ASSERT_NE(impl->pageCache(), nullptr);

  std::string out(30000, '\0');
  // Bytes 5000 to 34999 touch pages 0 to 4 and both start and end inside a page, so the partial
  // copies at each end are tested too.
  EXPECT_EQ(impl->PreadPages(&out[0], 5000, 30000), 30000);
  EXPECT_TRUE(out == bytes.substr(5000, 30000));
  EXPECT_EQ(impl->GetPosition(), 0u) << "a positioned read leaves the position";
  std::string tail(100, '\0');
  // Only 10 bytes remain from 99990 to the end at 100000, so the read comes back short rather than
  // failing.
  EXPECT_EQ(impl->PreadPages(&tail[0], 99990, 100), 10) << "the end of the file ends it";
  EXPECT_TRUE(tail.substr(0, 10) == bytes.substr(99990));

  // The page of an offset, given back to the cache with its reference.
  CachePage *pages[1] = {};
  // Offset 81920 is the start of page 10.
  impl->GetPage(&pages[0], 81920, 8192, true);
  ASSERT_NE(pages[0], nullptr);
  // Kept aside because ReleasePages clears the slot. The page itself stays in the cache with no
  // references, on the LRU list, so it can still be inspected.
  CachePage *page = pages[0];
  EXPECT_EQ(page->ref, 1);
  impl->ReleasePages(pages, 1, false);
  EXPECT_EQ(pages[0], nullptr);
  EXPECT_EQ(page->ref, 0);
  EXPECT_TRUE(page->onLru);

  // Pages of the caller's own are destroyed.
  CachePage *own[1] = {new CachePage};
  own[0]->data = static_cast<char *>(AllocIoBuffer());
  // With true as the last argument the page is destroyed instead of going back to a cache, so only
  // the cleared slot can be looked at afterwards.
  impl->ReleasePages(own, 1, true);
  EXPECT_EQ(own[0], nullptr);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

TEST_F(OpenFileTest, AnExplicitReadAheadFillsTheCacheAhead) {
  const std::string bytes = Pattern(90000, 4);
  WriteFile("/pages-ahead", bytes);
  hdfsFile file = hdfsOpenFile(fs_, "/pages-ahead", O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  HdfsFileImpl *impl = file->impl;
  // Two windows of 32 KiB from 16 KiB on: pages 2 to 9.
  impl->ReadAheadRange(16384, 16384 + 65535, 32768, nullptr);
  // The pages may still be filling when the call above returns, so the test waits before it looks.
  impl->WaitReadAheads();
  PageCache *cache = impl->pageCache();
  const PlainFid &fid = impl->inode()->primaryFid();
  {
    // The lookups are made under the cache's mutex, and the block gives it up before the file is
    // closed.
    std::lock_guard<std::mutex> lock(cache->mutex());
    for (uint64_t index = 2; index < 10; ++index) {
      CachePage *page = cache->FindPage(fid, index);
      ASSERT_NE(page, nullptr) << index;
      EXPECT_EQ(page->state, CachePage::kValid) << index;
      EXPECT_EQ(std::string(page->data, 8192), bytes.substr(index * 8192, 8192)) << index;
    }
    // The neighbours on both sides must be absent: exactly the requested range was read.
    EXPECT_EQ(cache->FindPage(fid, 1), nullptr);
    EXPECT_EQ(cache->FindPage(fid, 10), nullptr);
  }
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

// Pages are filled straight from the reply (on the reader's thread and on
// the read-ahead workers), for small and large reads alike; each reply's
// checksums are still tested: a byte damaged after the server took them is
// read again, and damaged twice the read fails rather than handing the
// damage to the caller.
TEST_F(OpenFileTest, ADamagedReplyIsReadAgainAndTwiceFailsTheRead) {
  const std::string bytes = Pattern(3 << 20, 6);
  WriteFile("/pages-damaged", bytes);
  testcluster::FileStore &store = HdfsSimCluster()->file_store();
  for (const tSize call : {128 << 10, 1 << 20}) {
    SCOPED_TRACE("calls of " + std::to_string(call));
    hdfsFile file = hdfsOpenFile(fs_, "/pages-damaged", O_RDONLY, 0, 0, 0);
    ASSERT_NE(file, nullptr);
    std::string back(bytes.size(), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
      // Damages the fill's reply, a read-ahead's or the call's own.
      if (done % (1 << 20) == 0) store.FlipNextReadBytes(1);
      const tSize n = hdfsRead(fs_, file, &back[done], call);
      ASSERT_GT(n, 0) << "at " << done << " errno " << errno;
      done += static_cast<size_t>(n);
    }
    EXPECT_TRUE(back == bytes);
    EXPECT_EQ(hdfsCloseFile(fs_, file), 0);

    // One page and a whole call, each on a newly opened file.
    for (const tSize first : {8192, call}) {
      file = hdfsOpenFile(fs_, "/pages-damaged", O_RDONLY, 0, 0, 0);
      ASSERT_NE(file, nullptr);
      // Two flips spoil the first reply and the repeated one, which uses up the retry.
      store.FlipNextReadBytes(2);
      std::string head(static_cast<size_t>(first), '\0');
      errno = 0;
      EXPECT_EQ(hdfsRead(fs_, file, &head[0], first), -1) << first;
      EXPECT_EQ(errno, EIO);
      EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
      // Reads the same range through another handle: the damaged bytes must not have stayed behind
      // for later readers.
      file = hdfsOpenFile(fs_, "/pages-damaged", O_RDONLY, 0, 0, 0);
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(hdfsRead(fs_, file, &head[0], first), first) << "the stored file is whole";
      EXPECT_TRUE(head == bytes.substr(0, static_cast<size_t>(first)));
      EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
    }
  }
}

TEST_F(OpenFileTest, ADurableFlushSendsTheBufferedWritesAndSyncs) {
  hdfsFile file = hdfsOpenFile(fs_, "/pages-durable", O_WRONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  const std::string bytes = Pattern(20000, 5);
  ASSERT_EQ(hdfsWrite(fs_, file, bytes.data(), static_cast<tSize>(bytes.size())),
            static_cast<tSize>(bytes.size()));
  HdfsFileImpl *impl = file->impl;
  fs::AttrMsg attr;
  EXPECT_EQ(impl->flushToDisk(false, 0, 0, &attr), 0);
  EXPECT_EQ(attr.filesize(), bytes.size());
  // Asked by path while the file is still open, so the size shows what the flush sent and not what
  // a close would add. The 20000 bytes end in a partial page, which must be included.
  hdfsFileInfo *info = hdfsGetPathInfo(fs_, "/pages-durable");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mSize, static_cast<tOffset>(bytes.size()));
  hdfsFreeFileInfo(info, 1);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

}  // namespace
}  // namespace tesk
