// Cluster capacity from the master location server: sizes in bytes,
// outputs the answer lacks keep the caller's value, used capped at the
// capacity, and a master that keeps asking to retry is not waited on for
// ever.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "cache_fixture.h"
#include "cidcache/global_clusters_files.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

TEST(ClusterQueriesTest, ClusterCapacity) {
  struct Case {
    const char *name;
    int64_t capacityMb, usedMb;
    bool wantCapacity, wantUsed;
    uint64_t capacity, used;
  } cases[] = {
      {"no capacity in the answer", -1, 5, true, false, UINT64_MAX, 0},
      {"capacity only", 100, 5, true, false, 104857600, 0},
      {"used above capacity", 10, 12, true, true, 10485760, 10485760},
      {"used only", 10, 3, false, true, 0, 3145728},
  };
  for (const Case &c : cases) {
    CacheCluster sim;
    sim.cluster->grix().SetClusterSpace(c.capacityMb, c.usedMb);
    auto cache = sim.OpenCache();
    uint64_t capacity = UINT64_MAX, used = UINT64_MAX;
    cache->GetClusterCapacity(c.wantCapacity ? &capacity : nullptr, c.wantUsed ? &used : nullptr);
    if (c.wantCapacity) {
      EXPECT_EQ(capacity, c.capacity) << c.name;
    }
    if (c.wantUsed) {
      EXPECT_EQ(used, c.used) << c.name;
    }
    const auto asked = sim.board().Requests(kGrix, 61);
    ASSERT_EQ(asked.size(), 1u) << c.name;
    EXPECT_EQ(asked[0].node, "node1") << c.name << ": the master is asked";
  }
}

// The generic location-server call: a procedure that changes the cluster
// goes to the master, the reply's status is left to the caller, and a
// procedure the server does not serve ends the call at once with 40.
TEST(ClusterQueriesTest, TheGenericCallGoesToTheMasterAndEndsOnAnUnservedProcedure) {
  CacheCluster sim;
  sim.cluster->grix().SetClusterSpace(100, 5);
  auto cache = sim.OpenCache();
  fs::grix::ClusterInfoRequest request;
  fs::grix::ClusterInfoResponse reply;
  ASSERT_EQ(cache->MakeGrixRpcCall(fs::grix::ClusterInfoProc, request, &reply), 0);
  EXPECT_EQ(reply.capacitymb(), 100u);
  auto asked = sim.board().Requests(kGrix, fs::grix::ClusterInfoProc);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].node, "node1");
  sim.board().Script(kGrix, fs::grix::ClusterInfoProc, {Outcome::ControlReply(1)});
  EXPECT_EQ(cache->MakeGrixRpcCall(fs::grix::ClusterInfoProc, request, &reply), 40);
  EXPECT_EQ(sim.board().Requests(kGrix, fs::grix::ClusterInfoProc).size(), 2u);
}

// A master that asks to retry for longer than a soft mount would wait: the
// hard mount that its answer 3 turns on keeps asking, backing off at most
// 9 s, until the answer comes.
TEST(ClusterQueriesTest, RetryingMasterIsWaitedOutOnAHardMount) {
  CacheCluster sim;
  sim.cluster->grix().SetClusterSpace(100, 5);
  auto cache = sim.OpenCache();
  sim.clock.ClearSleeps();
  sim.board().Script(kGrix, 61, std::vector<Outcome>(kMaxTryAgainAnswers + 5, Outcome::Status(3)));
  fs::grix::ClusterInfoResponse reply;
  cache->GetClusterInfo(&reply, true);
  EXPECT_EQ(reply.status(), 0);
  EXPECT_EQ(reply.capacitymb(), 100u);
  EXPECT_TRUE(cache->hardMount());
  EXPECT_EQ(sim.Count(61), static_cast<size_t>(kMaxTryAgainAnswers) + 6);
  const std::vector<int64_t> slept = sim.clock.SleptMillis();
  ASSERT_EQ(slept.size(), static_cast<size_t>(kMaxTryAgainAnswers) + 5);
  EXPECT_EQ(slept.front(), 1000);
  EXPECT_EQ(slept.back(), 9000);
}

