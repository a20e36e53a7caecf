// The volume tier information table against the simulated location server:
// its fixed slots with least-recently-used eviction and shared hash
// buckets, cached answers, gateway refreshes, and the direct-read state of
// erasure-coded tiers (eligibility, the EC client of a stand-in cloud SDK
// and the volume's VCD map table, with their references).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cache_fixture.h"
#include "config/client_init_params.h"

namespace tesk {
namespace testing_cidcache {
namespace {

constexpr uint16_t kTierGatewayLookup = 260;
constexpr uint16_t kVolumeProperties = 17;
constexpr uint16_t kTierLookup = 244;
constexpr int32_t kEcVolume = 2;     // container 500
constexpr int32_t kPlainVolume = 1;  // container 100
constexpr uint32_t kTierId = 7;

// Volume 2 is erasure coded (4 MiB stripes) on tier 7, its gateway on
// node 3; volume 1 has a tier record without a gateway.
struct TierInfoCluster : CacheCluster {
  TierInfoCluster() {
    SetEcVolume(testcluster::SimVolumeTier());
    testcluster::SimVolumeTier plain;
    cluster->grix().SetVolumeTier(kPlainVolume, plain);
    cluster->grix().SetTierPath(kTierId, "/tiers/seven");
    cache = OpenCache();
  }
  // Volume 2's record, its gateway and tier filled in.
  void SetEcVolume(testcluster::SimVolumeTier tier, int node = 2) {
    tier.gwid = 90 + node;
    tier.gw_address = "127.0.0." + std::to_string(node + 1);
    tier.gw_port = cluster->node(node).port();
    tier.ec = true;
    tier.ec_stripe_mb = 4;
    tier.tier_id = kTierId;
    cluster->grix().SetVolumeTier(kEcVolume, tier);
  }
  // Tier records without gateway for volumes [first, first + count).
  void AddPlainVolumes(int32_t first, int32_t count) {
    for (int32_t v = first; v < first + count; ++v) {
      cluster->grix().SetVolumeTier(v, testcluster::SimVolumeTier());
    }
  }
  VolumeTierInfoCache &table() { return cache->TierInfo(); }
  int Fetch(int32_t volid) {
    uint8_t isEc = 0;
    VolumeEcProps props;
    return table().GetVolumeGateway(volid, &isEc, &props);
  }
  size_t Lookups() { return Count(kTierGatewayLookup); }
  std::unique_ptr<CidCache> cache;
};

TEST(VolumeTierInfoTest, TheLeastRecentlyUsedVolumeMakesRoomAndSharedBucketsHoldBoth) {
  TierInfoCluster c;
  constexpr int32_t kFirst = 1000;
  c.AddPlainVolumes(kFirst, VolumeTierInfoCache::kBuckets + 2);
  for (int32_t v = kFirst; v < kFirst + VolumeTierInfoCache::kBuckets; ++v) {
    ASSERT_EQ(c.Fetch(v), 0) << v;
  }
  EXPECT_EQ(c.Lookups(), size_t(VolumeTierInfoCache::kBuckets));
  // Looking the first one up makes the second the least recently used.
  uint8_t isEc = 1;
  VolumeEcProps props;
  EXPECT_NE(c.table().LookupVolumeGateway(kFirst, &isEc, &props), 0);
  EXPECT_EQ(isEc, 0);
  // The 1024th volume shares the first one's bucket and takes the second's
  // slot.
  const int32_t sharing = kFirst + VolumeTierInfoCache::kBuckets;
  ASSERT_EQ(VolumeTierInfoCache::BucketOf(sharing), VolumeTierInfoCache::BucketOf(kFirst));
  ASSERT_EQ(c.Fetch(sharing), 0);
  EXPECT_NE(c.table().LookupVolumeGateway(kFirst, &isEc, &props), 0);
  EXPECT_NE(c.table().LookupVolumeGateway(sharing, &isEc, &props), 0);
  EXPECT_EQ(c.table().LookupVolumeGateway(kFirst + 1, &isEc, &props), 0);
  EXPECT_EQ(c.Lookups(), size_t(VolumeTierInfoCache::kBuckets) + 1);
  // Cached ones are answered without asking; the evicted one is asked anew.
  EXPECT_EQ(c.Fetch(kFirst + 2), 0);
  EXPECT_EQ(c.Lookups(), size_t(VolumeTierInfoCache::kBuckets) + 1);
  EXPECT_EQ(c.Fetch(kFirst + 1), 0);
  EXPECT_EQ(c.Lookups(), size_t(VolumeTierInfoCache::kBuckets) + 2);
}

TEST(VolumeTierInfoTest, CachedAnswersAndWhatTheyLeaveAlone) {
  TierInfoCluster c;
  // Not cached: nothing is asked and nothing is erasure coded.
  uint8_t isEc = 1;
  VolumeEcProps props;
  props.stripeBytes = 77;
  EXPECT_EQ(c.table().LookupVolumeGateway(kEcVolume, &isEc, &props), 0);
  EXPECT_EQ(isEc, 0);
  EXPECT_EQ(props.stripeBytes, 77u);
  EXPECT_EQ(c.Lookups(), 0u);
  // A tier that is not erasure coded leaves the stripe depth untouched.
  isEc = 1;
  EXPECT_EQ(c.table().GetVolumeGateway(kPlainVolume, &isEc, &props), 0);
  EXPECT_EQ(isEc, 0);
  EXPECT_EQ(props.stripeBytes, 77u);
  EXPECT_EQ(c.table().GetVolumeGateway(kEcVolume, &isEc, &props), 0);
  EXPECT_EQ(isEc, 1);
  EXPECT_EQ(props.stripeBytes, 4u << 20);
  EXPECT_EQ(c.Lookups(), 2u);
  // A volume without a gateway has no binding to give.
  RpcBinding *binding = nullptr;
  EXPECT_EQ(c.table().GetVolumeGatewayBinding(kPlainVolume, &binding), 19);
  EXPECT_EQ(binding, nullptr);
}

// The gateway lookup goes through the location server's request loop,
// which backs off (a second each on a soft mount) and asks again while the
// reply's own status says try again (11) or not found (2), at most 30
// answers; an 11 that outlasts them makes the table pause 10 s and ask
// anew, three times. A not-found answer gets no such pause.
TEST(VolumeTierInfoTest, TryAgainAnswersAreWaitedOutByTheLookupThenByTheTable) {
  const std::vector<int64_t> backoffs(kMaxTryAgainAnswers - 1, 1000);
  std::vector<int64_t> outlasting;
  for (int round = 0; round < 4; ++round) {
    if (round > 0) outlasting.push_back(10000);
    outlasting.insert(outlasting.end(), backoffs.begin(), backoffs.end());
  }
  struct Case {
    const char *name;
    std::vector<testcluster::Outcome> script;
    int result;
    size_t lookups;
    std::vector<int64_t> sleeps;
  };
  const Case cases[] = {
      {"one try-again answer", {testcluster::Outcome::Status(11)}, 0, 2, {1000}},
      {"try-again answers that do not end",
       std::vector<testcluster::Outcome>(4 * kMaxTryAgainAnswers, testcluster::Outcome::Status(11)),
       11, 4 * kMaxTryAgainAnswers, outlasting},
      {"not found",
       std::vector<testcluster::Outcome>(kMaxTryAgainAnswers, testcluster::Outcome::Status(2)), 2,
       kMaxTryAgainAnswers, backoffs},
  };
  for (const Case &c : cases) {
    TierInfoCluster sim;
    sim.board().Script(kGrix, kTierGatewayLookup, c.script);
    uint8_t isEc = 0;
    VolumeEcProps props;
    EXPECT_EQ(sim.table().GetVolumeGateway(kEcVolume, &isEc, &props), c.result) << c.name;
    EXPECT_EQ(isEc, c.result == 0 ? 1 : 0) << c.name;
    EXPECT_EQ(sim.Lookups(), c.lookups) << c.name;
    EXPECT_EQ(sim.clock.SleptMillis(), c.sleeps) << c.name;
  }
}

TEST(VolumeTierInfoTest, ARefreshAsksOnlyForTheBindingThatFailed) {
  TierInfoCluster c;
  testcluster::SimVolumeTier other;
  other.gwid = 93;
  other.gw_address = "127.0.0.4";
  other.gw_port = c.cluster->node(3).port();
  c.cluster->grix().SetVolumeTier(4, other);
  RpcBinding *current = nullptr, *elsewhere = nullptr;
  ASSERT_EQ(c.table().GetVolumeGatewayBinding(kEcVolume, &current), 0);
  ASSERT_EQ(c.table().GetVolumeGatewayBinding(4, &elsewhere), 0);
  ASSERT_NE(current, elsewhere);
  // Another thread already replaced the failed binding: the one in place
  // comes back without a request.
  RpcBinding *stale = elsewhere;
  EXPECT_EQ(c.table().RefreshVolumeGateway(kEcVolume, &stale), 0);
  EXPECT_EQ(stale, current);
  EXPECT_EQ(c.Lookups(), 2u);
  // The binding in place failed: the location server names the new gateway.
  c.SetEcVolume(testcluster::SimVolumeTier(), 3);
  RpcBinding *failed = current;
  EXPECT_EQ(c.table().RefreshVolumeGateway(kEcVolume, &failed), 0);
  EXPECT_NE(failed, current);
  EXPECT_EQ(c.Lookups(), 3u);
  RpcBinding *now = nullptr;
  EXPECT_EQ(c.table().GetVolumeGatewayBinding(kEcVolume, &now), 0);
  EXPECT_EQ(now, failed);
  EXPECT_EQ(c.Lookups(), 3u);
}

// -- direct reads --

// A stand-in cloud SDK: what it was asked to create and destroy.
struct SdkRecord {
  struct Create {
    uint64_t volume;
    int wireSecurity, data, parity, localParity;
    uint32_t stripeDepth;
    int32_t a, b;
    void *client;
  };
  std::vector<Create> creates;
  std::vector<uint64_t> destroyed;
  bool refuse = false;
};
SdkRecord *g_sdk = nullptr;

uint64_t CreateClient(uint64_t volume, uint8_t wire, uint8_t data, uint8_t parity, uint8_t local,
                      uint32_t depth, int32_t a, int32_t b, void *client) {
  g_sdk->creates.push_back({volume, wire, data, parity, local, depth, a, b, client});
  return g_sdk->refuse ? 0 : 0x5000 + g_sdk->creates.size();
}
void DestroyClient(uint64_t handle) { g_sdk->destroyed.push_back(handle); }

// VCD map tables as counted references.
class CountedTables : public VcdMapTables {
 public:
  int Open(const std::string &path, void **table) override {
    paths.push_back(path);
    refs[&tables_[paths.size()]] = 1;
    *table = &tables_[paths.size()];
    return 0;
  }
  void Reference(void *table) override { ++refs[table]; }
  void Release(void *table) override { --refs[table]; }
  std::vector<std::string> paths;
  std::map<void *, int> refs;

