// Whether a table's indexes have caught up with a put, and the replicated
// time of one tablet, against the simulated table server.
#include "table/replication_fixture.h"
#include "table/replication/index_sync_rule.h"
#include "table/replication/replication_rpc.h"
#include "table/tablet_cache.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;

constexpr int kTable = 35;

// With withTime false the lrpts argument is ignored and the field stays unset, which is different
// from a reported time of 0.
fs::TableReplicaStatus IndexAt(uint32_t id, int64_t lrpts, bool withTime = true) {
  fs::TableReplicaStatus status;
  status.set_replicaid(id);
  if (withTime) status.set_lrpts(lrpts);
  return status;
}

TEST(IndexSyncRule, LagOfTheIndexFurthestBehind) {
  // The expected wait is the put time minus the smallest lrpts, held between 0 and
  // kMaxIndexWaitMs. In the third case 1000 - 700 = 300; the indexes at 1000 and 900 do not
  // shorten it. An index exactly at the put time counts as synced. INT64_MAX against INT64_MIN has
  // a difference that does not fit in int64_t, so the cap must come out there and not a wrapped
  // value.
  struct Case {
    int64_t put;
    std::vector<fs::TableReplicaStatus> indexes;
    bool synced;
    int64_t wait;
  } cases[] = {
      {1000, {}, true, 0},
      {1000, {IndexAt(1, 1000), IndexAt(2, 5000)}, true, 0},
      {1000, {IndexAt(1, 1000), IndexAt(2, 700), IndexAt(3, 900)}, false, 300},
      {1000, {IndexAt(1, 999)}, false, 1},
      {1'700'000'000'000, {IndexAt(1, 0, false)}, false, kMaxIndexWaitMs},
      {INT64_MAX, {IndexAt(1, INT64_MIN)}, false, kMaxIndexWaitMs},
      {INT64_MIN, {IndexAt(1, INT64_MIN)}, true, 0},
  };
  for (const Case &c : cases) {
    ReplicaStatusList list;
    for (const auto &index : c.indexes) *list.Add() = index;
    const IndexSyncState state = DecideIndexSync(c.put, list);
    EXPECT_EQ(state.synced, c.synced) << c.put;
    EXPECT_EQ(state.waitMs, c.wait) << c.put;
  }
}

class IndexSyncTest : public ReplicationTest {};

TEST_F(IndexSyncTest, SyncStateComesFromTheIndexStatuses) {
  auto &model = cluster_->tables().replication();
  bool synced = false;
  // Starts at a value the call must replace, so the 0 expected below shows that the out was
  // written.
  int64_t wait = -1;
  // No index at all: synced.
  ASSERT_EQ(HaveIndexesSynced(client_, table_.get(), 5000, &synced, &wait), 0);
  EXPECT_TRUE(synced);
  EXPECT_EQ(wait, 0);
  fs::TableReplicaDesc index;
  index.mutable_siinfo()->set_indexname("ix");
  model.AddReplica(tableFid_, index, IndexAt(1, 4800), true);
  // The second index is already past 5000, so the first alone decides: 5000 - 4800 = 200. Asking
  // for 4800 next meets the slower index exactly and is synced.
  model.AddReplica(tableFid_, index, IndexAt(2, 5100), true);
  ASSERT_EQ(HaveIndexesSynced(client_, table_.get(), 5000, &synced, &wait), 0);
  EXPECT_FALSE(synced);
  EXPECT_EQ(wait, 200);
  ASSERT_EQ(HaveIndexesSynced(client_, table_.get(), 4800, &synced, &wait), 0);
  EXPECT_TRUE(synced);
  EXPECT_EQ(wait, 0);
  // The listing asked for index statistics each time (never the cache).
  auto requests = cluster_->switchboard().Requests(kTable, kTableReplicaListProc);
  // One listing for each of the three calls above; the failing call comes after this count.
  ASSERT_EQ(requests.size(), 3u);
  fs::TableReplicaListRequest request;
  ASSERT_TRUE(request.ParseFromString(requests.back().message));
  EXPECT_TRUE(request.wantstats());
  EXPECT_TRUE(request.getsindexes());
  EXPECT_FALSE(request.listflag());
  // A failed listing leaves the outs alone.
  cluster_->switchboard().Script(kTable, kTableReplicaListProc, {Outcome::Status(2)});
  // Put time 1 lies far behind both indexes, so an answer worked out from them would be synced
  // with wait 0. The values set here would show such a write.
  synced = false;
  wait = 77;
  EXPECT_EQ(HaveIndexesSynced(client_, table_.get(), 1, &synced, &wait), 2);
  EXPECT_FALSE(synced);
  EXPECT_EQ(wait, 77);
}

