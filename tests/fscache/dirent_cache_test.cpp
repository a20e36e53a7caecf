/*
 * Exercises the directory-entry cache, which maps a parent fid and a name to a child fid, under a
 * clock that the tests move by hand. A test seeds entries with Insert, resolves a path from kRoot
 * through Walk, and compares how far the lookup got, what it left unresolved and how many volume
 * links it crossed. Advancing the clock between those steps checks entry lifetime to the
 * millisecond. Counters such as liveEntries and numEntries show what lookups, removals and the
 * stale-entry scan did to the records.
 */
#include "fs/cache/dirent_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manual_time.h"

namespace tesk {
namespace {

const PlainFid kRoot{1, 16, 2};
const PlainFid kA{1, 100, 1};
const PlainFid kB{1, 101, 1};
const PlainFid kC{1, 102, 1};
const PlainFid kVolRoot{7, 16, 2};

class DirentCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { cache_.Init(4096); }

  struct Result {
    bool resolved;
    PlainFid fid;
    std::string rest;
    // Walk presets this to -1, so a 0 in a result was written by the lookup.
    int volumeLinks;
  };
  // Resolves path from kRoot. Lookup narrows rest to the part it did not resolve, so a/b/c with b
  // missing gives kA and "b/c". That remainder is a view, so it is copied into a string before it
  // leaves this function.
  Result Walk(std::string_view path, const uint32_t *uid = nullptr) {
    Result r{false, PlainFid{}, "", -1};
    std::string_view rest = path;
    r.resolved = cache_.Lookup(kRoot, path, &r.fid, &rest, &r.volumeLinks, uid);
    r.rest = std::string(rest);
    return r;
  }
  // Chains three entries, each keyed by the fid the previous one yields, so a/b/c reaches kC only
  // while all three serve.
  void InsertABC() {
    cache_.Insert(kRoot, "a", kA, DirentKind::kPlain, false, nullptr);
    cache_.Insert(kA, "b", kB, DirentKind::kPlain, false, nullptr);
    cache_.Insert(kB, "c", kC, DirentKind::kPlain, false, nullptr);
  }

