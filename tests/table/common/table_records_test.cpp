// The records and helpers every part of the table client shares: the key order and range
// test, partitions of a tablet, key and slice copies, the row-writer
// output into a buffer of known size, bytes spread over I/O vectors,
// result arenas with their counters, and the orders of the C API's
// families and cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "platform/client_counters.h"
#include "table/c/c_column_family.h"
#include "table/c/c_row_order.h"
#include "table/common/key_copies.h"
#include "table/common/result_arenas.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {
namespace {

KeyBytes Bytes(const std::string &s) {
  return KeyBytes{reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

TEST(KeyOrder, RangesAreHalfOpenAndEmptyBoundsUnbounded) {
  struct Case {
    std::string start, end, key;
    bool in;
  } cases[] = {
      {"", "", "anything", true},   // unbounded both ways
      {"", "", "", true},
      {"b", "d", "b", true},        // the start belongs to the range
      {"b", "d", "d", false},       // the end does not
      {"b", "d", "c\xff", true},
      {"b", "d", "a", false},
      {"b", "", "zzz", true},       // open to the end
      {"", "b", "ab", true},
      {"", "b", "b\x00", false},
      {"ab", "abc", "ab\x00", true},  // a prefix sorts first
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KeyInRange(c.start, c.end, c.key), c.in) << c.start << ".." << c.end << " " << c.key;
  }
  EXPECT_LT(CompareKeys("ab", "abc"), 0);
  EXPECT_LT(CompareKeys("", "a"), 0);
  EXPECT_EQ(CompareKeys("", ""), 0);
  EXPECT_GT(CompareKeys("\xff", "\x01\xff"), 0);  // bytes compare unsigned
}

TEST(TabletPartitions, TheCursorWalksForwardAndBack) {
  TabletEntry tablet;
  tablet.splitKeys = {"g", "p", ""};
  struct Step {
    std::string key, end;
    int cursor;
  } steps[] = {{"a", "g", 0}, {"h", "p", 1}, {"z", "", 2},
               {"p", "", 2},  // a split key belongs to the next partition
               {"b", "g", 0},  // backwards from the last partition
               {"g", "p", 1}};
  for (const Step &s : steps) {
    EXPECT_EQ(std::string(tablet.FindPartitionEnd(s.key)), s.end) << s.key;
    EXPECT_EQ(tablet.splitCursor, s.cursor) << s.key;
  }
  // A tablet of its own range: keys below the first partition give its
  // start, keys beyond the last its end.
  TabletEntry bounded;
  bounded.startKey = "c";
  bounded.endKey = "x";
  bounded.splitKeys = {"f", "m"};
  EXPECT_EQ(std::string(bounded.FindPartitionEnd("d")), "f");
  EXPECT_EQ(std::string(bounded.FindPartitionEnd("q")), "x");
  EXPECT_EQ(bounded.splitCursor, 1);
  bounded.splitCursor = 1;
  EXPECT_EQ(std::string(bounded.FindPartitionEnd("a")), "c");
  EXPECT_EQ(bounded.splitCursor, 0);
}

TEST(KeyCopies, OwnedCopiesEndInAZeroByteAndEmptyKeysStayNull) {
  KeyBytes copy;
  CopyKeyToNewBuffer(&copy, Bytes("row\x00key"));
  ASSERT_NE(copy.data, nullptr);
  EXPECT_EQ(copy.length, 3u);  // std::string stops at the embedded zero
  EXPECT_EQ(copy.data[3], 0);
  std::free(const_cast<uint8_t *>(copy.data));

  const std::string binary("a\0b", 3);
  Arena arena(TagMisc);
  CopyKeyToArena(&copy, Bytes(binary), &arena);
  ASSERT_EQ(copy.length, 3u);
  EXPECT_EQ(std::memcmp(copy.data, binary.data(), 3), 0);
  EXPECT_EQ(copy.data[3], 0);

  CopyKeyToNewBuffer(&copy, KeyBytes{});
  EXPECT_EQ(copy.data, nullptr);
  EXPECT_EQ(copy.length, 0u);

  uint8_t *slice = CopyBytesSlice(reinterpret_cast<const uint8_t *>("abcdef"), 3, 0);
  ASSERT_NE(slice, nullptr);
  EXPECT_EQ(std::memcmp(slice, "abc", 3), 0);
  std::free(slice);
  EXPECT_EQ(CopyBytesSlice(nullptr, 3, 0), nullptr);
  EXPECT_EQ(CopyBytesSlice(reinterpret_cast<const uint8_t *>("abc"), 2, 3), nullptr);
  uint8_t *dup = DupBytesNul(reinterpret_cast<const uint8_t *>("xy"), 2);
  EXPECT_STREQ(reinterpret_cast<char *>(dup), "xy");
  std::free(dup);
  EXPECT_EQ(DupBytesNul(nullptr, 5), nullptr);
}

TEST(KeyCopies, TempBufferTakesExactlyItsSize) {
  uint8_t space[8];
  TempByteBuffer buffer{space, sizeof space, 0};
  EXPECT_EQ(CopyTempBytes(&buffer, reinterpret_cast<const uint8_t *>("abcd"), 4), 0);
  EXPECT_EQ(CopyTempBytes(&buffer, reinterpret_cast<const uint8_t *>("efgh"), 4), 0);
  EXPECT_EQ(buffer.offset, 8u);
  EXPECT_EQ(std::memcmp(space, "abcdefgh", 8), 0);
  EXPECT_DEATH(CopyTempBytes(&buffer, reinterpret_cast<const uint8_t *>("i"), 1),
               "CopyTempBytes");
}

TEST(KeyCopies, BytesSpreadOverVectorsFillEachBeforeTheNext) {
  uint8_t first[8] = {}, second[16] = {};
  iovec iovs[] = {{first, sizeof first}, {second, sizeof second}};
  int current = 0, offset = 6;
  const std::string bytes = "0123456789";
  CreateIOV(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), iovs, 2, &current,
            &offset);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(first) + 6, 2), "01");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(second), 8), "23456789");
  EXPECT_EQ(current, 1);
  EXPECT_EQ(offset, 8);
  // Filling a vector to its end does not move to the next one.
  CreateIOV(reinterpret_cast<const uint8_t *>("abcdefgh"), 8, iovs, 2, &current, &offset);
  EXPECT_EQ(current, 1);
  EXPECT_EQ(offset, 16);
  EXPECT_DEATH(CreateIOV(reinterpret_cast<const uint8_t *>("z"), 1, iovs, 2, &current, &offset),
               "currentIov < niovs");
}

