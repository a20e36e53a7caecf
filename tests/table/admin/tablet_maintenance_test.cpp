// Split, forced compaction, merge and statistics of single tablets, and
// the gateway lookup through the server of a file, against the simulated
// table server.
#include <arpa/inet.h>

#include "fs/ops/namespace_client.h"
#include "table/admin/gateway_reply.h"
#include "table/tablet_cache.h"
#include "table/admin/tablet_maintenance_rpc.h"
#include "table/table_fixture.h"
#include "table/trace_capture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Fault;
using testcluster::Outcome;
using testcluster::SimFid;

constexpr int kTable = 35;

class TabletMaintenanceTest : public TableTest {
 protected:
  PlainFid TabletOf(const std::string &key) {
    TabletEntry tablet;
    EXPECT_EQ(TabletCache::GetTablet(table_.get(), client_, key, &tablet, false), 0);
    return tablet.fid;
  }
  size_t TabletCount() { return cluster_->tables().Table(tableFid_)->tablets.size(); }
  size_t Sends(uint16_t procedure) { return cluster_->switchboard().Count(kTable, procedure); }
};

TEST_F(TabletMaintenanceTest, SplitOfATabletOrOfOneTooSmall) {
  ASSERT_EQ(PutRows(1, 6), 0);  // all in the first tablet [, row500)
  const PlainFid full = TabletOf(RowKey(1));
  const PlainFid empty = TabletOf(RowKey(600));
  ASSERT_EQ(SplitTableRegion(client_, full, false), 0);
  EXPECT_EQ(TabletCount(), 3u);
  // The old fid is gone from the server: the call reports it.
  EXPECT_EQ(SplitTableRegion(client_, full, false), 116);

  // Too small: 22 with regiontoosmall, success only when the caller asks.
  struct Case {
    bool ignore;
    std::vector<Outcome> script;
    int result;
  } cases[] = {
      {true, {}, 0},
      {false, {}, 22},
      {true, {Outcome::Status(22)}, 22},  // 22 without regiontoosmall
  };
  for (const Case &c : cases) {
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(kTable, kTabletSplitProc, c.script);
    EXPECT_EQ(SplitTableRegion(client_, empty, c.ignore), c.result) << c.ignore;
    EXPECT_EQ(Sends(kTabletSplitProc), 1u);
  }
  EXPECT_EQ(TabletCount(), 3u);
  auto requests = cluster_->switchboard().Requests(kTable, kTabletSplitProc);
  fs::TabletSplitRequest request;
  ASSERT_TRUE(request.ParseFromString(requests.back().message));
  EXPECT_EQ(request.tablet().cinum(), empty.cinum);
  EXPECT_TRUE(request.has_creds());
  EXPECT_FALSE(request.has_data3());
}

TEST_F(TabletMaintenanceTest, CompactionTypesAreCheckedBeforeSending) {
  const PlainFid tablet = TabletOf("a");
  const SimFid sim{tablet.cid, tablet.cinum, tablet.uniq};
  for (int type : {0, 3, 7}) EXPECT_EQ(PackTableRegion(client_, tablet, type), 0) << type;
  EXPECT_EQ(cluster_->tables().replication().Compactions(sim), (std::vector<int>{0, 3, 7}));
  for (int type : {-1, 8, 1000}) EXPECT_EQ(PackTableRegion(client_, tablet, type), 22) << type;
  EXPECT_EQ(Sends(kTabletCompactProc), 3u);
}

TEST_F(TabletMaintenanceTest, MergeJoinsATabletWithItsNeighbour) {
  const PlainFid low = TabletOf("a");
  const PlainFid high = TabletOf(RowKey(900));
  EXPECT_EQ(MergeTableRegion(client_, high), 22);  // the last tablet has no neighbour
  ASSERT_EQ(MergeTableRegion(client_, low), 0);
  EXPECT_EQ(TabletCount(), 1u);
  EXPECT_EQ(MergeTableRegion(client_, low), 116);
}

TEST_F(TabletMaintenanceTest, StatisticsAndSpaceUsageOfATablet) {
  ASSERT_EQ(PutRows(10, 4, 50), 0);
  const PlainFid tablet = TabletOf(RowKey(10));
  fs::SpaceUsage usage;
  ASSERT_EQ(GetTabletEntrySpaceUsage(client_, tablet, &usage), 0);
  EXPECT_EQ(usage.numrows(), 4u);
  EXPECT_EQ(usage.num2(), 4u * (RowKey(10).size() + 50));
  fs::TabletStatResponse response;
  ASSERT_EQ(TabletStat(client_, TabletOf(RowKey(700)), &response), 0);
  EXPECT_EQ(response.usage().numrows(), 0u);
  // A tablet the server no longer has.
  EXPECT_EQ(GetTabletEntrySpaceUsage(client_, PlainFid{kTableCid, 77, 7}, &usage), 116);
}

