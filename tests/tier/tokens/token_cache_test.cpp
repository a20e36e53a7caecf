// A file's token cache: one fetch per group of 64 clusters and user while
// the others wait, lifetimes on the library's clock, invalidation, and
// the file's offline backend containers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tier/tokens/stripelet_token_cache.h"

namespace tesk {
namespace {

namespace gw = fs::braskgateway;

// Drives StripeletTokenCache through a scripted Fetcher that stands in for the gateway, and counts
// fetches to tell a cached answer from a new one. A lookup names a chunk, a cluster and a user; on
// a miss the cache calls the fetcher for the whole group of 64 clusters and then hands out the
// record of the one asked for. Tests about lifetimes install a ManualClock, which the fetcher
// reads too when it sets expiries. The last test covers OfflineCidCache, which needs no fetcher.
constexpr int64_t kSecond = 1000000000;

fs::FidMsg Chunk() {
  fs::FidMsg fid;
  fid.set_cid(2100);
  fid.set_cinum(33);
  fid.set_uniq(1);
  return fid;
}

// A fetcher that records its calls and fills descriptors of purged
// clusters whose tokens expire `lifetime` seconds after the fetch.
struct Fetcher {
  // Atomic because the threaded tests let the cache call the fetcher from several threads.
  std::atomic<int> calls{0};
  std::vector<int> results;  // scripted results of the first calls
  int64_t lifetimeSeconds = 3600;
  bool purged = true;
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint32_t>> asked;  // (first, count)

