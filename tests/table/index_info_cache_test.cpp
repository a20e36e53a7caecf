// The per-user index lists of a table: what a user gets back, what the
// descriptors cost in the client's table-cache budget, and what a full
// budget does to a user's list.
#include "table/index_info_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/trace/gtrace.h"
#include "table/info/table_info.h"
#include "trace_capture.h"

namespace tesk {
namespace {

using testing_table::Has;
using testing_table::TableTraceOf;

// Adds up the signed changes the cache reports, so bytes charged and later given back cancel out.
// It never fills by itself: a test sets `full`.
class CountingBudget : public TableCacheBudget {
 public:
  bool AtMaximum() override { return full; }
  void Change(int64_t bytes) override { mapBytes += bytes; }
  void ChangeIndexBytes(int64_t bytes) override { indexBytes += bytes; }
  void Trim() override { ++trims; }
  bool full = false;
  int64_t mapBytes = 0;
  int64_t indexBytes = 0;
  int trims = 0;
};

// The siinfo part is what sets this apart from Replica(), whose descriptors the cache is expected
// to leave out of a user's list.
fs::TableReplicaDesc Index(uint32_t id, const std::string &name) {
  fs::TableReplicaDesc desc;
  desc.set_replicaid(id);
  desc.set_tablepath(name);
  desc.mutable_siinfo()->set_indexname(name);
  return desc;
}

fs::TableReplicaDesc Replica(uint32_t id, const std::string &name) {
  fs::TableReplicaDesc desc;
  desc.set_replicaid(id);
  desc.set_tablepath(name);
  return desc;
}

fs::TableReplicaListResponse Listing(const std::vector<fs::TableReplicaDesc> &descs) {
  fs::TableReplicaListResponse listing;
  for (const auto &desc : descs) *listing.add_replicas() = desc;
  return listing;
}

// The charge expected for one descriptor: its serialised size plus a flat 64, so 30 bytes cost 94.
// It has to agree with the cache's own formula, or every byte check here fails.
int64_t Cost(const fs::TableReplicaDesc &desc) {
  return static_cast<int64_t>(desc.ByteSizeLong()) + 64;
}

std::vector<std::string> Names(const fs::TableReplicaListResponse &response) {
  std::vector<std::string> names;
  for (const auto &desc : response.replicas()) names.push_back(desc.tablepath());
  return names;
}

class IndexInfoCacheTest : public ::testing::Test {
 protected:
  IndexInfoCacheTest() : cache_(PlainFid{2049, 16, 3}) { cache_.SetBudget(&budget_); }
  // The cache's lines need the library's trace, which a client would make.
  static void SetUpTestSuite() { ASSERT_EQ(InitTrace(nullptr, nullptr, 64), 0); }
  // Declared ahead of cache_, which is given its address: members are destroyed in reverse order,
  // so the budget outlives the cache.
  CountingBudget budget_;
  IndexInfoCache cache_;
};

TEST_F(IndexInfoCacheTest, EachUserGetsTheIndexesOfItsOwnListingAndDescriptorsCountOnce) {
  const auto a = Index(7, "/vol/ia"), b = Index(9, "/vol/ib");
  // The replica sits between the two indexes, so the byte count shows that it is skipped without
  // ending the listing.
  cache_.Update(5, 1, Listing({a, Replica(3, "/vol/r"), b}));
  EXPECT_EQ(budget_.indexBytes, Cost(a) + Cost(b));
  // Another user sees only one of them; the shared descriptor costs nothing more.
  cache_.Update(6, 1, Listing({b}));
  EXPECT_EQ(budget_.indexBytes, Cost(a) + Cost(b));
  EXPECT_EQ(budget_.mapBytes, 0);

  // User 8 never had a listing, and user 5's was stored under version 1, so asking with version 2
  // misses as well.
  const struct {
    uint32_t uid;
    uint64_t version;
    bool found;
    std::vector<std::string> names;
  } cases[] = {
      {5, 1, true, {"/vol/ia", "/vol/ib"}},
      {6, 1, true, {"/vol/ib"}},
      {8, 1, false, {}},
      {5, 2, false, {}},  // made at another schema version
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uid);
    fs::TableReplicaListResponse response;
    // The response starts out dirty: Get has to reset the status and drop the old entry on a miss
    // too, not just on a hit.
    response.set_status(13);
    *response.add_replicas() = Replica(1, "left over");
    EXPECT_EQ(cache_.Get(c.uid, c.version, &response), c.found);
    EXPECT_EQ(response.status(), 0);
    EXPECT_EQ(Names(response), c.names);
  }
  cache_.Clear();
  // Both descriptors are given back once each, although /vol/ib was on two users' lists; a refund
  // per user would leave the total below zero.
  EXPECT_EQ(budget_.indexBytes, 0);
  fs::TableReplicaListResponse response;
  EXPECT_FALSE(cache_.Get(5, 1, &response));
}

// Users 5 and 6 share descriptor 7 before the budget fills. User 5's update then fails as a whole
// and its earlier list goes too, while user 6 keeps the descriptor, so the bytes stay the same.
TEST_F(IndexInfoCacheTest, AFullBudgetDropsTheUsersListAndCostsNothing) {
  cache_.Update(5, 1, Listing({Index(7, "/vol/ia")}));
  cache_.Update(6, 1, Listing({Index(7, "/vol/ia")}));
  const int64_t counted = budget_.indexBytes;
  budget_.full = true;
  // Taken as a baseline, so that only trims asked for by the refused update are counted.
  const int trims = budget_.trims;
  const std::string trace = TableTraceOf([&] {
    cache_.Update(5, 1, Listing({Index(7, "/vol/ia"), Index(8, "/vol/ic")}));
  });
  EXPECT_TRUE(
      Has(trace, "Unable to cache index information - error 12 for user 5 and fid 2049.16.3"))
      << trace;
  EXPECT_EQ(budget_.indexBytes, counted);
  EXPECT_EQ(budget_.trims, trims + 1);
  fs::TableReplicaListResponse response;
  EXPECT_FALSE(cache_.Get(5, 1, &response));
  EXPECT_TRUE(cache_.Get(6, 1, &response));
}

// Drop() reports the freed bytes through its return value and does not call ChangeIndexBytes, so
// the counter still shows Cost(a) afterwards.
TEST_F(IndexInfoCacheTest, TheBudgetsOwnEvictionIsToldTheBytesInsteadOfBeingCharged) {
  const auto a = Index(7, "/vol/ia");
  cache_.Update(5, 1, Listing({a}));
  EXPECT_EQ(cache_.Drop(), static_cast<uint32_t>(Cost(a)));
  EXPECT_EQ(budget_.indexBytes, Cost(a));
  fs::TableReplicaListResponse response;
  EXPECT_FALSE(cache_.Get(5, 1, &response));
  // Nothing is left to give back.
  cache_.Clear();
  // Had Clear() refunded the dropped descriptor again, the counter would now be 0.
  EXPECT_EQ(budget_.indexBytes, Cost(a));
}

}  // namespace
}  // namespace tesk
