/*
 * Checks how the inode table opens, shares, releases, recycles and refreshes cached inodes,
 * together with parts of Inode and FileAttr. Most tests take a reference through CreateOrUpdate,
 * act on the table by fid, and read the outcome through StateOf, Fill or the inode itself. The
 * last Release puts an inode on the LRU list, at the head for early reuse or at the tail if it is
 * kept for the next opener. Hook classes take the table's flush and unlink calls, and a manual
 * clock decides when attributes are stale.
 */
#include "fs/inode/inode_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manual_time.h"

namespace tesk {
namespace {

// Marks the record as filled, which a lax Fill requires before it serves old attributes of a held
// inode.
FileAttr Attr(int32_t type, int32_t subtype, uint64_t size = 0) {
  FileAttr a;
  a.type = type;
  a.subtype = subtype;
  a.fileSize = size;
  a.filled = true;
  return a;
}
const FileAttr kFile = Attr(fs::FTRegular, 0, 1000);
const FileAttr kTable = Attr(fs::FTKvstore, fs::FSTKvTable);
const FileAttr kStripelet = Attr(fs::FTRegular, fs::FSTRegStripelet);

class RecordingHooks : public InodeTableHooks {
 public:
  // A null limit means a flush without an upper bound and is recorded as ~0ULL, so the tests can
  // tell it from a real offset.
  int FlushBuffers(Inode *, const uint64_t *limit) override {
    limits.push_back(limit == nullptr ? ~0ULL : *limit);
    return flushResult;
  }
  int Unlink(const PlainFid &parent, const char *name) override {
    unlinked.push_back({parent, name});
    return unlinkResult;
  }
  std::vector<uint64_t> limits;
  std::vector<std::pair<PlainFid, std::string>> unlinked;
  int flushResult = 0;
  int unlinkResult = 0;
};

class InodeTableTest : public ::testing::Test {
 protected:
  // hooks_ is declared before table_ and therefore outlives it, which matters because the table
  // keeps a pointer to the hooks.
  void SetUp() override { table_.SetClient(nullptr, &hooks_); }
  // Returns the inode with one reference that the test must give back through Release. The last
  // argument tells the table that the inode is a key-value store.
  Inode *Open(const PlainFid &fid, const FileAttr &attr, bool *created = nullptr) {
    return table_.CreateOrUpdate(fid, &attr, nullptr, true, true, true, created,
                                 attr.type == fs::FTKvstore);
  }
  // Fill returns 1 when it has no usable inode for the fid. Result 0 alone does not mean that
  // attributes were served: a held inode with old attributes also gives 0, with hit false.
  bool Cached(const PlainFid &fid) {
    FileAttr out;
    bool hit;
    return table_.Fill(fid, &out, false, &hit) == 0;
  }

