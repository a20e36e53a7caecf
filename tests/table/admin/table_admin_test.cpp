// Conditional rows, tablet lookups, creation, attributes and the schema
// refresh against the simulated table server.
#include <pwd.h>

#include "table/rpc/row_checksum.h"
#include "table/rpc/table_rpc.h"
#include "table/tablet_cache.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;

// The tests name procedures by number: 4 increment, 5 check-and-put, 6 append, 8 and 9
// update-and-get and its JSON form, 17 schema refresh, 20 table create, 21 tablet lookup, 22 and
// 23 table attributes read and changed, 24 open attributes, 102 tablet craft.
constexpr int kTable = 35;

class TableAdminTest : public TableTest {
 protected:
  PlainFid TabletOf(const std::string &key) {
    TabletEntry tablet;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns one. After a failed lookup the test goes on with whatever fid the
    // entry holds.
    EXPECT_EQ(TabletCache::GetTablet(table_.get(), client_, key, &tablet, false), 0);
    return tablet.fid;
  }
};

// A stale tablet (34 or 116) is handed back after one send instead of being tried again with the
// same fid, and so is status 13.
TEST_F(TableAdminTest, SingleRowCallsEndAtOnceOnAStaleTablet) {
  const PlainFid tablet = TabletOf("k");
  struct Case {
    uint16_t procedure;
    int status;
    int result;
    size_t sends;
  } cases[] = {{6, 34, 34, 1}, {4, 116, 116, 1}, {5, 34, 34, 1}, {4, 13, 13, 1}, {6, 0, 0, 1}};
  for (const Case &c : cases) {
    cluster_->switchboard().Reset();
    // Status 0 scripts nothing, so the simulated server carries out the last case itself.
    if (c.status != 0)
      cluster_->switchboard().Script(kTable, c.procedure, {Outcome::Status(c.status)});
    int result = -1;
    if (c.procedure == 6) {
      fs::AppendRequest request;
      fs::AppendResponse response;
      request.set_key("k");
      fs::Qualifier *column = request.mutable_constraint()->add_families();
      column->set_familyid(1);
      column->add_qualifiers("q");
      request.add_values("tail");
      request.set_returnresults(true);
      result = DBAppendRPC(client_, table_.get(), tablet, &request, &response);
      if (result == 0) {
        // The earlier append, answered with a scripted 34, left the row alone; had it been applied
        // too, this would read "tailtail".
        EXPECT_EQ(response.values(0), "tail");
      }
    } else if (c.procedure == 4) {
      fs::IncrementRequest request;
      fs::IncrementResponse response;
      request.set_key("k");
      fs::Qualifier *column = request.mutable_constraint()->add_families();
      column->set_familyid(1);
      column->add_qualifiers("n");
      request.add_deltas(1);
      result = DBIncrementRPC(client_, table_.get(), tablet, &request, &response);
    } else {
      fs::CheckAndPutRequest request;
      fs::CheckAndPutResponse response;
      request.set_key("k");
      result = DBCheckAndPutRPC(client_, table_.get(), tablet, &request, &response);
    }
    EXPECT_EQ(result, c.result) << c.procedure << " " << c.status;
    EXPECT_EQ(cluster_->switchboard().Count(kTable, c.procedure), c.sends);
  }
}

