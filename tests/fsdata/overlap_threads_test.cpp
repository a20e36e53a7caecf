// Writers and readers on overlapping ranges of one file from several
// threads. The writers go through rounds: in round r every writer writes
// the round's bytes over its own range, which overlaps its neighbours',
// in pieces of uneven sizes, so the bytes a round leaves do not depend on
// who wrote last; a round starts when every writer has finished the one
// before. Readers meanwhile read at random places, directly and through a
// page cache, and every byte they see must be one a round still in play
// wrote there: never an older one, never a torn or lost one. At the end
// the server's model holds the last round's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data_fixture.h"
#include "fs/data/cached_reader.h"

namespace tesk {
namespace testing_data {
namespace {

constexpr uint64_t kFileBytes = 1 << 20;
constexpr int kWriters = 4;
constexpr int kRounds = 48;
constexpr uint64_t kOverlap = 30000;

// The byte round `round` writes at `offset`; consecutive rounds differ at
// every offset, and so do rounds less than 256 apart.
char RoundByte(int round, uint64_t offset) {
  return static_cast<char>(offset * 131 + offset / 8192 + static_cast<uint64_t>(round) * 71 + 1);
}

// Rounds begun and rounds every writer has finished; round 0 is done
// before the threads start.
class Rounds {
 public:
  void Finished(int round) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++done_ == kWriters) {
      done_ = 0;
      finished_ = round + 1;
      cond_.notify_all();
    }
    cond_.wait(lock, [&] { return finished_ > round; });
  }
  void Begin(int round) { begun_ = std::max(begun_.load(), round + 1); }
  int finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  int begun() const { return begun_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int done_ = 0;
  int finished_ = 1;  // rounds 0 .. finished_ - 1 are complete
  std::atomic<int> begun_{1};
};

// Checks `got`, read from `offset` while rounds [low, high) may show, and
// counts bytes that no such round wrote there.
uint64_t Unexpected(const char *got, uint64_t offset, size_t length, int low, int high) {
  uint64_t bad = 0;
  for (size_t i = 0; i < length; ++i) {
    bool seen = false;
    for (int r = std::max(low, 0); r < high && !seen; ++r)
      seen = got[i] == RoundByte(r, offset + i);
    bad += !seen;
  }
  return bad;
}

TEST(OverlapThreads, ReadersSeeOnlyBytesOfRoundsInPlayAndTheModelEndsWithTheLast) {
  DataFixture f("overlap");
  Inode *inode = f.NewFile("shared");
  // Round 0 by one thread, so that readers find the whole file.
  {
    std::string bytes(kFileBytes, '\0');
    for (uint64_t i = 0; i < kFileBytes; ++i) bytes[i] = RoundByte(0, i);
    ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), kFileBytes),
              static_cast<int64_t>(kFileBytes));
  }
  Rounds rounds;

  std::atomic<bool> writing{true};
  std::atomic<uint64_t> unexpected{0}, readErrors{0}, writeErrors{0}, reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 random(7 + w);
      const uint64_t share = kFileBytes / kWriters;
      const uint64_t from = w == 0 ? 0 : w * share - kOverlap;
      const uint64_t to = std::min(kFileBytes, (w + 1) * share + kOverlap);
      std::string bytes;
      for (int round = 1; round < kRounds; ++round) {
        rounds.Begin(round);
        for (uint64_t at = from; at < to;) {
          const uint64_t length = std::min<uint64_t>(to - at, 1 + random() % 40000);
          bytes.resize(length);
          for (uint64_t i = 0; i < length; ++i) bytes[i] = RoundByte(round, at + i);
          if (f.data().WriteBuffered(inode, at, bytes.data(), static_cast<uint32_t>(length)) !=
              static_cast<int64_t>(length)) {
            ++writeErrors;
          }
          at += length;
        }
        rounds.Finished(round);
      }
    });
  }
  auto check = [&](const std::string &got, uint64_t offset, int low, int high) {
    unexpected += Unexpected(got.data(), offset, got.size(), low, high);
    ++reads;
  };
  // Direct readers, which wait for the buffered writes they overlap as the
  // file API's reads do: a read that starts after round r finished sees
  // round r or a later one begun by its end.
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 random(100 + r);
      std::string got;
      while (writing) {
        const uint64_t offset = random() % kFileBytes;
        const uint64_t length = std::min<uint64_t>(kFileBytes - offset, 1 + random() % 100000);
        got.assign(length, '\0');
        const int low = rounds.finished() - 1;
        bool eof = false;
        f.data().CheckIfReadOverlapsWrite(inode, offset, offset + length, nullptr);
        const int64_t n = f.data().ReadRPCWithRetry(inode, offset, static_cast<uint32_t>(length),
                                                    &got[0], &eof);
        if (n != static_cast<int64_t>(length)) {
          ++readErrors;
          continue;
        }
        check(got, offset, low, rounds.begun());
      }
    });
  }
  // A reader through a page cache, from random places on.
  threads.emplace_back([&] {
    std::mt19937 random(200);
    CachedFileReader reader(&f.data(), inode, nullptr, 24);
    std::string got;
    while (writing) {
      const uint64_t offset = random() % kFileBytes;
      const uint64_t length = std::min<uint64_t>(kFileBytes - offset, 1 + random() % 300000);
      got.assign(length, '\0');
      const int low = rounds.finished() - 1;
      reader.Seek(offset);
      const int64_t n = reader.Read(&got[0], static_cast<uint32_t>(length));
      if (n != static_cast<int64_t>(length)) {
        ++readErrors;
        continue;
      }
      check(got, offset, low, rounds.begun());
    }
    reader.Close();
  });
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writing = false;
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(writeErrors.load(), 0u);
  EXPECT_EQ(readErrors.load(), 0u);
  EXPECT_EQ(unexpected.load(), 0u) << "in " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0u);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  std::string last(kFileBytes, '\0');
  for (uint64_t i = 0; i < kFileBytes; ++i) last[i] = RoundByte(kRounds - 1, i);
  const std::string model = f.ModelContents(inode);
  ASSERT_EQ(model.size(), kFileBytes);
  EXPECT_EQ(Unexpected(model.data(), 0, model.size(), kRounds - 1, kRounds), 0u);
  EXPECT_EQ(f.ReadAll(inode, kFileBytes), last);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
