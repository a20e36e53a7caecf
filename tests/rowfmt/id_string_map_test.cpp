// The id-to-string map: replacement semantics, bucket choice with sign
// extension, the dump, and shared use from several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rowfmt/id_string_map.h"

namespace tesk {
namespace {

// Exercises a map that keeps string pointers in a hash table owned by the fixture, so tests can
// drive the map and also inspect or fill the table under it. Table nodes may hold a null value,
// which Replace and Dump treat differently from a stored string. A string passes to the map when
// Replace reports it inserted, and a displaced one goes back to the caller to delete. `table_`
// must come before `map_`, which is constructed with its address.
class IdStringMapTest : public ::testing::Test {
 protected:
  ~IdStringMapTest() override {
    // The strings are reached through the nodes, so they must be freed before the nodes are
    // cleared.
    map_.DeleteValues();
    map_.Clear();
  }
  IdHashTable table_{127};
  IdStringMap map_{true, &table_};
};

TEST_F(IdStringMapTest, ReplaceReportsWhatItDid) {
  bool inserted = false;
  EXPECT_EQ(map_.Replace(5, new std::string("/a"), &inserted), nullptr);
  EXPECT_TRUE(inserted);

  // The same text: nothing changes and the caller keeps its string.
  std::string same("/a");
  EXPECT_EQ(map_.Replace(5, &same, &inserted), nullptr);
  EXPECT_FALSE(inserted);
  EXPECT_NE(map_.Lookup(5), &same);

  // A different text: the old one is handed back.
  std::string *old = map_.Replace(5, new std::string("/b"), &inserted);
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(*old, "/a");
  delete old;
  EXPECT_EQ(*map_.Lookup(5), "/b");
  EXPECT_EQ(table_.entryCount, 1u);
  EXPECT_EQ(map_.Lookup(6), nullptr);
}

TEST_F(IdStringMapTest, NodeWithoutValueGetsANewNodeInFront) {
  table_.Insert(9, nullptr);
  bool inserted = false;
  EXPECT_EQ(map_.Replace(9, new std::string("/x"), &inserted), nullptr);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(table_.entryCount, 2u);
  EXPECT_EQ(*map_.Lookup(9), "/x");
}

TEST_F(IdStringMapTest, BucketsTakeTheSignExtendedId) {
  struct Case {
    int32_t id;
    uint32_t bucket;
  };
  // 2^64 leaves 2 modulo 127.
  for (const Case &c : {Case{-1, 1}, Case{128, 1}, Case{0, 0}, Case{127, 0}, Case{-2, 0},
                        Case{-127, 2}}) {
    // An id of -1 widens to 2^64 - 1, which leaves 2 - 1 = 1; widened without its sign, 2^32 - 1
    // would leave 15.
    EXPECT_EQ(table_.BucketOf(c.id), c.bucket) << c.id;
  }
}

TEST_F(IdStringMapTest, DumpListsNodesWithValues) {
  EXPECT_EQ(map_.Dump(), "isShare(1, size(0)\n");
  bool inserted;
  map_.Replace(-1, new std::string("/neg"), &inserted);
  table_.Insert(3, nullptr);
  // The size counts both nodes, but only the one with a value is listed, and -1 prints as
  // unsigned.
  EXPECT_EQ(map_.Dump(),
            "isShare(1, size(2)\n"
            "cfid(4294967295), cfPath(/neg), lookup(4:/neg)\n");
  IdHashTable other(7);
  IdStringMap unshared(false, &other);
  EXPECT_EQ(unshared.Dump(), "isShare(0, size(0)\n");
}

TEST_F(IdStringMapTest, TableLevelRemovalAndOwnerCleanUp) {
  table_.Insert(4, nullptr);
  table_.Insert(4, nullptr);
  // Equal ids make two separate nodes, and one call removes one of them.
  EXPECT_TRUE(table_.RemoveFirst(4));
  EXPECT_TRUE(table_.RemoveFirst(4));
  EXPECT_FALSE(table_.RemoveFirst(4));
  EXPECT_EQ(table_.entryCount, 0u);
  table_.Insert(1, nullptr);
  IdStringMap::DeleteAllBuckets(&table_);
  EXPECT_EQ(table_.entryCount, 0u);
  EXPECT_EQ(map_.Lookup(1), nullptr);
}

TEST_F(IdStringMapTest, SharedMapServesSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 500; ++i) {
        bool inserted;
        const int32_t id = i % 50;
        auto *value = new std::string(std::to_string(t));
        // With the same text Replace returns null and `inserted` is false, so `value` is still
        // ours; otherwise the displaced string is.
        delete map_.Replace(id, value, &inserted);
        if (!inserted) delete value;
        // The result is not read: another thread may already have replaced and deleted that
        // string.
        map_.Lookup(id);
        if (i % 100 == 0) map_.Dump();
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_LE(table_.entryCount, 50u);
  for (int32_t id = 0; id < 50; ++id) EXPECT_NE(map_.Lookup(id), nullptr);
}

}  // namespace
}  // namespace tesk