  ManualTime time_;
  RecordingHooks hooks_;
  InodeTable table_;
};

TEST(InodeTableHash, ChainOfAFid) {
  struct Case {
    PlainFid fid;
    uint32_t chain;
  };
  // The first number of the fid is doubled in 32 bits before the remainder by 4097 is taken. So
  // 4096 gives 8192 - 4097 = 4095, and 0x80000001 wraps round to 2 and lands in chain 2. Swapping
  // the first two numbers of {1, 2, 3} changes the chain from 3 to 6.
  for (const Case &c : {Case{{1, 2, 3}, 3}, Case{{2, 1, 3}, 6}, Case{{4096, 0, 0}, 4095},
                        Case{{0x80000001u, 0, 0}, (2u * 0x80000001u) % 4097}}) {
    EXPECT_EQ(InodeTable::BucketOf(c.fid), c.chain);
  }
}

TEST_F(InodeTableTest, NewInodeState) {
  bool created = false;
  Inode *i = Open({1, 2, 3}, kFile, &created);
  ASSERT_NE(i, nullptr);
  EXPECT_TRUE(created);
  auto s = table_.StateOf(i);
  EXPECT_EQ(s.ref, 1u);
  EXPECT_TRUE(s.valid);
  EXPECT_FALSE(s.inLru);
  // The largest offset stands for "nothing modified yet"; later changes can then lower it by
  // taking a minimum.
  EXPECT_EQ(i->lowestModifiedOffset(), ~0ULL);
  EXPECT_EQ(i->fileSize(), 1000u);
  table_.Release(i);
}

TEST_F(InodeTableTest, LastReleaseKeepsTablesAndStripeletsOnly) {
  struct Case {
    const char *what;
    FileAttr attr;
    bool staysValid;
  };
  const Case cases[] = {
      {"file", kFile, false}, {"table", kTable, true}, {"stripelet", kStripelet, true}};
  uint32_t n = 1;
  for (const Case &c : cases) {
    PlainFid fid{9, n++, 1};
    Inode *i = Open(fid, c.attr);
    // Opening the same fid again shares the inode and adds a reference, so it takes two releases
    // before the inode goes out of use.
    Inode *again = Open(fid, c.attr);
    EXPECT_EQ(i, again);
    table_.Release(again);
    EXPECT_TRUE(table_.StateOf(i).valid) << c.what << ": still held once";
    table_.Release(i);
    // The pointer may still be read after the last release because the table keeps the memory on
    // its LRU list.
    auto s = table_.StateOf(i);
    EXPECT_EQ(s.valid, c.staysValid) << c.what;
    EXPECT_TRUE(s.inLru) << c.what;
    // Kept inodes go to the tail (recycled last), others to the head.
    EXPECT_TRUE(c.staysValid ? s.atLruTail : s.atLruHead) << c.what;
    // Starts as true, so for the kept inodes the table has to write false.
    bool created = true;
    Inode *reopened = Open(fid, c.attr, &created);
    EXPECT_EQ(created, !c.staysValid) << c.what << ": a kept inode is found again";
    table_.Release(reopened);
  }
}

// The tiered state (stripelet tokens) of an inode goes when the inode goes
// to the head of the LRU list, whatever sent it there; an inode kept at
// the tail keeps it for its next opener.
TEST_F(InodeTableTest, TheLruHeadDropsTheTieredState) {
  struct Case {
    const char *what;
    FileAttr attr;
    std::function<void(const PlainFid &, Inode *)> away;
    bool kept;
  };
  const Case cases[] = {
      {"last release of a file", kFile,
       [this](const PlainFid &, Inode *i) { table_.Release(i); }, false},
      {"last release of a stripelet file", kStripelet,
       [this](const PlainFid &, Inode *i) { table_.Release(i); }, true},
      {"stale attributes of a stripelet file", kStripelet,
       [this](const PlainFid &fid, Inode *i) {
         // This release alone would keep the tiered state, as the case above shows. Four seconds
         // later the attributes are stale, and it is Fill that moves the inode to the head.
         table_.Release(i);
         time_.AdvanceSeconds(4);
         FileAttr out;
         bool hit;
         table_.Fill(fid, &out, true, &hit);
       },
       false},
      {"invalidation", kStripelet,
       [this](const PlainFid &fid, Inode *i) {
         table_.Release(i);
         // Unforced invalidation is enough here, since the inode has no holder left.
         table_.Invalidate(fid, false);
       },
       false},
  };
  uint32_t n = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const PlainFid fid{12, n++, 1};
    Inode *i = Open(fid, c.attr);
    ASSERT_NE(i->InstallTierState(std::make_unique<InodeTierState>()), nullptr);
    c.away(fid, i);
    EXPECT_EQ(i->tierState() != nullptr, c.kept);
  }
}

TEST_F(InodeTableTest, RecyclingStartsAt12288InodesOrWithAnInvalidHead) {
  // A valid head with few inodes: a new fid gets new memory.
  Inode *t = Open({1, 1, 1}, kTable);
  table_.Release(t);
  Inode *other = Open({1, 2, 1}, kFile);
  EXPECT_NE(other, t);
  EXPECT_EQ(table_.counts().inodes, 2);
  table_.Release(other);  // invalid, at the head
  Inode *third = Open({1, 3, 1}, kFile);
  EXPECT_EQ(third, other) << "the invalid head is recycled whatever the count";
  EXPECT_EQ(table_.counts().inodes, 2);
  table_.Release(third);

  // Fill up to 12288 with released tables: the oldest, still valid, is
  // recycled for the next new fid.
  for (uint32_t n = 0; table_.counts().inodes < InodeTable::kRecycleAt; ++n) {
    table_.Release(Open({2, n, 1}, kTable));
  }
  table_.Release(Open({1, 3, 1}, kFile));  // reuses the invalid head
  ASSERT_TRUE(table_.StateOf(t).atLruHead);
  Inode *fresh = Open({3, 1, 1}, kFile);
  EXPECT_EQ(fresh, t);
  EXPECT_EQ(table_.counts().inodes, InodeTable::kRecycleAt);
  EXPECT_FALSE(Cached({1, 1, 1})) << "the recycled fid is gone";
  table_.Release(fresh);
}

TEST_F(InodeTableTest, FillDecidesWhenCachedAttributesServe) {
  struct Case {
    const char *what;
    FileAttr attr;
    bool held;
    bool strict;
    int64_t ageSeconds;
    int result;
    bool hit;
  };
  FileAttr unfilled = kFile;
  unfilled.filled = false;
  // Attributes are fresh at 2 seconds and old at 3. For a held inode an old record still gives
  // result 0, and hit tells the caller whether the attributes may be used. A released inode with
  // old attributes is given up with result 1, except for a table, which is served even after 100
  // seconds.
  const Case cases[] = {
      {"fresh file", kFile, true, true, 2, 0, true},
      {"old held file, strict", kFile, true, true, 3, 0, false},
      {"old held file, lax, filled", kFile, true, false, 3, 0, true},
      {"old held file, lax, not filled", unfilled, true, false, 3, 0, false},
      {"old released stripelet", kStripelet, false, false, 3, 1, false},
      {"old released table", kTable, false, true, 100, 0, true},
  };
  uint32_t n = 1;
  for (const Case &c : cases) {
    PlainFid fid{4, n++, 1};
    Inode *i = Open(fid, c.attr);
    if (!c.held) table_.Release(i);
    time_.AdvanceSeconds(c.ageSeconds);
    FileAttr out;
    bool hit = false;
    EXPECT_EQ(table_.Fill(fid, &out, c.strict, &hit), c.result) << c.what;
    EXPECT_EQ(hit, c.hit) << c.what;
    if (hit) { EXPECT_EQ(out.type, c.attr.type) << c.what; }
    // Result 1 for a cached fid means that Fill itself invalidated the inode and moved it to the
    // head, ready for reuse.
    if (c.result == 1) {
      auto s = table_.StateOf(i);
      EXPECT_FALSE(s.valid) << c.what;
      EXPECT_TRUE(s.atLruHead) << c.what;
    }
    if (c.held) table_.Release(i);
  }
  FileAttr out;
  // Preset to true to show that Fill clears it for a fid the table does not know.
  bool hit = true;
  EXPECT_EQ(table_.Fill({99, 99, 99}, &out, false, &hit), 1);
  EXPECT_FALSE(hit);
}

TEST_F(InodeTableTest, InvalidateSparesHeldInodesUnlessForced) {
  PlainFid fid{6, 1, 1};
  Inode *i = Open(fid, kFile);
  table_.Invalidate(fid, false);
  EXPECT_TRUE(table_.StateOf(i).valid);
  // Force takes the inode out of the hash although it is held. Its holder can go on using the
  // memory, while the next open of the same fid builds a separate inode.
  table_.Invalidate(fid, true);
  auto s = table_.StateOf(i);
  EXPECT_FALSE(s.valid);
  EXPECT_FALSE(s.inLru) << "detached until its last release";
  bool created = false;
  Inode *second = Open(fid, kFile, &created);
  EXPECT_TRUE(created);
  EXPECT_NE(second, i);
  table_.Release(i);
  EXPECT_TRUE(table_.StateOf(i).atLruHead);
  EXPECT_TRUE(table_.StateOf(second).valid) << "releasing the old one leaves the new one hashed";
  table_.Release(second);
}

TEST_F(InodeTableTest, MarkedForDeleteUnlinksOnLastRelease) {
  PlainFid fid{7, 1, 1}, parent{7, 16, 2};
  FileAttr attr = kFile;
  std::string name(255, 'n');
  name.back() = 'Z';
  // The attributes are the one place where this test supplies the name, so the name that later
  // reaches Unlink must come from the inode.
  ASSERT_TRUE(attr.SetName(name));
  EXPECT_EQ(table_.MarkForDelete(fid, parent, nullptr), nullptr) << "not cached";
  Inode *i = Open(fid, attr);
  // The returned pointer carries a reference of its own, next to the one from Open. The unlink
  // therefore waits for two releases.
  Inode *marked = table_.MarkForDelete(fid, parent, nullptr);
  ASSERT_EQ(marked, i);
  EXPECT_TRUE(table_.IsMarkedForDelete(fid));
  table_.Release(i);
  EXPECT_TRUE(hooks_.unlinked.empty()) << "one reference is left";
  hooks_.unlinkResult = 5;  // a failure is logged and the inode goes all the same
  table_.Release(marked);
  ASSERT_EQ(hooks_.unlinked.size(), 1u);
  EXPECT_EQ(hooks_.unlinked[0].first, parent);
  EXPECT_EQ(hooks_.unlinked[0].second, name) << "the 255th character is kept";
  EXPECT_FALSE(table_.StateOf(i).valid);
}

TEST_F(InodeTableTest, FlushAndSizeOperationsPinTheInode) {
  PlainFid fid{8, 1, 1};
  // Without a cached inode a flush counts as success, while setting the size reports false and
  // reading it gives -1.
  EXPECT_EQ(table_.FlushInodeWrites(fid), 0);
  EXPECT_FALSE(table_.FlushAndSetSize(fid, 5));
  EXPECT_TRUE(hooks_.limits.empty()) << "nothing cached, nothing flushed";
  uint64_t size = 0;
  EXPECT_EQ(table_.GetOpenFileSize(fid, &size), -1);

  Inode *i = Open(fid, kFile);
  // The flush error is handed back to the caller, but the bookkeeping goes on: the lowest modified
  // offset still drops to 4096, and FlushAndSetSize below still sets the size and returns true.
  hooks_.flushResult = 28;
  EXPECT_EQ(table_.FlushInodeWrites(fid), 28);
  EXPECT_EQ(table_.FlushInodeWritesFrom(fid, 4096), 28);
  EXPECT_EQ(hooks_.limits, (std::vector<uint64_t>{~0ULL, 4096}));
  EXPECT_EQ(i->lowestModifiedOffset(), 4096u);
  EXPECT_EQ(i->modCount(), 1u);
  EXPECT_TRUE(table_.FlushAndSetSize(fid, 77));
  EXPECT_EQ(table_.GetOpenFileSize(fid, &size), 0);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(table_.StateOf(i).ref, 1u) << "temporary references are given back";

  // A grown size lowers the lowest modified offset only to the old size.
  Inode *j = Open({8, 2, 1}, kFile);  // size 1000
  table_.NoteSizeChange({8, 2, 1}, 5000);
  EXPECT_EQ(j->lowestModifiedOffset(), 1000u);
  // A shrink lowers the offset to the new size: from 5000 down to 10 the smaller value is 10,
  // which is also below the 1000 recorded before.
  table_.NoteSizeChange({8, 2, 1}, 10);
  EXPECT_EQ(j->lowestModifiedOffset(), 10u);
  table_.Release(j);
  table_.Release(i);
}

// A flush pins a released table inode; another holder that opens and closes
// the table meanwhile must not leave it off the LRU list when the pin goes.
class ReopeningHooks : public InodeTableHooks {
 public:
  // Runs in the middle of a flush and calls back into the table, so the flush must not hold
  // anything that these calls need. The attributes are copied first, so the update does not read
  // from the inode it is changing.
  int FlushBuffers(Inode *inode, const uint64_t *) override {
    InodeTable *t = table;
    FileAttr attr = inode->CachedAttr();
    t->Release(
        t->CreateOrUpdate(inode->primaryFid(), &attr, nullptr, true, false, false, nullptr, true));
    return 0;
  }
  int Unlink(const PlainFid &, const char *) override { return 0; }
  InodeTable *table = nullptr;
};

TEST(InodeTablePins, APinnedInodeReturnsToTheLruList) {
  InodeTable table;
  ReopeningHooks hooks;
  hooks.table = &table;
  table.SetClient(nullptr, &hooks);
  PlainFid fid{12, 1, 1};
  Inode *t = table.CreateOrUpdate(fid, &kTable, nullptr, true, false, true, nullptr, true);
  table.Release(t);
  // The pin holds one reference while the hook opens and closes the table inode. The hook's
  // Release is therefore not the last one, and the end of the pin has to put the inode back on the
  // list.
  EXPECT_EQ(table.FlushInodeWrites(fid), 0);
  auto s = table.StateOf(t);
  EXPECT_EQ(s.ref, 0u);
  EXPECT_TRUE(s.inLru);
  EXPECT_TRUE(s.valid);
  table.NoteSizeChange(fid, 0);
  EXPECT_TRUE(table.StateOf(t).inLru);
  InodeTable::Counts c = table.counts();
  // With no holders left, every inode must be on the LRU list; one missing from it could not be
  // recycled.
  EXPECT_EQ(c.inLru, c.inodes);
}

TEST_F(InodeTableTest, CachedTimesOnlyMoveForward) {
  PlainFid fid{10, 1, 1};
  Inode *i = Open(fid, kFile);
  // Builds a message with equal access and modification times. Seconds and tenths of a millisecond
  // become milliseconds, with the fraction cut: 100 s and 25 tenths give 100000 + 2 = 100002.
  auto msgAt = [](uint32_t s, uint32_t tenths) {
    fs::AttrMsg m;
    m.mutable_atime()->set_seconds(s);
    m.mutable_atime()->set_tenthmillis(tenths);
    m.mutable_mtime()->set_seconds(s);
    m.mutable_mtime()->set_tenthmillis(tenths);
    m.set_flag45(true);
    return m;
  };
  table_.UpdateCachedAtime(fid, msgAt(100, 25));
  table_.UpdateCachedMtime(fid, msgAt(100, 25));
  EXPECT_EQ(i->CachedAttr().atime, 100002);
  EXPECT_EQ(i->CachedAttr().mtime, 100002);
  // 50 s is earlier than the cached time and is ignored, so a late message cannot turn the time
  // back.
  table_.UpdateCachedAtime(fid, msgAt(50, 0));
  EXPECT_EQ(i->CachedAttr().atime, 100002);
  table_.UpdateCachedAttrBit(fid, msgAt(1, 0));
  EXPECT_TRUE(i->CachedAttr().flag45);
  table_.Release(i);
}

TEST_F(InodeTableTest, UpdateFromAMessageKeepsFieldsItLacks) {
  PlainFid fid{11, 1, 1};
  Inode *i = Open(fid, kFile);
  fs::AttrMsg m;
  m.set_mode(0640);
  // The fourth argument is false here, unlike in Open, and the test gives back just the one
  // reference that Open took. The message sets the mode alone, so the size of 1000 must survive.
  table_.CreateOrUpdate(fid, nullptr, &m, false, true, true, nullptr, false);
  FileAttr a = i->CachedAttr();
  EXPECT_EQ(a.mode, 0640u);
  EXPECT_EQ(a.fileSize, 1000u);
  EXPECT_EQ(a.fid, fid);
  table_.Release(i);
}

TEST(InodeTest, NumChunks) {
  struct Case {
    const char *what;
    uint64_t size, chunk;
    bool inPrimary;
    uint64_t start, length;
    bool split;
    int64_t count;
  };
  const uint64_t MiB = 1 << 20, chunk = 256 * MiB;
  // The count follows the length of the range after it is cut at the end of the file. From 100 MiB
  // in a 300 MiB file 200 MiB remain, less than one chunk, so the answer is 1 although the range
  // crosses the 256 MiB mark. 600 MiB gives 256 + 256 + 88, hence 3. Data outside the primary fid
  // adds one, and so does a split over 1 MiB in the primary, but the two do not add up.
  const Case cases[] = {
      {"1 MiB in primary", 10 * MiB, chunk, true, 0, MiB, false, 1},
      {"1 MiB in primary, split", 10 * MiB, chunk, true, 0, MiB, true, 2},
      {"not in primary", 10 * MiB, chunk, false, 0, MiB, false, 2},
      {"not in primary, split", 10 * MiB, chunk, false, 0, MiB, true, 2},
      {"length 0 is one byte", 10 * MiB, chunk, true, 5, 0, true, 1},
      {"cut at end of file", 300 * MiB, chunk, true, 100 * MiB, 1000 * MiB, false, 1},
      {"two chunks", 600 * MiB, chunk, true, 0, 600 * MiB, false, 3},
      {"no chunk size", 100, 0, false, 0, 50, false, 2},
      {"no chunk size, in primary", 100, 0, true, 0, 50, false, 1},
      {"start beyond the file", 100, chunk, true, 200, 10, false, -1},
  };
  InodeTable table;
  uint32_t n = 1;
  for (const Case &c : cases) {
    FileAttr a = kFile;
    a.fileSize = c.size;
    a.chunkSize = c.chunk;
    a.dataInPrimaryFid = c.inPrimary;
    Inode *i = table.CreateOrUpdate({1, n++, 1}, &a, nullptr, true, false, true, nullptr, false);
    EXPECT_EQ(i->NumChunks(c.start, c.length, c.split), c.count) << c.what;
    table.Release(i);
  }
}

TEST(InodeTest, CachedSizeAndFreshness) {
  ManualTime time;
  InodeTable table;
  Inode *i = table.CreateOrUpdate({1, 1, 1}, &kFile, nullptr, true, false, true, nullptr, false);
  // Growing to a smaller size changes nothing and returns the current size.
  EXPECT_EQ(i->GrowCachedSize(10), 1000u);
  EXPECT_EQ(i->GrowCachedSize(2000), 2000u);
  fs::AttrMsg m;
  m.set_filesize(7);
  // Unlike GrowCachedSize, an attribute message may also shrink the size, here from 2000 to 7.
  i->UpdateCachedAttr(m, true);
  EXPECT_EQ(i->fileSize(), 7u);
  time.AdvanceSeconds(2);
  EXPECT_TRUE(i->AttrsFresh());
  time.AdvanceSeconds(1);
  EXPECT_FALSE(i->AttrsFresh());
  table.Release(i);
}

TEST(FileAttrTest, NamesUpTo255BytesAreKeptWhole) {
  FileAttr a;
  std::string n255(255, 'a');
  n255.back() = 'z';
  ASSERT_TRUE(a.SetName(n255));
  EXPECT_EQ(a.Name(), n255);
  // A refused name leaves the earlier one in place, so the caller must look at the result.
  EXPECT_FALSE(a.SetName(n255 + "x")) << "too long: refused, not cut";
  EXPECT_EQ(a.Name(), n255);
}

TEST(FileAttrTest, AnEmptyMessageLeavesANewRecordsValues) {
  FileAttr a;
  AttrMsgToFileAttr(fs::AttrMsg(), &a);
  EXPECT_TRUE(a.filled);
  EXPECT_TRUE(a.compress);
  EXPECT_TRUE(a.dataInPrimaryFid);
  EXPECT_EQ(a.type, 0);
  EXPECT_EQ(a.fileSize, 0u);
  // Whether a field is present in the message decides, not its value: an explicit false overrides
  // the default, while an absent field keeps it.
  fs::AttrMsg off;
  off.set_compress(false);
  off.set_datainprimaryfid(false);
  AttrMsgToFileAttr(off, &a);
  EXPECT_FALSE(a.compress);
  EXPECT_FALSE(a.dataInPrimaryFid);
}

TEST(RBTreeInInode, TableInodeDropsItsPutBuffers) {
  InodeTable table;
  Inode *i = table.CreateOrUpdate({1, 1, 1}, &kTable, nullptr, true, false, true, nullptr, true);
  // Counts for the process (the hook takes no state): the test reads what
  // its own inode frees.
  static int freed = 0;
  const int before = freed;
  // Must match how the values were made: they come from new int and are deleted as int.
  i->putBufferMap().freeValue = [](void *v) { ++freed; delete static_cast<int *>(v); };
  std::string k1 = "a", k2 = "m";
  i->putBufferMap().tree.Insert(TreeKey{k1.data(), 1}, new int(1));
  i->putBufferMap().tree.Insert(TreeKey{k2.data(), 1}, new int(2));
  // Forced, because the test still holds its reference and an unforced call would leave the inode
  // alone.
  table.Invalidate({1, 1, 1}, true);
  table.Release(i);  // detached: its last release takes it out of service
  EXPECT_EQ(freed - before, 0) << "the put buffers stay until the inode is rebuilt or freed";
  table.Destroy();
  EXPECT_EQ(freed - before, 2);
}

}  // namespace
}  // namespace tesk