TEST_F(TabletMaintenanceTest, EachCallReactsToTheRepliesTheSameWay) {
  const PlainFid tablet = TabletOf("a");
  using Call = int (*)(FennClient *, const PlainFid &);
  const std::pair<uint16_t, Call> calls[] = {
      {kTabletSplitProc,
       [](FennClient *c, const PlainFid &t) { return SplitTableRegion(c, t, true); }},
      {kTabletCompactProc,
       [](FennClient *c, const PlainFid &t) { return PackTableRegion(c, t, 1); }},
      {kTabletStatProc,
       [](FennClient *c, const PlainFid &t) {
         fs::TabletStatResponse r;
         return TabletStat(c, t, &r);
       }},
  };
  struct Case {
    std::vector<Outcome> script;
    int result;
    size_t sends;
  } cases[] = {
      {{Outcome::Status(13)}, 13, 1},
      {{Outcome::Status(1)}, 1, 1},
      {{Outcome::Of(Fault::kGarbledBody), Outcome::Answer()}, 0, 2},
      {{Outcome::Of(Fault::kCloseConnection), Outcome::Answer()}, 0, 2},
  };
  for (const auto &[procedure, call] : calls) {
    for (const Case &c : cases) {
      cluster_->switchboard().Reset();
      cluster_->switchboard().Script(kTable, procedure, c.script);
      // Split answers a one-row-less tablet with "too small", which the
      // flag turns into success.
      EXPECT_EQ(call(client_, tablet), c.result) << procedure;
      EXPECT_EQ(Sends(procedure), c.sends) << procedure;
    }
  }
}

TEST_F(TabletMaintenanceTest, WritesOnAMirrorWithoutMasterFailUnsent) {
  const PlainFid tablet = TabletOf("a");
  locations_->mirrors[kTableCid] = true;
  locations_->replicaOf[kTableCid] = 0;
  EXPECT_EQ(SplitTableRegion(client_, tablet, true), -19);
  EXPECT_EQ(MergeTableRegion(client_, tablet), -19);
  EXPECT_EQ(PackTableRegion(client_, tablet, 1), -19);
  EXPECT_EQ(Sends(kTabletSplitProc) + Sends(kTabletMergeProc) + Sends(kTabletCompactProc), 0u);
  // A read goes to the replica.
  fs::TabletStatResponse response;
  EXPECT_EQ(TabletStat(client_, tablet, &response), 0);
  // A container nobody serves.
  EXPECT_EQ(SplitTableRegion(client_, PlainFid{4000, 1, 1}, true), -19);
}

// A container the reply policy learns to be a mirror has no master to ask
// again: the next try goes to its replica.
TEST_F(TabletMaintenanceTest, ATryAfterTheContainerTurnedMirrorAsksTheReplica) {
  const PlainFid tablet = TabletOf("a");
  locations_->mirrorOnInvalidate.insert(kTableCid);
  locations_->replicaOf[kTableCid] = 0;
  cluster_->switchboard().Script(kTable, kTabletSplitProc, {Outcome::Status(116)});
  EXPECT_EQ(SplitTableRegion(client_, tablet, true), 0);
  EXPECT_EQ(Sends(kTabletSplitProc), 2u);
}

TEST(GatewayReply, AddressesInGatewayOrderWithTheirPorts) {
  fs::GatewayLookupResponse reply;
  fs::IPPort *first = reply.add_gateways();
  first->add_ips(0x0a000001);
  first->add_ips(0x0a000002);
  first->set_port(7443);
  fs::IPPort *second = reply.add_gateways();
  uint8_t six[16];
  ASSERT_EQ(inet_pton(AF_INET6, "fd00::5", six), 1);
  second->add_ipaddrs()->mutable_ipv6()->set_ip(six, 16);
  second->set_port(8443);
  GatewayAddresses out;
  ASSERT_EQ(GatewayAddressesFromReply(reply, &out), 0);
  EXPECT_EQ(out.perGateway, (std::vector<uint32_t>{2, 1}));
  ASSERT_EQ(out.addresses.size(), 3u);
  EXPECT_TRUE(out.addresses[0].EqualsIpv4(0x0a000001));
  EXPECT_TRUE(out.addresses[1].EqualsIpv4(0x0a000002));
  EXPECT_TRUE(out.addresses[2].IsIpv6());
  EXPECT_EQ(memcmp(out.addresses[2].Ipv6Bytes(), six, 16), 0);
  EXPECT_EQ(out.ports, (std::vector<uint16_t>{7443, 7443, 8443}));
  // A port that does not fit 16 bits refuses the whole reply.
  reply.add_gateways()->set_port(70000);
  EXPECT_EQ(GatewayAddressesFromReply(reply, &out), 22);
  EXPECT_TRUE(out.addresses.empty());
  EXPECT_TRUE(out.perGateway.empty());
}

// No volumes besides the root.
class NoVolumes : public VolumeLocator {
 public:
  int GetCidForVolume(const std::string &, int, uint32_t *, bool *) override { return 2; }
  int GetVolumeMountPoint(uint32_t, PlainFid *, std::string *, bool *) override { return 2; }
};

class GatewayLookupTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    const testcluster::User user = testcluster::ProcessUser();
    const SimFid root{kTableCid, 16, 2};
    const SimFid dir =
        cluster_->fs_namespace().Add(root, "apps", 2, user.uid, user.gids.front(), 0755);
    file_ = cluster_->fs_namespace().Add(dir, "f", 1, user.uid, user.gids.front(), 0644);
    names_ = std::make_unique<NamespaceClient>(client_, &volumes_);
    cluster_->tables().replication().SetGateways(
        {{{0x7f000101, 0x7f000102}, {}, 7443},
         {{}, {{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}}, 8443}},
        fs::GW_SOURCE_CONF);
  }
  void TearDown() override {
    names_.reset();
    TableTest::TearDown();
  }
  fs::GatewayLookupRequest LastRequest() {
    fs::GatewayLookupRequest request;
    auto requests = cluster_->switchboard().Requests(kTable, kGatewayLookupProc);
    EXPECT_FALSE(requests.empty());
    if (!requests.empty()) {
      EXPECT_TRUE(request.ParseFromString(requests.back().message));
    }
    return request;
  }
  size_t Sends() { return cluster_->switchboard().Count(kTable, kGatewayLookupProc); }

  NoVolumes volumes_;
  std::unique_ptr<NamespaceClient> names_;
  SimFid file_;
};

TEST_F(GatewayLookupTest, GatewaysOfTheServerHoldingTheFile) {
  GatewayAddresses out;
  ASSERT_EQ(GetGatewayIps(names_.get(), "other.cluster", "/apps/f", true, &out), 0);
  EXPECT_EQ(out.perGateway, (std::vector<uint32_t>{2, 1}));
  ASSERT_EQ(out.addresses.size(), 3u);
  EXPECT_TRUE(out.addresses[1].EqualsIpv4(0x7f000102));
  EXPECT_TRUE(out.addresses[2].IsIpv6());
  EXPECT_EQ(out.ports, (std::vector<uint16_t>{7443, 7443, 8443}));
  ASSERT_TRUE(out.source.has_value());
  EXPECT_EQ(*out.source, fs::GW_SOURCE_CONF);
  fs::GatewayLookupRequest request = LastRequest();
  EXPECT_EQ(request.clustername(), "other.cluster");
  EXPECT_TRUE(request.callerflag());
  EXPECT_TRUE(request.has_creds());
  // Without a cluster name the client's own is asked for.
  ASSERT_EQ(GetGatewayIps(names_.get(), nullptr, "/apps/f", false, &out), 0);
  request = LastRequest();
  EXPECT_EQ(request.clustername(), client_->clusterName());
  EXPECT_FALSE(request.callerflag());
}

TEST_F(GatewayLookupTest, AFileInACachedDirectoryIsLookedUpThereAndCached) {
  const uint32_t uid = client_->Identity().uid;
  PlainFid dir;
  ASSERT_EQ(names_->Lookupfid("/apps", &dir, nullptr, true, nullptr, nullptr), 0);
  names_->caches().InsertFidCache("/apps", dir, uid);
  GatewayAddresses out;
  ASSERT_EQ(GetGatewayIps(names_.get(), nullptr, "/apps/f", false, &out), 0);
  PlainFid cached;
  ASSERT_TRUE(names_->caches().LookupFidCache("/apps/f", &cached, uid));
  EXPECT_EQ(cached, (PlainFid{file_.cid, file_.cinum, file_.uniq}));
  // A missing last component is the lookup's error, with one failure line,
  // and nothing is asked.
  cluster_->switchboard().Reset();
  const std::string trace = TableTraceOf(
      [&] { EXPECT_EQ(GetGatewayIps(names_.get(), nullptr, "/apps/nothing", false, &out), 2); });
  EXPECT_TRUE(Has(trace, ">GetGatewayIps: file /apps/nothing not found in cache")) << trace;
  EXPECT_FALSE(Has(trace, "parent dir")) << trace;
  const std::string failed = "GetGatewayIps failed for file /apps/nothing, LookupFid error";
  const size_t first = trace.find(failed);
  ASSERT_NE(first, std::string::npos) << trace;
  EXPECT_EQ(trace.find(failed, first + 1), std::string::npos) << trace;
  EXPECT_EQ(GetGatewayIps(names_.get(), nullptr, "/none/f", false, &out), 2);
  EXPECT_EQ(GetGatewayIps(names_.get(), nullptr, nullptr, false, &out), 22);
  EXPECT_EQ(Sends(), 0u);
  EXPECT_TRUE(out.addresses.empty());
}

TEST_F(GatewayLookupTest, ServerErrorsAndNoGateways) {
  GatewayAddresses out;
  cluster_->switchboard().Script(kTable, kGatewayLookupProc, {Outcome::Status(13)});
  EXPECT_EQ(GetGatewayIps(names_.get(), nullptr, "/apps/f", false, &out), 13);
  EXPECT_TRUE(out.addresses.empty());
  cluster_->tables().replication().SetGateways({}, std::nullopt);
  ASSERT_EQ(GetGatewayIps(names_.get(), nullptr, "/apps/f", false, &out), 0);
  EXPECT_TRUE(out.perGateway.empty());
  EXPECT_TRUE(out.addresses.empty());
  EXPECT_FALSE(out.source.has_value());
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
