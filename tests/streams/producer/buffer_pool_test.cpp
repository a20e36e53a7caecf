/*
 * Exercises a memory pool whose bytes are taken as claims and given back through a static release
 * call that finds the pool from the claim itself. SetMaxPoolSz comes before any claim, because the
 * size also fixes the largest grant Claim hands out. The usage listener hears only the edges, from
 * empty to used and back. The threaded cases poll QueuedWaiters so that a waiter is known to be
 * queued before memory is released.
 */
#include "streams/producer/buffer_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tesk {
namespace {

// The counters are plain ints, so the threaded tests read them only after joining the waiting
// threads.
struct CountingProducer : PoolUsageListener {
  void MemInUse() override { ++inUse; }
  void MemFree() override { ++free; }
  int inUse = 0;
  int free = 0;
};

TEST(BufferPool, LimitsFollowThePoolSize) {
  struct Case {
    uint64_t asked, max, threshold, grant;
  };
  // The threshold is 70 percent of the size, rounded down, and the largest grant is the rest less
  // 1000: 10240 - 7168 - 1000 = 2072. Sizes asked below 10240, zero included, are raised to 10240.
  for (const Case &c : {Case{0, 10240, 7168, 2072}, Case{10239, 10240, 7168, 2072},
                        Case{33554432, 33554432, 23488102, 10065330},
                        // Sizes past 32 bits stay what they are.
                        Case{8589934592ULL, 8589934592ULL, 6012954214ULL, 2576979378ULL}}) {
    SCOPED_TRACE(c.asked);
    BufferPool pool;
    pool.SetMaxPoolSz(c.asked);
    EXPECT_EQ(pool.maxSz(), c.max);
    EXPECT_EQ(pool.forceFlushThreshSz(), c.threshold);
    EXPECT_EQ(pool.maxGrantSz(), c.grant);
  }
}

TEST(BufferPool, ClaimsAreCutAndRefusedWhenFull) {
  BufferPool pool;
  CountingProducer producer;
  pool.SetMaxPoolSz(0);
  pool.SetProducer(&producer);
  PoolClaim a;
  ASSERT_EQ(pool.Claim(5000, &a, false), 0);
  EXPECT_EQ(a.pool, &pool);
  EXPECT_EQ(a.bytes, 2072u);  // cut to the largest single claim
  EXPECT_EQ(producer.inUse, 1);
  PoolClaim fill;
  // TryClaim grants all 8168 bytes where Claim would stop at 2072, and that fills the pool
  // exactly.
  ASSERT_TRUE(pool.TryClaim(10240 - 2072, &fill, false));  // not cut
  EXPECT_EQ(pool.used(), 10240u);
  PoolClaim none;
  EXPECT_FALSE(pool.TryClaim(1, &none, false));
  EXPECT_EQ(pool.Claim(1, &none, false), BufferPool::kNoRoom);
  EXPECT_EQ(none.pool, nullptr);
  EXPECT_EQ(producer.inUse, 1);

  BufferPool::ReleaseBatchClaim(&a);
  EXPECT_EQ(a.pool, nullptr);
  EXPECT_EQ(a.bytes, 0u);
  EXPECT_EQ(producer.free, 0);
  BufferPool::ReleaseBatchClaim(&fill);
  EXPECT_EQ(producer.free, 1);
  EXPECT_EQ(pool.used(), 0u);
  BufferPool::ReleaseBatchClaim(&fill);  // an empty claim: nothing
  EXPECT_EQ(producer.free, 1);
}

TEST(BufferPool, TransferMovesBytesNotUsage) {
  BufferPool pool;
  pool.SetMaxPoolSz(100000);
  PoolClaim record, batch;
  ASSERT_EQ(pool.Claim(300, &record, false), 0);
  EXPECT_EQ(BufferPool::TransferRecordClaimToBatch(&record, &batch), 300u);
  EXPECT_EQ(batch.pool, &pool);
  EXPECT_EQ(batch.bytes, 300u);
  EXPECT_EQ(record.pool, nullptr);
  EXPECT_EQ(record.bytes, 0u);
  EXPECT_EQ(pool.used(), 300u);
  BufferPool::ReleaseBatchClaim(&batch);
  EXPECT_EQ(pool.used(), 0u);
}

// Waiters are granted in arrival order; one that does not fit holds back
// those behind it, and a queued waiter keeps non-blocking claims out.
TEST(BufferPool, WaitersAreGrantedInArrivalOrder) {
  BufferPool pool;
  CountingProducer producer;
  pool.SetMaxPoolSz(100000);
  pool.SetProducer(&producer);
  PoolClaim big, rest;
  ASSERT_TRUE(pool.TryClaim(94900, &big, false));
  ASSERT_TRUE(pool.TryClaim(5100, &rest, false));
  const uint64_t sizes[] = {100, 5000, 100};
  PoolClaim claims[3];
  std::atomic<int> granted[3] = {{0}, {0}, {0}};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // The wait at the end of the loop body lets each thread queue before the next one starts.
    // Without it the scheduler would decide the arrival order.
    threads.emplace_back([&, i] {
      EXPECT_EQ(pool.Claim(sizes[i], &claims[i], true), 0);
      granted[i].store(1);
    });
    while (pool.QueuedWaiters() < static_cast<size_t>(i + 1)) std::this_thread::yield();
  }
  PoolClaim small;
  EXPECT_EQ(pool.Claim(1, &small, false), BufferPool::kNoRoom);

