// Large sequential hdfsRead calls, which go through the file's page cache
// like any other, with the data path switched to the asynchronous layer
// and without: the bytes, the end of the file, the handle's own writes,
// pages cached by smaller reads before, the runs the pages are filled in
// and the read-ahead they queue.
#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

constexpr size_t kMiB = 1 << 20;

// The pages the read-ahead workers filled.
struct Filled {
  std::mutex mutex;
  std::set<uint64_t> pages;
};

void NoteFill(void *data, CachePage **pages, int32_t count) {
  auto *filled = static_cast<Filled *>(data);
  std::lock_guard<std::mutex> lock(filled->mutex);
  for (int32_t k = 0; k < count; ++k) filled->pages.insert(pages[k]->pageIndex);
}

// Waits until the read-ahead queued for the file has been filled; the file
// stays open.
void Settle(HdfsFileImpl *impl) {
  std::unique_lock<std::mutex> lock(impl->raWaitLock_);
  impl->raDrained_.wait(lock, [impl] {
    std::lock_guard<std::mutex> state(impl->stateLock_);
    return impl->pendingRa_ == 0;
  });
}

// Notes in `filled` every page the file's read-ahead fills.
void WatchFills(HdfsFileImpl *impl, Filled *filled) {
  impl->raHookData_ = filled;
  impl->raHooks_.beforeFill = NoteFill;
  impl->raHooks_.afterAsyncFill = NoteFill;
}

class HdfsLargeReadTest : public HdfsTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HdfsTest::SetUp();
    Settings().asyncDataPath = GetParam();
  }
  void TearDown() override {
    Settings().asyncDataPath = false;
    HdfsTest::TearDown();
  }

  // A new file of `size` bytes; in one chunk of 16 MiB with `oneChunk`
  // (read-ahead windows stay inside the reader's chunk), else in the
  // fixture's chunks of 1 MiB.
  std::string Write(const std::string &name, size_t size, uint32_t seed, bool oneChunk = false) {
    const std::string path = dir_ + "/" + name;
    const std::string bytes = RandomBytes(size, seed);
    hdfsFile out = hdfsOpenFile(fs_, path.c_str(), O_WRONLY, 0, 0, 0);
    EXPECT_NE(out, nullptr) << errno;
    if (oneChunk) {
      EXPECT_EQ(hdfsCloseFile(fs_, out), 0);
      testcluster::SimInode inode;
      testcluster::SimFid fid;
      EXPECT_TRUE(Model(path, &inode, &fid));
      SimCluster().file_store().SetChunkSize(fid, 16 * kMiB);
      out = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_APPEND, 0, 0, 0);
      EXPECT_NE(out, nullptr) << errno;
    }
    for (size_t done = 0; done < size; done += kMiB) {
      const tSize n = static_cast<tSize>(std::min(kMiB, size - done));
      EXPECT_EQ(hdfsWrite(fs_, out, bytes.data() + done, n), n);
    }
    EXPECT_EQ(hdfsCloseFile(fs_, out), 0);
    return bytes;
  }

  // Reads calls of `call` bytes from `from` until a read returns 0: the
  // bytes, or what went wrong in `failure`.
  std::string ReadToEnd(hdfsFile file, tOffset from, tSize call, std::string *failure) {
    std::string back;
    std::string buffer(static_cast<size_t>(call), '\0');
    if (hdfsSeek(fs_, file, from) != 0) *failure = "seek failed";
    for (int calls = 0; failure->empty() && calls < 1000; ++calls) {
      const tSize n = hdfsRead(fs_, file, &buffer[0], call);
      if (n < 0) *failure = "read failed with errno " + std::to_string(errno);
      if (n <= 0) break;
      back.append(buffer, 0, static_cast<size_t>(n));
      if (hdfsTell(fs_, file) != from + static_cast<tOffset>(back.size())) {
        *failure = "the position is not after the bytes read";
      }
    }
    return back;
  }
};

