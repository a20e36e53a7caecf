// The cache against the simulated location servers: fills with master and
// ordered replicas, reads and updates, failure reports, volume names,
// expiry and the isolation of two clients.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cache_fixture.h"
#include "rpc/binding/rpc_binding.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_cidcache {
namespace {

using testcluster::Outcome;

// A null binding maps to port 0, so a failed lookup shows up as a port mismatch instead of a
// crash.
uint16_t PortOf(RpcBinding *binding) { return binding ? binding->port() : 0; }

// Every test gets its own cluster, because the test framework builds a new fixture object for
// each. Caches are locals of the test body and so are destroyed before sim, which they need since
// they hold a pointer to its owner. In the request counts, procedure 4 is a container lookup, 5 a
// volume-name lookup and 8 a failure report.
class CacheLookupTest : public ::testing::Test {
 protected:
  CacheCluster sim;
  // The index is zero-based while server names start at one: NodePort(0) belongs to fs1 with id
  // 1001.
  uint16_t NodePort(int i) { return sim.cluster->node(i).port(); }
};

TEST_F(CacheLookupTest, StartUpFindsTheRootAndLearnsTheLocationServers) {
  // The topology is set before Init because the client learns its own place from the location
  // server during start-up.
  sim.cluster->grix().SetClientTopology("/rack1/node1");
  // The cache is built by hand here, since OpenCache would switch off the hard mount that this
  // test checks.
  auto cache = std::make_unique<CidCache>("cache.test", &sim.owner);
  uint32_t root = 0;
  ASSERT_EQ(cache->Init("root.vol", sim.Options(), &root), 0);
  EXPECT_EQ(root, kRootCid);
  EXPECT_EQ(cache->Topology(), "/rack1/node1");
  EXPECT_EQ(cache->NumGrixBindings(), 2);
  EXPECT_TRUE(cache->hardMount()) << "a successful start-up lookup sets the hard mount";
  // The root entry came with the root lookup: no container lookup needed.
  int row = 0, error = -1;
  EXPECT_EQ(PortOf(cache->GetBinding(kRootCid, false, &row, &error)), NodePort(0));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(sim.Count(4), 0u);
}

TEST_F(CacheLookupTest, ReadsTakeTheClosestReplicaUpdatesTheMaster) {
  sim.cluster->grix().SetClientTopology("/rack1/node2");
  auto cache = sim.OpenCache();
  int row = 0, error = -1;
  // Container 200: master fs2, replicas fs2 and fs1; the client sits at fs2.
  EXPECT_EQ(PortOf(cache->GetBinding(200, false, &row, &error)), NodePort(1));
  // fs2 is both the closest replica and the master of container 200, so the read and the update
  // must land on the same row of the server table.
  const int readRow = row;
  EXPECT_EQ(PortOf(cache->GetBinding(200, true, &row, &error)), NodePort(1));
  EXPECT_EQ(row, readRow);
  EXPECT_EQ(sim.Count(4), 1u) << "one lookup fills the entry for both";
  std::vector<std::string> hosts;
  std::vector<uint16_t> ports;
  std::string master;
  uint16_t masterPort = 0;
  ASSERT_EQ(cache->GetServerHostsForCid(200, &hosts, &ports, &master, &masterPort), 0);
  // The closest replica comes first: the client sits at /rack1/node2, so fs2 precedes fs1.
  EXPECT_EQ(hosts, (std::vector<std::string>{"fs2.sim", "fs1.sim"}));
  EXPECT_EQ(master, "fs2.sim");
  EXPECT_EQ(masterPort, NodePort(1));
}

// The model lists container 400 as 1004, 1001, 1002, with fs4 first, so finding it at the back
// shows that the cache does not simply keep the order it is given. Null pointers for the master
// are accepted by callers that want just the replicas.
TEST_F(CacheLookupTest, UnreachableReplicaIsListedLast) {
  auto cache = sim.OpenCache();
  std::vector<std::string> hosts;
  std::vector<uint16_t> ports;
  ASSERT_EQ(cache->GetServerHostsForCid(400, &hosts, &ports, nullptr, nullptr), 0);
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts.back(), "fs4.sim");
}