TEST(ResultArenas, AChainIsFreedWholeAndCounted) {
  ClientCounters &counters = GetClientCounters();
  const int64_t gets = counters.getArenas.load(), multi = counters.multiGetArenas.load(),
                freed = counters.arenasFreed.load();
  ArenaChain get(ArenaChain::Kind::kGet);
  ArenaChain multiGet(ArenaChain::Kind::kMultiTabletGet);
  Arena *a = getNewArena(&get);
  Arena *b = getNewArena(&get);
  getNewArena(&multiGet);
  EXPECT_EQ(get.head, b);  // the newest first
  EXPECT_EQ(b->next(), a);
  EXPECT_NE(a->Allocate(64), nullptr);
  apiCommonFreeArenas(get.head);
  apiCommonFreeArenas(multiGet.head);
  apiCommonFreeArenas(nullptr);
  EXPECT_EQ(counters.getArenas.load() - gets, 2);
  EXPECT_EQ(counters.multiGetArenas.load() - multi, 1);
  EXPECT_EQ(counters.arenasFreed.load() - freed, 3);
}

TEST(CRowOrder, FamiliesByIdCellsByQualifierThenNewestFirst) {
  std::vector<TeskCColumnFamily> families(3);
  families[0].id = 7;
  families[1].id = 3;
  families[2].id = 5;
  std::vector<const TeskColumnFamily *> byId{&families[0], &families[1], &families[2]};
  std::sort(byId.begin(), byId.end(), FamilyIdLess);
  EXPECT_EQ(byId[0]->id, 3);
  EXPECT_EQ(byId[1]->id, 5);
  EXPECT_EQ(byId[2]->id, 7);

  struct Cell {
    std::string qualifier;
    int64_t time;
  } cells[] = {{"b", 1}, {"ab", 1}, {"q", 5}, {"a", 1}, {"q", 9}, {"", 1}};
  std::vector<TeskCKeyValue *> kvs;
  for (const Cell &c : cells) {
    kvs.push_back(new TeskCKeyValue(c.qualifier.data(), c.qualifier.size(), true));
    kvs.back()->time = c.time;
  }
  std::sort(kvs.begin(), kvs.end(), CellOrderLess);
  std::vector<std::string> order;
  for (TeskCKeyValue *kv : kvs) {
    order.push_back(
        std::string(reinterpret_cast<const char *>(kv->qualifier), kv->qualifierLength) + "@" +
        std::to_string(kv->time));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"@1", "a@1", "ab@1", "b@1", "q@9", "q@5"}));
  // Equal qualifier and time: neither first.
  EXPECT_FALSE(CellOrderLess(kvs[4], kvs[4]));
  for (TeskCKeyValue *kv : kvs) delete kv;
  TeskCColumnFamily anonymous;
  EXPECT_DEATH(FamilyIdLess(&anonymous, &families[0]), "id != 0");
}

}  // namespace
}  // namespace tesk
