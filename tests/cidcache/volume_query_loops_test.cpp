// The retry loops of the volume queries against scripted location-server
// answers: which answers are retried, which end the query at once, what a
// soft-mounted cache gives up with, and that a query whose credentials
// cannot be filled never goes out.
#include <gtest/gtest.h>

#include <atomic>

#include "cache_fixture.h"
#include "support/protoc_tool.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Outcome;

// Each number picks both the queue of scripted answers a query will draw from and the requests
// that are counted for it. IsMirror has no number of its own here: its traffic is scripted and
// counted as kVolumeLookup.
constexpr uint16_t kTierLookup = 244;
constexpr uint16_t kVolumeLookup = 16;
constexpr uint16_t kVolumeProperties = 17;
constexpr uint16_t kVolumeContainers = 19;

// Credentials of the effective user, until told to refuse them.
class RefusingClient : public DefaultCidCacheClient {
 public:
  int AddCredentials(fs::CredentialsMsg *creds) override {
    // The queries must hand this 22 back unchanged; NoCredentialsNoRequest compares their results
    // with it.
    if (refuse.load()) return 22;
    return DefaultCidCacheClient::AddCredentials(creds);
  }
  std::atomic<bool> refuse{false};
};

// A cluster with its own soft-mounted cache, opened through a client whose credentials can be
// switched off.
struct LoopCluster : CacheCluster {
  LoopCluster() {
    cluster->grix().SetTierPath(7, "/tiers/seven");
    cache = std::make_unique<CidCache>("cache.test", &client);
    uint32_t root = 0;
    EXPECT_EQ(cache->Init("root.vol", Options(), &root), 0);
    cache->SetHardMount(false);
    GetCidCacheSettings().softMount.store(true);
    // Init has already talked to the cluster, so the board and the clock are cleared last;
    // otherwise its start-up requests would count towards the tests.
    board().Reset();
    clock.ClearSleeps();
  }
  // Declared before the cache, which keeps a pointer to it: members are destroyed in reverse
  // order, so the client outlives the cache.
  RefusingClient client;
  std::unique_ptr<CidCache> cache;
};

TEST(VolumeQueryLoopsTest, TierLookupRetriesTryAgainAndCarriesCredentials) {
  struct Case {
    const char *what;
    std::vector<Outcome> answers;
    int result;
    // Requests expected on the board, the last one included. Scripted answers are used up in order
    // and the simulated server then answers normally: {3} gives a retry and a success, so 2
    // requests and result 0, while {2, 22} retries on 2 and ends on 22.
    size_t sent;
  } const cases[] = {
      {"answered at once", {}, 0, 1},
      {"not ready, then answered", {Outcome::Status(3)}, 0, 2},
      {"a retry asked of the server is its answer", {Outcome::Status(119)}, 119, 1},
      {"no such tier", {Outcome::Status(2), Outcome::Status(22)}, 22, 2},
  };
  for (const Case &c : cases) {
    // A new cluster per case keeps unused answers, counts and cached replies from reaching the
    // next one.
    LoopCluster sim;
    sim.board().Script(kGrix, kTierLookup, c.answers);
    fs::grix::TierLookupResponse reply;
    EXPECT_EQ(sim.cache->LookupTier(7, &reply), c.result) << c.what;
    const auto sent = sim.board().Requests(kGrix, kTierLookup);
    // Must stop the test on a mismatch, since back() below is undefined on an empty vector.
    ASSERT_EQ(sent.size(), c.sent) << c.what;
    // The last request is the one decoded, so in the retried cases the tier id and the credentials
    // are checked on the resend.
    const std::string text =
        testing::ProtocDecode("tesk.fs.grix.TierLookupRequest", sent.back().message);
    EXPECT_NE(text.find("tierid: 7"), std::string::npos) << c.what << text;
    EXPECT_NE(text.find("uid: " + std::to_string(geteuid())), std::string::npos) << c.what << text;
    if (c.result == 0) {
      // Protobuf stores string fields as plain bytes, so the path can be searched for in the
      // serialized reply without naming its field.
      EXPECT_NE(reply.SerializeAsString().find("/tiers/seven"), std::string::npos) << c.what;
    }
  }
}

TEST(VolumeQueryLoopsTest, NoCredentialsNoRequest) {
  LoopCluster sim;
  // Switched on only after the constructor, whose Init runs with credentials granted.
  sim.client.refuse.store(true);
  fs::grix::TierLookupResponse tier;
  EXPECT_EQ(sim.cache->LookupTier(7, &tier), 22);
  fs::grix::VolumePropertiesLookupResponse properties;
  EXPECT_EQ(sim.cache->GetVolumeProperties(1, &properties), 22);
  bool mirror = false;
  EXPECT_EQ(sim.cache->IsMirror(100, &mirror), 22);
  fs::grix::VolumeContainersMapResponse containers;
  EXPECT_EQ(sim.cache->ListVolumeContainers(100, 0, &containers), 22);
  fs::grix::ContainerLookupResponse lookup;
  EXPECT_EQ(sim.cache->GetContainerInfo({100}, &lookup), 22);
  // Taken over all procedures and after all five queries, so a request from any one of them fails
  // here.
  EXPECT_TRUE(sim.board().Requests().empty());
}

// A soft-mounted cache: how many requests each query sends for one
// scripted answer, and what it ends with.
TEST(VolumeQueryLoopsTest, EachQueryEndsAsItsLoopSays) {
  enum Query { kProperties, kMirror, kContainers };
  // The same status can end differently by query: 30 sends the properties query on to a second
  // request and success, but ends the containers query after one; 3 is returned by properties and
  // retried by mirror.
  struct Case {
    const char *what;
    Query query;
    uint16_t procedure;
    std::vector<Outcome> answers;
    int result;
    size_t sent;
  } const cases[] = {
      {"properties: not ready is returned after one switch", kProperties, kVolumeProperties,
       {Outcome::Status(3)}, 3, 1},
      {"properties: not the master moves to the master", kProperties, kVolumeProperties,
       {Outcome::Status(30)}, 0, 2},
      {"mirror: an unknown container is the answer", kMirror, kVolumeLookup,
       {Outcome::Status(2)}, 2, 1},
      {"mirror: not ready is waited out at the master", kMirror, kVolumeLookup,
       {Outcome::Status(3)}, 0, 2},
      {"containers: one try on a soft mount", kContainers, kVolumeContainers,
       {Outcome::Status(30)}, 30, 1},
      {"containers: answered", kContainers, kVolumeContainers, {}, 0, 1},
  };
  for (const Case &c : cases) {
    LoopCluster sim;
    sim.board().Script(kGrix, c.procedure, c.answers);
    // No case expects -1, so a query that was not run cannot pass.
    int result = -1;
    switch (c.query) {
      case kProperties: {
        fs::grix::VolumePropertiesLookupResponse reply;
        result = sim.cache->GetVolumeProperties(1, &reply);
        break;
      }
      case kMirror: {
        // Starts as the opposite of the expected answer, so a success that leaves it unwritten is
        // caught.
        bool mirror = true;
        result = sim.cache->IsMirror(100, &mirror);
        if (result == 0) {
          EXPECT_FALSE(mirror) << c.what;
        }
        break;
      }
      case kContainers: {
        fs::grix::VolumeContainersMapResponse reply;
        result = sim.cache->ListVolumeContainers(100, 0, &reply);
        break;
      }
    }
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(sim.Count(c.procedure), c.sent) << c.what;
  }
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