// Container 0 is refused locally, hence no lookup, while the other two errors need an answer
// first. Container 300 does have replicas; it fails because an update needs a master.
TEST_F(CacheLookupTest, LookupErrors) {
  auto cache = sim.OpenCache();
  struct Case {
    const char *name;
    uint32_t cid;
    bool isUpd;
    int error;
    size_t lookups;
  } cases[] = {
      {"container 0", 0, false, 22, 0},
      {"unknown container", 999, false, 2, 1},
      {"update without master", 300, true, 19, 1},
  };
  for (const Case &c : cases) {
    // The request log is emptied for each case, so the lookup count belongs to that case alone.
    sim.board().Reset();
    int row = 0, error = -1;
    // The error is preset to -1, so the check also shows that the call wrote it.
    EXPECT_EQ(cache->GetBinding(c.cid, c.isUpd, &row, &error), nullptr) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(sim.Count(4), c.lookups) << c.name;
  }
}

TEST_F(CacheLookupTest, MasterFailureReportInstallsTheNewMaster) {
  auto cache = sim.OpenCache();
  int row = 0, error = -1;
  RpcBinding *master = cache->GetBinding(200, true, &row, &error);
  ASSERT_EQ(PortOf(master), NodePort(1));
  sim.cluster->node(1).Stop();  // the master's server no longer answers
  // The report names the server by container, binding and row together, so the row must be the one
  // that came back with this binding.
  ASSERT_EQ(cache->ReportNodeFailure(200, master, row), 0);
  const auto reports = sim.board().Requests(kGrix, 8);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].node, "node1") << "reports go to the master location server";
  // With fs2 stopped, the master role of container 200 passes to its other replica, fs1.
  EXPECT_EQ(PortOf(cache->GetBinding(200, true, &row, &error)), NodePort(0));
  EXPECT_EQ(sim.Count(4), 1u) << "the report's answer refilled the entry";
  EXPECT_FALSE(cache->IsServerUsable(cache->GetBindingAt(row) == master ? row : -1));
}

// The volume-name table answers a second lookup of a name; a cache opened
// with the cache-off switch keeps no names and asks every time.
TEST_F(CacheLookupTest, VolumeNamesAreKeptUnlessTheCacheKeepsNone) {
  // Each round opens a fresh cache, so names kept by the first round cannot answer the second.
  for (bool keepNone : {false, true}) {
    SCOPED_TRACE(keepNone);
    auto cache = std::make_unique<CidCache>("cache.test", &sim.owner);
    CidCacheOptions options = sim.Options();
    options.keepNoVolumeNames = keepNone;
    uint32_t root = 0;
    ASSERT_EQ(cache->Init("root.vol", options, &root), 0);
    // Start-up has already looked up root.vol, so the log is cleared to count just the two
    // requests for data.vol.
    sim.board().Reset();
    for (int i = 0; i < 2; ++i) {
      uint32_t cid = 0;
      bool cached = true;
      ASSERT_EQ(cache->GetCidForVolume("data.vol", 0, nullptr, &cid, nullptr, false, false,
                                       &cached),
                0);
      EXPECT_EQ(cid, 500u);
      // The flag is preset to true and must be written on both rounds: the first lookup can never
      // be a hit, and the second is one if names are kept.
      EXPECT_EQ(cached, i == 1 && !keepNone);
    }
    EXPECT_EQ(sim.Count(5), keepNone ? 2u : 1u);
  }
}