TEST_F(TableAdminTest, CountersAndConditionsChangeTheRow) {
  const PlainFid tablet = TabletOf("c");
  for (int i = 0; i < 3; ++i) {
    fs::IncrementRequest request;
    fs::IncrementResponse response;
    request.set_key("c");
    fs::Qualifier *columns = request.mutable_constraint()->add_families();
    columns->set_familyid(1);
    columns->add_qualifiers("up");
    columns->add_qualifiers("down");
    request.add_deltas(5);
    request.add_deltas(-1);
    ASSERT_EQ(DBIncrementRPC(client_, table_.get(), tablet, &request, &response), 0);
    // The response holds the sum so far, with cells in the order of the qualifiers: 5, 10, 15 for
    // "up" and -1, -2, -3 for "down" over the three rounds.
    EXPECT_EQ(response.cells(0).value(), 5 * (i + 1));
    EXPECT_EQ(response.cells(1).value(), -(i + 1));
  }
  // The condition on the default family of another row: absent (no
  // operation given), present (EQUAL), or none at all (NO_OP).
  struct Case {
    // The cases run in order on one row "d". "one" finds it absent and goes in; "two" then fails
    // the same condition; with op 2 the row is present and "two" goes in; op 6 asks nothing, so
    // "three" does too.
    bool hasOp;
    int32_t op;
    std::string value;
    bool applied;
  } cases[] = {{false, 0, "one", true}, {false, 0, "two", false}, {true, 2, "two", true},
               {true, 6, "three", true}};
  for (const Case &c : cases) {
    fs::CheckAndPutRequest request;
    fs::CheckAndPutResponse response;
    request.set_key("d");
    // An unset num4 asks for an absent row, so the field is left out rather than sent as 0.
    if (c.hasOp) request.set_num4(c.op);
    request.set_data5("default");
    fs::FamilyValueIndex *family = request.add_familyindexes();
    family->set_familyid(1);
    family->set_valuelen(static_cast<uint32_t>(c.value.size()));
    request.set_cells(c.value);
    // The key's checksum and the payload's are joined by XOR. Both must cover the same bytes the
    // request carries, or the server answers 22 as it does below.
    request.set_rowchecksum(ComputeRowChecksum("d", 1) ^
                            ComputeRowChecksum(c.value.data(), c.value.size(), 1));
    ASSERT_EQ(DBCheckAndPutRPC(client_, table_.get(), tablet, &request, &response), 0);
    // A condition that does not hold is no error: the call still returns 0, and flag2 tells
    // whether the row changed.
    EXPECT_EQ(response.flag2(), c.applied) << c.op << "->" << c.value;
  }
  // A checksum that does not cover the payload is refused.
  fs::CheckAndPutRequest wrong;
  fs::CheckAndPutResponse refused;
  wrong.set_key("c");
  wrong.set_rowchecksum(12345);
  wrong.set_cells("x");
  wrong.add_familyindexes()->set_valuelen(1);
  EXPECT_EQ(DBCheckAndPutRPC(client_, table_.get(), tablet, &wrong, &refused), 22);
}

TEST_F(TableAdminTest, UpdateAndGetKindsTreat40Differently) {
  const PlainFid tablet = TabletOf("u");
  std::string payload = "u";
  // The iovec only points into payload, so payload must stay alive and unchanged while rows is in
  // use.
  std::vector<iovec> rows{{payload.data(), payload.size()}};
  auto request = [] {
    fs::UpdateAndGetRequest r;
    r.add_rows()->add_rows()->set_keylen(1);
    return r;
  };
  // 40 is final for the reply policy after its uncounted retries.
  const std::vector<Outcome> notServed(5, Outcome::Status(40));
  cluster_->switchboard().Script(kTable, 8, notServed);
  fs::UpdateAndGetRequest r1 = request();
  fs::UpdateAndGetResponse response;
  // Each send uses up one scripted 40, and the fifth becomes the result.
  EXPECT_EQ(DBUpdateAndGetRPC(client_, table_.get(), tablet, &r1, &response, rows), 40);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 8), 5u);
  cluster_->switchboard().Script(kTable, 9, {Outcome::Status(40)});
  fs::UpdateAndGetRequest r2 = request();
  EXPECT_EQ(DBJsonUpdateAndGetRPC(client_, table_.get(), tablet, &r2, &response, rows), 0);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 9), 2u);
  fs::UpdateAndGetRequest empty;
  EXPECT_EQ(DBUpdateAndGetRPC(client_, table_.get(), tablet, &empty, &response, rows), 22);
  EXPECT_EQ(DBUpdateAndGetRPC(client_, table_.get(), PlainFid{0, 1, 1}, &r1, &response, rows), -19);
}

