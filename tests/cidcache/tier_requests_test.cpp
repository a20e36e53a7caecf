// Requests that depend on a container's volume, against the simulated
// location server (procedure 260) and tiering gateways (program 38): the
// erasure coding of the volume, the volume's tier-information table, and
// gateway requests with their renewals and bounded retries.
#include <gtest/gtest.h>

#include "braskgateway.pb.h"
#include "cache_fixture.h"
#include "testcluster/programs/tier_gateway.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

constexpr int32_t kGateway = 38;
constexpr uint16_t kTierGatewayLookup = 260;
constexpr uint16_t kDataRead = 4;
constexpr uint16_t kPresence = 10;

// Volume 2 (container 500) is erasure coded, 4 MiB stripes, its gateway
// on node 3; volume 1 (container 100) has no gateway; volume 3 (container
// 600) has no tier record at all.
struct TierCluster : CacheCluster {
  TierCluster() {
    cluster->grix().AddContainer({600, 3, 1001, {1001}, false, 0, 0});
    MoveGateway(2, 2);
    testcluster::SimVolumeTier plain;
    cluster->grix().SetVolumeTier(1, plain);
    cache = OpenCache();
    clock.ClearSleeps();
  }
  // Volume `volid`'s gateway is now node `node` (0-based).
  void MoveGateway(int32_t volid, int node) {
    testcluster::SimVolumeTier tier;
    tier.gwid = 90 + node;
    tier.gw_address = "127.0.0." + std::to_string(node + 1);
    tier.gw_port = cluster->node(node).port();
    tier.ec = true;
    tier.ec_stripe_mb = 4;
    cluster->grix().SetVolumeTier(volid, tier);
  }
  size_t Lookups() { return Count(kTierGatewayLookup); }
  std::unique_ptr<CidCache> cache;
};

fs::FidMsg Fid(uint32_t cid) {
  fs::FidMsg fid;
  fid.set_cid(cid);
  fid.set_cinum(16);
  fid.set_uniq(2);
  return fid;
}

TEST(TierRequestsTest, ErasureCodingOfAContainersVolume) {
  struct Case {
    const char *name;
    uint32_t cid;
    int result;
    uint8_t isEc;
    uint64_t stripeBytes;
  };
  const Case cases[] = {
      {"erasure-coded volume", 500, 0, 1, 4ull << 20},
      {"volume without erasure coding", 100, 0, 0, 0},
      {"volume the location server has no tier record of", 600, 2, 0, 0},
  };
  TierCluster c;
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    uint8_t isEc = 7;
    VolumeEcProps props;
    EXPECT_EQ(c.cache->GetEcPropsForCid(test.cid, &isEc, &props), test.result);
    EXPECT_EQ(isEc, test.isEc);
    EXPECT_EQ(props.stripeBytes, test.stripeBytes);
  }
  // What was asked: volume, flag 2 and the client's address kind. A volume
  // without a tier record answers 2, which the location server's loop asks
  // again, a second apart, until its answers run out.
  const size_t perUnknown = kMaxTryAgainAnswers;
  const auto sent = c.board().Requests(kGrix, kTierGatewayLookup);
  ASSERT_EQ(sent.size(), 2 + perUnknown);
  fs::grix::VolumeTierGatewayRequest first;
  ASSERT_TRUE(first.ParseFromString(sent[0].message));
  EXPECT_EQ(first.volumeid(), 2);
  EXPECT_TRUE(first.flag2());
  EXPECT_EQ(first.iptype(), c.cache->GetIpType());
  // Known volumes come from the table; the unknown one is asked again.
  uint8_t isEc = 0;
  VolumeEcProps props;
  EXPECT_EQ(c.cache->GetEcPropsForCid(500, &isEc, &props), 0);
  EXPECT_EQ(c.cache->GetEcPropsForCid(100, &isEc, &props), 0);
  EXPECT_EQ(c.Lookups(), 2 + perUnknown);
  EXPECT_EQ(c.cache->GetEcPropsForCid(600, &isEc, &props), 2);
  EXPECT_EQ(c.Lookups(), 2 + 2 * perUnknown);
  // Not found is no reason for the table's own pauses.
  EXPECT_EQ(c.clock.SleptMillis(), std::vector<int64_t>(2 * (perUnknown - 1), 1000));
  // A container the location server does not know fails before any lookup.
  EXPECT_NE(c.cache->GetEcPropsForCid(999, &isEc, &props), 0);
  EXPECT_EQ(c.Lookups(), 2 + 2 * perUnknown);
}

