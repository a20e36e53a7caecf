// Listing of replicas and indexes, the per-user index cache, and the
// replication statistics gathered from the containers of the volume,
// against the simulated table server.
#include <set>

#include "table/open_tables.h"
#include "table/replication_fixture.h"
#include "table/replication/replication_rpc.h"
#include "table/rpc/table_rpc.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;

// The tests list replicas and indexes through the client and count the requests that reach the
// simulated server, which tells a cached answer from a fresh one. When a refresh is asked for, the
// listing is followed by one statistics request per container of the volume, and the merged shares
// then take the place of the server's pending figures. The fixture's volume_ supplies the pages of
// containers and records where each read starts, while the replication model holds the stored
// statuses and the shares.
constexpr int kTable = 35;

// The derived fields make sums easy to check: shares with 2 and 3 puts must merge to 5 puts, 500
// bytes, 2 buckets and a num7 of 4. A pct of 0 leaves the percentage out of the message instead of
// sending a zero.
fs::TableReplicaStatus Status(uint32_t id, uint32_t minTs, uint32_t maxTs, uint64_t puts,
                              std::vector<int> errors = {}, uint32_t pct = 0) {
  fs::TableReplicaStatus status;
  status.set_replicaid(id);
  status.set_minpendingts(minTs);
  status.set_maxpendingts(maxTs);
  status.set_putspending(puts);
  status.set_bytespending(puts * 100);
  status.set_bucketspending(1);
  status.set_num7(2);
  if (pct != 0) status.set_copytablepercentage(pct);
  for (int code : errors) status.add_errors()->set_code(static_cast<fs::ErrorCode>(code));
  return status;
}

fs::TableReplicaDesc Desc(const std::string &path, bool index) {
  fs::TableReplicaDesc desc;
  desc.set_tablepath(path);
  if (index) {
    desc.mutable_siinfo()->set_indexname(path);
    desc.set_replicatypename("teskdb.si");
  }
  return desc;
}

// Keeps order and duplicates, because the merge test checks both which codes remain and where the
// server's own are appended.
std::vector<int> Codes(const fs::TableReplicaStatus &status) {
  std::vector<int> codes;
  for (const auto &error : status.errors()) codes.push_back(error.code());
  return codes;
}

// Every test starts with replicas 3 and 7 and index 9 on the table. The statuses given here are
// the server's own; their pending figures, percentages and error codes differ, so a result shows
// which of them outlived a merge.
class ReplicaListingTest : public ReplicationTest {
 protected:
  void SetUp() override {
    ReplicationTest::SetUp();
    auto &model = cluster_->tables().replication();
    model.AddReplica(tableFid_, Desc("/vol/r1", false), Status(3, 10, 20, 1, {1002}, 40), false);
    model.AddReplica(tableFid_, Desc("/vol/r2", false), Status(7, 0, 0, 0, {1003}, 90), false);
    model.AddReplica(tableFid_, Desc("/vol/ix", true), Status(9, 0, 0, 4), true);
  }
  // Parses the most recent list request. With none recorded it fails the expectation and returns
  // an empty message, so back() is not called on an empty list and the caller's checks can still
  // run.
  fs::TableReplicaListRequest LastList() {
    fs::TableReplicaListRequest request;
    auto requests = cluster_->switchboard().Requests(kTable, kTableReplicaListProc);
    EXPECT_FALSE(requests.empty());
    if (!requests.empty()) {
      EXPECT_TRUE(request.ParseFromString(requests.back().message));
    }
    return request;
  }
  size_t Lists() { return cluster_->switchboard().Count(kTable, kTableReplicaListProc); }
  size_t StatsCalls() { return cluster_->switchboard().Count(kTable, kTableReplicaStatsProc); }
  // A set, so a container asked twice shows once; use StatsCalls where the number of requests
  // matters. Each request is also checked to name the table in tablefid, separately from the cid
  // of the container being asked.
  std::set<uint32_t> AskedCids() {
    std::set<uint32_t> cids;
    for (const auto &record :
         cluster_->switchboard().Requests(kTable, kTableReplicaStatsProc)) {
      fs::TableReplicaStatsRequest request;
      EXPECT_TRUE(request.ParseFromString(record.message));
      EXPECT_EQ(request.tablefid().cinum(), tableFid_.cinum);
      cids.insert(request.cid());
    }
    return cids;
  }
};

