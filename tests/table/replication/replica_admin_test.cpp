// Replicas, indexes, change logs and upstream tables against the simulated
// table server: what each call sends, the procedure the add chooses, the
// info it hands back on every path, the limits and the lines written.
#include <chrono>
#include <thread>

#include "table/open_tables.h"
#include "table/replication/replica_admin_rpc.h"
#include "table/table_fixture.h"
#include "table/trace_capture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;

// The tests drive the client's replica and upstream calls against a simulated table server and
// judge each call by what it leaves behind. The switchboard keeps the requests, found by this
// number together with a procedure number, and also plays back scripted outcomes for such a pair.
// The server's own table model shows what was stored, and the captured trace shows the lines
// written. Model, switchboard and scripts are shared by the calls of one test, so later
// expectations count on what earlier calls stored.
constexpr int kTable = 35;

class ReplicaAdminTest : public TableTest {
 protected:
  // Returns a copy, so a snapshot taken before a call does not show what that call changed. Take
  // it again after each call, and change the table through WithTable, since edits to the copy
  // would be lost.
  testcluster::SimTable Model() { return *cluster_->tables().Table(tableFid_); }
  PlainFid table() const { return Plain(tableFid_); }

  static fs::TableReplicaDesc Replica(const std::string &path) {
    fs::TableReplicaDesc desc;
    desc.set_clustername("far.cluster");
    desc.set_tablepath(path);
    desc.set_replicatypename("TeskDB");
    return desc;
  }
  // Each family gets a list6 entry of its own holding one list3 element, so {1, 2} describes two
  // entries in two families, which the server refuses as spanning column families. Filling siinfo
  // matters as much as the type name: the remove lines and the limit line are worded by whether it
  // is there.
  static fs::TableReplicaDesc Index(const std::string &path, std::vector<int32_t> families) {
    fs::TableReplicaDesc desc = Replica(path);
    desc.set_replicatypename("teskdb.si");
    fs::SIndexInfo *index = desc.mutable_siinfo();
    index->set_indexname(path);
    for (int32_t family : families) index->add_list6()->add_list3()->set_familyid(family);
    return desc;
  }
  // Differs from a plain replica in its type name alone. It has no siinfo, which is why a change
  // log over the limit is reported with the replica wording.
  static fs::TableReplicaDesc ChangeLog(const std::string &path) {
    fs::TableReplicaDesc desc = Replica(path);
    desc.set_replicatypename("ChangeLog");
    return desc;
  }
  static fs::TableUpstreamDesc Upstream(const std::string &path) {
    fs::TableUpstreamDesc desc;
    desc.set_clustername("up.cluster");
    desc.set_tablepath(path);
    return desc;
  }
  // The setting stays on the table until it is set again, so a loop over mixed cases has to call
  // this for each of them.
  void SetGateways(bool on) {
    cluster_->tables().WithTable(tableFid_, [on](testcluster::SimTable &t) {
      t.schema.gatewaysConfigured = on;
    });
  }
};