  ClusterAccessFetcher Function() {
    // The function keeps a pointer to this Fetcher, so the Fetcher must outlive the cache; the
    // tests declare it first for that reason.
    return [this](const fs::FidMsg &, uint32_t first, uint32_t count, gw::ClusterAccessInfo *out) {
      const int call = calls++;
      {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back({first, count});
      }
      // A scripted failure returns before `out` is touched, but it has already been counted and
      // recorded. A scripted 0, or a call past the end of the list, succeeds.
      if (call < static_cast<int>(results.size()) && results[call] != 0) return results[call];
      // Expiry in milliseconds, taken from the same clock the tests advance.
      const uint64_t expiry =
          static_cast<uint64_t>(CurrentClock().RealtimeNanos() / 1000000) + lifetimeSeconds * 1000;
      for (uint32_t i = 0; i < count; ++i) {
        auto *cluster = out->add_clusters();
        cluster->set_idx(first + i);
        cluster->set_purged(purged);
        cluster->add_blockreps();
        auto *location = out->add_vcdlocations();
        location->mutable_firstfrag()->mutable_fid()->set_cid(900);
        // The cluster index doubles as cinum, so a test can tell from the fragment which location
        // it was given.
        location->mutable_firstfrag()->mutable_fid()->set_cinum(first + i);
        // One token is added below, so index 0 is valid and 7 is not. The first cluster of a group
        // gets the bad one.
        location->mutable_firstfrag()->set_tokenidx(i == 0 ? 7 : 0);  // 7: beyond the tokens
      }
      out->add_tokens("gw-token");
      out->set_token("access");
      out->set_value4(expiry);
      out->set_value6(purged ? expiry : 0);
      return 0;
    };
  }
};

TEST(StripeletTokenCache, OneFetchPerGroupAndUser) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  Fetcher fetcher;
  StripeletTokenCache cache(fetcher.Function());
  TieredTokenParam token;
  ASSERT_EQ(cache.GetStripeletToken(Chunk(), 1, 3, &token, 500), 0);
  ASSERT_EQ(cache.GetStripeletToken(Chunk(), 1, 60, &token, 500), 0);
  EXPECT_EQ(fetcher.calls, 1);
  EXPECT_EQ(token.cluster.idx(), 60u);
  EXPECT_EQ(token.frags[0].fid.cinum(), 60u);
  EXPECT_EQ(token.frags[0].token, "gw-token");
  // Cluster 70 lies in the group of 64; another user has a cache entry of
  // their own.
  ASSERT_EQ(cache.GetStripeletToken(Chunk(), 1, 70, &token, 500), 0);
  EXPECT_EQ(token.frags[0].fid.cinum(), 70u);
  ASSERT_EQ(cache.GetStripeletToken(Chunk(), 1, 3, &token, 501), 0);
  EXPECT_EQ(fetcher.calls, 3);
  // The fetch for cluster 70 is rounded down to its group: 70 / 64 = 1, so it starts at 64 and
  // asks for 64 clusters.
  EXPECT_EQ(fetcher.asked[1], std::make_pair(64u, 64u));
  // A token index beyond the gateway's tokens leaves the fragment without one.
  ASSERT_EQ(cache.GetStripeletToken(Chunk(), 1, 0, &token, 500), 0);
  // The lookup itself still succeeds, served from the group cached earlier.
  EXPECT_EQ(token.frags[0].token, "");
}

TEST(StripeletTokenCache, LifetimesAndInvalidation) {
  struct Case {
    const char *name;
    int64_t lifetimeSeconds;
    bool purged;
    int64_t advanceSeconds;
    bool invalidate;
    int fetches;
  };
  // 601 seconds passes the ten-minute limit while the tokens still have most of their hour. 31
  // seconds is far below that limit, so there the 30-second token lifetime causes the second
  // fetch.
  const Case cases[] = {
      {"fresh entry", 3600, true, 10, false, 1},
      {"older than ten minutes", 3600, true, 601, false, 2},
      {"tokens expired", 30, true, 31, false, 2},
      {"no purged cluster: every lookup fetches", 3600, false, 0, false, 2},
      {"invalidated", 3600, true, 0, true, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    ScopedClockOverride use(clock);
    Fetcher fetcher;
    fetcher.lifetimeSeconds = c.lifetimeSeconds;
    fetcher.purged = c.purged;
    StripeletTokenCache cache(fetcher.Function());
    TieredTokenParam token;
    ASSERT_EQ(cache.GetStripeletToken(Chunk(), 0, 5, &token, 1), 0);
    clock.Advance(c.advanceSeconds * kSecond);
    // Names cluster 9 although 5 is looked up: both lie in group 0 to 63, and invalidation drops
    // the entry of the whole group.
    if (c.invalidate) cache.InvalidateStripeletToken(Chunk(), 0, 9, 1);
    ASSERT_EQ(cache.GetStripeletToken(Chunk(), 0, 5, &token, 1), 0);
    EXPECT_EQ(fetcher.calls, c.fetches);
  }
}

TEST(StripeletTokenCache, StaleAnswersAreAskedAgainTwice) {
  struct Case {
    std::vector<int> results;
    int result;
    int calls;
  };
  // Result 116 is retried up to two times, so the third call decides: it is past the script and
  // succeeds in the first case, and returns 116 in the second. Another error such as 5 is returned
  // at once.
  const Case cases[] = {
      {{116, 116}, 0, 3},
      {{116, 116, 116}, 116, 3},
      {{5}, 5, 1},
  };
  for (const Case &c : cases) {
    Fetcher fetcher;
    fetcher.results = c.results;
    StripeletTokenCache cache(fetcher.Function());
    TieredTokenParam token;
    token.numFrags = 9;  // untouched on failure
    EXPECT_EQ(cache.GetStripeletToken(Chunk(), 0, 1, &token, 1), c.result);
    EXPECT_EQ(fetcher.calls, c.calls);
    if (c.result != 0) {
      EXPECT_EQ(token.numFrags, 9);
    }
  }
}

TEST(StripeletTokenCache, WaitersShareOneFetchAndRetryAfterAFailedOne) {
  // The first fetch blocks until every reader waits on it, then fails; one
  // of the waiters fetches again and the rest share that.
  Fetcher fetcher;
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> started{0};
  ClusterAccessFetcher inner = fetcher.Function();
  StripeletTokenCache cache([&](const fs::FidMsg &fid, uint32_t first, uint32_t count,
                                gw::ClusterAccessInfo *out) {
    // The count is raised after the wait, so a second fetch let through for this group meanwhile
    // would block here as well and fail too, which the count of failures below would show.
    if (fetcher.calls == 0) {
      std::unique_lock<std::mutex> lock(gate);
      opened.wait(lock, [&] { return open; });
      ++fetcher.calls;
      return 5;
    }
    return inner(fid, first, count, out);
  });
  constexpr int kReaders = 8;
  std::vector<int> results(kReaders, -1);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      ++started;
      TieredTokenParam token;
      // Clusters 0 to 7 share one group, so one fetch can serve the eight readers. Each thread
      // writes its own element, which needs no lock.
      results[i] = cache.GetStripeletToken(Chunk(), 0, static_cast<uint32_t>(i), &token, 7);
    });
  }
  while (started < kReaders) std::this_thread::yield();
  {
    // Changing the flag under the mutex keeps the fetcher from missing the wake-up between its
    // test of `open` and its wait.
    std::lock_guard<std::mutex> lock(gate);
    open = true;
  }
  opened.notify_all();
  for (std::thread &t : readers) t.join();
  // Only the first fetcher sees its failure; one waiter fetched again.
  int failed = 0;
  for (int r : results) failed += r != 0;
  EXPECT_EQ(failed, 1);
  // One gated call plus one successful retry. The lookup after this must find the entry the retry
  // left.
  EXPECT_EQ(fetcher.calls, 2);
  TieredTokenParam token;
  EXPECT_EQ(cache.GetStripeletToken(Chunk(), 0, 1, &token, 7), 0);
}