// The connect string comes from its own request; a server that does not
// know it (error reply 40) or leaves it out sends the client to the
// cluster information, asked once more with the flag off when the first
// answer lacks it too.
TEST(ClusterQueriesTest, ZkConnectString) {
  struct Case {
    const char *name;
    const char *zk;
    std::vector<Outcome> script234;
    const char *want;  // null: none
    size_t asked234, asked61;
  } cases[] = {
      {"own request", "zk1:5181,zk2:5181", {}, "zk1:5181,zk2:5181", 1, 0},
      {"request unknown to the server", "zk3:5181", {Outcome{Fault::kControlReply, 1, 0}},
       "zk3:5181", 1, 1},
      {"nobody knows it", "", {}, nullptr, 1, 2},
      {"not master, then the master answers", "zk4:5181", {Outcome::Status(30)}, "zk4:5181", 2,
       0},
  };
  for (const Case &c : cases) {
    CacheCluster sim;
    sim.cluster->grix().SetZkConnectString(c.zk);
    auto cache = sim.OpenCache();
    sim.board().Reset();
    sim.board().Script(kGrix, 234, c.script234);
    char *zk = cache->GetZkConnectString();
    if (c.want) {
      ASSERT_NE(zk, nullptr) << c.name;
      EXPECT_STREQ(zk, c.want) << c.name;
    } else {
      EXPECT_EQ(zk, nullptr) << c.name;
    }
    free(zk);
    EXPECT_EQ(sim.Count(234), c.asked234) << c.name;
    const auto info = sim.board().Requests(kGrix, 61);
    ASSERT_EQ(info.size(), c.asked61) << c.name;
    for (size_t i = 0; i < info.size(); ++i) {
      fs::grix::ClusterInfoRequest request;
      ASSERT_TRUE(request.ParseFromString(info[i].message));
      EXPECT_EQ(request.flag3(), i == 0) << c.name << ": the second asks with the flag off";
    }
  }
}

// The volume's quota when it has one, else the volume's size answer; an
// unknown volume falls back to the cluster's capacity and use.
TEST(ClusterQueriesTest, DiskStatusForFid) {
  struct Case {
    const char *name;
    uint32_t cid;
    uint64_t quotaMb, usedMb;
    std::vector<Outcome> script;
    int result;
    uint64_t capacity, used;
    size_t asked61;
  } cases[] = {
      {"no quota: the volume answer's sizes", 500, 0, 7, {}, 0, 1000ull << 20, 7ull << 20, 0},
      {"quota", 500, 20, 5, {}, 0, 20ull << 20, 5ull << 20, 0},
      {"use above the quota is capped", 500, 20, 30, {}, 0, 20ull << 20, 20ull << 20, 0},
      {"unknown volume: the cluster's", 9999, 0, 0, {}, 0, 1000ull << 20, 100ull << 20, 1},
      {"retry then answer", 500, 0, 7, {Outcome::Status(3)}, 0, 1000ull << 20, 7ull << 20, 0},
      {"other status is returned", 500, 0, 7, {Outcome::Status(13)}, 13, 1, 1, 0},
  };
  for (const Case &c : cases) {
    CacheCluster sim;
    sim.cluster->grix().SetClusterSpace(1000, 100);
    testcluster::SimVolume volume;
    ASSERT_TRUE(sim.cluster->grix().FindVolume("data.vol", &volume));
    volume.quotaMb = c.quotaMb;
    volume.usedMb = c.usedMb;
    sim.cluster->grix().AddVolume(volume);
    auto cache = sim.OpenCache();
    sim.board().Reset();
    sim.board().Script(kGrix, 16, c.script);
    fs::FidMsg fid;
    fid.set_cid(c.cid);
    fid.set_cinum(16);
    fid.set_uniq(2);
    uint64_t capacity = 1, used = 1;
    EXPECT_EQ(cache->GetDiskStatusForFid(&fid, &capacity, &used), c.result) << c.name;
    EXPECT_EQ(capacity, c.capacity) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
    EXPECT_EQ(sim.Count(61), c.asked61) << c.name;
    for (const auto &asked : sim.board().Requests(kGrix, 16)) {
      EXPECT_EQ(asked.node, "node1") << c.name << ": the master is asked";
    }
  }
  CacheCluster sim;
  auto cache = sim.OpenCache();
  uint64_t capacity = 0, used = 0;
  EXPECT_EQ(cache->GetDiskStatusForFid(nullptr, &capacity, &used), 22);
}