TEST_F(ReplicaAdminTest, TheAddProcedureFollowsTheReplicationState) {
  struct Case {
    fs::TableReplicaState state;
    // Tells a descriptor that leaves the state out from one that sets REPLICATING explicitly. Both
    // must go out as procedure 60.
    bool setState;
    uint16_t procedure;
  } cases[] = {{fs::REPLICA_STATE_REPLICATING, false, 60},
               {fs::REPLICA_STATE_REPLICATING, true, 60},
               {fs::REPLICA_STATE_WAIT_TILL_BULKLOAD, true, 66},
               {fs::REPLICA_STATE_COPY_SCHEDULE, true, 66}};
  int n = 0;
  for (const Case &c : cases) {
    // Drops the requests of the case before. Two cases in a row use procedure 60, so without this
    // the second would count 2 instead of 1.
    cluster_->switchboard().Reset();
    // Each case needs its own path because adding the same place twice is answered with 17. The
    // counter has already moved on when the messages below print it, so a failure in the first
    // case shows 1.
    fs::TableReplicaDesc desc = Replica("/r" + std::to_string(n++));
    if (c.setState) desc.set_replicastate(c.state);
    uint64_t version = 0;
    // No expected value is -1, so an out the call forgets to write shows up as a mismatch.
    int directCopy = -1, changeLog = -1, index = -1;
    ASSERT_EQ(
        AddTableReplica(client_, table(), desc, nullptr, &version, &directCopy, &changeLog, &index),
        0);
    EXPECT_EQ(cluster_->switchboard().Count(kTable, c.procedure), 1u) << n;
    // Checks the other procedure too: a call that sent both an ordinary add and a 66 would pass
    // the count above.
    EXPECT_EQ(cluster_->switchboard().Count(kTable, c.procedure == 60 ? 66 : 60), 0u) << n;
    EXPECT_EQ(version, Model().schemaVersion);
    // A plain replica's reply says only whether it can be copied directly.
    EXPECT_EQ(directCopy, fs::DC_SUPPORTED_NOT_ENABLED);
    EXPECT_EQ(changeLog, fs::CLOG_NOT_SUPPORTED);
    EXPECT_EQ(index, fs::SI_NOT_SUPPORTED);
  }
  EXPECT_EQ(Model().schema.replicas.size(), 4u);
}

TEST_F(ReplicaAdminTest, TheAddNamesTheTableAsSourceAndDropsTheReplicationUser) {
  fs::TableReplicaDesc desc = Replica("/copy");
  // The add must overwrite this field with the table it was called for. If the caller's value got
  // through, the request and the stored replica checked below would name container 1.
  desc.mutable_srctablefid()->set_cid(1);  // whatever the caller put there
  fs::TableReplAutoSetupInfo setup;
  setup.set_multimaster(true);
  // The user is set next to multimaster to show that the setup is passed on selectively:
  // multimaster arrives in the request, while repluser is removed before sending.
  setup.mutable_repluser()->set_uid(4242);
  uint64_t version = 0;
  int directCopy = 0;
  ASSERT_EQ(AddTableReplicaWithSetup(client_, table(), desc, &setup, &version, &directCopy), 0);
  const auto add = LastRequest<fs::TableReplicaAddRequest>(60);
  EXPECT_EQ(ToPlainFid(add.tablefid()), table());
  EXPECT_EQ(ToPlainFid(add.desc().srctablefid()), table());
  EXPECT_EQ(add.desc().tablepath(), "/copy");
  ASSERT_TRUE(add.has_autosetupinfo());
  EXPECT_TRUE(add.autosetupinfo().multimaster());
  EXPECT_FALSE(add.autosetupinfo().has_repluser());
  EXPECT_FALSE(add.has_flag11() || add.has_flag12());
  EXPECT_EQ(add.creds().uid(), client_->Identity().uid);
  // The stored replica is checked as well as the request, so the corrected source is known to have
  // reached the table's schema.
  EXPECT_EQ(ToPlainFid(Model().schema.replicas.at(0).srctablefid()), table());

  // With no setup given, the request leaves the field out instead of sending an empty one. The
  // call also shows that a successful add accepts null for the version and all three info outs.
  ASSERT_EQ(AddTableReplica(client_, table(), Replica("/plain"), nullptr, nullptr, nullptr, nullptr,
                            nullptr),
            0);
  EXPECT_FALSE(LastRequest<fs::TableReplicaAddRequest>(60).has_autosetupinfo());
}

