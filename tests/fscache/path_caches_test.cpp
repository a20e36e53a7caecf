/*
 * Tests three caches that share a pattern of timed entries: path to fid, volume id to root fid and
 * mount path, and fid to path. Each test inserts entries, moves a manual clock where expiry
 * matters, and looks them up again. A successful lookup renews an entry, so the clock steps are
 * measured from the last use and not from the insert. The path cache also works with an inode
 * table, since invalidating paths can push their unheld inodes out of it.
 */
#include "fs/cache/path_caches.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/inode/inode_table.h"
#include "manual_time.h"

namespace tesk {
namespace {

const PlainFid kF1{5, 100, 1};
const PlainFid kF2{5, 200, 1};

class FidCacheTest : public ::testing::Test {
 protected:
  // The second argument switches the cache off when true. inodes_ is declared before cache_ and so
  // outlives the cache that is given its address.
  void SetUp() override { cache_.Init(&inodes_, false); }
  // A lookup that looks like a plain query can change the cache: a hit renews the entry, and a
  // stale entry or one of another user is dropped.
  bool Has(std::string_view path, const uint32_t *uid = nullptr, PlainFid *fid = nullptr) {
    PlainFid out;
    bool hit = cache_.Lookup(path, &out, uid);
    if (fid != nullptr) *fid = out;
    return hit;
  }