// A row outside the server table is refused with the rows in use and the
// rows the table has room for (8 before it first grows).
TEST_F(CacheLookupTest, ARowOutsideTheServerTableIsRefused) {
  auto cache = sim.OpenCache();
  // Row 0 is never handed out, so the scan starts at 1 and ends at the first row without a
  // binding. That index equals the server count in the trace, which includes row 0: with rows 1 to
  // 3 filled, used is 4 and the message ends in "4-8".
  int used = 1;
  while (cache->GetBindingAt(used) != nullptr) ++used;
  ASSERT_GT(used, 1);
  // Past 8 the table would have grown and the fixed "-8" in the expected message would no longer
  // hold.
  ASSERT_LE(used, 8);
  // The two rows are the nearest invalid values on either side of the valid range.
  for (int row : {0, used}) {
    SCOPED_TRACE(row);
    const std::string text = testing_support::TraceOf({TraceModule::Cidcache}, [&] {
      EXPECT_EQ(cache->GetBindingAt(row), nullptr);
    });
    const std::string line = "GetBindingAt called with idx " + std::to_string(row) +
                             " number of servers is " + std::to_string(used) + "-8";
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

// The location server keeps a reported server that still answers (status
// 11, as its heartbeats would tell), takes out one that does not, and takes
// it back once it answers again.
TEST_F(CacheLookupTest, AReportedServerStaysWhileItAnswersAndComesBackAfterARestart) {
  auto cache = sim.OpenCache();
  int row = 0, error = -1;
  RpcBinding *master = cache->GetBinding(200, true, &row, &error);
  ASSERT_EQ(PortOf(master), NodePort(1));
  // fs2 is still running here, so the report must change neither the row's state nor the container
  // in the model.
  ASSERT_EQ(cache->ReportNodeFailure(200, master, row), 0);
  EXPECT_TRUE(cache->IsServerUsable(row));
  EXPECT_EQ(PortOf(cache->GetBinding(200, true, &row, &error)), NodePort(1));
  testcluster::SimContainer container;
  ASSERT_TRUE(sim.cluster->grix().FindContainer(200, &container));
  EXPECT_EQ(container.master, 1002u);
  EXPECT_EQ(container.replicas.size(), 2u);

  // The same report is now made about a server that does not answer, so its replica is removed and
  // fs1 becomes master.
  sim.cluster->node(1).Stop();
  ASSERT_EQ(cache->ReportNodeFailure(200, master, row), 0);
  ASSERT_TRUE(sim.cluster->grix().FindContainer(200, &container));
  EXPECT_EQ(container.master, 1001u);
  EXPECT_EQ(container.replicas, std::vector<uint64_t>{1001});

  ASSERT_EQ(sim.cluster->node(1).Start(), 0);
  // The report's answer refilled the entry, so without this the next GetBinding would be served
  // from the cache and the location server would never be asked. It is that lookup which brings
  // the restarted server back.
  cache->InvalidateCid(200);
  ASSERT_NE(cache->GetBinding(200, false, &row, &error), nullptr);  // a lookup of the group
  ASSERT_TRUE(sim.cluster->grix().FindContainer(200, &container));
  EXPECT_EQ(container.master, 1001u) << "the master stays where the failover put it";
  // The returning server is appended at the end, so the order is now 1001, 1002 where the model
  // started with 1002, 1001.
  EXPECT_EQ(container.replicas, (std::vector<uint64_t>{1001, 1002}));
}

TEST_F(CacheLookupTest, ReportToANonMasterMovesToTheMaster) {
  auto cache = sim.OpenCache();
  int row = 0, error = -1;
  RpcBinding *master = cache->GetBinding(200, true, &row, &error);
  ASSERT_NE(master, nullptr);
  // The master moves after the cache has learned of node1, so the first report goes to the old
  // master and is repeated at node2.
  sim.cluster->grix().SetMasterGrix(1);
  ASSERT_EQ(cache->ReportNodeFailure(200, master, row), 0);
  const auto reports = sim.board().Requests(kGrix, 8);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].node, "node1");
  EXPECT_EQ(reports[1].node, "node2");
  EXPECT_TRUE(sim.clock.SleptMillis().empty()) << "status 30 switches without a pause";
}

TEST_F(CacheLookupTest, TryAgainAnswerKeepsTheServerAlive) {
  auto cache = sim.OpenCache();
  int row = 0, error = -1;
  RpcBinding *binding = cache->GetBinding(200, false, &row, &error);
  ASSERT_NE(binding, nullptr);
  // Removal marks the row dead for this cache while the node itself keeps running, which gives the
  // report below a mark to clear.
  EXPECT_EQ(cache->RemoveServer(200, binding, false, row), 1);
  EXPECT_FALSE(cache->IsServerUsable(row));
  // The scripted answer replaces the model's own for the next report, so the outcome does not
  // depend on the state of the node.
  sim.board().Script(kGrix, 8, {Outcome::Status(11)});
  EXPECT_EQ(cache->ReportNodeFailure(200, binding, row), 0);
  EXPECT_TRUE(cache->IsServerUsable(row));
}