  // Declared before cache_, so the clock override is in place when the cache is built and is
  // lifted after the cache is destroyed.
  ManualTime time_;
  LookupCache cache_;
};

TEST_F(DirentCacheTest, InitRoundsBucketsUpToAPrime) {
  struct Case {
    int32_t entries;
    int32_t buckets;
  };
  // A size that is not prime moves up to the next prime: 25 passes 26, 27 and 28 to reach 29, and
  // 121, which is 11 * 11, becomes 127. The prime 7 stays as it is, and 1 gives 2.
  for (const Case &c : {Case{4096, 4099}, Case{1, 2}, Case{7, 7}, Case{8, 11}, Case{25, 29},
                        Case{121, 127}}) {
    LookupCache cache;
    cache.Init(c.entries);
    EXPECT_EQ(cache.numBuckets(), c.buckets) << c.entries;
  }
}

TEST_F(DirentCacheTest, WalksAsFarAsTheCacheReaches) {
  InsertABC();
  Result all = Walk("a/b/c");
  EXPECT_TRUE(all.resolved);
  EXPECT_EQ(all.fid, kC);
  EXPECT_EQ(all.rest, "");
  EXPECT_EQ(all.volumeLinks, 0);

  Result slashes = Walk("a//b///c");
  EXPECT_EQ(slashes.fid, kC);
  EXPECT_EQ(slashes.rest, "");

  // The entry for c stays cached under kB, but without b no walk from the root can learn that fid.
  cache_.RemoveDirentCache(kA, "b");
  Result partial = Walk("a/b/c");
  EXPECT_TRUE(partial.resolved);
  EXPECT_EQ(partial.fid, kA);
  EXPECT_EQ(partial.rest, "b/c");

  // With the very first component missing there is no partial result to give, so the lookup itself
  // fails.
  EXPECT_FALSE(Walk("x/a").resolved);
}

TEST_F(DirentCacheTest, EntriesExpireAfterFiveSeconds) {
  InsertABC();
  time_.AdvanceMs(4999);
  EXPECT_EQ(Walk("a/b/c").fid, kC);
  // The walk does not refresh entries: one more millisecond and all lapse.
  time_.AdvanceMs(1);
  // The walk stops at the stale a and drops it. The entries for b and c are just as old but are
  // not reached, which is why two records stay live.
  EXPECT_FALSE(Walk("a/b/c").resolved);
  EXPECT_EQ(cache_.liveEntries(), 2) << "the lookup drops the stale entry it meets";
}

TEST_F(DirentCacheTest, EntriesOfAnotherUserAreDroppedNotUsed) {
  const uint32_t u1000 = 1000, u2000 = 2000;
  cache_.Insert(kRoot, "a", kA, DirentKind::kPlain, false, nullptr);
  cache_.Insert(kA, "b", kB, DirentKind::kPlain, false, &u2000);
  cache_.Insert(kB, "c", kC, DirentKind::kPlain, false, &u2000);

  EXPECT_EQ(Walk("a/b/c", &u2000).fid, kC);
  // The untagged a serves user 1000 as well. The walk then meets b, tagged 2000, drops it and
  // returns what it has so far; c survives because the walk did not get to it.
  Result other = Walk("a/b/c", &u1000);
  EXPECT_TRUE(other.resolved);
  EXPECT_EQ(other.fid, kA);
  EXPECT_EQ(other.rest, "b/c");
  // The entry of user 2000 is gone, for user 2000 too.
  EXPECT_EQ(Walk("a/b/c", &u2000).fid, kA);
  // Without a uid the remaining tagged entry serves.
  cache_.Insert(kA, "b", kB, DirentKind::kPlain, false, &u2000);
  EXPECT_EQ(Walk("a/b/c").fid, kC);
}

TEST_F(DirentCacheTest, LinksStopOrCountTheWalk) {
  struct Case {
    const char *what;
    DirentKind kind;
    bool follow;
    PlainFid fid;
    const char *rest;
    int volumeLinks;
  };
  const Case cases[] = {
      {"symbolic link stops before it", DirentKind::kSymlink, false, kA, "b/c", 0},
      {"volume link not crossed yet stops", DirentKind::kVolumeLink, false, kA, "b/c", 0},
      {"crossed volume link is followed", DirentKind::kVolumeLink, true, kC, "", 1},
  };
  // The cases share one cache, so each round overwrites a and b in place and the latest b decides
  // the outcome. For the crossed link b yields kVolRoot, and c has to be stored under that fid
  // instead of kB.
  for (const Case &c : cases) {
    cache_.Insert(kRoot, "a", kA, DirentKind::kPlain, false, nullptr);
    cache_.Insert(kA, "b", c.follow ? kVolRoot : kB, c.kind, c.follow, nullptr);
    cache_.Insert(c.follow ? kVolRoot : kB, "c", kC, DirentKind::kPlain, false, nullptr);
    Result r = Walk("a/b/c");
    EXPECT_TRUE(r.resolved) << c.what;
    EXPECT_EQ(r.fid, c.fid) << c.what;
    EXPECT_EQ(r.rest, c.rest) << c.what;
    EXPECT_EQ(r.volumeLinks, c.volumeLinks) << c.what;
  }
}

TEST_F(DirentCacheTest, TheThirtyThirdVolumeLinkFailsTheLookup) {
  // Going over the limit makes Lookup return false, unlike a missing component, which still gives
  // the part resolved so far.
  for (int links : {32, 33}) {
    LookupCache cache;
    cache.Init(4096);
    std::string path;
    PlainFid parent = kRoot;
    for (int i = 0; i < links; ++i) {
      PlainFid next{static_cast<uint32_t>(100 + i), 16, 2};
      cache.Insert(parent, "v" + std::to_string(i), next, DirentKind::kVolumeLink, true, nullptr);
      path += (i ? "/v" : "v") + std::to_string(i);
      parent = next;
    }
    PlainFid out;
    std::string_view rest;
    int count = 0;
    EXPECT_EQ(cache.Lookup(kRoot, path, &out, &rest, &count, nullptr), links == 32) << links;
  }
}

TEST_F(DirentCacheTest, RemovePathLeavesTheLastComponentWithoutTrailingSlash) {
  InsertABC();
  // This form drops a and spares b, so putting a back makes the whole path resolve again. With the
  // trailing slash below, b goes too and the walk ends at a.
  cache_.RemovePath(kRoot, "a/b");
  EXPECT_FALSE(Walk("a").resolved);
  cache_.Insert(kRoot, "a", kA, DirentKind::kPlain, false, nullptr);
  EXPECT_EQ(Walk("a/b/c").fid, kC) << "b under a stays";

  cache_.RemovePath(kRoot, "a/b/");
  EXPECT_FALSE(Walk("a").resolved);
  cache_.Insert(kRoot, "a", kA, DirentKind::kPlain, false, nullptr);
  Result r = Walk("a/b/c");
  EXPECT_EQ(r.fid, kA);
  EXPECT_EQ(r.rest, "b/c");
}

TEST_F(DirentCacheTest, ReinsertUpdatesInPlace) {
  cache_.Insert(kRoot, "a", kA, DirentKind::kPlain, false, nullptr);
  time_.AdvanceMs(4000);
  // The same parent and name overwrite the record, which gets the new fid and a new five-second
  // life.
  cache_.Insert(kRoot, "a", kB, DirentKind::kPlain, false, nullptr);
  EXPECT_EQ(cache_.liveEntries(), 1);
  time_.AdvanceMs(4000);  // 8 s after the first insert, 4 s after the second
  EXPECT_EQ(Walk("a").fid, kB);
}

TEST_F(DirentCacheTest, ReleasedRecordsAreKeptUpToTheRequestedNumber) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) {
    names.push_back("n" + std::to_string(i));
    cache_.Insert(kRoot, names.back(), kA, DirentKind::kPlain, false, nullptr);
  }
  EXPECT_EQ(cache_.numEntries(), 5000);
  // numEntries counts free records along with live ones. Of the 5000 removed, 4096, the number
  // given to Init, stay on the free list and the other 904 are given up.
  for (const std::string &n : names) cache_.RemoveDirentCache(kRoot, n);
  EXPECT_EQ(cache_.numEntries(), 4096);
  EXPECT_EQ(cache_.freeRecords(), 4096);
  EXPECT_EQ(cache_.liveEntries(), 0);
  // Reuse takes records from the free list.
  cache_.Insert(kRoot, "again", kA, DirentKind::kPlain, false, nullptr);
  EXPECT_EQ(cache_.numEntries(), 4096);
}