  ManualTime time_;
  InodeTable inodes_;
  FidCache cache_;
};

TEST_F(FidCacheTest, SlidingExpiryOfThreeSeconds) {
  cache_.Insert("/a", kF1, nullptr);
  time_.AdvanceSeconds(2);
  EXPECT_TRUE(Has("/a")) << "2 s after the last use";
  // Four seconds have passed since the insert but two since the last lookup, so the entry still
  // serves. It lapses at exactly three unused seconds.
  time_.AdvanceSeconds(2);
  EXPECT_TRUE(Has("/a")) << "the previous lookup renewed it";
  time_.AdvanceSeconds(3);
  EXPECT_FALSE(Has("/a"));
  EXPECT_EQ(cache_.items(), 0) << "the lookup that found it stale removed it";
}

TEST_F(FidCacheTest, ReinsertKeepsOrReplaces) {
  cache_.Insert("/a", kF1, nullptr);
  cache_.Insert("/a", kF1, nullptr);
  EXPECT_EQ(cache_.items(), 1);
  // A different fid for a known path replaces the old one instead of adding a second entry.
  cache_.Insert("/a", kF2, nullptr);
  EXPECT_EQ(cache_.items(), 1);
  PlainFid fid;
  ASSERT_TRUE(Has("/a", nullptr, &fid));
  EXPECT_EQ(fid, kF2);
}

TEST_F(FidCacheTest, UidTaggedEntriesServeOnlyTheirUser) {
  const uint32_t u1000 = 1000, u2000 = 2000;
  cache_.Insert("/home/x", kF1, &u1000);
  EXPECT_TRUE(Has("/home/x", &u1000));
  EXPECT_TRUE(Has("/home/x")) << "a lookup without uid is served";
  EXPECT_FALSE(Has("/home/x", &u2000));
  EXPECT_FALSE(Has("/home/x", &u1000)) << "the other user's lookup dropped it";
  // Inserting for another user replaces the tagged entry.
  cache_.Insert("/home/x", kF1, &u1000);
  // Afterwards the path belongs to user 2000 alone; the entry of user 1000 is not kept beside it.
  cache_.Insert("/home/x", kF2, &u2000);
  PlainFid fid;
  ASSERT_TRUE(Has("/home/x", &u2000, &fid));
  EXPECT_EQ(fid, kF2);
  EXPECT_FALSE(Has("/home/x", &u1000));
}

TEST_F(FidCacheTest, InvalidatePathsByPrefix) {
  // Table inodes stay cached and valid after their last release, so the
  // invalidation is visible on them.
  FileAttr table;
  table.type = fs::FTKvstore;
  table.subtype = fs::FSTKvTable;
  struct Case {
    const char *path;
    PlainFid fid;
    bool held;
    bool dropped;
  };
  // Prefixes are compared as plain text, not by path component, so /a also drops /ab. The prefix
  // /zzz matches nothing and must not keep the second one from being applied.
  const Case cases[] = {
      {"/a", {5, 1, 1}, false, true},   {"/a/b", {5, 2, 1}, false, true},
      {"/ab", {5, 3, 1}, false, true},  {"/b", {5, 4, 1}, false, false},
      {"/a/held", {5, 5, 1}, true, true},
  };
  Inode *inodes[5];
  for (int i = 0; i < 5; ++i) {
    cache_.Insert(cases[i].path, cases[i].fid, nullptr);
    inodes[i] =
        inodes_.CreateOrUpdate(cases[i].fid, &table, nullptr, true, true, true, nullptr, true);
    // The held inode keeps its reference until the end of the test, which is what spares it from
    // the invalidation.
    if (!cases[i].held) inodes_.Release(inodes[i]);
  }
  std::string_view prefixes[] = {"/zzz", "/a"};
  cache_.InvalidatePaths(prefixes, 2);
  for (int i = 0; i < 5; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(Has(c.path), !c.dropped) << c.path;
    // Unreferenced inodes of dropped paths leave the table; a held one stays.
    EXPECT_EQ(inodes_.StateOf(inodes[i]).valid, !c.dropped || c.held) << c.path;
  }
  inodes_.Release(inodes[4]);
}

TEST_F(FidCacheTest, EvictsTheLeastRecentlyUsedAtTheLimit) {
  // No clock step is needed, since the order of use alone decides who goes. The loop fills the
  // cache to its maximum of kLimit - 1 entries, and the next new path pushes one out.
  for (int i = 0; i < FidCache::kLimit - 1; ++i) {
    cache_.Insert("/p" + std::to_string(i), PlainFid{1, static_cast<uint32_t>(i), 1}, nullptr);
  }
  EXPECT_EQ(cache_.items(), FidCache::kLimit - 1);
  // After this lookup /p1 is the least recently used entry, so it goes when /new arrives.
  EXPECT_TRUE(Has("/p0")) << "moves /p0 away from the eviction end";
  cache_.Insert("/new", kF1, nullptr);  // the 16411th distinct insert
  EXPECT_EQ(cache_.items(), FidCache::kLimit - 1);
  EXPECT_TRUE(Has("/p0"));
  EXPECT_FALSE(Has("/p1"));
  EXPECT_TRUE(Has("/new"));
}

// A path key is kept whole, however long: paths that share a long prefix
// stay apart.
TEST_F(FidCacheTest, LongPathsAreKeptWhole) {
  std::string longest(kMaxCachedPathBytes, 'd');
  longest[0] = '/';
  // The two paths differ in the last byte alone. A key cut at kMaxCachedPathBytes would make them
  // one entry, and the second insert would replace kF1.
  const std::string longer = longest + "x";
  EXPECT_TRUE(cache_.Insert(longest, kF1, nullptr));
  EXPECT_TRUE(cache_.Insert(longer, kF2, nullptr));
  PlainFid fid;
  ASSERT_TRUE(Has(longest, nullptr, &fid));
  EXPECT_EQ(fid, kF1);
  ASSERT_TRUE(Has(longer, nullptr, &fid));
  EXPECT_EQ(fid, kF2);
  EXPECT_TRUE(cache_.Remove(longer, &fid));
  EXPECT_FALSE(Has(longer));
}

TEST_F(FidCacheTest, DisabledCacheIgnoresEverything) {
  FidCache off;
  // A disabled cache accepts a null inode table, and its calls return false without storing
  // anything.
  off.Init(nullptr, true);
  EXPECT_FALSE(off.Insert("/a", kF1, nullptr));
  PlainFid fid;
  EXPECT_FALSE(off.Lookup("/a", &fid, nullptr));
  EXPECT_FALSE(off.Remove("/a", &fid));
  EXPECT_EQ(off.items(), 0);
}

TEST_F(FidCacheTest, RemoveIgnoresTheUidTag) {
  const uint32_t u = 7;
  cache_.Insert("/a", kF1, &u);
  PlainFid fid;
  // No uid is passed, and the entry goes although it is tagged. The fid of the removed entry is
  // handed back to the caller.
  EXPECT_TRUE(cache_.Remove("/a", &fid));
  EXPECT_EQ(fid, kF1);
  EXPECT_FALSE(cache_.Remove("/a", &fid));
}

TEST(VolumeCacheTest, ExpiryLookupsAndReplacement) {
  ManualTime time;
  VolumeCache cache;
  cache.Init(false);
  cache.Insert(42, kF1, "/mnt/v", false);
  time.AdvanceSeconds(599);
  PlainFid fid;
  bool root = true;
  ASSERT_TRUE(cache.LookupFid(42, &fid, &root));
  EXPECT_EQ(fid, kF1);
  EXPECT_FALSE(root);
  // 1198 seconds after the insert the entry is still there, because LookupFid renewed it at 599.
  time.AdvanceSeconds(599);
  char name[4096];
  ASSERT_TRUE(cache.LookupName(42, name, sizeof name)) << "refreshed by the last lookup";
  EXPECT_STREQ(name, "/mnt/v");
  char small[4];
  // "/mnt/v" needs seven bytes with its terminator. With four the lookup fails instead of
  // returning a cut path.
  EXPECT_FALSE(cache.LookupName(42, small, sizeof small)) << "does not fit with its NUL";

  cache.Insert(42, kF2, "/mnt/w", true);
  EXPECT_EQ(cache.items(), 1);
  ASSERT_TRUE(cache.LookupFid(42, &fid, &root));
  EXPECT_EQ(fid, kF2);
  EXPECT_TRUE(root);
  time.AdvanceSeconds(600);
  EXPECT_FALSE(cache.LookupFid(42, &fid, &root));
  EXPECT_EQ(cache.items(), 0);

  cache.Insert(43, kF1, "", true);
  // The entry exists, as the Remove below confirms, but a volume without a mount path counts as a
  // miss for a name lookup.
  EXPECT_FALSE(cache.LookupName(43, name, sizeof name)) << "no mount path to give";
  EXPECT_TRUE(cache.Remove(43));
  EXPECT_FALSE(cache.Remove(43));
}

TEST(VolumeCacheTest, LimitEvictsOldest) {
  VolumeCache cache;
  cache.Init(false);
  for (uint32_t v = 0; v < static_cast<uint32_t>(VolumeCache::kLimit); ++v) {
    cache.Insert(v, kF1, "/m", false);
  }
  // kLimit inserts leave kLimit - 1 entries: the last one reaches the limit and evicts volume 0,
  // the oldest.
  EXPECT_EQ(cache.items(), VolumeCache::kLimit - 1);
  PlainFid fid;
  bool root;
  EXPECT_FALSE(cache.LookupFid(0, &fid, &root));
  EXPECT_TRUE(cache.LookupFid(1, &fid, &root));
}

TEST(FidPathCacheTest, FidsSharingABucketAreToldApart) {
  ManualTime time;
  FidPathCache cache;
  cache.Init(false);
  // cid + cinum equal: one bucket.
  const PlainFid a{10, 20, 1}, b{20, 10, 1}, c{10, 20, 2};
  ASSERT_EQ(FidPathCache::BucketOf(a), FidPathCache::BucketOf(b));
  cache.Insert(a, "/a");
  cache.Insert(b, "/b");
  cache.Insert(c, "/c");
  char buf[4096];
  for (auto [fid, path] : {std::pair{a, "/a"}, std::pair{b, "/b"}, std::pair{c, "/c"}}) {
    ASSERT_TRUE(cache.Lookup(fid, buf, sizeof buf));
    EXPECT_STREQ(buf, path);
  }
  time.AdvanceSeconds(899);
  EXPECT_TRUE(cache.Lookup(a, buf, sizeof buf));
  // The lookup at 899 seconds renewed a, so it takes another full 900 for it to lapse.
  time.AdvanceSeconds(900);
  EXPECT_FALSE(cache.Lookup(a, buf, sizeof buf));
}

TEST(FidPathCacheTest, InsertReplacesPathAndRefusesEmptyOrOverlong) {
  FidPathCache cache;
  cache.Init(false);
  EXPECT_FALSE(cache.Insert(kF1, ""));
  // One byte over the limit is refused here, whereas FidCache takes a path of that length as a
  // key.
  EXPECT_FALSE(cache.Insert(kF1, std::string(kMaxCachedPathBytes + 1, 'p')));
  EXPECT_TRUE(cache.Insert(kF1, "/old"));
  EXPECT_TRUE(cache.Insert(kF1, "/new"));
  EXPECT_EQ(cache.items(), 1);
  // Exactly the size of "/new" with its terminator, the smallest buffer that works.
  char buf[5];
  ASSERT_TRUE(cache.Lookup(kF1, buf, sizeof buf));
  EXPECT_STREQ(buf, "/new");
  EXPECT_TRUE(cache.Remove(kF1));
  EXPECT_FALSE(cache.Lookup(kF1, buf, sizeof buf));
}

}  // namespace
}  // namespace tesk