// A snapshot is removed at the master; the answer's status comes back.
TEST(ClusterQueriesTest, DeleteSnapshot) {
  struct Case {
    const char *name;
    int32_t snapshot;
    std::vector<Outcome> script;
    bool failover;  // the other location server is master after the first answer
    int result;
    size_t requests;
    std::vector<int64_t> sleeps;
  } cases[] = {
      {"removed", 77, {}, false, 0, 1, {}},
      {"unknown snapshot", 78, {}, false, 2, 1, {}},
      {"retry: back-off, then removed", 77, {Outcome::Status(3)}, false, 0, 2, {1000}},
      {"server retry moves to the new master", 77, {Outcome::Status(119)}, true, 0, 2, {}},
      {"closed connection: fast back-off, new master", 77,
       {Outcome::Of(Fault::kCloseConnection)}, true, 0, 2, {1000}},
      {"try-again for ever is bounded", 77,
       std::vector<Outcome>(kMaxTryAgainAnswers, Outcome::Status(3)), false, 3, 3,
       {1000, 1000, 1000}},
  };
  for (const Case &c : cases) {
    CacheCluster sim;
    GetCidCacheSettings().softMount.store(true);
    sim.cluster->grix().AddSnapshot(77);
    auto cache = sim.OpenCache();
    sim.board().Reset();
    sim.clock.ClearSleeps();
    sim.board().Script(kGrix, 22, c.script);
    if (c.failover) sim.cluster->grix().SetMasterGrix(1);
    fs::CredentialsMsg creds;
    creds.set_uid(1234);
    EXPECT_EQ(cache->DeleteSnapshot(static_cast<uint32_t>(c.snapshot), creds), c.result) << c.name;
    const auto asked = sim.board().Requests(kGrix, 22);
    EXPECT_EQ(asked.size(), c.requests) << c.name;
    EXPECT_EQ(sim.clock.SleptMillis(), c.sleeps) << c.name;
    ASSERT_FALSE(asked.empty());
    fs::grix::SnapshotRemoveRequest request;
    ASSERT_TRUE(request.ParseFromString(asked.back().message));
    EXPECT_EQ(request.snapshotid(), c.snapshot) << c.name;
    EXPECT_EQ(request.creds().uid(), 1234u) << c.name;
  }
}

TEST(ClusterQueriesTest, RemoveGlobalClustersConf) {
  CacheCluster sim;
  const std::string home = sim.cluster->folder().home();
  std::ofstream(GlobalClustersConfPathIn(home)) << "c1 secure=true 127.0.0.1:7222\n";
  std::ofstream(GlobalTrustStorePathIn(home)) << "pem\n";
  EXPECT_EQ(RemoveGlobalClustersConf(home), 0);
  EXPECT_FALSE(std::ifstream(GlobalClustersConfPathIn(home)).good());
  EXPECT_FALSE(std::ifstream(GlobalTrustStorePathIn(home)).good());
  EXPECT_EQ(RemoveGlobalClustersConf(home), -1) << "nothing left to remove";
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
