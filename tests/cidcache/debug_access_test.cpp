// Debug and inspection access: what the client-debug program reads from an
// entry and from the location-server list, and the two nudges (an entry
// made to count as expired, a server row invalidated).
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "cache_fixture.h"
#include "cidcache/grix_backoff.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {
namespace testing_cidcache {
namespace {

class DebugAccessTest : public ::testing::Test {
 protected:
  CacheCluster sim;
  uint16_t NodePort(int i) { return sim.cluster->node(i).port(); }
};

TEST_F(DebugAccessTest, ContainerInfoReportsEntryAndServers) {
  CidCache::SetExpirySeconds(100);
  auto cache = sim.OpenCache();
  fs::GetCidInfoResponse missing;
  // Container 200 exists in the cluster but has not been looked up yet. The report covers only
  // what the cache holds, so it answers 2 and leaves the other fields unset.
  cache->GetCidInfo(200, &missing);
  EXPECT_EQ(missing.status(), 2);
  EXPECT_FALSE(missing.has_cid());
  EXPECT_EQ(missing.servers_size(), 0);
  EXPECT_FALSE(missing.has_masterinfo());

  int row = 0, error = -1;
  ASSERT_NE(cache->GetBinding(200, true, &row, &error), nullptr);
  // The time is taken right after the fill and before the clock moves, so the report has to give
  // the time of the fill and not of the query.
  const uint32_t filled = static_cast<uint32_t>(NowSeconds());
  sim.clock.Advance(200LL * 1000000000);  // expired, still reported
  fs::GetCidInfoResponse info;
  cache->GetCidInfo(200, &info);
  EXPECT_EQ(info.status(), 0);
  EXPECT_EQ(info.cid(), 200u);
  EXPECT_EQ(info.entryflag(), 1);
  // The subtraction is unsigned: a refresh time later than the fill would wrap to a huge number
  // and fail as well. One second is allowed for the clock ticking over between the two.
  EXPECT_LE(filled - info.refreshword(), 1u);
  ASSERT_EQ(info.servers_size(), 2);
  std::set<uint32_t> ports;
  for (const fs::ServerEntryInfo &server : info.servers()) {
    EXPECT_EQ(server.valid(), 1);
    EXPECT_EQ(server.count(), 1);
    EXPECT_TRUE(server.has_address());
    EXPECT_FALSE(server.has_auxword());
    ports.insert(server.port());
  }
  // The ports are compared as a set because the order in which the servers are listed does not
  // matter.
  EXPECT_EQ(ports, (std::set<uint32_t>{NodePort(0), NodePort(1)}));
  ASSERT_TRUE(info.has_masterinfo());
  // The master's index is the same row number that GetBinding handed out when asked for the
  // master, so it can be passed on to calls that take a row.
  EXPECT_EQ(info.masterinfo().index(), row);
  EXPECT_EQ(info.masterinfo().port(), NodePort(1));
  IpAddr address;
  address.FromIpAddrMsg(info.masterinfo().address());
  EXPECT_EQ(address, IpAddr(0x7f000002));
}

TEST_F(DebugAccessTest, RefreshMakesTheNextLookupAskAgain) {
  auto cache = sim.OpenCache();
  fs::ClientDebugResponse reply;
  // There is no entry for 200 yet, so there is nothing to expire and the answer is 2.
  cache->RefreshCid(200, &reply);
  EXPECT_EQ(reply.status(), 2);
  int row = 0, error = -1;
  ASSERT_NE(cache->GetBinding(200, false, &row, &error), nullptr);
  ASSERT_NE(cache->GetBinding(200, false, &row, &error), nullptr);
  // The second GetBinding was served from the cache, so the two calls made one lookup request. The
  // refresh below has to raise this to 2 without the clock being moved.
  EXPECT_EQ(sim.Count(4), 1u);
  cache->RefreshCid(200, &reply);
  EXPECT_EQ(reply.status(), 0);
  ASSERT_NE(cache->GetBinding(200, false, &row, &error), nullptr);
  EXPECT_EQ(sim.Count(4), 2u);
}

TEST_F(DebugAccessTest, InvalidatedServerRowIsNoLongerChosen) {
  auto cache = sim.OpenCache();
  int row = 0, error = -1;
  RpcBinding *first = cache->GetBinding(200, false, &row, &error);
  ASSERT_NE(cache->GetBinding(200, false, &row, &error), nullptr);
  // Rows in use: those of the root container (fs1..fs3) and of 200.
  int rows = 0;
  // The highest row in use is found through the reports, since a container's entry lists only its
  // own servers.
  for (uint32_t cid : {kRootCid, 200u}) {
    fs::GetCidInfoResponse info;
    cache->GetCidInfo(cid, &info);
    for (const fs::ServerEntryInfo &server : info.servers()) rows = std::max(rows, server.index());
  }
  // Rows count from 1: three servers fill rows 1 to 3, so below 0 is refused as well as 4, the
  // first row past the end.
  ASSERT_EQ(rows, 3);
  struct Case {
    int64_t row;
    int status;
  } cases[] = {{0, 2}, {rows + 1, 2}, {-1, 2}, {row, 0}, {row, 2}};
  // The order of the cases matters. The chosen row is invalidated once with status 0, and the same
  // row again gives 2 because it is no longer valid. The cases copied the row number before any of
  // this ran.
  for (const Case &c : cases) {
    fs::ClientDebugResponse reply;
    cache->SetServerInvalid(c.row, &reply);
    EXPECT_EQ(reply.status(), c.status) << c.row;
  }
  EXPECT_FALSE(cache->IsServerUsable(row));
  // Container 200 has two servers, so one is still left to choose. The call also overwrites row,
  // which is why the check on the old row comes before it.
  RpcBinding *next = cache->GetBinding(200, false, &row, &error);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, first);
}

TEST_F(DebugAccessTest, LocationServerList) {
  auto cache = sim.OpenCache();
  const uint16_t grixPorts[] = {NodePort(0), NodePort(1)};
  fs::GetGrixInfoResponse all;
  // Argument 0 asks for the whole list; another number asks for that row alone.
  cache->GetGrixInfo(0, &all);
  EXPECT_EQ(all.status(), 0);
  ASSERT_EQ(all.grixinfos_size(), 2);
  EXPECT_FALSE(all.has_curgrixinfo()) << "the current server is row 0";
  // Either server may hold either row, so a port only has to be one of the two.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(all.grixinfos(i).index(), i);
    EXPECT_EQ(all.grixinfos(i).stale(), 1) << "never invalidated counts as long ago";
    EXPECT_EQ(all.grixinfos(i).lasttime(), 0u);
    EXPECT_TRUE(all.grixinfos(i).port() == grixPorts[0] || all.grixinfos(i).port() == grixPorts[1]);
  }
  // A master report makes the master known.
  int row = 0, error = -1;
  RpcBinding *master = cache->GetBinding(200, true, &row, &error);
  // The report goes to a location server, and it is the master among those that becomes known, on
  // node 1. The container's own master, whose failure is reported, is on node 2.
  ASSERT_EQ(cache->ReportNodeFailure(200, master, row), 0);
  fs::GetGrixInfoResponse withMaster;
  cache->GetGrixInfo(0, &withMaster);
  ASSERT_TRUE(withMaster.has_mastergrixinfo());
  EXPECT_EQ(withMaster.mastergrixinfo().port(), NodePort(0));