TEST(StripeletTokenCache, ManyReadersManyGroups) {
  Fetcher fetcher;
  StripeletTokenCache cache(fetcher.Function());
  std::vector<std::thread> readers;
  std::atomic<int> errors{0};
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (uint32_t i = 0; i < 400; ++i) {
        TieredTokenParam token;
        // 37 is odd, so 256 steps in a row visit 256 different clusters; with 400 steps every
        // thread reaches all four groups.
        const uint32_t cluster = (i * 37 + t) % 256;
        if (cache.GetStripeletToken(Chunk(), 1, cluster, &token, 1) != 0 ||
            token.cluster.idx() != cluster) {
          ++errors;
        }
        // Drops a group eight times per thread, at i = 0, 50 and so on to 350, while other threads
        // may be reading or fetching it.
        if (i % 50 == 0) cache.InvalidateStripeletToken(Chunk(), 1, cluster, 1);
      }
    });
  }
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(errors, 0);
  // Four groups need at least four fetches; how many more the invalidations cause depends on
  // timing.
  EXPECT_GE(fetcher.calls, 4);
}

TEST(OfflineCidCache, KeepsTheLastEightForFiveMinutesFromTheFirstMark) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  OfflineCidCache offline;
  EXPECT_FALSE(offline.IsOffline(1));
  // Nine marks for eight places: the ninth pushes out container 1, the oldest.
  for (uint32_t cid = 1; cid <= 9; ++cid) offline.MarkOffline(cid);
  EXPECT_FALSE(offline.IsOffline(1));
  for (uint32_t cid = 2; cid <= 9; ++cid) EXPECT_TRUE(offline.IsOffline(cid)) << cid;
  clock.Advance(200 * kSecond);
  offline.MarkOffline(2);  // already listed: the ring keeps its start
  // 200 + 101 = 301 seconds since the first mark, just past five minutes. Container 2 expires with
  // the rest although it was marked again 101 seconds ago.
  clock.Advance(101 * kSecond);
  EXPECT_FALSE(offline.IsOffline(2));
  EXPECT_FALSE(offline.IsOffline(9));
  // A mark after the expiry starts a new list: container 4 is offline again, but 5 from the old
  // list does not come back with it.
  offline.MarkOffline(4);
  EXPECT_TRUE(offline.IsOffline(4));
  EXPECT_FALSE(offline.IsOffline(5));
}

}  // namespace
}  // namespace tesk