TEST_P(HdfsLargeReadTest, ReadsFromAnyPlaceToTheEndComeBackExactly) {
  // Three chunks of 1 MiB and a part of one; read-ahead is off for files
  // of 8 MiB and less and on above.
  for (const size_t size : {3 * kMiB + 4321, 9 * kMiB + 77}) {
    const std::string bytes = Write("f" + std::to_string(size), size, 1);
    hdfsFile in = hdfsOpenFile(fs_, (dir_ + "/f" + std::to_string(size)).c_str(), O_RDONLY, 0,
                               0, 0);
    ASSERT_NE(in, nullptr) << errno;
    const struct {
      tOffset from;
      tSize call;
    } cases[] = {
        {0, 1 << 20},
        {5000, 1 << 20},                                 // mid-page, across every chunk
        {0, 300000},                                     // pieces ending mid-page
        {static_cast<tOffset>(size) - 100000, 1 << 20},  // a short read at the end
        {static_cast<tOffset>(kMiB) - 3, 4 << 20},       // more than one piece a call
        {static_cast<tOffset>(size), 1 << 20},           // at the end: nothing
    };
    for (const auto &c : cases) {
      SCOPED_TRACE("size " + std::to_string(size) + " from " + std::to_string(c.from) +
                   " in calls of " + std::to_string(c.call));
      std::string failure;
      const std::string back = ReadToEnd(in, c.from, c.call, &failure);
      EXPECT_EQ(failure, "");
      EXPECT_EQ(back.size(), size - static_cast<size_t>(c.from));
      EXPECT_TRUE(back == bytes.substr(static_cast<size_t>(c.from)));
    }
    EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
  }
}

// A read-write handle's large reads see what it wrote and has not flushed
// (also over pages that smaller reads had cached before the write), and
// pages cached by a smaller read are served from the cache on the way.
TEST_P(HdfsLargeReadTest, ALargeReadSeesTheHandlesOwnWritesAndItsCachedPages) {
  const std::string path = dir_ + "/rw";
  std::string bytes = RandomBytes(2 * kMiB + 999, 2);
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDWR, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  ASSERT_EQ(hdfsWrite(fs_, file, bytes.data(), static_cast<tSize>(bytes.size())),
            static_cast<tSize>(bytes.size()));
  std::string failure;
  EXPECT_TRUE(ReadToEnd(file, 0, 1 << 20, &failure) == bytes) << "unflushed writes are read";
  EXPECT_EQ(failure, "");

  // A small read caches the file's first pages; writes then change bytes
  // inside them and beyond them.
  char small[16];
  ASSERT_EQ(hdfsSeek(fs_, file, 0), 0);
  ASSERT_EQ(hdfsRead(fs_, file, small, sizeof small), 16);
  const struct {
    tOffset at;
    std::string text;
  } patches[] = {{100, "in a cached page"}, {kMiB - 5, "across a chunk's end"},
                 {static_cast<tOffset>(bytes.size()) - 4, "past the old end"}};
  for (const auto &patch : patches) {
    ASSERT_EQ(hdfsPwrite(fs_, file, patch.at, patch.text.data(),
                         static_cast<tSize>(patch.text.size())),
              static_cast<tSize>(patch.text.size()));
    bytes.resize(std::max(bytes.size(), static_cast<size_t>(patch.at) + patch.text.size()));
    bytes.replace(static_cast<size_t>(patch.at), patch.text.size(), patch.text);
  }
  // A fresh page in the middle of what is read next.
  ASSERT_EQ(hdfsSeek(fs_, file, 70000), 0);
  ASSERT_EQ(hdfsRead(fs_, file, small, sizeof small), 16);
  EXPECT_EQ(std::string(small, 16), bytes.substr(70000, 16));
  for (const tOffset from : {tOffset{0}, tOffset{50}, tOffset{70000}}) {
    SCOPED_TRACE("from " + std::to_string(from));
    const std::string back = ReadToEnd(file, from, 1 << 20, &failure);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(back == bytes.substr(static_cast<size_t>(from)));
  }
  ASSERT_EQ(hdfsCloseFile(fs_, file), 0);

  // What the server holds is the same.
  hdfsFile in = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr) << errno;
  EXPECT_TRUE(ReadToEnd(in, 0, 65536, &failure) == bytes);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
}

// Without read-ahead a page fill fetches 512 KiB: at a place that is not a
// page's start that spans 65 pages, read in a run of 64 and a run of one;
// the rest of the call is the next fill.
TEST_P(HdfsLargeReadTest, ALargeReadFillsItsPagesInRunsOfAtMost64) {
  const std::string bytes = Write("runs", 3 * kMiB, 4);
  hdfsFile in = hdfsOpenFile(fs_, (dir_ + "/runs").c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr) << errno;
  ASSERT_FALSE(in->impl->readAheadEnabled());
  board().Reset();
  constexpr tSize kCall = 600 << 10;
  std::string back(kCall, '\0');
  ASSERT_EQ(hdfsSeek(fs_, in, 5000), 0);
  ASSERT_EQ(hdfsRead(fs_, in, &back[0], kCall), kCall) << errno;
  EXPECT_TRUE(back == bytes.substr(5000, kCall));
  if (!GetParam()) {
    std::vector<std::pair<uint64_t, uint32_t>> runs;
    for (uint16_t procedure : {fs::FileReadProc, fs::FileReadMCProc}) {
      for (const auto &sent : board().Requests(28, procedure)) {
        fs::ReadFileRequest request;
        EXPECT_TRUE(request.ParseFromString(sent.message));
        runs.emplace_back(request.offset(), request.count());
      }
    }
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {
        {0, 64 * 8192}, {64 * 8192, 8192}, {65 * 8192, 11 * 8192}};
    EXPECT_EQ(runs, expected);
  }
  EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
}