TEST_F(ReplicaListingTest, RequestCarriesTheModeAndTheListMatchesIt) {
  struct Case {
    // The two flags vary separately from the mode here, so each must reach its own request field
    // without being derived from indexes or wantStats.
    bool indexes, wantStats, flag6, flag8;
    std::vector<std::string> paths;
    size_t statuses;
  } cases[] = {
      {false, false, false, false, {"/vol/r1", "/vol/r2"}, 0},
      {false, true, true, false, {"/vol/r1", "/vol/r2"}, 2},
      {true, false, false, true, {"/vol/ix"}, 0},
      {true, true, true, true, {"/vol/ix"}, 1},
  };
  for (const Case &c : cases) {
    ReplicaListOptions options;
    options.indexes = c.indexes;
    options.wantStats = c.wantStats;
    options.listFlag = c.flag6;
    options.listFlag2 = c.flag8;
    options.schemaVersion = 41;
    fs::TableReplicaListResponse response;
    // No handle is passed and no table is registered as open, so the index cases cannot be
    // answered from a cache and every case sends a request for LastList to read.
    ASSERT_EQ(ListTableReplicas(client_, table_->fid(), nullptr, options, &response), 0);
    ASSERT_EQ(static_cast<size_t>(response.replicas_size()), c.paths.size());
    for (size_t i = 0; i < c.paths.size(); ++i) {
      EXPECT_EQ(response.replicas(static_cast<int>(i)).tablepath(), c.paths[i]);
    }
    EXPECT_EQ(static_cast<size_t>(response.replicastats_size()), c.statuses);
    const fs::TableReplicaListRequest request = LastList();
    EXPECT_EQ(request.has_wantstats(), c.wantStats);  // sent only when wanted
    // Unlike wantstats, this field is sent even when false, so a replica listing states its mode
    // explicitly.
    EXPECT_TRUE(request.has_getsindexes());
    EXPECT_EQ(request.getsindexes(), c.indexes);
    EXPECT_EQ(request.listflag(), c.flag6);
    EXPECT_EQ(request.listflag2(), c.flag8);
    EXPECT_TRUE(request.has_listflag2());
    // The 41 comes straight from the options: the listing passes on the caller's schema version
    // without looking up the current one.
    EXPECT_EQ(request.tableversion(), 41u);
    EXPECT_EQ(request.sindexversion(), fs::SIndexInfo::v6dot1);
    EXPECT_EQ(request.tablefid().cinum(), tableFid_.cinum);
    EXPECT_TRUE(request.has_creds());
  }
  EXPECT_EQ(StatsCalls(), 0u);  // no refresh asked
}