TEST_F(TableAdminTest, LookupsFillEntriesAndRecordSnapshotContainers) {
  // Only the second tablet, from row500 on, gets a source container, and only the first gets split
  // keys, so the lookups below can tell the two apart.
  cluster_->tables().SetSourceCid(tableFid_, RowKey(600), 2050);
  cluster_->tables().SetPartitionSplits(tableFid_, RowKey(1), {"a", "", "b"});
  TabletEntry entry;
  ASSERT_EQ(LookupTablet(client_, table_.get(), RowKey(1), &entry, true), 0);
  EXPECT_EQ(entry.startKey, "");
  EXPECT_EQ(entry.endKey, RowKey(500));
  EXPECT_EQ(entry.splitKeys, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(locations_->snapMap.empty());
  // A fresh entry, so that the first tablet's split keys cannot linger and blur the check below.
  entry = TabletEntry();
  ASSERT_EQ(LookupTablet(client_, table_.get(), RowKey(600), &entry, false), 0);
  EXPECT_EQ(entry.startKey, RowKey(500));
  EXPECT_EQ(locations_->snapMap[entry.fid.cid], 2050u);
  EXPECT_TRUE(entry.splitKeys.empty());

  // A run whose first tablet carries no source records nothing.
  locations_->snapMap.clear();
  fs::TabletLookupResponse run;
  ASSERT_EQ(GetTabletsRPC(client_, table_.get(), "", 10, &run), 0);
  // The second tablet in this run does have the source 2050, yet the map stays empty: the first
  // tablet decides for the whole run.
  EXPECT_EQ(run.tablets_size(), 2);
  EXPECT_TRUE(locations_->snapMap.empty());
  EXPECT_EQ(LastRequest<fs::TabletLookupRequest>(21).maxtablets(), 10u);

  // A good reply without a tablet caches nothing.
  TableHandle gone(PlainFid{kTableCid, 9999, 1}, "/gone");
  EXPECT_EQ(LookupTablet(client_, &gone, "k", &entry, false), 2);
  // A container without a server gives -19, while the unknown table above got its 2 from a server.
  TableHandle nowhere(PlainFid{4040, 1, 1}, "/nowhere");
  EXPECT_EQ(LookupTablet(client_, &nowhere, "k", &entry, false), -19);
}

TEST_F(TableAdminTest, PreSplitTablesGetOneTabletPerSplitKey) {
  const PlainFid parent{kTableCid, 16, 2};
  fs::SetattrMsg sattr;
  sattr.set_mode(0755);
  PlainFid made;
  // Split keys must rise strictly: a falling pair and a repeated key both give 22, and no create
  // request goes out.
  EXPECT_EQ(
      CreatePreSplitTable(client_, "bad", parent, sattr, nullptr, nullptr, {"b", "a"}, &made, -1),
      22);
  EXPECT_EQ(
      CreatePreSplitTable(client_, "bad", parent, sattr, nullptr, nullptr, {"ab", "ab"}, &made, -1),
      22);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 20), 0u);
  ASSERT_EQ(CreatePreSplitTable(client_, "t", parent, sattr, nullptr, nullptr, {"a", "ab", "c"},
                                &made, 1),
            0);
  // Three split keys make four tablets. The create request brings the first, up to "a", and each
  // of the three 102 requests adds one: "a" to "ab", "ab" to "c", and "c" onwards.
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 20), 1u);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 102), 3u);
  const auto create = LastRequest<fs::TableCreateRequest>(20);
  EXPECT_TRUE(create.presplit());
  EXPECT_EQ(create.splitkey(), "a");
  // The name is left out here and flag28 is set; the plain create in the next test does the
  // reverse.
  EXPECT_FALSE(create.has_name());
  EXPECT_TRUE(create.sattr().flag28());
  const auto last = LastRequest<fs::TabletCraftRequest>(102);
  EXPECT_FALSE(last.has_endkey());
  TableHandle table(made, "/t");
  // Keys compare byte by byte, so "aa" falls between "a" and "ab". An empty end key, as for "zz",
  // means no upper bound.
  struct Case {
    std::string key, start, end;
  } cases[] = {{"", "", "a"}, {"aa", "a", "ab"}, {"b", "ab", "c"}, {"zz", "c", ""}};
  for (const Case &c : cases) {
    TabletEntry entry;
    ASSERT_EQ(TabletCache::GetTablet(&table, client_, c.key, &entry, false), 0);
    EXPECT_EQ(entry.startKey, c.start);
    EXPECT_EQ(entry.endKey, c.end);
  }
}

