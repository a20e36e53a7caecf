/*
 * Checks how long the cache keeps a uid's groups, name and credential bytes, using a fake resolver
 * that counts requests and a clock moved by hand. Each request count tells whether an answer came
 * from an entry or from the resolver. The timeout is shared by the whole process, so the fixture
 * restores it after each test. The last two tests leave the fake out and cover group ordering and
 * lookup in the system's user database.
 */
#include "fs/cache/uid_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "manual_time.h"

namespace tesk {
namespace {

class FakeGrix : public UidResolver {
 public:
  int ResolveUser(uint32_t uid, std::vector<uint32_t> *gids, std::string *name,
                  std::string *credBytes) override {
    // Counted before the error check, so failed requests show up in the tests too.
    ++requests[uid];
    if (error != 0) return error;
    *gids = {uid + 1, 7, 8};
    *name = "user" + std::to_string(uid);
    if (withBytes) *credBytes = "bytes-of-" + std::to_string(uid);
    return 0;
  }
  std::map<uint32_t, int> requests;
  int error = 0;
  bool withBytes = true;
};

class UidCacheTest : public ::testing::Test {
 protected:
  // Without this, the zero timeout set by one test would carry over into the next.
  void TearDown() override { SetUidCacheTimeoutMs(UidCache::kDefaultTimeoutMs); }
  std::vector<uint32_t> Groups(UidCache &cache, uint32_t uid) {
    std::vector<uint32_t> gids;
    cache.GetUserInfo(uid, &gids, nullptr, nullptr);
    return gids;
  }
  ManualTime time_;
  FakeGrix grix_;
};

TEST_F(UidCacheTest, EntriesLiveForTheTimeout) {
  UidCache cache(&grix_);
  std::vector<uint32_t> gids;
  std::string bytes, name;
  cache.GetUserInfo(500, &gids, &bytes, &name);
  EXPECT_EQ(gids, (std::vector<uint32_t>{501, 7, 8}));
  EXPECT_EQ(name, "user500");
  EXPECT_EQ(bytes, "bytes-of-500");
  // One millisecond short of the timeout the entry still answers. That read does not prolong it:
  // one more millisecond, counted from the fill, forces a second request.
  time_.AdvanceMs(1799999);
  EXPECT_EQ(Groups(cache, 500).size(), 3u);
  EXPECT_EQ(grix_.requests[500], 1);
  time_.AdvanceMs(1);  // 1800000 ms after the fill
  EXPECT_EQ(Groups(cache, 500).size(), 3u);
  EXPECT_EQ(grix_.requests[500], 2);
}

TEST_F(UidCacheTest, CallerOutputsAlreadyFilledAreKept) {
  UidCache cache(&grix_);
  // The group list is replaced even when it holds something, whereas strings that are not empty
  // are left as they are.
  std::vector<uint32_t> gids(1, 99);  // room for fewer than groups + 1
  std::string bytes = "mine", name = "me";
  cache.GetUserInfo(5, &gids, &bytes, &name);
  EXPECT_EQ(gids, (std::vector<uint32_t>{6, 7, 8}));
  EXPECT_EQ(bytes, "mine");
  EXPECT_EQ(name, "me");
}

TEST_F(UidCacheTest, UnknownUidsAreRememberedOtherErrorsNot) {
  struct Case {
    int error;
    int requestsAfterTwoCalls;
  };
  for (const Case &c : {Case{22, 1}, Case{110, 2}}) {
    UidCache cache(&grix_);
    // Both rounds use the same uid, so the count must restart along with the new cache.
    grix_.requests.clear();
    grix_.error = c.error;
    EXPECT_TRUE(Groups(cache, 4242).empty());
    EXPECT_TRUE(Groups(cache, 4242).empty());
    // Error 22 leaves a negative entry that answers the second call, hence one request. Error 110
    // leaves nothing, hence two. The count is read before GetCredBytes, which could add to it.
    EXPECT_EQ(grix_.requests[4242], c.requestsAfterTwoCalls) << "error " << c.error;
    std::string bytes;
    EXPECT_FALSE(cache.GetCredBytes(4242, &bytes));
  }
  // A negative entry turns positive once it lapsed and the uid resolves.
  UidCache cache(&grix_);
  grix_.error = 22;
  Groups(cache, 77);
  grix_.error = 0;
  // The resolver would succeed by now, but the negative entry still answers until its timeout has
  // passed.
  EXPECT_TRUE(Groups(cache, 77).empty());
  time_.AdvanceMs(UidCache::kDefaultTimeoutMs);
  EXPECT_EQ(Groups(cache, 77).size(), 3u);
}

TEST_F(UidCacheTest, ZeroTimeoutResolvesEveryTime) {
  SetUidCacheTimeoutMs(0);
  UidCache cache(&grix_);
  EXPECT_EQ(Groups(cache, 9).size(), 3u);
  EXPECT_EQ(Groups(cache, 9).size(), 3u);
  EXPECT_EQ(grix_.requests[9], 2);
  grix_.error = 22;
  Groups(cache, 9);
  grix_.error = 0;
  EXPECT_EQ(Groups(cache, 9).size(), 3u) << "no negative entry was made";
  std::string bytes;
  // Fails although the fake would supply bytes: with a zero timeout this call yields none.
  EXPECT_FALSE(cache.GetCredBytes(9, &bytes));
}

TEST_F(UidCacheTest, CredentialBytes) {
  UidCache cache(&grix_);
  std::string bytes;
  // No earlier GetUserInfo is needed; this call fills the entry itself.
  EXPECT_TRUE(cache.GetCredBytes(3, &bytes));
  EXPECT_EQ(bytes, "bytes-of-3");
  grix_.withBytes = false;
  EXPECT_FALSE(cache.GetCredBytes(4, &bytes));
  EXPECT_FALSE(cache.GetCredBytes(4, &bytes));
  EXPECT_EQ(grix_.requests[4], 2) << "an entry without bytes is resolved again by each call";
  EXPECT_EQ(Groups(cache, 4).size(), 3u);
  EXPECT_EQ(grix_.requests[4], 2) << "its groups are served from the entry";
}

TEST_F(UidCacheTest, ClearForgetsEverything) {
  UidCache cache(&grix_);
  Groups(cache, 1);
  cache.Clear();
  Groups(cache, 1);
  // Time has not moved, so without Clear the second call would be a hit and the count would stay
  // at 1.
  EXPECT_EQ(grix_.requests[1], 2);
}

TEST(UidCacheLocal, PrimaryGroupMovesToTheFront) {
  struct Case {
    std::vector<uint32_t> in;
    uint32_t primary;
    std::vector<uint32_t> out;
  };
  // The primary group trades places with the first one, and the rest do not shift: {10, 20, 30}
  // with 30 becomes {30, 20, 10}, not {30, 10, 20}. A primary that is not in the list changes
  // nothing.
  const Case cases[] = {
      {{10, 20, 30}, 30, {30, 20, 10}},
      {{30, 20, 10}, 30, {30, 20, 10}},
      {{10}, 10, {10}},
      {{10, 20}, 99, {10, 20}},
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> gids = c.in;
    MovePrimaryGroupFirst(&gids, c.primary);
    EXPECT_EQ(gids, c.out);
  }
}

TEST(UidCacheLocal, ResolvesThisProcessUserFromTheSystemDatabase) {
  // With a null resolver the cache asks the local system instead.
  UidCache cache(nullptr);
  std::vector<uint32_t> gids;
  std::string name;
  cache.GetUserInfo(getuid(), &gids, nullptr, &name);
  ASSERT_FALSE(gids.empty());
  EXPECT_EQ(gids[0], getgid());
  EXPECT_FALSE(name.empty());
  // A uid nobody has gives no groups.
  cache.GetUserInfo(0x7ffffff0u, &gids, nullptr, nullptr);
  // The vector still held the previous user's groups, so this also shows that a failed lookup
  // empties it.
  EXPECT_TRUE(gids.empty());
}

}  // namespace
}  // namespace tesk