TEST_F(ReplicaListingTest, IndexListsAreServedFromThePerUserCacheOnlyWithoutStatistics) {
  ReplicaListOptions options;
  options.indexes = true;
  fs::TableReplicaListResponse first, second, withStats;
  // The first call fills the handle's index cache and the second is answered from it, so one
  // request is counted for two lists. The counts from here on are running totals: 1, 2, 4, 5.
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), table_.get(), options, &first), 0);
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), table_.get(), options, &second), 0);
  EXPECT_EQ(Lists(), 1u);
  ASSERT_EQ(second.replicas_size(), 1);
  EXPECT_EQ(second.replicas(0).siinfo().indexname(), "/vol/ix");
  // Statistics are never served from the cache.
  options.wantStats = true;
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), table_.get(), options, &withStats), 0);
  EXPECT_EQ(Lists(), 2u);
  EXPECT_EQ(withStats.replicastats_size(), 1);
  // A replica listing never fills or reads the index cache.
  options = ReplicaListOptions();
  // Both calls must reach the server, taking the total from 2 to 4. The cached index list is still
  // valid here, so a cache that ignored the mode would hand back the index instead of the
  // replicas.
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), table_.get(), options, &first), 0);
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), table_.get(), options, &first), 0);
  EXPECT_EQ(Lists(), 4u);
  // A new schema version makes the cached list stale.
  table_->SetSchemaVersion(table_->schemaVersion() + 1);
  options.indexes = true;
  // The list cached earlier belongs to the previous schema version, so this call asks again and
  // the total becomes 5.
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), table_.get(), options, &first), 0);
  EXPECT_EQ(Lists(), 5u);
  // The cache is kept per user.
  fs::TableReplicaListResponse other;
  // The list just fetched is cached for the current user at this same schema version, so the uid
  // alone makes this lookup miss.
  EXPECT_FALSE(table_->indexInfo.Get(client_->Identity().uid + 1, table_->schemaVersion(), &other));
}

// A caller without the table at hand lists indexes through the client's
// open table: its cache serves the second list.
TEST_F(ReplicaListingTest, IndexListsWithoutAHandleUseTheClientsOpenTable) {
  ReplicaListOptions options;
  options.indexes = true;
  fs::TableReplicaListResponse response;
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), nullptr, options, &response), 0);
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), nullptr, options, &response), 0);
  EXPECT_EQ(Lists(), 2u) << "nothing open: nothing cached";
  // From here the client can find the handle by the table's fid. Of the next two lists the first
  // goes to the server and fills the handle's cache, and the second is served from it: 2 requests
  // before, 3 after.
  RegisterOpenTable(client_, table_.get());
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), nullptr, options, &response), 0);
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), nullptr, options, &response), 0);
  ForgetOpenTable(client_, table_.get());
  EXPECT_EQ(Lists(), 3u);
  ASSERT_EQ(response.replicas_size(), 1);
  EXPECT_EQ(response.replicas(0).siinfo().indexname(), "/vol/ix");
}

// The ask after a refresh carries the schema version the refresh read, and
// its answer is not cached.
TEST_F(ReplicaListingTest, TheIndexListAsksAgainWithTheVersionTheRefreshRead) {
  const uint64_t before = table_->schemaVersion();
  // Moves the server's schema ahead while the handle keeps the old version, so a version read by
  // the refresh can be told from the one the handle started with.
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) { ++t.schemaVersion; });
  // The refusal of the first list is what sets off the refresh; without it the handle would have
  // no reason to read the schema again.
  cluster_->switchboard().Script(kTable, kTableReplicaListProc, {Outcome::Status(13)});
  fs::TableReplicaListResponse response;
  ASSERT_EQ(GetTableIndexList(client_, table_.get(), &response), 0);
  EXPECT_EQ(Lists(), 2u);
  EXPECT_GT(table_->schemaVersion(), before);
  EXPECT_EQ(LastList().tableversion(), table_->schemaVersion());
  ASSERT_EQ(response.replicas_size(), 1);
  ASSERT_EQ(GetTableIndexList(client_, table_.get(), &response), 0);
  // Request 1 was refused and request 2 answered after the refresh. A third is needed here because
  // that second answer was not kept.
  EXPECT_EQ(Lists(), 3u);
}