  // The two location servers hold rows 0 and 1, so 2 is the first number past the end.
  for (int64_t bad : {int64_t{2}, int64_t{-1}}) {
    fs::GetGrixInfoResponse reply;
    cache->GetGrixInfo(bad, &reply);
    EXPECT_EQ(reply.status(), 2) << bad;
    EXPECT_EQ(reply.grixinfos_size(), 0) << bad;
  }
  fs::GetGrixInfoResponse one;
  cache->GetGrixInfo(1, &one);
  EXPECT_EQ(one.status(), 0);
  ASSERT_EQ(one.grixinfos_size(), 1);
  EXPECT_EQ(one.grixinfos(0).index(), 1);

  // A server just invalidated is not stale: its row carries the time and
  // no stale mark; the other row still has one.
  RpcBinding *current = cache->GetGrixBindingChecked(false);
  ASSERT_NE(current, nullptr);
  int tries = 0;
  // This call invalidates the row of the server in use, which gives that row its time.
  cache->MoveToNextGrixWithoutPause(current, &tries, false, true);
  fs::GetGrixInfoResponse after;
  cache->GetGrixInfo(0, &after);
  ASSERT_EQ(after.grixinfos_size(), 2);
  int fresh = 0;
  for (const fs::GrixEntryInfo &info : after.grixinfos()) {
    if (info.lasttime() != 0) {
      ++fresh;
      // The mark is left unset on a fresh row, not set to 0, so the check is on its presence.
      EXPECT_FALSE(info.has_stale()) << info.index();
    } else {
      EXPECT_EQ(info.stale(), 1) << info.index();
    }
  }
  // Exactly one row may change. The loop does not assume which one it was.
  EXPECT_EQ(fresh, 1);
}