// Try-again answers are waited out by the location server's loop, a
// second apart; only when they outlast its answers does the table pause
// 10 s and ask anew.
TEST(TierRequestsTest, TryAgainAnswersAreWaitedOutBeforeTheTablePauses) {
  const std::vector<int64_t> loop(kMaxTryAgainAnswers - 1, 1000);
  std::vector<int64_t> outlasting = loop;
  outlasting.push_back(10000);
  outlasting.push_back(1000);
  struct Case {
    const char *name;
    int tryAgains;
    size_t lookups;
    std::vector<int64_t> sleeps;
  };
  const Case cases[] = {
      {"answered after three", 3, 4, {1000, 1000, 1000}},
      {"busy beyond the loop's answers", kMaxTryAgainAnswers + 1, kMaxTryAgainAnswers + 2,
       outlasting},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    TierCluster c;
    c.board().Script(kGrix, kTierGatewayLookup,
                     std::vector<Outcome>(test.tryAgains, Outcome::Status(11)));
    uint8_t isEc = 0;
    VolumeEcProps props;
    EXPECT_EQ(c.cache->GetEcPropsForCid(500, &isEc, &props), 0);
    EXPECT_EQ(isEc, 1);
    EXPECT_EQ(c.Lookups(), test.lookups);
    EXPECT_EQ(c.clock.SleptMillis(), test.sleeps);
  }
}

struct Received {
  std::string bytes;
  int calls = 0;
};

void Collect(void *context, const char *data, uint64_t length) {
  auto *received = static_cast<Received *>(context);
  received->bytes.append(data, length);
  ++received->calls;
}

std::string GatewayPattern(size_t n) {
  std::string expected(n, '\0');
  for (size_t i = 0; i < n; ++i) expected[i] = static_cast<char>(testcluster::TierGatewayByte(i));
  return expected;
}

TEST(TierRequestsTest, RequestsReachTheVolumesGatewayWithTheirData) {
  TierCluster c;
  // Presence: no reply data.
  fs::braskgateway::IsVcdPresentRequest presence;
  presence.set_volid(2);
  presence.add_vcdids();
  presence.add_vcdids();
  fs::braskgateway::IsVcdPresentResponse present;
  ASSERT_EQ(c.cache->SendReqToBraskGw(Fid(500), kPresence, presence, &present, 0, nullptr,
                                      nullptr, nullptr),
            0);
  EXPECT_EQ(present.ispresent_size(), 2);
  EXPECT_EQ(c.board().Requests(kGateway, kPresence).back().node, "node3");

  // Data reads: into a buffer, or handed to a callback.
  fs::braskgateway::VcdDataReadRequest read;
  read.add_lengths(100);
  read.add_lengths(28);
  const std::string expected = GatewayPattern(128);
  std::string buffer(200, 'x');
  fs::braskgateway::VcdDataReadResponse reply;
  ASSERT_EQ(c.cache->SendReqToBraskGw(Fid(500), kDataRead, read, &reply, buffer.size(),
                                      &buffer[0], nullptr, nullptr),
            0);
  EXPECT_EQ(reply.datalen(), 128u);
  EXPECT_EQ(buffer.substr(0, 128), expected);
  EXPECT_EQ(buffer.substr(128), std::string(72, 'x'));
  Received received;
  ASSERT_EQ(c.cache->SendReqToBraskGw(Fid(500), kDataRead, read, &reply, 0, nullptr, Collect,
                                      &received),
            0);
  EXPECT_EQ(received.calls, 1);
  EXPECT_EQ(received.bytes, expected);
  EXPECT_EQ(c.Lookups(), 1u);  // the binding was kept

  // More data than the caller has room for fails at once, asked once, and
  // nothing is written past the buffer.
  std::string small(100, 'x');
  small.append(20, 'y');
  const size_t sent = c.board().Count(kGateway, kDataRead);
  EXPECT_EQ(c.cache->SendReqToBraskGw(Fid(500), kDataRead, read, &reply, 100, &small[0], nullptr,
                                      nullptr),
            22);
  EXPECT_EQ(c.board().Count(kGateway, kDataRead), sent + 1);
  EXPECT_EQ(small.substr(100), std::string(20, 'y'));
  EXPECT_TRUE(c.clock.SleptMillis().empty());
}