TEST_F(ReplicaListingTest, RefreshReplacesStatusesByTheMergedContainerShares) {
  auto &model = cluster_->tables().replication();
  // The zero minimum here stands for nothing pending and is skipped in the merge: 0 and 500 give
  // 500, where a plain minimum would give 0. The maximum is the larger of 700 and 900.
  model.SetContainerShare(kVolumeCidA, tableFid_, {Status(3, 0, 700, 2, {1002})});
  model.SetContainerShare(kVolumeCidB, tableFid_, {Status(3, 500, 900, 3, {1002, 1004})});
  // The table's own container is listed but never asked.
  model.SetContainerShare(kTableCid, tableFid_, {Status(3, 1, 1, 100)});
  volume_->pages = {{{kTableCid, kVolumeCidA, kVolumeCidB}, false}};
  ReplicaListOptions options;
  options.wantStats = true;
  options.refreshNow = true;
  fs::TableReplicaListResponse response;
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), nullptr, options, &response), 0);
  EXPECT_EQ(AskedCids(), (std::set<uint32_t>{kVolumeCidA, kVolumeCidB}));
  EXPECT_EQ(volume_->caller, "GetTableReplicationStats");
  // The merged result keeps the server's entries, replica 3 and then replica 7, even though no
  // container reported on 7.
  ASSERT_EQ(response.replicastats_size(), 2);
  const fs::TableReplicaStatus &three = response.replicastats(0);
  EXPECT_EQ(three.replicaid(), 3u);
  EXPECT_EQ(three.minpendingts(), 500u);
  EXPECT_EQ(three.maxpendingts(), 900u);
  // This is 2 + 3 from the shares. The 1 in the server's own status is replaced, not added.
  EXPECT_EQ(three.putspending(), 5u);
  EXPECT_EQ(three.bytespending(), 500u);
  EXPECT_EQ(three.bucketspending(), 2u);
  EXPECT_EQ(three.num7(), 4u);
  EXPECT_EQ(three.copytablepercentage(), 40u);  // from the server's list
  // Merged shares keep one 1002; the server's own errors are appended as they are.
  EXPECT_EQ(Codes(three), (std::vector<int>{1002, 1004, 1002}));
  // Replica 7 has no fresh share: only its id, progress and errors remain.
  const fs::TableReplicaStatus &seven = response.replicastats(1);
  EXPECT_EQ(seven.replicaid(), 7u);
  EXPECT_EQ(seven.copytablepercentage(), 90u);
  EXPECT_EQ(Codes(seven), (std::vector<int>{1003}));
  // Presence is checked rather than a value of 0, because the old pending fields are dropped from
  // the status and not set to zero.
  EXPECT_FALSE(seven.has_putspending());
  EXPECT_FALSE(seven.has_minpendingts());
}

TEST_F(ReplicaListingTest, WithoutRefreshOrOnAMirrorTheServerStatusesStay) {
  // A put count of 99 would show at once if the share were used; the server's own status for
  // replica 3 has 1.
  cluster_->tables().replication().SetContainerShare(kVolumeCidA, tableFid_,
                                                     {Status(3, 1, 2, 99)});
  volume_->pages = {{{kVolumeCidA}, false}};
  for (bool mirror : {false, true}) {
    ReplicaListOptions options;
    options.wantStats = true;
    // The plain table does not ask for a refresh and the mirror does. On the mirror the request is
    // ignored: neither the volume nor any container is asked, and the list still succeeds.
    options.refreshNow = mirror;
    if (mirror) {
      locations_->mirrors[kTableCid] = true;
      locations_->replicaOf[kTableCid] = 0;  // a listing may read any replica
    }
    fs::TableReplicaListResponse response;
    ASSERT_EQ(ListTableReplicas(client_, table_->fid(), nullptr, options, &response), 0) << mirror;
    ASSERT_EQ(response.replicastats_size(), 2);
    EXPECT_EQ(response.replicastats(0).putspending(), 1u);
    EXPECT_EQ(StatsCalls(), 0u);
    EXPECT_TRUE(volume_->starts.empty());
  }
}