// What the add reports for each kind of replica, on success and failure.
TEST_F(ReplicaAdminTest, InfoOutsAreWrittenOnEveryPath) {
  // The order of the cases matters: the last one is refused with 17 only because the first has
  // already stored an index at /i1. The cases between use other paths, so none of them meets that
  // error by accident.
  struct Case {
    const char *name;
    fs::TableReplicaDesc desc;
    bool gateways;
    std::vector<Outcome> script;
    int result;
    // An out that does not concern the kind being added is expected to be 1, as are all three when
    // the server refuses the add with a bare status. Only an index moves the index out to
    // something else, such as SI_ENABLED, and only a change log moves the changeLog out.
    int directCopy, changeLog, index;
    const char *line;
  } cases[] = {
      {"index", Index("/i1", {1}), true, {}, 0, 1, 1, fs::SI_ENABLED, "AddTableReplica: success"},
      {"change log",
       ChangeLog("/c1"),
       true,
       {},
       0,
       1,
       fs::CLOG_ENABLED,
       1,
       "AddTableReplica: success"},
      {"index over two families",
       Index("/i2", {1, 2}),
       true,
       {},
       22,
       1,
       1,
       fs::SI_INCL_FIELD_SPANS_MULTI_CF,
       "AddTableIndex failed, error included field data may not span more than one column "
       "family(22)"},
      {"index without gateways",
       Index("/i3", {1}),
       false,
       {},
       22,
       1,
       1,
       fs::SI_GATEWAYS_NOT_CONFIGURED,
       "AddTableIndex failed, error gateways not configured or are unreachable(22)"},
      {"change log without gateways",
       ChangeLog("/c2"),
       false,
       {},
       22,
       1,
       fs::CLOG_GATEWAYS_NOT_CONFIGURED,
       1,
       "AddTableChangeLog failed, error gateways not configured(22)"},
      {"refused index",
       Index("/i4", {1}),
       true,
       {Outcome::Status(13)},
       13,
       1,
       1,
       1,
       "AddTableIndex failed, error (13)"},
      {"refused change log",
       ChangeLog("/c3"),
       true,
       {Outcome::Status(13)},
       13,
       1,
       1,
       1,
       "AddTableChangeLog failed, error (13)"},
      {"refused replica",
       Replica("/r1"),
       true,
       {Outcome::Status(13)},
       13,
       1,
       1,
       1,
       "AddTableReplica failed, error Permission denied(13)"},
      {"same place twice",
       Index("/i1", {1}),
       true,
       {},
       17,
       1,
       1,
       1,
       "AddTableIndex failed, error (17)"},
  };
  for (const Case &c : cases) {
    SetGateways(c.gateways);
    // An empty script leaves the answer to the model, which then decides from the gateways, the
    // families and the replicas already stored. Only the refused cases force a 13.
    cluster_->switchboard().Script(kTable, 60, c.script);
    uint64_t version = 777;
    int directCopy = -1, changeLog = -1, index = -1;
    const std::string text = TableTraceOf([&] {
      EXPECT_EQ(AddTableReplica(client_, table(), c.desc, nullptr, &version, &directCopy,
                                &changeLog, &index),
                c.result)
          << c.name;
    });
    EXPECT_EQ(directCopy, c.directCopy) << c.name;
    EXPECT_EQ(changeLog, c.changeLog) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(version == 777, c.result != 0) << c.name;  // written on success only
    // The wording differs by kind. A failed index or change log prints the reason taken from its
    // info, which is blank when there is none, as in "error (13)". A plain replica prints the
    // system's text for the code, as in "Permission denied(13)".
    EXPECT_TRUE(Has(text, c.line)) << c.name << "\n" << text;
  }
}

TEST_F(ReplicaAdminTest, AddsBeyondTheLimitAre22) {
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    // One replica is enough to reach the lowered limit. The expected lines still say 64, so that
    // number belongs to the message and does not follow the limit set on the server.
    t.schema.replicaLimit = 1;
    t.schema.upstreamLimit = 1;
  });
  // Takes the only replica slot. The plain replica, the index and the change log that follow are
  // all refused, so the three kinds count against the same limit.
  ASSERT_EQ(AddTableReplica(client_, table(), Replica("/r0"), nullptr, nullptr, nullptr, nullptr,
                            nullptr),
            0);
  struct Case {
    fs::TableReplicaDesc desc;
    const char *line;
  } cases[] = {
      {Replica("/r1"),
       "AddTableReplica failed, number of replicas exceeds the maximum supported value (64)."},
      {Index("/i1", {1}),
       "AddTableIndex failed, number of indexes exceeds the maximum supported value (64)."},
      // The limit line goes by the index definition, not the kind's name.
      {ChangeLog("/c1"), "AddTableReplica failed, number of replicas exceeds"},
  };
  for (const Case &c : cases) {
    int index = -1;
    const std::string text = TableTraceOf([&] {
      EXPECT_EQ(
          AddTableReplica(client_, table(), c.desc, nullptr, nullptr, nullptr, nullptr, &index),
          22);
    });
    // The limit refusal takes the same path for the outs as other failures: the value moves from
    // -1 to 1.
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(Has(text, c.line)) << text;
  }
  // Upstreams have a limit of their own, so this first one is accepted although the replicas are
  // full.
  uint64_t version = 0;
  ASSERT_EQ(AddTableUpstream(client_, table(), Upstream("/u0"), &version), 0);
  const std::string text = TableTraceOf([&] {
    EXPECT_EQ(AddTableUpstream(client_, table(), Upstream("/u1"), &version), 22);
  });
  EXPECT_TRUE(Has(text,
                  "AddTableUpstream failed, number of upstreams exceeds the maximum supported "
                  "value (64)."))
      << text;
  EXPECT_EQ(Model().schema.replicas.size(), 1u);
  EXPECT_EQ(Model().schema.upstreams.size(), 1u);
}