TEST(TierRequestsTest, GatewayFailuresRenewTheBindingWithinBounds) {
  const Outcome closed = Outcome::Of(Fault::kCloseConnection);
  struct Case {
    const char *name;
    std::vector<Outcome> gateway;   // scripted answers of the first gateway
    Outcome standing;               // its answer once the script is used up
    std::vector<Outcome> lookups;   // scripted answers of procedure 260
    bool moveGateway;               // the volume's gateway moves to node 4
    int result;                     // 0, or -1 for "some RPC error"
    size_t sentToGateways;
    size_t lookups260;
    std::vector<int64_t> sleeps;
  };
  const Case cases[] = {
      {"success", {}, Outcome::Answer(), {}, false, 0, 1, 1, {}},
      {"not the volume's gateway: asked again at once, the new one answers",
       {Outcome::Status(19)}, Outcome::Answer(), {}, true, 0, 2, 2, {}},
      {"not the volume's gateway, ever: bounded", {}, Outcome::Status(19), {}, false, 19, 26, 26,
       {}},
      {"another status ends it", {Outcome::Status(13)}, Outcome::Answer(), {}, false, 13, 1, 1, {}},
      {"connection lost once", {closed}, Outcome::Answer(), {}, false, 0, 2, 2, {5000}},
      {"connection lost every time: 25 retries 5 s apart", {}, closed, {}, false, -1, 26, 26,
       std::vector<int64_t>(25, 5000)},
      {"the renewal fails", {closed}, Outcome::Answer(), {Outcome::Answer(), Outcome::Status(13)},
       false, 13, 1, 2, {5000}},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    TierCluster c;
    c.board().Script(kGateway, kPresence, test.gateway);
    c.board().SetStanding(kGateway, kPresence, test.standing);
    c.board().Script(kGrix, kTierGatewayLookup, test.lookups);
    if (test.moveGateway) {
      // The first lookup still names node 3; the renewal finds node 4.
      int error = 0;
      ASSERT_NE(c.cache->GetBraskGwBindingForCid(500, &error), nullptr);
      c.MoveGateway(2, 3);
    }
    fs::braskgateway::IsVcdPresentRequest presence;
    presence.set_volid(2);
    fs::braskgateway::IsVcdPresentResponse reply;
    const int result = c.cache->SendReqToBraskGw(Fid(500), kPresence, presence, &reply, 0, nullptr,
                                                 nullptr, nullptr);
    if (test.result < 0) {
      EXPECT_NE(result, 0);
    } else {
      EXPECT_EQ(result, test.result);
    }
    const auto sent = c.board().Requests(kGateway, kPresence);
    EXPECT_EQ(sent.size(), test.sentToGateways);
    EXPECT_EQ(c.Lookups(), test.lookups260);
    EXPECT_EQ(c.clock.SleptMillis(), test.sleeps);
    if (test.moveGateway) {
      EXPECT_EQ(sent.back().node, "node4");
    }
  }
}

TEST(TierRequestsTest, GatewayLookupErrorsComeBackWithoutAGatewayRequest) {
  struct Case {
    const char *name;
    uint32_t cid;
    int result;
  };
  const Case cases[] = {
      {"volume without a gateway", 100, 19},
      {"volume without a tier record", 600, 2},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    TierCluster c;
    fs::braskgateway::IsVcdPresentRequest presence;
    fs::braskgateway::IsVcdPresentResponse reply;
    EXPECT_EQ(c.cache->SendReqToBraskGw(Fid(test.cid), kPresence, presence, &reply, 0, nullptr,
                                        nullptr, nullptr),
              test.result);
    EXPECT_EQ(c.board().Count(kGateway, kPresence), 0u);
    int error = -1;
    EXPECT_EQ(c.cache->GetBraskGwBindingForCid(test.cid, &error), nullptr);
    EXPECT_EQ(error, test.result);
  }
  fs::braskgateway::IsVcdPresentResponse status;
  status.set_status(19);
  EXPECT_EQ(CidCache::GetBraskGwReplyStatus(kPresence, status), 19);
  EXPECT_EQ(CidCache::GetBraskGwReplyStatus(5, status), 0);
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
