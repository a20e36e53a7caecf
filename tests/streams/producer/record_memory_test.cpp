// The per-thread memory of the C records: blocks alive at once are
// distinct and keep their bytes, and blocks given back by the thread that
// made them, by another thread, or after their maker ended, are taken
// again by the maker's cache (by the thread that takes it over when the
// maker ended) rather than lost to the general allocator.
#include "streams/producer/record_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace tesk {
namespace {

using record_memory::Give;
using record_memory::Take;

constexpr size_t kBytes = record_memory::kBlockBytes;

// Takes `count` blocks, each filled with its own byte.
std::vector<void *> TakeFilled(int count) {
  std::vector<void *> blocks;
  for (int i = 0; i < count; ++i) {
    void *block = Take(kBytes);
    EXPECT_NE(block, nullptr);
    std::memset(block, i & 0xff, kBytes);
    blocks.push_back(block);
  }
  return blocks;
}

// True when every block still holds the bytes TakeFilled wrote.
bool Intact(const std::vector<void *> &blocks) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto *bytes = static_cast<const unsigned char *>(blocks[i]);
    for (size_t b = 0; b < kBytes; ++b) {
      if (bytes[b] != (i & 0xff)) return false;
    }
  }
  return true;
}

enum class Giver { kMaker, kOtherThread, kAfterTheMakerEnded };

TEST(RecordMemoryTest, BlocksGivenBackAreTakenAgainWhole) {
  // More than a bag of blocks, and a count that leaves a bag part full.
  constexpr int kCount = 1000;
  for (Giver giver : {Giver::kMaker, Giver::kOtherThread, Giver::kAfterTheMakerEnded}) {
    SCOPED_TRACE(static_cast<int>(giver));
    std::vector<void *> first;
    std::set<void *> again;
    auto takeAgain = [&] {
      // Takes blocks (after any the cache kept from before) until every
      // block given back came again, or more than the cache can keep.
      const std::set<void *> given(first.begin(), first.end());
      std::vector<void *> second;
      size_t seen = 0;
      while (seen < given.size() && second.size() < 2 * record_memory::kKeptBlocks + kCount) {
        second.push_back(Take(kBytes));
        std::memset(second.back(), int(second.size() - 1) & 0xff, kBytes);
        if (given.count(second.back()) > 0) ++seen;
      }
      EXPECT_TRUE(Intact(second));
      again.insert(second.begin(), second.end());
      EXPECT_EQ(again.size(), second.size());
      for (void *block : second) Give(block);
    };
    auto giveBack = [&] {
      EXPECT_TRUE(Intact(first));
      for (void *block : first) Give(block);
    };
    if (giver == Giver::kAfterTheMakerEnded) {
      std::thread([&] { first = TakeFilled(kCount); }).join();
      std::thread(giveBack).join();
      std::thread(takeAgain).join();
    } else {
      std::thread([&] {
        first = TakeFilled(kCount);
        if (giver == Giver::kMaker) {
          giveBack();
        } else {
          std::thread(giveBack).join();
        }
        takeAgain();
      }).join();
    }
    const std::set<void *> given(first.begin(), first.end());
    EXPECT_EQ(given.size(), size_t(kCount));
    EXPECT_TRUE(std::includes(again.begin(), again.end(), given.begin(), given.end()));
  }
}

// Many threads giving back one maker's blocks while it takes more.
TEST(RecordMemoryTest, BlocksGivenBackWhileTheMakerTakesStayDistinct) {
  constexpr int kGivers = 4;
  constexpr int kPerGiver = 2000;
  std::vector<std::vector<void *>> handed(kGivers);
  std::thread maker([&] {
    for (auto &blocks : handed) blocks = TakeFilled(kPerGiver);
    std::vector<std::thread> givers;
    for (auto &blocks : handed) {
      givers.emplace_back([&blocks] {
        EXPECT_TRUE(Intact(blocks));
        for (void *block : blocks) Give(block);
      });
    }
    std::vector<void *> alive;
    std::set<void *> distinct;
    for (int i = 0; i < kGivers * kPerGiver; ++i) {
      void *block = Take(kBytes);
      ASSERT_NE(block, nullptr);
      std::memset(block, 0x5a, kBytes);
      alive.push_back(block);
      distinct.insert(block);
    }
    for (std::thread &giver : givers) giver.join();
    EXPECT_EQ(distinct.size(), alive.size());
    for (void *block : alive) Give(block);
  });
  maker.join();
}

TEST(RecordMemoryTest, ALargerObjectGetsMemoryOfItsOwn) {
  void *block = Take(kBytes * 4);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kBytes * 4);
  std::thread([block] { Give(block); }).join();
  Give(nullptr);
}

}  // namespace
}  // namespace tesk