TEST_F(ReplicaListingTest, AFailingShareFailsTheListAfterEveryRecordOfThePage) {
  // The first page says that more follow. Container 2060 on the second page would raise the number
  // of statistics calls to 4 if the walk went on after the failure.
  volume_->pages = {{{kVolumeCidA, kVolumeCidB, kVolumeCidC}, true}, {{2060}, false}};
  // One refusal for three requests: one share fails while the others are answered, yet the whole
  // list returns 13.
  cluster_->switchboard().Script(kTable, kTableReplicaStatsProc, {Outcome::Status(13)});
  ReplicaListOptions options;
  options.wantStats = true;
  options.refreshNow = true;
  fs::TableReplicaListResponse response;
  EXPECT_EQ(ListTableReplicas(client_, table_->fid(), nullptr, options, &response), 13);
  EXPECT_EQ(StatsCalls(), 3u);                 // every record of the page was waited for
  EXPECT_EQ(volume_->starts.size(), 1u);       // and no further page read
  ASSERT_EQ(response.replicastats_size(), 2);  // the server's statuses
  EXPECT_EQ(response.replicastats(0).putspending(), 1u);
}

// The records are waited for from the last submitted: the first failure
// met in that order is the result, whatever failed earlier in time.
TEST_F(ReplicaListingTest, TheLastSubmittedFailureDecides) {
  const uint32_t unserved = 4000;  // no server: the seam's error, negated
  // In the first case the unserved container was submitted last, so it is looked at first and
  // gives -19. In the second the served one is last and its 13 wins, although the other had failed
  // before it.
  struct Case {
    std::vector<uint32_t> cids;
    int result;
  } cases[] = {
      {{kVolumeCidA, unserved}, -19},
      {{unserved, kVolumeCidA}, 13},
  };
  for (const Case &c : cases) {
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(kTable, kTableReplicaStatsProc, {Outcome::Status(13)});
    volume_->pages = {{c.cids, false}};
    volume_->starts.clear();
    fs::TableActivity activity;
    EXPECT_EQ(GetTableReplicationStats(client_, table_->fid(), &activity), c.result);
    // The container without a server leaves no request at the switchboard, so the 1 belongs to
    // kVolumeCidA in both orders.
    EXPECT_EQ(StatsCalls(), 1u);  // the served container was asked all the same
    EXPECT_EQ(activity.replicastats_size(), 0);
  }
}

TEST_F(ReplicaListingTest, StatisticsWalkThePagesOfTheVolume) {
  auto &model = cluster_->tables().replication();
  model.SetContainerShare(kVolumeCidA, tableFid_, {Status(3, 0, 1, 1)});
  model.SetContainerShare(kVolumeCidC, tableFid_, {Status(3, 0, 1, 10), Status(4, 5, 6, 7)});
  // Each read of the volume starts one past the last container of the page before, hence 0 and
  // then kVolumeCidA + 1. In the first case replica 3 has 1 put on the first page and 10 on the
  // second, which makes 11. In the second case the empty page offers no container to continue
  // from, so the walk stops there with 1. In the last the listing itself fails and its 38 is
  // returned, leaving puts3 unused.
  struct Case {
    std::vector<VolumeLocations::Page> pages;
    int listError;
    int result;
    std::vector<uint32_t> starts;
    uint64_t puts3;
  } cases[] = {
      {{{{kVolumeCidA}, true}, {{kVolumeCidC}, false}}, 0, 0, {0, kVolumeCidA + 1}, 11},
      // A page that says more follow but lists none ends the walk.
      {{{{kVolumeCidA}, true}, {{}, true}}, 0, 0, {0, kVolumeCidA + 1}, 1},
      {{}, 38, 38, {0}, 0},
  };
  for (const Case &c : cases) {
    volume_->pages = c.pages;
    volume_->listError = c.listError;
    volume_->starts.clear();
    fs::TableActivity activity;
    EXPECT_EQ(GetTableReplicationStats(client_, table_->fid(), &activity), c.result);
    EXPECT_EQ(volume_->starts, c.starts);
    if (c.result == 0) {
      // At least one, not exactly one: the first case also brings in replica 4 from kVolumeCidC.
      ASSERT_GE(activity.replicastats_size(), 1);
      EXPECT_EQ(activity.replicastats(0).putspending(), c.puts3);
    }
  }
}