  // The 5100 bytes that come back go to the waiters for 100 and 5000, so the pool is full again
  // and the third stays queued.
  BufferPool::ReleaseBatchClaim(&rest);  // room for the first two only
  threads[0].join();
  threads[1].join();
  EXPECT_EQ(claims[0].bytes, 100u);
  EXPECT_EQ(claims[1].bytes, 5000u);
  EXPECT_EQ(pool.QueuedWaiters(), 1u);
  EXPECT_EQ(granted[2].load(), 0);
  EXPECT_EQ(pool.used(), 100000u);

  BufferPool::ReleaseBatchClaim(&claims[0]);
  threads[2].join();
  EXPECT_EQ(claims[2].bytes, 100u);
  for (PoolClaim *c : {&big, &claims[1], &claims[2]}) BufferPool::ReleaseBatchClaim(c);
  EXPECT_EQ(pool.used(), 0u);
  // The claim big was held until the final releases, so the pool never ran empty on the way and
  // each edge is heard once.
  EXPECT_EQ(producer.inUse, 1);
  EXPECT_EQ(producer.free, 1);
}

TEST(BufferPool, AWaiterGrantedOutOfAnEmptyPoolMarksItInUse) {
  BufferPool pool;
  CountingProducer producer;
  pool.SetMaxPoolSz(0);
  pool.SetProducer(&producer);
  PoolClaim all;
  ASSERT_TRUE(pool.TryClaim(10240, &all, false));
  PoolClaim waited;
  std::thread waiter([&] { EXPECT_EQ(pool.Claim(2000, &waited, true), 0); });
  while (pool.QueuedWaiters() < 1) std::this_thread::yield();
  BufferPool::ReleaseBatchClaim(&all);
  waiter.join();
  // The release empties the pool before the waiter is granted, which gives one free call and then
  // a second in-use call for the waiter's 2000 bytes.
  EXPECT_EQ(producer.free, 1);
  EXPECT_EQ(producer.inUse, 2);
  EXPECT_EQ(waited.bytes, 2000u);
  BufferPool::ReleaseBatchClaim(&waited);
  EXPECT_EQ(producer.free, 2);
}

// Many senders and releasers at once: every claim is granted and the pool
// ends empty.
TEST(BufferPool, ConcurrentClaimsAndReleasesBalance) {
  BufferPool pool;
  pool.SetMaxPoolSz(20000);
  constexpr int kThreads = 8, kRounds = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        PoolClaim claim;
        // Sizes run from 100 to 858 bytes (t = 7 and i = 499 give 100 + 758), under this pool's
        // 5000-byte grant limit, so no claim is cut.
        EXPECT_EQ(pool.Claim(static_cast<uint64_t>(100 + (t * 37 + i) % 2000), &claim, true), 0);
        BufferPool::ReleaseBatchClaim(&claim);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(pool.used(), 0u);
  EXPECT_EQ(pool.QueuedWaiters(), 0u);
}

}  // namespace
}  // namespace tesk
