// The table cache of a connection on its own: sharing an open entry,
// least-recently-released eviction beyond the limit, and stale entries
// replaced at lookup and closed after their last user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hbase/table_inode_cache.h"

namespace tesk {
namespace {

// Stand-ins for table objects: only their addresses are compared.
Inode *Table(int i) { return reinterpret_cast<Inode *>(static_cast<uintptr_t>(0x1000 + i)); }

constexpr uint64_t kThresholdMs = 1000;

// Opens `path` as the cache's callers do: a New entry is opened and held.
TableInodeEntry *Open(TableInodeCache &cache, const std::string &path, Inode *table,
                      uint64_t now) {
  TableInodeEntry *entry = cache.Find(path, now, kThresholdMs);
  if (entry->state == TableInodeState::New) {
    ++entry->refCount;
    entry->state = TableInodeState::Opening;
    cache.MarkOpen(entry, table, now, kThresholdMs);
  }
  return entry;
}

std::vector<Inode *> Tables(const std::vector<ClosingTable> &closing) {
  std::vector<Inode *> out;
  for (const ClosingTable &c : closing) out.push_back(c.table);
  return out;
}

TEST(TableInodeCacheTest, OpenEntriesAreSharedAndCounted) {
  TableInodeCache cache;
  TableInodeEntry *first = Open(cache, "/t", Table(1), 0);
  TableInodeEntry *second = Open(cache, "/t", Table(2), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->refCount.load(), 2u);
  EXPECT_EQ(first->table, Table(1));
  cache.Release(first, 0);
  cache.Release(first, 0);
  EXPECT_EQ(first->refCount.load(), 0u);
  // Released but not stale: nothing to close under the limit.
  EXPECT_FALSE(cache.NeedsFlusher(10));
  EXPECT_TRUE(cache.CollectToClose(10).empty());
}

TEST(TableInodeCacheTest, BeyondTheLimitTheLeastRecentlyReleasedCloses) {
  TableInodeCache cache;
  for (int i = 0; i < 3; ++i) {
    TableInodeEntry *entry = Open(cache, "/t" + std::to_string(i), Table(i), 0);
    cache.Release(entry, 0);
  }
  EXPECT_TRUE(cache.NeedsFlusher(2));
  EXPECT_EQ(Tables(cache.CollectToClose(2)), std::vector<Inode *>{Table(0)});
  EXPECT_EQ(cache.Lookup("/t0"), nullptr);
  EXPECT_NE(cache.Lookup("/t1"), nullptr);
  // Limit 0: no limit by count.
  EXPECT_TRUE(cache.CollectToClose(0).empty());
  // A held table is never evicted, whatever the limit.
  TableInodeEntry *held = Open(cache, "/t1", Table(1), 0);
  EXPECT_EQ(Tables(cache.CollectToClose(1)), std::vector<Inode *>{Table(2)});
  cache.Release(held, 0);
}

TEST(TableInodeCacheTest, StaleEntryIsReplacedAndClosedAfterItsLastUser) {
  TableInodeCache cache;
  TableInodeEntry *old = Open(cache, "/t", Table(1), 0);
  // Past the threshold the lookup makes a fresh entry; the old one stays
  // usable by its holder and is closed only once released.
  TableInodeEntry *fresh = Open(cache, "/t", Table(2), kThresholdMs + 1);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(old->state.load(), TableInodeState::Expired);
  EXPECT_EQ(old->table, Table(1));
  EXPECT_TRUE(cache.NeedsFlusher(0));
  EXPECT_TRUE(cache.CollectToClose(0).empty());
  cache.Release(old, kThresholdMs + 1);
  EXPECT_EQ(Tables(cache.CollectToClose(0)), std::vector<Inode *>{Table(1)});
  uint64_t referenced = 0;
  EXPECT_EQ(Tables(cache.TakeAll(&referenced)), std::vector<Inode *>{Table(2)});
  EXPECT_EQ(referenced, 1u);
}

}  // namespace
}  // namespace tesk
