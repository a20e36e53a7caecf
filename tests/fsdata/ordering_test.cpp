// Readers and writers of one file at once, the budgets a large write
// holds, and the idle flusher on the replaceable clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "clocked_fixture.h"
#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/data/flush_queue.h"
#include "platform/clock.h"

namespace tesk {
namespace testing_data {
namespace {

constexpr uint64_t k32K = 32 * 1024;

TEST(Ordering, ReadersSeeTheirOwnWritesAndNeverATornPage) {
  DataFixture f("order.overlap");
  Inode *inode = f.NewFile("overlap");
  constexpr int kThreads = 4, kRounds = 12;
  // Thread t writes [64K t, 64K t + 96K): the last 32 KiB overlap the next
  // thread's range, [64K t + 32K, 64K t + 64K) is its own.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint64_t start = 2 * k32K * t;
      std::string bytes(3 * k32K, '\0');
      std::string back(3 * k32K, '\0');
      for (int round = 1; round <= kRounds; ++round) {
        const char value = static_cast<char>(t * 16 + round);
        bytes.assign(bytes.size(), value);
        for (uint64_t at = 0; at < bytes.size(); at += k32K) {
          if (f.data().WriteBuffered(inode, start + at, bytes.data() + at, k32K) != k32K) {
            ++failures;
          }
        }
        uint64_t modifications = 0;
        f.data().CheckIfReadOverlapsWrite(inode, start, start + bytes.size(), &modifications);
        bool eof = false;
        if (f.data().ReadRPC(inode, start, static_cast<uint32_t>(back.size()), &back[0], &eof) !=
            static_cast<int64_t>(back.size())) {
          ++failures;
          continue;
        }
        for (uint64_t page = 0; page < back.size(); page += 8192) {
          const char first = back[page];
          if (back.find_first_not_of(first, page) < page + 8192) ++failures;  // torn
          const bool own = page >= k32K && page < 2 * k32K;
          if (own && first != value) ++failures;  // an accepted write not seen
        }
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// A flush of the whole file waits for the writes handed off when it began;
// a write another thread hands off meanwhile does not keep it waiting.
TEST(Ordering, FlushOfAllWaitsOnlyForWritesBeforeIt) {
  DataFixture f("order.flushall");
  Inode *inode = f.NewFile("flushall");
  testcluster::Outcome early = testcluster::Outcome::Answer();
  early.delay_ms = 600;
  testcluster::Outcome late = testcluster::Outcome::Answer();
  late.delay_ms = 4000;
  f.board().Script(28, fs::FileWriteMCProc, {early, late});
  const std::string first = Pattern(8192, 1), second = Pattern(8192, 2);
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, first.data(), 8192), 8192);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, false), 0);
  auto flushAll = std::async(std::launch::async,
                             [&] { return f.data().FlushBuffers(inode, nullptr, true); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(f.data().WriteBuffered(inode, kChunk, second.data(), 8192), 8192);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, false), 0);
  ASSERT_EQ(flushAll.wait_for(std::chrono::milliseconds(2500)), std::future_status::ready);
  EXPECT_EQ(flushAll.get(), 0);
  EXPECT_EQ(f.data().BufferCount(inode), 1);  // the later write is still on its way
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  EXPECT_EQ(f.ModelContents(inode), first + std::string(kChunk - 8192, '\0') + second);
}

// A reader or a sync that meets a buffer another writer is still filling
// (detached, in hand-off) waits for it, and the writer sends it once
// filled instead of making it the file's current buffer again: the waiter
// returns with the bytes on the server and no buffer left, before any
// close.
struct MidFillWaiter {
  const char *name;
  bool sync;  // else a read of the buffer's first page
};

class HandOffMidFill : public ::testing::TestWithParam<MidFillWaiter> {};

TEST_P(HandOffMidFill, TheWaiterHasTheBufferSentOnceFilled) {
  const MidFillWaiter waiter = GetParam();
  DataFixture f(std::string("order.midfill.") + waiter.name);
  Inode *inode = f.NewFile("midfill");
  const std::string bytes = Pattern(3 * 8192, 7);
  std::promise<void> filling;
  std::atomic<bool> held{false};
  // The writer is held mid-fill until the waiter has found its buffer
  // (bounded, so that a fault fails instead of hanging).
  f.data().SetFillObserver([&](const FennClntWriteBuffer &buffer) {
    if (held.exchange(true)) return;
    filling.set_value();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!buffer.waitedFor.load() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::yield();
    }
  });
  auto write = std::async(std::launch::async, [&] {
    return f.data().WriteBuffered(inode, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  });
  ASSERT_EQ(filling.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto wait = std::async(std::launch::async, [&] {
    if (waiter.sync) return f.data().FlushBuffers(inode, nullptr, true);
    uint64_t modifications = 0;
    f.data().CheckIfReadOverlapsWrite(inode, 0, 4096, &modifications);
    return 0;
  });
  ASSERT_EQ(write.get(), static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(wait.get(), 0);
  f.data().SetFillObserver(nullptr);
  EXPECT_EQ(f.data().BufferCount(inode), 0) << "the waited-for buffer was kept, not sent";
  EXPECT_FALSE(WriteRecordsSent(f.board()).empty());
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  if (!waiter.sync) {
    std::string back(bytes.size(), '\0');
    bool eof = false;
    ASSERT_EQ(f.data().ReadRPC(inode, 0, static_cast<uint32_t>(back.size()), &back[0], &eof),
              static_cast<int64_t>(back.size()));
    EXPECT_TRUE(back == bytes);
  }
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

INSTANTIATE_TEST_SUITE_P(Waiters, HandOffMidFill,
                         ::testing::Values(MidFillWaiter{"read", false},
                                           MidFillWaiter{"sync", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Budgets, LargeWriteHoldsAtMostTheFileBufferLimit) {
  DataFixture f("budget");
  Inode *inode = f.NewFile("large");
  SetPerFileBufferLimit(3);
  std::atomic<bool> done{false};
  std::atomic<int32_t> most{0};
  std::thread watcher([&] {
    while (!done) {
      const int32_t now = f.data().BufferCount(inode);
      if (now > most) most = now;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const std::string piece = Pattern(65536, 21);
  for (uint64_t at = 0; at < (16u << 20); at += piece.size()) {
    ASSERT_EQ(f.data().WriteBuffered(inode, at, piece.data(), 65536), 65536);
  }
  EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  done = true;
  watcher.join();
  SetPerFileBufferLimit(500);
  // The writer waits once the limit is passed: one buffer over it at most.
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 1);
  testcluster::SimFileData model;
  ASSERT_TRUE(f.store().Get(f.SimFidOf(inode), &model));
  EXPECT_EQ(model.size, 16u << 20);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(IdleFlusher, SendsABufferLeftIdleForThreeSeconds) {
  ClockedFixture clocked("idle");
  ManualClock &clock = clocked.clock;
  std::unique_ptr<DataFixture> &f = clocked.f;
  Inode *inode = f->NewFile("idle");
  const std::string bytes = Pattern(1000, 22);
  ASSERT_EQ(f->data().WriteBuffered(inode, 0, bytes.data(), 1000), 1000);
  auto writes = [&] { return f->board().Count(28, fs::FileWriteMCProc); };
  auto advance = [&](int64_t ms) {
    for (int64_t i = 0; i < ms / 50; ++i) {
      clock.Advance(50'000'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  advance(2000);
  EXPECT_EQ(writes(), 0u);
  advance(2500);
  EXPECT_TRUE(f->board().WaitForRequests(28, fs::FileWriteMCProc, 1,
                                         std::chrono::milliseconds(5000)));
  EXPECT_EQ(f->data().idleFlushes(), 1u);
  EXPECT_EQ(f->data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_TRUE(f->ModelContents(inode) == bytes);
  EXPECT_EQ(f->data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