// A named owner makes the table: the request carries its credentials and
// its ids as the owner. A user the client may not act for, or a name it
// cannot resolve, is refused before anything is sent.
TEST_F(TableAdminTest, AnOwnerNameMakesTheTableWithItsCredentials) {
  const PlainFid parent{kTableCid, 16, 2};
  const testcluster::User me = testcluster::ProcessUser();
  // The client acts as the process user, so naming that same user as owner is allowed.
  ASSERT_EQ(client_->Identity().uid, me.uid);
  PlainFid made;
  ASSERT_EQ(CreateTable(client_, "owned", parent, me.name.c_str(), 0640, nullptr, nullptr, &made,
                        -1, nullptr),
            0);
  const auto create = LastRequest<fs::TableCreateRequest>(20);
  EXPECT_EQ(create.name(), "owned");
  EXPECT_EQ(create.sattr().uid(), me.uid);
  EXPECT_EQ(create.creds().uid(), me.uid);
  EXPECT_FALSE(create.sattr().has_flag28());

  struct passwd *nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "the test machine has a user nobody";
  // The refusal below needs a user other than the client's own, so the test stops if it runs as
  // nobody. pw_uid is read at once, as later getpwnam calls may overwrite the record.
  ASSERT_NE(nobody->pw_uid, me.uid);
  const struct {
    const char *owner;
    int expected;
  } refused[] = {{"nobody", 13}, {"no-such-user-here", 22}};
  for (const auto &c : refused) {
    SCOPED_TRACE(c.owner);
    // The successful create above is already in this count, so the check compares with the count
    // before the call, not with zero.
    const size_t sent = cluster_->switchboard().Count(kTable, 20);
    EXPECT_EQ(CreateTable(client_, "x", parent, c.owner, 0640, nullptr, nullptr, &made, -1,
                          nullptr),
              c.expected);
    EXPECT_EQ(cluster_->switchboard().Count(kTable, 20), sent);
  }

  cluster_->switchboard().Script(kTable, 20, {Outcome::Status(1054)});
  fs::ExtendedError extended;
  EXPECT_EQ(
      CreateTable(client_, "tagged", parent, nullptr, 0640, nullptr, nullptr, &made, -1, &extended),
      1054);
  EXPECT_EQ(extended.code(), 1054);
}

TEST_F(TableAdminTest, AttributeCallsSendWhatTheCallerAskedFor) {
  const PlainFid table = Plain(tableFid_);
  fs::GetTableSchemaResponse schema;
  ASSERT_EQ(GetTableAttr(client_, table, 0, true, &schema), 0);
  auto full = LastRequest<fs::GetTableSchemaRequest>(22);
  EXPECT_EQ(
      std::vector<bool>({full.flag3(), full.flag4(), full.flag5(), full.flag6(), full.flag7()}),
      std::vector<bool>({false, true, false, true, false}));
  EXPECT_EQ(ToPlainFid(schema.tablefid()), table);
  ASSERT_EQ(GetTableAttr(client_, table, 7, false, &schema), 0);
  auto part = LastRequest<fs::GetTableSchemaRequest>(22);
  // has_flag6 tells a field left out from one sent as false, which flag6() alone could not.
  EXPECT_FALSE(part.has_flag6());
  EXPECT_TRUE(part.flag5());
  EXPECT_TRUE(part.flag7());

  fs::TableAces noAces;
  uint64_t version = 0;
  // An empty TableAces and a policy operation of 0 ask for nothing, so both fields stay out of the
  // request.
  ASSERT_EQ(ModifyTableAttr(client_, table, nullptr, &noAces, false, 0, &version, nullptr, nullptr),
            0);
  auto modify = LastRequest<fs::AttrModifyRequest>(23);
  EXPECT_FALSE(modify.has_tableaces());
  EXPECT_FALSE(modify.has_policyop());
  EXPECT_EQ(version, 2u);
  EXPECT_EQ(ModifyTableAttr(client_, table, nullptr, nullptr, false, 9, &version, nullptr, nullptr),
            22);
  cluster_->switchboard().Script(kTable, 23, {Outcome::Status(130)});
  fs::ExtendedError extended;
  EXPECT_EQ(
      ModifyTableAttr(client_, table, nullptr, nullptr, false, 1, &version, nullptr, &extended),
      130);
  cluster_->switchboard().Script(kTable, 23, {Outcome::Status(1054)});
  EXPECT_EQ(
      ModifyTableAttr(client_, table, nullptr, nullptr, false, 1, &version, nullptr, &extended),
      1054);

  fs::GetTableOpenAttrsResponse open;
  ASSERT_EQ(FetchTableOpenAttrs(client_, table, true, false, &open), 0);
  EXPECT_TRUE(open.has_basicattrs());
  EXPECT_TRUE(open.has_basicstats());
  EXPECT_EQ(FetchTableOpenAttrs(client_, PlainFid{kTableCid, 1, 1}, true, false, &open), 2);
}