TEST_F(ReplicaAdminTest, EditSendsTheNewSettingsOfOneReplica) {
  ASSERT_EQ(
      AddTableReplica(client_, table(), Replica("/r"), nullptr, nullptr, nullptr, nullptr, nullptr),
      0);
  fs::TableReplicaDesc changed = Replica("/r");
  // The stored replica starts without this setting, so finding it paused at the end proves that
  // the edit was applied and not merely accepted.
  changed.set_paused(true);
  struct Case {
    const char *topic;
    bool allColumns;
  } cases[] = {{"feed", true}, {nullptr, false}};
  for (const Case &c : cases) {
    uint64_t version = 0;
    // The two overloads differ in the topic. The one without it must leave the field out of the
    // request, which the has_topic check tells apart from an empty topic.
    const int result = c.topic != nullptr
                           ? EditTableReplica(client_, table(), "far.cluster", "/r", c.topic,
                                              c.allColumns, changed, &version)
                           : EditTableReplica(client_, table(), "far.cluster", "/r", c.allColumns,
                                              changed, &version);
    ASSERT_EQ(result, 0);
    const auto edit = LastRequest<fs::TableReplicaEditRequest>(61);
    EXPECT_EQ(ToPlainFid(edit.tablefid()), table());
    EXPECT_EQ(edit.clustername(), "far.cluster");
    EXPECT_EQ(edit.tablepath(), "/r");
    EXPECT_EQ(edit.has_topic(), c.topic != nullptr);
    // Checked for presence as well as value: allColumns is sent even when false, so the server can
    // tell "not all columns" from "not mentioned".
    EXPECT_TRUE(edit.has_allcolumns());
    EXPECT_EQ(edit.allcolumns(), c.allColumns);
    EXPECT_TRUE(edit.replica().paused());
    EXPECT_EQ(version, Model().schemaVersion);
  }
  EXPECT_TRUE(Model().schema.replicas.at(0).paused());
  // A marker that must survive, because an edit that finds no replica at the path returns 2 and
  // leaves the version alone.
  uint64_t version = 5;
  const std::string text = TableTraceOf([&] {
    EXPECT_EQ(EditTableReplica(client_, table(), "far.cluster", "/none", false, changed, &version),
              2);
  });
  EXPECT_EQ(version, 5u);
  EXPECT_TRUE(Has(text, "EditTableReplica failed, error No such file or directory(2)")) << text;
  EXPECT_TRUE(Has(text, "-- Exit EditTableReplica table 2049.")) << text;
}

