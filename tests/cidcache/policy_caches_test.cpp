// The security-policy caches: sizing, misses, overwrites, key identity and
// concurrent use.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cidcache/policy_caches.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_cidcache {
namespace {

// Exercises the four caches held by PolicyCaches, which map policy names to ids and composite ids
// to id lists, and both back again. Insert replaces the value of a key already present, and a
// Lookup that misses gives 0, an empty string or an empty list. A single cache needs Init before
// it stores anything, while PolicyCaches comes with its caches already sized.
TEST(PolicyCachesTest, BucketCountsArePrimesAtOrAboveRequest) {
  struct Case {
    int64_t requested;
    uint32_t prime;
  } cases[] = {{4096, 4099}, {65536, 65537}, {-3, 2},           {0, 2},
               {3, 3},       {5, 5},         {9, 11},           {25, 29},
               {49, 53},     {120, 127},     {1000000, 1000003}};
  // Zero and negative requests give the smallest prime, and a prime request stays as it is. 9, 25
  // and 49 are squares of primes, and 120 has to pass 121 = 11 * 11 to reach 127; a divisor search
  // that stops short of the root would accept them.
  for (const Case &c : cases)
    EXPECT_EQ(PolicyCachePrimeAtOrAbove(c.requested), c.prime);

  PolicyCaches caches;
  EXPECT_EQ(caches.nameToId.BucketCount(), 4099u);
  EXPECT_EQ(caches.idToName.BucketCount(), 4099u);
  EXPECT_EQ(caches.compositeToIds.BucketCount(), 65537u);
  EXPECT_EQ(caches.idsToComposite.BucketCount(), 65537u);
}

TEST(PolicyCachesTest, MissesAndOverwritesOfNames) {
  PolicyCaches c;
  EXPECT_EQ(c.nameToId.Lookup("finance"), 0u);
  EXPECT_EQ(c.idToName.Lookup(7), "");
  c.nameToId.Insert("finance", 7);
  c.nameToId.Insert("Finance", 8); // case matters
  c.nameToId.Insert("finance", 9); // overwrite
  EXPECT_EQ(c.nameToId.Lookup("finance"), 9u);
  EXPECT_EQ(c.nameToId.Lookup("Finance"), 8u);
  EXPECT_EQ(c.nameToId.Lookup("FINANCE"), 0u);
  // Three inserts but two keys, as the last one replaced the value 7 with 9.
  EXPECT_EQ(c.nameToId.EntryCount(), 2);
  // The same text always lands in the same bucket (fixed seed).
  PolicyNameToIdCache other;
  // The same request as the bundled cache's size gives 4099 buckets here too, which makes the
  // bucket numbers comparable.
  other.Init(4096);
  EXPECT_EQ(other.BucketOf("finance"), c.nameToId.BucketOf("finance"));

  c.idToName.Insert(7, "finance");
  c.idToName.Insert(7, "payroll");
  c.idToName.Insert(4099 + 7, "hr"); // same bucket as 7
  EXPECT_EQ(c.idToName.Lookup(7), "payroll");
  // Keys 7 and 4106 share bucket 7 (4106 mod 4099), so the entry must be found by its full key,
  // not by its bucket.
  EXPECT_EQ(c.idToName.Lookup(4099 + 7), "hr");
  EXPECT_EQ(c.idToName.EntryCount(), 2);
}

TEST(PolicyCachesTest, ListKeysKeepOrderAndLimit) {
  PolicyCaches c;
  const uint32_t ab[] = {1, 2};
  const uint32_t ba[] = {2, 1};
  // The bucket ignores the order of the ids, so both lists collide; only the comparison of the
  // stored lists keeps their values apart.
  EXPECT_EQ(c.idsToComposite.BucketOf(ab, 2), c.idsToComposite.BucketOf(ba, 2));
  // A null pointer with count 0 is a valid key: the empty list, which can be stored and found like
  // the others.
  EXPECT_EQ(c.idsToComposite.BucketOf(nullptr, 0), 0u);
  EXPECT_EQ(c.idsToComposite.Lookup(ab, 2), 0u);
  c.idsToComposite.Insert(ab, 2, 100);
  c.idsToComposite.Insert(ba, 2, 200);
  c.idsToComposite.Insert(nullptr, 0, 300);
  c.idsToComposite.Insert(ab, 2, 101);
  EXPECT_EQ(c.idsToComposite.Lookup(ab, 2), 101u);
  EXPECT_EQ(c.idsToComposite.Lookup(ba, 2), 200u);
  EXPECT_EQ(c.idsToComposite.Lookup(ab, 1), 0u); // a prefix is another list
  EXPECT_EQ(c.idsToComposite.Lookup(nullptr, 0), 300u);
  EXPECT_EQ(c.idsToComposite.EntryCount(), 3);

  std::vector<uint32_t> ids(17);
  for (uint32_t i = 0; i < 17; ++i)
    ids[i] = i + 1;
  c.idsToComposite.Insert(ids.data(), 16, 16);
  // 16 ids are the limit. A list of 17 is dropped without an error, so its lookup misses and the
  // count rises by one only.
  c.idsToComposite.Insert(ids.data(), 17, 17);
  EXPECT_EQ(c.idsToComposite.Lookup(ids.data(), 16), 16u);
  EXPECT_EQ(c.idsToComposite.Lookup(ids.data(), 17), 0u);
  EXPECT_EQ(c.idsToComposite.EntryCount(), 4);
  // A list too long to cache is still logged id by id, then its miss.
  const std::string trace = testing_support::TraceOf(
      {TraceModule::Policycache}, [&] { c.idsToComposite.Lookup(ids.data(), 17); });
  EXPECT_NE(trace.find("PolicyIdToCompositeIdCache Lookup key[0] = 1"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("PolicyIdToCompositeIdCache Lookup key[16] = 17"), std::string::npos);
  EXPECT_NE(trace.find("PolicyIdToCompositeIdCache Lookup val: 0"), std::string::npos);

  EXPECT_EQ(c.compositeToIds.Lookup(5).count, 0u);
  c.compositeToIds.Insert(5, ids.data(), 16);
  // The same limit holds for lists stored as values, and the refused insert leaves no entry for
  // key 6.
  c.compositeToIds.Insert(6, ids.data(), 17);
  EXPECT_EQ(c.compositeToIds.Lookup(6).count, 0u);
  PolicyIdList got = c.compositeToIds.Lookup(5);
  ASSERT_EQ(got.count, 16u);
  EXPECT_EQ(std::vector<uint32_t>(got.ids, got.ids + 16),
            std::vector<uint32_t>(ids.begin(), ids.begin() + 16));
  c.compositeToIds.Insert(5, ba, 2); // overwrite shrinks the list
  got = c.compositeToIds.Lookup(5);
  ASSERT_EQ(got.count, 2u);
  EXPECT_EQ(got.ids[0], 2u);
  EXPECT_EQ(got.ids[1], 1u);
  EXPECT_EQ(c.compositeToIds.EntryCount(), 1);
}

TEST(PolicyCachesTest, UninitialisedCacheMissesInsteadOfCrashing) {
  PolicyNameToIdCache cache;
  // Without Init the insert is dropped silently, and the lookup below reports an ordinary miss.
  cache.Insert("a", 1);
  EXPECT_EQ(cache.Lookup("a"), 0u);
  EXPECT_EQ(cache.EntryCount(), 0);
}

TEST(PolicyCachesTest, ConcurrentInsertsAndLookupsLoseNothing) {
  PolicyCaches c;
  constexpr int kThreads = 4;
  constexpr uint32_t kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&c, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) {
        // Each thread has its own range of ids, thread 1 for example 2001 to 4000. Starting at 1
        // keeps 0 free, which would look like a miss.
        const uint32_t id = static_cast<uint32_t>(t) * kPerThread + i + 1;
        const std::string name = "policy-" + std::to_string(id);
        c.nameToId.Insert(name, id);
        c.idToName.Insert(id, name);
        const uint32_t list[] = {id, id + 1};
        c.compositeToIds.Insert(id, list, 2);
        c.idsToComposite.Insert(list, 2, id);
        // A thread must find its own insert at once, even while the others are writing.
        EXPECT_EQ(c.nameToId.Lookup(name), id);
      }
    });
  }
  for (std::thread &t : threads)
    t.join();
  // All 8000 keys are distinct, so a lost or doubly counted insert shows in the totals, which are
  // read only after the joins.
  const int32_t total = kThreads * kPerThread;
  EXPECT_EQ(c.nameToId.EntryCount(), total);
  EXPECT_EQ(c.idToName.EntryCount(), total);
  EXPECT_EQ(c.compositeToIds.EntryCount(), total);
  EXPECT_EQ(c.idsToComposite.EntryCount(), total);
  // Steps of 97 sample ids from every thread's range without looking up all 8000.
  for (uint32_t id = 1; id <= static_cast<uint32_t>(total); id += 97) {
    EXPECT_EQ(c.idToName.Lookup(id), "policy-" + std::to_string(id));
    const uint32_t list[] = {id, id + 1};
    EXPECT_EQ(c.idsToComposite.Lookup(list, 2), id);
    EXPECT_EQ(c.compositeToIds.Lookup(id).ids[1], id + 1);
  }
}

} // namespace
} // namespace testing_cidcache
} // namespace tesk
