// The large-page pool over a region of our own: how many buffers a size
// gives, that every buffer lies inside the region behind its main pages,
// hand-out and return order, and refusal without a region.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "async/large_page_pool.h"

namespace tesk {
namespace {

struct Status {
  int calls = 0;
  int32_t status = -1;
  static void Done(void *data, int32_t status) {
    auto *self = static_cast<Status *>(data);
    ++self->calls;
    self->status = status;
  }
};

// A region of `main_pages` small pages followed by `large` large pages.
struct Region {
  Region(int64_t main_pages, int64_t large)
      : bytes(static_cast<size_t>(main_pages * kSmallPageBytes + large * kLargePageBytes)) {
    region.start = bytes.data();
    region.main_pages = main_pages;
    region.length = static_cast<int32_t>(bytes.size());
  }
  std::vector<uint8_t> bytes;
  SharedRegion region;
};

TEST(LargePagePoolTest, ThePoolSizeGivesOneBufferPerSixteenPagesWithinTheRegion) {
  const struct {
    const char *name;
    int64_t pages;
    int64_t room;  // large pages the region has behind its main area
    int32_t buffers;
  } cases[] = {
      {"16 pages", 16, 4, 1},
      {"15 pages", 15, 4, 0},
      {"16 MiB", 2048, 128, 128},
      {"region shorter than asked", 2048, 5, 5},
      {"no room behind the main pages", 64, 0, 0},
      {"no pages", 0, 4, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Region region(3, c.room);
    LargePagePool pool;
    pool.Init(c.pages, region.region);
    EXPECT_EQ(pool.buffer_count(), c.buffers);
    EXPECT_EQ(pool.free_buffer_count(), c.buffers);
    uint8_t *start = nullptr;
    int64_t bytes = -1;
    pool.GetRegion(&start, &bytes);
    EXPECT_EQ(start, region.bytes.data() + 3 * kSmallPageBytes);
    EXPECT_EQ(bytes, c.buffers * kLargePageBytes);
    // Every buffer lies whole inside the area behind the main pages, none
    // overlaps another: each can be filled without touching the others.
    std::vector<uint8_t *> taken(static_cast<size_t>(c.buffers) + 1);
    int32_t obtained = -1;
    Status status;
    pool.Alloc(c.buffers + 1, taken.data(), &obtained, Status::Done, &status);
    if (c.buffers == 0) {
      EXPECT_EQ(status.status, 12);
      EXPECT_EQ(obtained, -1);
      continue;
    }
    EXPECT_EQ(status.status, 0);
    ASSERT_EQ(obtained, c.buffers);
    std::set<uint8_t *> distinct;
    for (int32_t i = 0; i < obtained; ++i) {
      ASSERT_GE(taken[i], start);
      ASSERT_LE(taken[i] + kLargePageBytes, region.bytes.data() + region.bytes.size());
      ASSERT_EQ((taken[i] - start) % kLargePageBytes, 0);
      distinct.insert(taken[i]);
      memset(taken[i], i + 1, kLargePageBytes);
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(obtained));
    for (int32_t i = 0; i < obtained; ++i) EXPECT_EQ(taken[i][kLargePageBytes - 1], i + 1);
    // The main pages were not touched.
    for (int64_t i = 0; i < 3 * kSmallPageBytes; ++i) ASSERT_EQ(region.bytes[i], 0);
  }
}

TEST(LargePagePoolTest, WithoutARegionNothingIsHandedOut) {
  LargePagePool pool;
  pool.Init(2048, SharedRegion());
  EXPECT_EQ(pool.buffer_count(), 0);
  uint8_t *buffer = reinterpret_cast<uint8_t *>(1);
  int32_t obtained = -1;
  Status status;
  pool.Alloc(1, &buffer, &obtained, Status::Done, &status);
  EXPECT_EQ(status.status, 12);
  EXPECT_EQ(obtained, -1);
  EXPECT_EQ(buffer, reinterpret_cast<uint8_t *>(1));
  uint8_t *start = reinterpret_cast<uint8_t *>(1);
  int64_t bytes = -1;
  pool.GetRegion(&start, &bytes);
  EXPECT_EQ(start, nullptr);
  EXPECT_EQ(bytes, 0);
}

TEST(LargePagePoolTest, ShortAllocationsExhaustionAndReturnOrder) {
  Region region(2, 2);
  LargePagePool pool;
  Status never;
  uint8_t *none[1];
  int32_t untouched = -1;
  pool.Alloc(1, none, &untouched, Status::Done, &never);  // before Init
  EXPECT_EQ(never.status, 12);
  pool.Init(32, region.region);
  uint8_t *const highest = region.bytes.data() + 2 * kSmallPageBytes + kLargePageBytes;

  // n of 0 with buffers free: status 0, nothing taken.
  uint8_t *buffers[3] = {};
  int32_t obtained = -1;
  Status status;
  pool.Alloc(0, buffers, &obtained, Status::Done, &status);
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(obtained, 0);
  // 3 asked, 2 free: 2 with status 0, the highest first.
  pool.Alloc(3, buffers, &obtained, Status::Done, &status);
  EXPECT_EQ(status.status, 0);
  ASSERT_EQ(obtained, 2);
  EXPECT_EQ(buffers[0], highest);
  EXPECT_EQ(buffers[1], highest - kLargePageBytes);
  // Exhausted: 12, and the count stays as it was.
  obtained = 9;
  pool.Alloc(1, buffers + 2, &obtained, Status::Done, &status);
  EXPECT_EQ(status.status, 12);
  EXPECT_EQ(obtained, 9);
  pool.Alloc(0, buffers + 2, &obtained, Status::Done, &status);
  EXPECT_EQ(status.status, 12);
  // The most recently freed buffer comes back first.
  pool.Free(2, buffers);
  uint8_t *again = nullptr;
  pool.Alloc(1, &again, &obtained, Status::Done, &status);
  EXPECT_EQ(again, buffers[1]);
  pool.Free(1, &again);
  // A second Init neither loses nor doubles the free buffers.
  pool.Init(32, region.region);
  EXPECT_EQ(pool.free_buffer_count(), 2);
  pool.Alloc(3, buffers, &obtained, Status::Done, &status);
  EXPECT_EQ(obtained, 2);
  EXPECT_NE(buffers[0], buffers[1]);
}

TEST(LargePagePoolTest, ThreadsSharingThePoolNeverHoldTheSameBuffer) {
  Region region(1, 8);
  LargePagePool pool;
  pool.Init(8 * 16, region.region);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 3000; ++i) {
        uint8_t *buffer = nullptr;
        int32_t obtained = 0;
        Status status;
        pool.Alloc(1, &buffer, &obtained, Status::Done, &status);
        if (status.status != 0 || obtained != 1) continue;
        // Owned alone until freed: the mark stays.
        buffer[8] = static_cast<uint8_t>(t);
        std::this_thread::yield();
        EXPECT_EQ(buffer[8], static_cast<uint8_t>(t));
        pool.Free(1, &buffer);
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(pool.free_buffer_count(), 8);
}

}  // namespace
}  // namespace tesk