TEST_F(ReplicaListingTest, AContainerWithoutAShareOrWithoutAServer) {
  fs::TableActivity activity;
  fs::TableReplicaStatsRequest request;
  fs::TableReplicaStatsResponse response;
  // No share: an empty activity.
  ASSERT_EQ(GetTableReplicationStatsOnCid(client_, table_->fid(), kVolumeCidA, &request,
                                          &response, &activity),
            0);
  EXPECT_EQ(activity.replicastats_size(), 0);
  // A container nobody serves: the seam's error, negated.
  request.Clear();
  EXPECT_EQ(GetTableReplicationStatsOnCid(client_, table_->fid(), 4000, &request, &response,
                                          &activity),
            -19);
}

TEST_F(ReplicaListingTest, IndexListOfAnOpenTableRefreshesTheSchemaOnceAfterAFailure) {
  struct Case {
    std::vector<Outcome> script;
    int result;
    // Counts the requests of procedure 33, the schema read that follows a failed list. One failure
    // gives 2 lists and 1 read. A second failure ends the call with 13, without another read or a
    // third list.
    size_t lists, schemaReads;
  } cases[] = {
      {{}, 0, 1, 0},
      {{Outcome::Status(13)}, 0, 2, 1},
      {{Outcome::Status(13), Outcome::Status(13)}, 13, 2, 1},
  };
  for (const Case &c : cases) {
    cluster_->switchboard().Reset();
    // An index list left in the handle by an earlier case could answer the call without a request,
    // and then neither the script nor the counts would apply.
    table_->indexInfo.Clear();
    cluster_->switchboard().Script(kTable, kTableReplicaListProc, c.script);
    fs::TableReplicaListResponse response;
    EXPECT_EQ(GetTableIndexList(client_, table_.get(), &response), c.result);
    EXPECT_EQ(Lists(), c.lists);
    EXPECT_EQ(cluster_->switchboard().Count(kTable, 33), c.schemaReads);
    if (c.result == 0) {
      ASSERT_EQ(response.replicas_size(), 1);
      const fs::TableReplicaListRequest request = LastList();
      EXPECT_TRUE(request.getsindexes());
      EXPECT_TRUE(request.listflag());
      EXPECT_FALSE(request.has_wantstats());
      // The general listing sends this field even when false, while this call leaves it out, so
      // the two requests are not interchangeable.
      EXPECT_FALSE(request.has_listflag2());
    }
  }
  // A list the index listing cached is used without asking.
  cluster_->switchboard().Reset();
  ReplicaListOptions options;
  options.indexes = true;
  fs::TableReplicaListResponse response;
  // Stores the index list in the handle. GetTableIndexList then finds it there, so the two calls
  // together send one request.
  ASSERT_EQ(ListTableReplicas(client_, table_->fid(), table_.get(), options, &response), 0);
  ASSERT_EQ(GetTableIndexList(client_, table_.get(), &response), 0);
  EXPECT_EQ(Lists(), 1u);
}

TEST_F(ReplicaListingTest, MalformedOrMissingRepliesFailTheList) {
  // The garbled reply is scripted three times so that asking again meets another one. The status 2
  // is a well-formed refusal. In both cases the list must not report success.
  const std::vector<Outcome> scripts[] = {
      {Outcome::Of(testcluster::Fault::kGarbledBody), Outcome::Of(testcluster::Fault::kGarbledBody),
       Outcome::Of(testcluster::Fault::kGarbledBody)},
      {Outcome::Status(2)},
  };
  for (const auto &script : scripts) {
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(kTable, kTableReplicaListProc, script);
    fs::TableReplicaListResponse response;
    EXPECT_NE(ListTableReplicas(client_, table_->fid(), nullptr, ReplicaListOptions(), &response),
              0);
  }
  // An unknown table.
  fs::TableReplicaListResponse response;
  // The container has a server but holds no such table, so the answer is the server's positive 2
  // and not the negative error of an unserved container.
  EXPECT_EQ(ListTableReplicas(client_, PlainFid{kTableCid, 999, 9}, nullptr,
                              ReplicaListOptions(), &response),
            2);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
