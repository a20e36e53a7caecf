// Writing and reading 1 GiB keeps the client's memory within its budgets:
// a file's write buffers within the per-file limit, the buffers kept for
// reuse within what the free list may pin, the 8 KiB I/O buffers within
// their cache, and an open file's page cache at the pages it was built with.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "data_fixture.h"
#include "fs/data/cached_reader.h"
#include "fs/data/flush_queue.h"
#include "fs/data/io_buffers.h"

namespace tesk {
namespace testing_data {
namespace {

constexpr uint64_t kMiB = 1 << 20;
// Rewritten 16 times: 1 GiB goes through the client while the simulated
// server holds 64 MiB.
constexpr uint64_t kFileBytes = 64 * kMiB;
constexpr int kPasses = 16;
constexpr int32_t kBufferLimit = 8;
// A buffer holds at most one 64 KiB cluster past its flush threshold.
constexpr size_t kBufferBytes = DataPath::kFlushAboveBytes + 65536;

TEST(MemoryBudget, WritingAndReadingOneGiBStaysWithinBudgets) {
  DataFixture f("memory");
  FileLayout layout;
  layout.chunkSize = 64 * kMiB;
  Inode *inode = f.NewFile("big", layout);
  const int32_t limit = PerFileBufferLimit();
  SetPerFileBufferLimit(kBufferLimit);
  const int64_t ioBuffersBefore = IoBuffersAllocated();
  std::atomic<bool> done{false};
  std::atomic<int32_t> mostBuffers{0};
  std::atomic<size_t> mostFreeBytes{0};
  std::thread sampler([&] {
    while (!done) {
      const int32_t buffers = f.data().BufferCount(inode);
      if (buffers > mostBuffers) mostBuffers = buffers;
      const size_t freeBytes = FennClntWriteBuffer::FreeListBytes();
      if (freeBytes > mostFreeBytes) mostFreeBytes = freeBytes;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const std::string block = Pattern(kMiB, 9);
  for (int pass = 0; pass < kPasses; ++pass) {
    for (uint64_t at = 0; at < kFileBytes; at += kMiB) {
      ASSERT_EQ(f.data().WriteBuffered(inode, at, block.data(), kMiB),
                static_cast<int64_t>(kMiB));
    }
  }
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  done = true;
  sampler.join();
  SetPerFileBufferLimit(limit);
  // The writer waits once the file has more buffers than the limit.
  EXPECT_LE(mostBuffers.load(), kBufferLimit + 1);
  EXPECT_GE(mostBuffers.load(), 1);
  EXPECT_EQ(f.data().BufferCount(inode), 0);
  EXPECT_LE(mostFreeBytes.load(), FennClntWriteBuffer::kMaxFree * 64 +
                                      FennClntWriteBuffer::kKeepMemory * 2 * kBufferBytes);
  EXPECT_LE(IoBuffersAllocated(), std::max<int64_t>(ioBuffersBefore, kIoBufferCacheLimit));
  testcluster::SimFileData model;
  ASSERT_TRUE(f.store().Get(f.SimFidOf(inode), &model));
  EXPECT_EQ(model.size, kFileBytes);

  // Reading it through a page cache of 160 pages: the pages stay the ones
  // the cache was built with, and so do the I/O buffers.
  {
    ReadAheadQueue queue(2);
    CachedFileReader reader(&f.data(), inode, &queue);
    const int64_t ioBuffers = IoBuffersAllocated();
    std::string piece(kMiB, '\0');
    const std::string twice = block + block;
    uint64_t total = 0;
    bool same = true;
    for (;;) {
      const int64_t n = reader.Read(&piece[0], kMiB);
      ASSERT_GE(n, 0);
      if (n == 0) break;
      same = same && piece.compare(0, static_cast<size_t>(n), twice, total % kMiB,
                                   static_cast<size_t>(n)) == 0;
      total += static_cast<uint64_t>(n);
      EXPECT_EQ(reader.cache().totalPages(), CachedFileReader::kPagesWithReadAhead);
    }
    reader.Close();
    EXPECT_EQ(total, kFileBytes);
    EXPECT_TRUE(same);
    EXPECT_EQ(IoBuffersAllocated(), ioBuffers);
  }
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