TEST_F(CacheLookupTest, VolumeNamesAreAskedOnceAndFailuresLeaveNoEntry) {
  auto cache = sim.OpenCache();
  uint32_t cid = 0;
  bool cached = true;
  ASSERT_EQ(cache->GetCidForVolume("data.vol", kVolLinkDefault, nullptr, &cid, nullptr, false,
                                   false, &cached), 0);
  EXPECT_EQ(cid, 500u);
  EXPECT_FALSE(cached);
  ASSERT_EQ(cache->GetCidForVolume("data.vol", kVolLinkDefault, nullptr, &cid, nullptr, false,
                                   false, &cached), 0);
  EXPECT_TRUE(cached);
  // The count so far includes the start-up lookup, so later checks compare against it instead of a
  // fixed number.
  const size_t asked = sim.Count(5);

  // The unknown name accounts for the one extra request; the link type 5 that follows fails with
  // the same code before anything is sent.
  EXPECT_EQ(cache->GetCidForVolume("no.vol", kVolLinkDefault, nullptr, &cid, nullptr, false,
                                   false, nullptr), 2);
  EXPECT_EQ(cache->GetCidForVolume("data.vol", 5, nullptr, &cid, nullptr, false, false, nullptr),
            2);
  EXPECT_EQ(sim.Count(5), asked + 1) << "an unknown link type sends nothing";

  // A success without a root record fails; the name is asked again later.
  cache->RemoveVolumeName("data.vol");
  sim.board().Script(kGrix, 5, {Outcome::Status(0)});
  EXPECT_EQ(cache->GetCidForVolume("data.vol", kVolLinkDefault, nullptr, &cid, nullptr, false,
                                   false, nullptr), 2);
  ASSERT_EQ(cache->GetCidForVolume("data.vol", kVolLinkDefault, nullptr, &cid, nullptr, false,
                                   false, &cached), 0);
  EXPECT_EQ(cid, 500u);
  // Had the failed attempt left an entry, this lookup would have been reported as cached.
  EXPECT_FALSE(cached);
}

// A volume name dropped while its lookup is in flight keeps no answer, and
// the threads that waited for that lookup ask on their own.
TEST_F(CacheLookupTest, VolumeNamesDroppedInFlightKeepNoAnswer) {
  auto cache = sim.OpenCache();
  const auto lookup = [&](uint32_t *cid, bool *cached) {
    return cache->GetCidForVolume("data.vol", kVolLinkDefault, nullptr, cid, nullptr, false,
                                  false, cached);
  };
  // The expected requests add up from here: one by the first thread, one by the second, one by the
  // lone thread and one by the final lookup, which gives asked + 4.
  const size_t asked = sim.Count(5);
  sim.board().Hold(kGrix, 5);
  uint32_t first = 0, second = 0;
  int firstResult = -1, secondResult = -1;
  std::thread looker([&] { firstResult = lookup(&first, nullptr); });
  // Waiting for the request to arrive proves that the first lookup is in flight before the second
  // thread starts and the name is dropped. Without it the drop could come too early and test
  // nothing.
  ASSERT_TRUE(sim.board().WaitForRequests(kGrix, 5, asked + 1, std::chrono::minutes(1)));
  std::thread waiter([&] { secondResult = lookup(&second, nullptr); });
  cache->RemoveVolumeName("data.vol");
  // Whether it waited on the dropped lookup or came after, the second
  // thread asks for itself while the first answer is still held back.
  EXPECT_TRUE(sim.board().WaitForRequests(kGrix, 5, asked + 2, std::chrono::minutes(1)));
  // Both threads are blocked on held answers, so the release must precede the joins or they would
  // never return.
  sim.board().Release(kGrix, 5);
  looker.join();
  waiter.join();
  // Dropping the name affects what is kept, not the caller: the thread whose lookup was dropped
  // still receives its answer.
  EXPECT_EQ(firstResult, 0);
  EXPECT_EQ(first, 500u);
  EXPECT_EQ(secondResult, 0);
  EXPECT_EQ(second, 500u);

  // Alone: the answer of a lookup dropped in flight is not kept.
  cache->RemoveVolumeName("data.vol");
  // The name was removed just above because the second thread's answer may have been kept, in
  // which case the lone thread would send no request to hold.
  sim.board().Hold(kGrix, 5);
  std::thread alone([&] { firstResult = lookup(&first, nullptr); });
  ASSERT_TRUE(sim.board().WaitForRequests(kGrix, 5, asked + 3, std::chrono::minutes(1)));
  cache->RemoveVolumeName("data.vol");
  sim.board().Release(kGrix, 5);
  alone.join();
  EXPECT_EQ(firstResult, 0);
  bool cached = true;
  ASSERT_EQ(lookup(&first, &cached), 0);
  EXPECT_FALSE(cached);
  EXPECT_EQ(sim.Count(5), asked + 4);
}

