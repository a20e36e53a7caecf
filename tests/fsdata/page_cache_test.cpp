// The page cache of an open file and the read-ahead workers that fill it.
#include <gtest/gtest.h>

#include "fileserver.pb.h"
#include "platform/clock.h"

#include "data_fixture.h"
#include "fs/data/cached_reader.h"
#include "fs/data/io_buffers.h"
#include "fs/data/page_cache.h"
#include "fs/data/read_ahead.h"

namespace tesk {
namespace testing_data {
namespace {

const PlainFid kFid{2049, 300, 1};

// A cache of `count` pages, all available.
std::unique_ptr<PageCache> CacheOf(int count) {
  auto cache = std::make_unique<PageCache>(count);
  for (int i = 0; i < count; ++i) {
    CachePage *page = new CachePage;
    page->data = static_cast<char *>(AllocIoBuffer());
    page->pageIndex = 1000 + i;
    cache->AddPage(page);
  }
  return cache;
}

TEST(PageCacheAlloc, PagesInIndexOrderAsManyAsThereAre) {
  auto cache = CacheOf(3);
  std::unique_lock<std::mutex> lock(cache->mutex());
  EXPECT_EQ(PageCache::PagesCovering(8190, 4), 2u);
  EXPECT_EQ(PageCache::PagesCovering(8192, 8192), 1u);
  const auto pages = cache->AllocPages(lock, 0, 5 * 8192, false, kFid);
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i]->pageIndex, i);
    EXPECT_EQ(pages[i]->state, CachePage::kFilling);
    EXPECT_EQ(pages[i]->ref, 1);
  }
  EXPECT_EQ(cache->availPages(), 0);
  EXPECT_TRUE(cache->AllocPages(lock, 0, 8192, false, kFid).empty());
  // A page pushed to the back is the next one reused.
  for (CachePage *page : pages) {
    --page->ref;
    page->state = CachePage::kValid;
    cache->LruPushFront(page);
  }
  pages[1]->ref = 1;
  cache->LruRemove(pages[1]);
  pages[1]->ref = 0;
  cache->LruPushBack(pages[1]);
  const auto next = cache->AllocPages(lock, uint64_t(1) << 44, 1, false, kFid);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], pages[1]);
  EXPECT_EQ(next[0]->pageIndex, uint64_t(1) << 31);
  EXPECT_EQ(cache->FindPage(kFid, 1), nullptr);  // replaced
}

TEST(PageCacheAlloc, WaitingFetchLargerThanTheCacheIsCut) {
  auto cache = CacheOf(4);
  std::unique_lock<std::mutex> lock(cache->mutex());
  const auto pages = cache->AllocPages(lock, 0, 100 * 8192, true, kFid);
  EXPECT_EQ(pages.size(), 4u);
}

TEST(PageCacheAlloc, InvalidateLeavesHeldPagesAlone) {
  auto cache = CacheOf(2);
  std::unique_lock<std::mutex> lock(cache->mutex());
  auto pages = cache->AllocPages(lock, 0, 2 * 8192, false, kFid);
  ASSERT_EQ(pages.size(), 2u);
  pages[0]->state = pages[1]->state = CachePage::kValid;
  pages[1]->ref = 0;
  cache->LruPushFront(pages[1]);
  cache->InvalidateRange(kFid, 0, 1);
  EXPECT_EQ(pages[0]->state, CachePage::kValid);
  EXPECT_EQ(pages[1]->state, CachePage::kInvalid);
}

TEST(ReadAhead, WorkerCountsAndAQueueWithoutWorkersStillRunsItsRequests) {
  EXPECT_EQ(ReadAheadQueue::WorkersFor(0), 16);
  EXPECT_EQ(ReadAheadQueue::WorkersFor(5), 5);
  EXPECT_EQ(ReadAheadQueue::WorkersFor(64), 64);
  EXPECT_EQ(ReadAheadQueue::WorkersFor(65), 64);
  EXPECT_EQ(ReadAheadQueue::WorkersFor(-1), 0);
  DataFixture f("readahead");
  Inode *inode = f.NewFile("ra");
  const std::string bytes = Pattern(1000000, 31);
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), static_cast<uint32_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  ReadAheadQueue queue(-1);
  EXPECT_EQ(queue.workers(), 0);
  std::string back;
  {
    CachedFileReader reader(&f.data(), inode, &queue, 40);
    std::string piece(10000, '\0');
    for (;;) {
      const int64_t n = reader.Read(&piece[0], static_cast<uint32_t>(piece.size()));
      ASSERT_GE(n, 0);
      if (n == 0) break;
      back.append(piece, 0, static_cast<size_t>(n));
    }
    EXPECT_GT(reader.readAheadsQueued(), 0u);
    reader.Close();  // each request ran on the reader's thread
  }
  EXPECT_TRUE(back == bytes);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(CachedReader, PagesAreTrustedThreeSecondsAndNotAfterOurOwnWrites) {
  DataFixture f("fresh");
  Inode *inode = f.NewFile("fresh");
  // Written by another client: this one has not written the file yet.
  const std::string bytes = Pattern(40000, 41);
  testcluster::SimFid chunk;
  ASSERT_EQ(f.store().Allocate(f.SimFidOf(inode), 0, &chunk), 0);
  f.store().Write(f.SimFidOf(inode), 0, bytes);
  inode->GrowCachedSize(bytes.size());
  ManualClock clock;
  ScopedClockOverride override(clock);
  CachedFileReader reader(&f.data(), inode, nullptr, 8);
  auto readAt = [&](uint64_t at, uint32_t length) {
    std::string out(length, '\0');
    reader.Seek(at);
    EXPECT_EQ(reader.Read(&out[0], length), static_cast<int64_t>(length));
    return out;
  };
  EXPECT_TRUE(readAt(0, 20000) == bytes.substr(0, 20000));
  // Another client changes the file at the server: the cached pages are
  // served until they are three seconds old, then read again.
  f.store().Write(f.SimFidOf(inode), 100, "other");
  EXPECT_EQ(readAt(100, 5), bytes.substr(100, 5));
  clock.Advance(4'000'000'000);
  EXPECT_EQ(readAt(100, 5), "other");
  EXPECT_TRUE(readAt(8192, 10) == bytes.substr(8192, 10));
  // A write through this client makes the page it falls in and those after
  // it stale at once; pages before it stay.
  f.board().Reset();
  ASSERT_EQ(f.data().WriteBuffered(inode, 9000, "mine", 4), 4);
  EXPECT_EQ(readAt(9000, 4), "mine");
  EXPECT_EQ(readAt(100, 5), "other");
  EXPECT_EQ(f.board().Count(28, fs::FileReadMCProc), 1u);
  reader.Close();
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