TEST_F(DirentCacheTest, ScannerSweepsInSlicesAndWraps) {
  const uint32_t n = static_cast<uint32_t>(cache_.numBuckets());
  // A name in a given bucket.
  auto nameIn = [&](uint32_t bucket) {
    for (int i = 0;; ++i) {
      std::string name = "s" + std::to_string(i);
      if (LookupCache::BucketOf(kRoot, name, n) == bucket) return name;
    }
  };
  auto insertStale = [&](std::initializer_list<uint32_t> buckets) {
    for (uint32_t b : buckets)
      cache_.Insert(kRoot, nameIn(b), kA, DirentKind::kPlain, false, nullptr);
    time_.AdvanceMs(5000);
  };
  insertStale({3999, 4000, 4098});
  cache_.ScanStaleEntries(4000, 0);  // buckets 0..3999
  EXPECT_EQ(cache_.lastScanBucket(), 4000);
  EXPECT_EQ(cache_.liveEntries(), 2);
  insertStale({0, 156, 157});
  // The scan resumes at 4000: 99 buckets up to 4098, then the remaining 157 from 0 to 156. Of five
  // stale entries it drops those in 4000, 4098, 0 and 156.
  cache_.ScanStaleEntries(256, 0);  // 4000..4098 and 0..156
  EXPECT_EQ(cache_.lastScanBucket(), 157);
  EXPECT_EQ(cache_.liveEntries(), 1) << "only bucket 157 is left";
}

TEST_F(DirentCacheTest, ScannerKeepsFreshEntriesAndHonoursTheEntryBudget) {
  for (int i = 0; i < 50; ++i) {
    cache_.Insert(kRoot, "old" + std::to_string(i), kA, DirentKind::kPlain, false, nullptr);
  }
  time_.AdvanceMs(6000);
  // The budget of 10 ends the sweep early although every bucket is allowed, so 40 of the 50 stale
  // entries remain. The 0 in the later call means no entry limit.
  cache_.ScanStaleEntries(cache_.numBuckets(), 10);
  EXPECT_EQ(cache_.liveEntries(), 40);
  cache_.Insert(kRoot, "fresh", kB, DirentKind::kPlain, false, nullptr);
  cache_.ScanStaleEntries(cache_.numBuckets(), 0);
  EXPECT_EQ(cache_.liveEntries(), 1);
  EXPECT_EQ(Walk("fresh").fid, kB);
}

TEST_F(DirentCacheTest, DisabledCacheDoesNothing) {
  LookupCache off;
  off.Insert(kRoot, "a", kA, DirentKind::kPlain, false, nullptr);
  PlainFid out;
  std::string_view rest;
  int links = 0;
  EXPECT_FALSE(off.Lookup(kRoot, "a", &out, &rest, &links, nullptr));
  cache_.Insert(kRoot, "a", kA, DirentKind::kPlain, false, nullptr);
  // Clear does more than empty the cache: it also leaves it disabled.
  cache_.Clear();
  EXPECT_FALSE(cache_.enabled());
  EXPECT_FALSE(Walk("a").resolved);
}

TEST_F(DirentCacheTest, LongNamesAreKeptWhole) {
  std::string name255(255, 'x');
  // The distinct last character matters: if names were cut to 254 bytes, this entry would be found
  // under name254.
  name255.back() = 'Z';
  std::string name254 = name255.substr(0, 254);
  cache_.Insert(kRoot, name255, kA, DirentKind::kPlain, false, nullptr);
  EXPECT_EQ(Walk(name255).fid, kA);
  EXPECT_FALSE(Walk(name254).resolved) << "a name one character shorter is another name";
}

}  // namespace
}  // namespace tesk