TEST_F(ReplicaAdminTest, RemoveLinesFollowTheIndexDefinition) {
  ASSERT_EQ(AddTableReplica(client_, table(), Index("/i", {1}), nullptr, nullptr, nullptr, nullptr,
                            nullptr),
            0);
  ASSERT_EQ(
      AddTableReplica(client_, table(), Replica("/r"), nullptr, nullptr, nullptr, nullptr, nullptr),
      0);
  std::string text =
      TableTraceOf([&] { EXPECT_EQ(RemoveTableReplica(client_, table(), Index("/i", {1})), 0); });
  // The enter line says RemoveTableReplica even for an index. Only the result and exit lines
  // switch to the index wording.
  EXPECT_TRUE(Has(text, "-- Enter RemoveTableReplica -- table 2049.")) << text;
  EXPECT_TRUE(Has(text, "RemoveTableIndex success")) << text;
  EXPECT_TRUE(Has(text, "-- Exit RemoveTableIndex table 2049.")) << text;
  text = TableTraceOf([&] { EXPECT_EQ(RemoveTableReplica(client_, table(), Replica("/r")), 0); });
  EXPECT_TRUE(Has(text, "RemoveTableReplica success")) << text;
  EXPECT_TRUE(Has(text, "-- Exit RemoveTableReplica table 2049.")) << text;
  EXPECT_EQ(LastRequest<fs::TableReplicaRemoveRequest>(62).desc().tablepath(), "/r");
  EXPECT_TRUE(Model().schema.replicas.empty());
  // The index is already gone from the table, so the wording of this failure can come only from
  // the descriptor passed in, not from anything the server stored.
  text =
      TableTraceOf([&] { EXPECT_EQ(RemoveTableReplica(client_, table(), Index("/i", {1})), 2); });
  EXPECT_TRUE(Has(text, "RemoveTableIndex failed, error No such file or directory(2)")) << text;
}

TEST_F(ReplicaAdminTest, AnUpstreamAddRefreshesEveryTabletToTheNewVersion) {
  // Makes the handle available to the add, which can then refresh through it. It is forgotten
  // again below before the part of the test that runs without an open handle.
  RegisterOpenTable(client_, table_.get());
  uint64_t version = 0;
  ASSERT_EQ(AddTableUpstream(client_, table(), Upstream("/up"), &version), 0);
  const testcluster::SimTable model = Model();
  EXPECT_EQ(version, model.schemaVersion);
  // Has to come before the loop: an empty refreshedTo would pass the loop without a single check.
  ASSERT_EQ(model.refreshedTo.size(), model.tablets.size());
  for (const auto &[tablet, refreshed] : model.refreshedTo) EXPECT_EQ(refreshed, version);
  EXPECT_EQ(LastRequest<fs::TableUpstreamAddRequest>(68).desc().tablepath(), "/up");
  ForgetOpenTable(client_, table_.get());

  // Without an open handle the refresh still reaches every tablet; a
  // refresh that cannot list the tablets leaves the add standing.
  ASSERT_EQ(AddTableUpstream(client_, table(), Upstream("/up2"), &version), 0);
  for (const auto &[tablet, refreshed] : Model().refreshedTo) EXPECT_EQ(refreshed, version);
  // Refuses the listing of the tablets once. The count of procedure 17 must then stay where it
  // was, showing that no tablet was refreshed, while the add still returns 0.
  cluster_->switchboard().Script(kTable, 21, {Outcome::Status(13)});
  const size_t refreshes = cluster_->switchboard().Count(kTable, 17);
  ASSERT_EQ(AddTableUpstream(client_, table(), Upstream("/up3"), &version), 0);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 17), refreshes);

  fs::TableUpstreamListResponse list;
  ASSERT_EQ(ListTableUpstreams(client_, table(), &list), 0);
  // Includes /up3, the upstream whose refresh could not be carried out.
  ASSERT_EQ(list.upstreams_size(), 3);
  EXPECT_EQ(list.upstreams(0).clustername(), "up.cluster");
  EXPECT_EQ(AddTableUpstream(client_, table(), Upstream("/up"), &version), 17);

  ASSERT_EQ(RemoveTableUpstream(client_, table(), Upstream("/up2")), 0);
  EXPECT_EQ(RemoveTableUpstream(client_, table(), Upstream("/up2")), 2);
  // The response object is used again, and the expected 2 shows that a listing replaces its
  // contents: appending to the three entries from before would give 5.
  ASSERT_EQ(ListTableUpstreams(client_, table(), &list), 0);
  EXPECT_EQ(list.upstreams_size(), 2);
}