// A mirror or snapshot container without a master: its copy follows its
// source, so a schema refresh has nothing to do there (0, nothing sent);
// an attribute change is not reported as made; the open attributes are
// read from a replica.
TEST_F(TableAdminTest, MirrorContainersWithoutAMaster) {
  locations_->mirrors[kMirrorCid] = true;
  locations_->replicaOf[kMirrorCid] = 0;  // readable, but has no master
  const PlainFid onMirror{kMirrorCid, 1, 1};
  cluster_->switchboard().Reset();
  fs::SchemaRefreshRequest refresh;
  fs::SchemaRefreshResponse refreshed;
  // A return of 0 does not mean that a server answered: the response stays unfilled, so its status
  // must be tested for presence before use.
  EXPECT_EQ(SchemaRefresh(client_, onMirror, 5, &refresh, &refreshed), 0);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 17), 0u);
  EXPECT_FALSE(refreshed.has_status());
  uint64_t version = 0;
  EXPECT_LT(ModifyTableAttr(client_, onMirror, nullptr, nullptr, false, 0, &version, nullptr,
                            nullptr),
            0);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 23), 0u);
  fs::GetTableOpenAttrsResponse open;
  FetchTableOpenAttrs(client_, onMirror, true, false, &open);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 24), 1u);
  // Not a mirror: no server is an error.
  EXPECT_LT(SchemaRefresh(client_, PlainFid{4040, 1, 1}, 5, &refresh, &refreshed), 0);
}

TEST_F(TableAdminTest, SchemaRefreshVisitsEveryTabletInBatches) {
  std::vector<std::string> splits;
  // The 1199 split keys, 1 to 1199, make 1200 tablets.
  for (int i = 1; i < 1200; ++i) splits.push_back(RowKey(i));
  const testcluster::SimFid big =
      cluster_->tables().CreateTable({kTableCid, 16, 2}, "big", kTableCid, splits);
  TableHandle table(Plain(big), "/big");
  RefreshSchemaOnAllTablets(client_, &table, 42);
  // Two lookups for 1200 tablets show that one reply holds only a part of the table and that the
  // second goes on from there.
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 21), 2u);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 17), 1200u);
  const auto model = cluster_->tables().Table(big);
  ASSERT_TRUE(model.has_value());
  // refreshedTo has one entry per tablet, so 1200 entries rule out a tablet visited twice in place
  // of another.
  EXPECT_EQ(model->refreshedTo.size(), 1200u);
  for (const auto &[tablet, version] : model->refreshedTo) EXPECT_EQ(version, 42u);

  // Without the reset, the 1200 refreshes of the first round would still be counted.
  cluster_->switchboard().Reset();
  // The lookup fails before any tablet is known, so no refresh can go out.
  cluster_->switchboard().Script(kTable, 21, {Outcome::Status(7)});
  RefreshSchemaOnAllTablets(client_, &table, 43);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 17), 0u);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