 private:
  char tables_[16] = {};
};

// The process-wide switches of direct reads for one test, put back after.
class DirectReadSwitches {
 public:
  DirectReadSwitches(bool isZarn, bool wanted, bool sdkLoaded)
      : isZarn_(DirectTierRead().isZarn), sdkLoaded_(DirectTierRead().cloudSdkLoaded),
        wanted_(DirectTieredReadEnabled()) {
    Set(isZarn, wanted, sdkLoaded);
  }
  ~DirectReadSwitches() { Set(isZarn_, wanted_, sdkLoaded_); }

 private:
  static void Set(bool isZarn, bool wanted, bool sdkLoaded) {
    DirectTierRead().isZarn = isZarn;
    DirectTierRead().cloudSdkLoaded = sdkLoaded;
    FennClientInitParams params;
    ApplyClientProperty(&params, "fs.tesk.zarn.direct.tiered.data.read", wanted ? "true" : "false");
  }
  bool isZarn_, sdkLoaded_, wanted_;
};

struct DirectReadCluster : TierInfoCluster {
  explicit DirectReadCluster(bool withSdk = true) {
    g_sdk = &sdk;
    if (withSdk) {
      CloudSdkEntryPoints points;
      points.createECClient = CreateClient;
      points.destroyECClient = DestroyClient;
      table().SetCloudSdk(points);
    }
    table().SetVcdMapTables(&tables);
    table().SetOwningClient(&owner);
  }
  ~DirectReadCluster() {
    cache.reset();
    g_sdk = nullptr;
  }
  VolumeTierSlot Slot(int32_t volid) {
    VolumeTierSlot slot;
    EXPECT_TRUE(table().SlotOf(volid, &slot));
    return slot;
  }
  SdkRecord sdk;
  CountedTables tables;
};

TEST(VolumeTierInfoTest, DirectReadsNeedEverySwitchAnErasureCodedTierAndNoMirror) {
  struct Case {
    const char *name;
    bool isZarn, wanted, sdkLoaded, mirror;
    int32_t volid;
    bool eligible;
  };
  const Case cases[] = {
      {"everything in place", true, true, true, false, kEcVolume, true},
      {"not inside the object-store host", false, true, true, false, kEcVolume, false},
      {"not wanted", true, false, true, false, kEcVolume, false},
      {"cloud SDK not loaded", true, true, false, false, kEcVolume, false},
      {"tier not erasure coded", true, true, true, false, kPlainVolume, false},
      {"mirror volume", true, true, true, true, kEcVolume, false},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    DirectReadSwitches switches(test.isZarn, test.wanted, test.sdkLoaded);
    DirectReadCluster c;
    c.cluster->grix().AddVolume({"data.vol", 2, 500, test.mirror, true});
    const size_t before = c.Count(kVolumeProperties);
    bool eligible = !test.eligible;
    EXPECT_EQ(c.table().IsTierDirectReadEligible(test.volid, &eligible), 0);
    EXPECT_EQ(eligible, test.eligible);
    // The volume's properties are asked only when every switch is on.
    const bool asked = test.isZarn && test.wanted && test.sdkLoaded && test.volid == kEcVolume;
    EXPECT_EQ(c.Count(kVolumeProperties) > before, asked);
    EXPECT_EQ(c.sdk.creates.size(), test.eligible ? 1u : 0u);
    EXPECT_EQ(c.tables.paths, test.eligible ? std::vector<std::string>{"/tiers/seven/2/vmap.db"}
                                            : std::vector<std::string>{});
    // Cached either way: asked once.
    EXPECT_NE(c.table().LookupTierDirectReadEligible(test.volid, &eligible), 0);
    EXPECT_EQ(eligible, test.eligible);
    EXPECT_EQ(c.Lookups(), 1u);
  }
}

TEST(VolumeTierInfoTest, EcClientsAreMadeFromTheVolumesLayoutOrItsDefaults) {
  DirectReadSwitches switches(true, true, true);
  struct Case {
    const char *name;
    bool layout;
    SdkRecord::Create expected;
  };
  const Case cases[] = {
      {"no layout fields: defaults", false, {2, 1, 4, 2, 0, 4u << 20, 127, 127, nullptr}},
      {"the volume's layout", true, {2, 0, 6, 3, 1, 8u << 20, 127, 127, nullptr}},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    DirectReadCluster c;
    testcluster::SimVolumeTier tier;
    tier.ec_layout = test.layout;
    tier.data_columns = 6;
    tier.parity_columns = 3;
    tier.local_parity_columns = 1;
    tier.stripe_depth_mb = 8;
    tier.wire_security = false;
    c.SetEcVolume(tier);
    uint64_t client = 0;
    void *map = nullptr;
    ASSERT_EQ(c.table().GetEcClientAndVcdMap(kEcVolume, &client, &map), 0);
    ASSERT_EQ(c.sdk.creates.size(), 1u);
    const SdkRecord::Create &got = c.sdk.creates[0];
    EXPECT_EQ(got.volume, test.expected.volume);
    EXPECT_EQ(got.wireSecurity, test.expected.wireSecurity);
    EXPECT_EQ(got.data, test.expected.data);
    EXPECT_EQ(got.parity, test.expected.parity);
    EXPECT_EQ(got.localParity, test.expected.localParity);
    EXPECT_EQ(got.stripeDepth, test.expected.stripeDepth);
    EXPECT_EQ(got.a, 127);
    EXPECT_EQ(got.b, 127);
    EXPECT_EQ(got.client, &c.owner);
    // The tier's path came from a tier lookup of the volume's tier.
    EXPECT_GT(c.Count(kTierLookup), 0u);
    EXPECT_EQ(c.table().ReleaseEcClient(kEcVolume), 0);
  }
}

TEST(VolumeTierInfoTest, EveryGetIsGivenBackAndTheCacheKeepsItsOwnReference) {
  DirectReadSwitches switches(true, true, true);
  for (bool fetchedFirst : {false, true}) {
    SCOPED_TRACE(fetchedFirst ? "found cached" : "the first get fetches");
    DirectReadCluster c;
    if (fetchedFirst) {
      bool eligible = false;
      ASSERT_EQ(c.table().IsTierDirectReadEligible(kEcVolume, &eligible), 0);
      ASSERT_TRUE(eligible);
    }
    uint64_t first = 0, second = 0;
    void *map1 = nullptr, *map2 = nullptr;
    ASSERT_EQ(c.table().GetEcClientAndVcdMap(kEcVolume, &first, &map1), 0);
    ASSERT_NE(c.table().LookupEcClientAndVcdMap(kEcVolume, &second, &map2), 0);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first, second);
    ASSERT_NE(map1, nullptr);
    EXPECT_EQ(map1, map2);
    EXPECT_EQ(c.Slot(kEcVolume).ecClientRefs, 3);
    EXPECT_EQ(c.tables.refs[map1], 3);
    EXPECT_EQ(c.table().ReleaseEcClient(kEcVolume), 0);
    EXPECT_EQ(c.table().ReleaseEcClient(kEcVolume), 0);
    EXPECT_EQ(c.Slot(kEcVolume).ecClientRefs, 1);
    EXPECT_EQ(c.tables.refs[map1], 1);
    EXPECT_TRUE(c.sdk.destroyed.empty());
    EXPECT_EQ(c.sdk.creates.size(), 1u);
    EXPECT_EQ(c.table().ReleaseEcClient(99), -1);
  }
}

TEST(VolumeTierInfoTest, AnEvictedVolumeGivesBackTheCachesReferencesAndUsersKeepTheirs) {
  DirectReadSwitches switches(true, true, true);
  DirectReadCluster c;
  uint64_t client = 0;
  void *map = nullptr;
  ASSERT_EQ(c.table().GetEcClientAndVcdMap(kEcVolume, &client, &map), 0);
  c.AddPlainVolumes(1000, VolumeTierInfoCache::kBuckets);
  for (int32_t v = 1000; v < 1000 + VolumeTierInfoCache::kBuckets; ++v) {
    ASSERT_EQ(c.Fetch(v), 0) << v;
  }
  uint8_t isEc = 0;
  VolumeEcProps props;
  ASSERT_EQ(c.table().LookupVolumeGateway(kEcVolume, &isEc, &props), 0);
  // The user still holds the client and the table.
  EXPECT_TRUE(c.sdk.destroyed.empty());
  EXPECT_EQ(c.tables.refs[map], 1);
  EXPECT_EQ(c.table().ReleaseEcClient(kEcVolume), 0);
  EXPECT_EQ(c.sdk.destroyed, std::vector<uint64_t>{client});
  EXPECT_EQ(c.tables.refs[map], 0);
  EXPECT_EQ(c.table().ReleaseEcClient(kEcVolume), -1);
}

TEST(VolumeTierInfoTest, AFailedDirectReadSetUpLeavesNothingCached) {
  DirectReadSwitches switches(true, true, true);
  struct Case {
    const char *name;
    bool withSdk;
    bool refuse;
    int result;
  };
  const Case cases[] = {
      {"no SDK entry points", false, false, 22},
      {"the SDK refuses the client", true, true, 5},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    DirectReadCluster c(test.withSdk);
    c.sdk.refuse = test.refuse;
    bool eligible = true;
    EXPECT_EQ(c.table().IsTierDirectReadEligible(kEcVolume, &eligible), test.result);
    EXPECT_FALSE(eligible);
    uint8_t isEc = 0;
    VolumeEcProps props;
    EXPECT_EQ(c.table().LookupVolumeGateway(kEcVolume, &isEc, &props), 0);
    EXPECT_TRUE(c.tables.paths.empty());
  }
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