// 1 MiB reads of a file large enough for read-ahead, in one chunk, go
// page by page through the cache and queue read-ahead ahead of themselves
// like smaller reads; after a seek back the pages read ahead are taken,
// and every byte is right on either road.
TEST_P(HdfsLargeReadTest, LargeReadsQueueReadAheadLikeSmallerOnes) {
  constexpr size_t kSize = 10 * kMiB;
  const std::string bytes = Write("ra", kSize, 3, true);
  hdfsFile in = hdfsOpenFile(fs_, (dir_ + "/ra").c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr) << errno;
  HdfsFileImpl *impl = in->impl;
  ASSERT_TRUE(impl->readAheadEnabled());
  Filled filled;
  WatchFills(impl, &filled);

  std::string back(kSize, '\0');
  for (size_t done = 0; done < 6 * kMiB; done += kMiB) {
    ASSERT_EQ(hdfsRead(fs_, in, &back[done], 1 << 20), 1 << 20) << errno;
  }
  Settle(impl);
  EXPECT_TRUE(back.compare(0, 6 * kMiB, bytes, 0, 6 * kMiB) == 0);
  {
    std::lock_guard<std::mutex> lock(filled.mutex);
    EXPECT_FALSE(filled.pages.empty()) << "1 MiB reads read ahead";
  }

  ASSERT_EQ(hdfsSeek(fs_, in, static_cast<tOffset>(kMiB)), 0);
  for (size_t done = kMiB; done < kSize; done += 65536) {
    ASSERT_EQ(hdfsRead(fs_, in, &back[done], 65536), 65536) << "at " << done << " " << errno;
  }
  EXPECT_EQ(hdfsRead(fs_, in, &back[0], 65536), 0);
  impl->WaitReadAheads();
  EXPECT_TRUE(back == bytes);
  EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
}

// 64 KiB reads take the pages that read-ahead filled; pages written after
// they were filled, through another handle of the same client, ahead of
// the reader and behind it, are read again, also after a seek back.
TEST_P(HdfsLargeReadTest, SmallReadsSeeWritesIntoPagesReadAhead) {
  constexpr size_t kSize = 10 * kMiB;
  std::string bytes = Write("wra", kSize, 5, true);
  const std::string path = dir_ + "/wra";
  hdfsFile file = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr) << errno;
  HdfsFileImpl *impl = file->impl;
  ASSERT_TRUE(impl->readAheadEnabled());
  Filled filled;
  WatchFills(impl, &filled);

  const size_t reader = 4 * kMiB;
  std::string back(kSize, '\0');
  ASSERT_EQ(hdfsSeek(fs_, file, 0), 0);
  for (size_t done = 0; done < reader; done += 65536) {
    ASSERT_EQ(hdfsRead(fs_, file, &back[done], 65536), 65536) << "at " << done << " " << errno;
  }
  Settle(impl);
  const size_t ahead = reader + 100000;  // inside the last window queued
  {
    std::lock_guard<std::mutex> lock(filled.mutex);
    ASSERT_EQ(filled.pages.count(ahead / 8192), 1u) << "the page ahead was read ahead";
  }
  const struct {
    size_t at;
    std::string text;
  } patches[] = {{ahead, "ahead of the reader"}, {kMiB + 10, "behind the reader"}};
  hdfsFile writer = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_APPEND, 0, 0, 0);
  ASSERT_NE(writer, nullptr) << errno;
  for (const auto &patch : patches) {
    ASSERT_EQ(hdfsPwrite(fs_, writer, static_cast<tOffset>(patch.at), patch.text.data(),
                         static_cast<tSize>(patch.text.size())),
              static_cast<tSize>(patch.text.size()));
    bytes.replace(patch.at, patch.text.size(), patch.text);
  }
  ASSERT_EQ(hdfsCloseFile(fs_, writer), 0);
  for (size_t done = reader; done < kSize; done += 65536) {
    ASSERT_EQ(hdfsRead(fs_, file, &back[done], 65536), 65536) << "at " << done << " " << errno;
  }
  EXPECT_TRUE(back.compare(reader, kSize - reader, bytes, reader, kSize - reader) == 0)
      << "the rest, with the write ahead of the reader";
  std::string failure;
  EXPECT_TRUE(ReadToEnd(file, 0, 65536, &failure) == bytes) << "after a seek back";
  EXPECT_EQ(failure, "");
  Settle(impl);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, HdfsLargeReadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("Asynchronous") : std::string("Own");
                         });

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
