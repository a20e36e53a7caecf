/*
 * Exercises per-thread blocks through two static stores whose destroy callbacks count into shared
 * atomics. A block made by createLocalStore is found by GetLocal on the same thread only, and goes
 * away through DestroyLocal, thread exit or DestroyThreadLocalStores. Each test starts with zeroed
 * counters, and the teardown drops what its own thread still holds, so the next test finds no
 * block.
 */
#include "platform/thread_local_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace tesk {
namespace {

struct Counters {
  std::atomic<int> a{0};
  std::atomic<int> b{0};
};
Counters destroyed;

// The compare covers seven bytes, terminator included, so a test must fill each store_a block with
// "blockA" before it can be destroyed.
void DestroyA(void *payload) {
  EXPECT_EQ(std::memcmp(payload, "blockA", 7), 0);
  ++destroyed.a;
}
void DestroyB(void *) { ++destroyed.b; }

class ThreadLocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destroyed.a = 0;
    destroyed.b = 0;
  }
  void TearDown() override {
    store_a.DestroyLocal();
    store_b.DestroyLocal();
  }
  static ThreadLocalStore store_a;
  static ThreadLocalStore store_b;
};
ThreadLocalStore ThreadLocalStoreTest::store_a(DestroyA);
ThreadLocalStore ThreadLocalStoreTest::store_b(DestroyB);

TEST_F(ThreadLocalStoreTest, CreatedOnFirstUseAndSeenOnlyByItsThread) {
  EXPECT_EQ(store_a.GetLocal(), nullptr);
  void *payload = createLocalStore(&store_a, 7);
  ASSERT_NE(payload, nullptr);
  std::memcpy(payload, "blockA", 7);
  EXPECT_EQ(store_a.GetLocal(), payload);
  EXPECT_EQ(store_a.GetLocal(), payload);
  EXPECT_EQ(store_b.GetLocal(), nullptr);
  // Starts non-null, so the null check below proves that the other thread stored its result.
  void *seen_elsewhere = payload;
  std::thread([&] { seen_elsewhere = store_a.GetLocal(); }).join();
  EXPECT_EQ(seen_elsewhere, nullptr);
  EXPECT_EQ(store_a.BlockCount(), 1u);
}

TEST_F(ThreadLocalStoreTest, ThreadExitDestroysEachBlockOnce) {
  std::thread([] {
    std::memcpy(createLocalStore(&store_a, 7), "blockA", 7);
    createLocalStore(&store_b, 1);
    EXPECT_EQ(store_a.BlockCount(), 1u);
    EXPECT_EQ(store_b.BlockCount(), 1u);
  }).join();
  EXPECT_EQ(destroyed.a, 1);
  EXPECT_EQ(destroyed.b, 1);
  EXPECT_EQ(store_a.BlockCount(), 0u);
  EXPECT_EQ(store_b.BlockCount(), 0u);
}

TEST_F(ThreadLocalStoreTest, DestroyLocalThenFreshBlock) {
  store_a.DestroyLocal();  // nothing to destroy
  EXPECT_EQ(destroyed.a, 0);
  std::memcpy(createLocalStore(&store_a, 7), "blockA", 7);
  store_a.DestroyLocal();
  EXPECT_EQ(destroyed.a, 1);
  EXPECT_EQ(store_a.GetLocal(), nullptr);
  EXPECT_EQ(store_a.BlockCount(), 0u);
  void *fresh = createLocalStore(&store_a, 7);
  ASSERT_NE(fresh, nullptr);
  std::memcpy(fresh, "blockA", 7);
  EXPECT_EQ(store_a.GetLocal(), fresh);
}

TEST_F(ThreadLocalStoreTest, ExitWalkDestroysTheCallersBlocksOfEveryStore) {
  std::memcpy(createLocalStore(&store_a, 7), "blockA", 7);
  createLocalStore(&store_b, 1);
  std::thread([] { createLocalStore(&store_b, 1); }).join();  // gone at exit
  EXPECT_EQ(destroyed.b, 1);
  // Reaches only the calling thread's blocks: b is already 1 from the finished thread, and one
  // more for each store gives a = 1 and b = 2.
  EXPECT_EQ(DestroyThreadLocalStores(), 0);
  EXPECT_EQ(destroyed.a, 1);
  EXPECT_EQ(destroyed.b, 2);
  EXPECT_EQ(store_a.GetLocal(), nullptr);
  EXPECT_EQ(store_b.GetLocal(), nullptr);
}

TEST_F(ThreadLocalStoreTest, ManyThreadsEachGetTheirOwnBlock) {
  std::thread threads[16];
  for (std::thread &t : threads) {
    t = std::thread([] {
      for (int round = 0; round < 200; ++round) {
        auto *p = static_cast<char *>(createLocalStore(&store_a, 7));
        std::memcpy(p, "blockA", 7);
        EXPECT_EQ(store_a.GetLocal(), p);
        store_a.DestroyLocal();
      }
      std::memcpy(createLocalStore(&store_a, 7), "blockA", 7);
    });
  }
  for (std::thread &t : threads) t.join();
  // Each thread destroys 200 blocks itself and leaves one to its exit, so 16 * 201 = 3216.
  EXPECT_EQ(destroyed.a, 16 * 201);
  EXPECT_EQ(store_a.BlockCount(), 0u);
}

}  // namespace
}  // namespace tesk