// A handle forgotten while an upstream add refreshes through it is let go
// only once the refresh is done with it.
TEST_F(ReplicaAdminTest, ForgettingAHandleWaitsForTheRefreshUsingIt) {
  RegisterOpenTable(client_, table_.get());
  // Holds back the tablet listing so that the refresh is still under way when the handle is
  // forgotten.
  cluster_->switchboard().Script(kTable, 21, {Outcome::Delay(300)});
  uint64_t version = 0;
  std::thread add(
      [&] { EXPECT_EQ(AddTableUpstream(client_, table(), Upstream("/up"), &version), 0); });
  // Once this request has arrived, the add is past its own call and into the refresh. Forgetting
  // the handle earlier could win the race and test nothing.
  ASSERT_TRUE(cluster_->switchboard().WaitForRequests(kTable, 21, 1, std::chrono::seconds(5)));
  ForgetOpenTable(client_, table_.get());
  // Read before the join on purpose. If forgetting had returned at once, the delayed listing would
  // still be pending and fewer tablets would have been refreshed.
  const testcluster::SimTable model = Model();
  EXPECT_EQ(model.refreshedTo.size(), model.tablets.size());
  // The thread writes to the local version through a reference, so it must end before the test
  // returns.
  add.join();
}

TEST_F(ReplicaAdminTest, UpstreamCallsWithBadInputOrNoServer) {
  const size_t before = cluster_->switchboard().Count(kTable, 68);
  // A null version is turned down before anything is sent, hence the unchanged request count. The
  // version is needed even though the caller of a replica add may pass null for it.
  EXPECT_EQ(AddTableUpstream(client_, table(), Upstream("/u"), nullptr), 22);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 68), before);
  uint64_t version = 0;
  EXPECT_EQ(AddTableUpstream(client_, table(), fs::TableUpstreamDesc(), &version), 22);

  // No server is found for container 4040. Such errors come back negative, as -19, while a status
  // answered by a server keeps its positive value, as 13 or 2 do elsewhere.
  const PlainFid nowhere{4040, 1, 1};
  fs::TableUpstreamListResponse list;
  std::string text = TableTraceOf([&] {
    EXPECT_EQ(AddTableUpstream(client_, nowhere, Upstream("/u"), &version), -19);
    EXPECT_EQ(RemoveTableUpstream(client_, nowhere, Upstream("/u")), -19);
    EXPECT_EQ(ListTableUpstreams(client_, nowhere, &list), -19);
    EXPECT_EQ(RemoveTableReplica(client_, nowhere, Replica("/r")), -19);
    EXPECT_EQ(EditTableReplica(client_, nowhere, "c", "/r", false, Replica("/r"), &version), -19);
  });
  EXPECT_TRUE(Has(text, "Rpc failed, 35.68, no server found for cid 4040 fid 4040.1.1")) << text;
  EXPECT_TRUE(Has(text, "Rpc failed, 35.70, no server found for cid 4040")) << text;
  EXPECT_TRUE(Has(text, "ListTableUpstreams failed, error No such device(-19)")) << text;

  // Started at 0 so that the expected 1s prove the outs are written even when the request reaches
  // no server.
  int directCopy = 0, changeLog = 0, index = 0;
  EXPECT_EQ(AddTableReplica(client_, nowhere, Replica("/r"), nullptr, &version, &directCopy,
                            &changeLog, &index),
            -19);
  EXPECT_EQ(std::vector<int>({directCopy, changeLog, index}), std::vector<int>({1, 1, 1}));

  // A lost reply is sent again; a stale answer is retried.
  cluster_->switchboard().Script(kTable, 70, {Outcome::Of(testcluster::Fault::kCloseConnection)});
  EXPECT_EQ(ListTableUpstreams(client_, table(), &list), 0);
  // The lost attempt and the repeat make 2. The earlier listing for the unserved container adds
  // nothing, as it never reached the switchboard.
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 70), 2u);
  cluster_->switchboard().Script(kTable, 69, {Outcome::Status(116), Outcome::Status(116)});
  // No upstream at /u was ever stored, so an attempt answered by the model would return 2. Getting
  // 116 shows that the call gives up within the two scripted answers and hands back the stale
  // status.
  EXPECT_EQ(RemoveTableUpstream(client_, table(), Upstream("/u")), 116);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