TEST_F(CacheLookupTest, EntriesExpireAndInvalidationForgetsThem) {
  // The expiry is a static setting rather than one of this cache; the fixture's destructor puts
  // back 43200.
  CidCache::SetExpirySeconds(100);
  auto cache = sim.OpenCache();
  int row = 0, error = -1;
  ASSERT_NE(cache->GetBinding(500, false, &row, &error), nullptr);
  ASSERT_NE(cache->GetBinding(500, false, &row, &error), nullptr);
  EXPECT_EQ(sim.Count(4), 1u);
  // The clock advances in nanoseconds: 101 seconds is one past the expiry of 100. The LL suffix
  // matters, since the product does not fit in 32 bits.
  sim.clock.Advance(101LL * 1000000000);
  ASSERT_NE(cache->GetBinding(500, false, &row, &error), nullptr);
  EXPECT_EQ(sim.Count(4), 2u) << "an expired entry is asked for again";
  // No time passes here, so the third lookup can come from the invalidation alone.
  cache->InvalidateCid(500);
  ASSERT_NE(cache->GetBinding(500, false, &row, &error), nullptr);
  EXPECT_EQ(sim.Count(4), 3u);
}

TEST_F(CacheLookupTest, TwoClientsKeepTheirOwnServerRows) {
  auto first = sim.OpenCache();
  auto second = sim.OpenCache();
  // Row numbers belong to the cache that returned them, so row1 may be used with first and row2
  // with second, even though both refer to the same binding.
  int row1 = 0, row2 = 0, error = -1;
  RpcBinding *b1 = first->GetBinding(200, false, &row1, &error);
  RpcBinding *b2 = second->GetBinding(200, false, &row2, &error);
  ASSERT_EQ(b1, b2) << "the transport shares the binding";
  first->RemoveServer(200, b1, false, row1);
  EXPECT_FALSE(first->IsServerUsable(row1));
  EXPECT_TRUE(second->IsServerUsable(row2)) << "a dead mark of one client is not the other's";
  // The second client still picks the server that the first one has marked dead.
  EXPECT_EQ(second->GetBinding(200, false, &row2, &error), b2);
}

TEST_F(CacheLookupTest, UnreachableLocationServerIsPassedOver) {
  auto cache = sim.OpenCache();
  sim.cluster->node(0).Stop();
  // node2 must take over as master, as the stopped node1 can no longer serve in that role.
  sim.cluster->grix().SetMasterGrix(1);
  int row = 0, error = -1;
  ASSERT_NE(cache->GetBinding(200, false, &row, &error), nullptr);
  const auto lookups = sim.board().Requests(kGrix, 4);
  ASSERT_FALSE(lookups.empty());
  // Just the last request is checked, because an attempt at node1 may or may not appear in the log
  // before it.
  EXPECT_EQ(lookups.back().node, "node2");
  // The failed host stays put aside: the next lookup goes straight there.
  sim.board().Reset();
  ASSERT_NE(cache->GetBinding(500, false, &row, &error), nullptr);
  // A single request shows that node1 is not tried again. Container 500 is used because the cache
  // has no entry for it yet, so a lookup has to be sent.
  ASSERT_EQ(sim.board().Requests(kGrix, 4).size(), 1u);
  EXPECT_EQ(sim.board().Requests(kGrix, 4)[0].node, "node2");
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