class TabletSyncTest : public ReplicationTest {
 protected:
  // A lookup failure is recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value; the test then goes on with whatever the entry holds.
  TabletEntry Tablet(const std::string &key) {
    TabletEntry tablet;
    EXPECT_EQ(TabletCache::GetTablet(table_.get(), client_, key, &tablet, false), 0);
    return tablet;
  }
  // The fid and key range come from the entry as passed, with no new lookup, so a test can hand in
  // a stale or edited tablet.
  int Check(const TabletEntry &tablet, fs::TabletBucketReplTimeResponse *response) {
    fs::TabletBucketReplTimeRequest request;
    ToFidMsg(tablet.fid, request.mutable_tabletfid());
    request.set_startkey(tablet.startKey);
    request.set_endkey(tablet.endKey);
    client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    return DBCheckTabletSyncStateRPC(client_, table_.get(), &request, response);
  }
  // Counts from the switchboard's last Reset, so a test that needs a count of its own resets
  // first.
  size_t Sends() { return cluster_->switchboard().Count(kTable, kTabletBucketReplTimeProc); }
};

TEST_F(TabletSyncTest, ReadsTheReplicatedTimeOfTheTablet) {
  const TabletEntry low = Tablet("a");
  cluster_->tables().replication().SetTabletReplTime(
      testcluster::SimFid{low.fid.cid, low.fid.cinum, low.fid.uniq}, 123456, true);
  fs::TabletBucketReplTimeResponse response;
  ASSERT_EQ(Check(low, &response), 0);
  EXPECT_EQ(response.repltime(), 123456);
  EXPECT_TRUE(response.syncdone());
  EXPECT_EQ(Sends(), 1u);
}

TEST_F(TabletSyncTest, StaleTabletsEndAtOnceOtherErrorsGoThroughThePolicy) {
  const TabletEntry low = Tablet("a");
  // The three scripted statuses come back unchanged after a single send. A garbled reply is sent
  // again, and the second answer gives 0 after two sends.
  struct Case {
    std::vector<Outcome> script;
    int result;
    size_t sends;
  } cases[] = {
      {{Outcome::Status(34)}, 34, 1},
      {{Outcome::Status(116)}, 116, 1},
      {{Outcome::Status(13)}, 13, 1},
      {{Outcome::Of(testcluster::Fault::kGarbledBody), Outcome::Answer()}, 0, 2},
  };
  for (const Case &c : cases) {
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(kTable, kTabletBucketReplTimeProc, c.script);
    fs::TabletBucketReplTimeResponse response;
    EXPECT_EQ(Check(low, &response), c.result);
    EXPECT_EQ(Sends(), c.sends);
  }
  // A tablet split away under the caller: its old fid is gone (116), and
  // keys beyond a tablet's end are out of range (34).
  TabletEntry moved = low;
  // The copy in moved keeps the fid from before the split, which is what makes the next check
  // answer 116.
  ASSERT_TRUE(cluster_->tables().Split(tableFid_, "m"));
  cluster_->switchboard().Reset();
  fs::TabletBucketReplTimeResponse response;
  EXPECT_EQ(Check(moved, &response), 116);
  // Drops the cached entry, so that the lookup of the same key below does not return the old fid
  // again.
  TabletCache::RemoveTablet(table_.get(), moved);
  TabletEntry fresh = Tablet("a");
  // Only this local copy is stretched. Its fid is current, so the answer is about the key range
  // (34) and not about a missing tablet (116).
  fresh.endKey = "zz";
  EXPECT_EQ(Check(fresh, &response), 34);
  // One send for each of the two checks: neither status led to a resend.
  EXPECT_EQ(Sends(), 2u);
}

TEST_F(TabletSyncTest, NoServerIsAnErrorAndAMirrorIsReadFromItsReplica) {
  TabletEntry tablet = Tablet("a");
  fs::TabletBucketReplTimeResponse response;
  // No binding and no mirror: the seam's error, negated, nothing sent.
  tablet.fid.cid = 4000;
  // The negative sign sets this local error apart from the positive statuses a server answers.
  EXPECT_EQ(Check(tablet, &response), -19);
  EXPECT_EQ(Sends(), 0u);
  // A mirror container without a master is read from a replica.
  tablet = Tablet("a");
  locations_->mirrors[kTableCid] = true;
  locations_->replicaOf[kTableCid] = 0;
  EXPECT_EQ(Check(tablet, &response), 0);
  EXPECT_EQ(Sends(), 1u);
  // Without a replica the call fails instead of reporting success unsent.
  locations_->replicaOf.clear();
  // The response was filled by the successful call before; clearing it lets the has_status check
  // below speak for the failed call alone.
  response.Clear();
  EXPECT_EQ(Check(tablet, &response), -19);
  // Still the one send of the replica read above, so the failing call sent nothing.
  EXPECT_EQ(Sends(), 1u);
  EXPECT_FALSE(response.has_status());
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
