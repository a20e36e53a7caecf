// Cluster access descriptors: built from a file server's cluster scan and
// the gateway's locations of the purged clusters, and turned into the
// token record of one cluster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tier/road/tiered_road.h"
#include "tier/tokens/stripelet_token_cache.h"

namespace tesk {
namespace {

namespace gw = fs::braskgateway;

struct Scanned {
  uint32_t idx;
  bool purged;
};

fs::ScanFileClustersResponse Scan(const std::vector<Scanned> &clusters) {
  fs::ScanFileClustersResponse scan;
  for (const Scanned &c : clusters) {
    auto *cluster = scan.add_clusters();
    cluster->set_idx(c.idx);
    cluster->set_purged(c.purged);
    cluster->add_blockreps()->set_crc(c.idx);
  }
  scan.set_token("access");
  scan.set_num7(5000000);
  return scan;
}

void AddLocation(gw::GetVcdLocationsResponse *reply, uint32_t backend, uint64_t offset,
                 uint32_t tokenIdx, bool twoFragments = false, bool corrupt = false) {
  gw::VcdLocationInfo *location = reply->add_vcdlocations();
  auto *first = location->mutable_firstfrag();
  first->mutable_fid()->set_cid(backend);
  first->set_offset(offset);
  first->set_length(30000);
  first->set_tokenidx(tokenIdx);
  if (twoFragments) {
    auto *last = location->mutable_lastfrag();
    last->mutable_fid()->set_cid(backend + 1);
    last->set_offset(7);
    last->set_length(35536);
    last->set_tokenidx(tokenIdx + 1);
  }
  if (corrupt) location->set_iscorrupted(true);
}

TEST(ClusterAccessDescriptor, MissingClustersAreHolesAndPurgedOnesTakeTheLocationsInOrder) {
  // Clusters 0, 1, 3 and 5 scanned for a range starting at 0; 1 and 5
  // purged, 3 not.
  const fs::ScanFileClustersResponse scan =
      Scan({{0, false}, {1, true}, {3, false}, {5, true}});
  gw::GetVcdLocationsResponse locations;
  locations.add_tokens("gw0");
  locations.add_tokens("gw1");
  locations.add_tokens("gw2");
  AddLocation(&locations, 100, 0, 0);
  AddLocation(&locations, 200, 65536, 1, true);
  locations.set_value3(9000000);
  locations.set_flag5(true);
  gw::ClusterAccessInfo info;
  BuildClusterAccessInfo(scan, &locations, 0, 64, &info);
  ASSERT_EQ(info.clusters_size(), 6);
  ASSERT_EQ(info.vcdlocations_size(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(info.clusters(i).idx(), static_cast<uint64_t>(i));
  EXPECT_EQ(info.clusters(2).blockreps_size(), 0);
  EXPECT_EQ(info.clusters(4).blockreps_size(), 0);
  EXPECT_EQ(info.vcdlocations(1).firstfrag().fid().cid(), 100u);
  EXPECT_FALSE(info.vcdlocations(3).has_firstfrag());
  EXPECT_EQ(info.vcdlocations(5).firstfrag().fid().cid(), 200u);
  EXPECT_EQ(info.token(), "access");
  EXPECT_EQ(info.value4(), 5000000u);
  EXPECT_EQ(info.value6(), 9000000u);
  EXPECT_TRUE(info.flag7());

  struct Case {
    uint32_t cluster;
    int frags;
    uint32_t backend0, backend1;
    const char *token0;
    const char *token1;
  };
  const Case cases[] = {
      {0, 0, 0, 0, "", ""},                // on the file servers
      {1, 1, 100, 0, "gw0", ""},           // one fragment
      {2, 0, 0, 0, "", ""},                // not scanned: a hole
      {5, 2, 200, 201, "gw1", "gw2"},      // two fragments
      {40, 0, 0, 0, "", ""},               // past the scanned clusters
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cluster);
    TieredTokenParam param;
    StripeletTokenCache::FillEntryFromAccessInfo(c.cluster, &param, info);
    EXPECT_EQ(param.cluster.idx(), c.cluster);
    EXPECT_EQ(param.numFrags, c.frags);
    EXPECT_TRUE(param.wireSecurityEnabled);
    if (c.frags == 0) continue;
    EXPECT_EQ(param.accessToken, "access");
    EXPECT_EQ(param.tokenExpiryTime, 5000000u);
    EXPECT_EQ(param.frags[0].fid.cid(), c.backend0);
    EXPECT_EQ(param.frags[0].token, c.token0);
    EXPECT_EQ(param.frags[0].tokenExpiryTime, 9000000u);
    if (c.frags == 2) {
      EXPECT_EQ(param.frags[1].fid.cid(), c.backend1);
      EXPECT_EQ(param.frags[1].offset, 7u);
      EXPECT_EQ(param.frags[1].token, c.token1);
    }
  }
}

TEST(ClusterAccessDescriptor, ClustersOfALaterGroupFillFromTheirOwnSlot) {
  // The group of base 64: cluster 70 is slot 6.
  const fs::ScanFileClustersResponse scan = Scan({{64, false}, {70, true}});
  gw::GetVcdLocationsResponse locations;
  locations.add_tokens("only");
  AddLocation(&locations, 300, 4096, 0);
  gw::ClusterAccessInfo info;
  BuildClusterAccessInfo(scan, &locations, 64, 64, &info);
  ASSERT_EQ(info.clusters_size(), 7);
  TieredTokenParam param;
  StripeletTokenCache::FillEntryFromAccessInfo(70, &param, info);
  EXPECT_EQ(param.cluster.idx(), 70u);
  ASSERT_EQ(param.numFrags, 1);
  EXPECT_EQ(param.frags[0].offset, 4096u);
  // Clusters scanned beyond the range get no record.
  gw::ClusterAccessInfo narrow;
  BuildClusterAccessInfo(scan, &locations, 64, 4, &narrow);
  EXPECT_EQ(narrow.clusters_size(), 4);
}

// Gateway answers that do not fit the scan: a corrupt location, fewer
// locations than purged clusters and a token index past the tokens read
// as holes or without a token, never past the reply's lists.
TEST(ClusterAccessDescriptor, LocationsTheGatewayCannotBackReadAsHoles) {
  const fs::ScanFileClustersResponse scan = Scan({{0, true}, {1, true}, {2, true}, {3, true}});
  gw::GetVcdLocationsResponse locations;
  locations.add_tokens("t");
  AddLocation(&locations, 10, 0, 0, false, /*corrupt=*/true);
  AddLocation(&locations, 11, 0, 7);  // token index past the tokens
  AddLocation(&locations, 12, 0, 0);
  gw::ClusterAccessInfo info;
  BuildClusterAccessInfo(scan, &locations, 0, 64, &info);
  ASSERT_EQ(info.clusters_size(), 4);
  EXPECT_EQ(info.clusters(0).blockreps_size(), 0);  // corrupt
  EXPECT_EQ(info.clusters(3).blockreps_size(), 0);  // no location left
  TieredTokenParam param;
  StripeletTokenCache::FillEntryFromAccessInfo(1, &param, info);
  ASSERT_EQ(param.numFrags, 1);
  EXPECT_EQ(param.frags[0].fid.cid(), 11u);
  EXPECT_EQ(param.frags[0].token, "");
  StripeletTokenCache::FillEntryFromAccessInfo(2, &param, info);
  EXPECT_EQ(param.frags[0].fid.cid(), 12u);
  EXPECT_EQ(param.frags[0].token, "t");
  for (uint32_t hole : {0u, 3u}) {
    StripeletTokenCache::FillEntryFromAccessInfo(hole, &param, info);
    EXPECT_EQ(param.numFrags, 0);
  }
}

TEST(ClusterAccessDescriptor, WithoutTheGatewayItsExpiryIsZero) {
  const fs::ScanFileClustersResponse scan = Scan({{0, false}, {1, false}});
  gw::ClusterAccessInfo info;
  BuildClusterAccessInfo(scan, nullptr, 0, 64, &info);
  EXPECT_EQ(info.clusters_size(), 2);
  EXPECT_EQ(info.value4(), 5000000u);
  EXPECT_EQ(info.value6(), 0u);
  EXPECT_FALSE(info.flag7());
  EXPECT_EQ(info.tokens_size(), 0);
}

}  // namespace
}  // namespace tesk