TEST_F(DebugAccessTest, WriteGrixInfoCommandWithoutUnreachableFile) {
  auto cache = sim.OpenCache();
  EXPECT_EQ(cache->GetUnreachableFileMtime(), 0);
  fs::clustermetrics::ExecuteCommandRequest request;
  cache->FillWriteGrixInfoCommand(&request);
  EXPECT_EQ(request.commandid(), fs::clustermetrics::WRITE_GRIX_INFO_TO_FILE);
  // With no unreachable file the time is 0, but it is still sent: a receiver can tell a time of 0
  // from a field that was left out.
  EXPECT_TRUE(request.has_value4());
  EXPECT_EQ(request.value4(), 0u);
  EXPECT_EQ(request.creds().uid(), geteuid());
  EXPECT_FALSE(request.has_args());
}

// The command reaches a node's host-statistics service (program 33), which
// schedules it; a command without credentials or with an unknown id is
// refused.
TEST(HostStatsCommandTest, NodesScheduleTheWriteGrixInfoCommand) {
  CacheCluster sim;
  auto cache = sim.OpenCache();
  int row = 0, error = 0;
  RpcBinding *binding = cache->GetBinding(kRootCid, true, &row, &error);
  ASSERT_NE(binding, nullptr) << error;
  fs::clustermetrics::ExecuteCommandRequest good;
  cache->FillWriteGrixInfoCommand(&good);
  // The copy differs from the good command only in its credentials, so the refusal can have no
  // other cause.
  fs::clustermetrics::ExecuteCommandRequest noCreds = good;
  noCreds.clear_creds();
  struct Case {
    const char *name;
    const fs::clustermetrics::ExecuteCommandRequest *request;
    int status;
  } cases[] = {{"scheduled", &good, 0}, {"no credentials", &noCreds, 1}};
  for (const Case &c : cases) {
    fs::clustermetrics::ExecuteCommandResponse reply;
    // Both calls return 0 because the refusal travels in the reply's status, not as an error of
    // the call. A scheduled command brings back one output line, a refused one none.
    ASSERT_EQ(binding->SendRequest(33, 3, c.request, &reply), 0) << c.name;
    EXPECT_EQ(reply.status(), c.status) << c.name;
    EXPECT_EQ(reply.outputlines_size(), c.status == 0 ? 1 : 0) << c.name;
  }
  const auto sent = sim.board().Requests(33, 3);
  // Both commands arrived at the node, so it was the service that refused the second and not the
  // client.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].node, "node1");
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
