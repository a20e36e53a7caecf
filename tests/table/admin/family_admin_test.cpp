// Column-family administration against the simulated table server: what
// each call sends, what the server keeps, the statuses the client turns
// into its own results and the lines it writes.
#include "table/admin/family_admin_rpc.h"

#include <functional>
#include <string>

#include "fs/inode/file_attr.h"
#include "fs/inode/inode_table.h"
#include "fs/ops/namespace_client.h"
#include "table/open_tables.h"
#include "table/table_open.h"
#include "table/table_fixture.h"
#include "table/trace_capture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

constexpr int kTable = 35;

// The captured line that holds `text`, or nothing.
std::string LineWith(const std::string &trace, const std::string &text) {
  const size_t at = trace.find(text);
  if (at == std::string::npos) return std::string();
  const size_t start = trace.rfind('\n', at);
  const size_t end = trace.find('\n', at);
  return trace.substr(start == std::string::npos ? 0 : start + 1,
                      end == std::string::npos ? std::string::npos : end - start - 1);
}

// The table opened by file id in the client's inode table, as the client
// of a program holds it.
class FamilyAdminTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    ops_ = std::make_unique<NamespaceClient>(client_, nullptr);
    FileAttr attr;
    attr.filled = true;
    attr.type = fs::FTKvstore;
    attr.subtype = fs::FSTKvTable;
    int err = -1;
    inode_ = OpenTableWithFid(ops_.get(), table(), &attr, &err, false);
    ASSERT_NE(inode_, nullptr) << err;
  }
  void TearDown() override {
    CloseInodes();
    TableTest::TearDown();
  }
  // The client then has no inode table.
  void CloseInodes() {
    if (inode_ != nullptr) CloseTable(ops_.get(), inode_);
    inode_ = nullptr;
    ops_.reset();
  }
  TableHandle *open() { return TableOf(inode_); }
  testcluster::SimTableSchema Schema() { return cluster_->tables().Table(tableFid_)->schema; }
  uint64_t ServerVersion() { return cluster_->tables().Table(tableFid_)->schemaVersion; }
  PlainFid table() const { return Plain(tableFid_); }

  std::unique_ptr<NamespaceClient> ops_;
  Inode *inode_ = nullptr;

  static fs::ColumnFamilyAttr Attr(int maxVersions, const std::string &jpath = "") {
    fs::ColumnFamilyAttr attr;
    attr.mutable_schfamily()->set_maxversions(maxVersions);
    attr.mutable_schfamily()->set_name("not-this-name");
    if (!jpath.empty()) attr.set_jpath(jpath);
    return attr;
  }
};

TEST_F(FamilyAdminTest, ACreatedFamilyIsSentNamedAndListedBack) {
  const size_t attributeReads = cluster_->switchboard().Count(kTable, 22);
  ASSERT_EQ(CreateColumnFamily(client_, table(), "cf1", Attr(3, "a.b"), nullptr), 0);
  const auto create = LastRequest<fs::ColumnFamilyCreateRequest>(30);
  EXPECT_EQ(ToPlainFid(create.table()), table());
  EXPECT_EQ(create.schfamily().name(), "cf1");
  EXPECT_EQ(create.schfamily().maxversions(), 3);
  EXPECT_EQ(create.cfattr().schfamily().name(), "cf1");
  EXPECT_EQ(create.cfattr().jpath(), "a.b");
  EXPECT_EQ(create.creds().uid(), client_->Identity().uid);

  // The schema is read again and the open table learns its new version.
  EXPECT_EQ(LastRequest<fs::ColumnFamilyScanRequest>(33).wantbasicstats(), true);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 22), attributeReads + 1);
  EXPECT_EQ(open()->schemaVersion(), ServerVersion());
  EXPECT_EQ(ServerVersion(), 2u);

  // Without access expressions the server's attribute entries come without
  // them (the JSON path stays); with them, the entries come back as they
  // are.
  fs::ColumnFamilyScanResponse bare;
  ASSERT_EQ(ListColumnFamily(client_, table(), false, false, &bare), 0);
  ASSERT_EQ(bare.families_size(), 2);
  ASSERT_EQ(bare.cfattrs_size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bare.cfattrs(i).schfamily().SerializeAsString(),
              bare.families(i).SerializeAsString());
    EXPECT_EQ(bare.cfattrs(i).aces_size(), 0);
  }
  EXPECT_EQ(bare.cfattrs(1).jpath(), "a.b");
  EXPECT_EQ(bare.families(1).name(), "cf1");
  EXPECT_FALSE(bare.has_tablebasicstats());
  const auto scan = LastRequest<fs::ColumnFamilyScanRequest>(33);
  EXPECT_TRUE(scan.has_wantaces() && scan.has_wantbasicstats());
  EXPECT_FALSE(scan.wantaces());

  fs::ColumnFamilyScanResponse full;
  ASSERT_EQ(ListColumnFamily(client_, table(), true, true, &full), 0);
  ASSERT_EQ(full.cfattrs_size(), 2);
  EXPECT_EQ(full.cfattrs(1).jpath(), "a.b");
  EXPECT_TRUE(full.has_tablebasicstats());
  EXPECT_EQ(full.tablebasicstats().numtablets(), 2);
  EXPECT_EQ(full.schemaversion(), ServerVersion());
  EXPECT_EQ(ToPlainFid(full.tablefid()), table());
}

TEST_F(FamilyAdminTest, ModifySendsThePolicyOperationOnlyWhenThereIsOne) {
  ASSERT_EQ(CreateColumnFamily(client_, table(), "cf1", Attr(3), nullptr), 0);
  struct Case {
    int policyOp;
    int result;
    bool sent;
    bool hasPolicyOp;
  } cases[] = {{0, 0, true, false}, {fs::SPOP_SET, 0, true, true}, {fs::SPOP_REMOVE, 0, true, true},
               {9, 22, false, false}, {-1, 22, false, false}};
  int maxVersions = 4;
  for (const Case &c : cases) {
    cluster_->switchboard().Reset();
    EXPECT_EQ(ModifyColumnFamily(client_, table(), "cf1", Attr(maxVersions), c.policyOp, nullptr),
              c.result)
        << c.policyOp;
    EXPECT_EQ(cluster_->switchboard().Count(kTable, 31), c.sent ? 1u : 0u) << c.policyOp;
    if (!c.sent) continue;
    const auto modify = LastRequest<fs::ColumnFamilyModifyRequest>(31);
    EXPECT_EQ(modify.name(), "cf1");
    EXPECT_EQ(modify.has_policyop(), c.hasPolicyOp) << c.policyOp;
    if (c.hasPolicyOp) {
      EXPECT_EQ(modify.policyop(), c.policyOp);
    }
    // The attributes go unchanged: their own name is not touched.
    EXPECT_EQ(modify.schfamily().name(), "not-this-name");
    EXPECT_EQ(modify.cfattr().schfamily().name(), "not-this-name");
    // The family is read from a schema that lives as long as the pointer.
    const testcluster::SimTableSchema schema = Schema();
    const fs::ColumnFamilyAttr *kept = schema.FindFamily("cf1");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->schfamily().maxversions(), maxVersions);
    EXPECT_EQ(open()->schemaVersion(), ServerVersion());
    ++maxVersions;
  }
}

TEST_F(FamilyAdminTest, DeleteRemovesTheFamilyAndRefreshesTheSchema) {
  ASSERT_EQ(CreateColumnFamily(client_, table(), "gone", Attr(1), nullptr), 0);
  const uint64_t before = ServerVersion();
  ASSERT_EQ(DeleteColumnFamily(client_, table(), "gone"), 0);
  EXPECT_EQ(LastRequest<fs::ColumnFamilyDeleteRequest>(32).name(), "gone");
  EXPECT_EQ(Schema().FindFamily("gone"), nullptr);
  EXPECT_EQ(open()->schemaVersion(), before + 1);
  EXPECT_EQ(DeleteColumnFamily(client_, table(), "gone"), 2);
}

// Each call's result for what the server (or the transport) answers.
TEST_F(FamilyAdminTest, StatusesBecomeTheCallersResults) {
  enum Call { kCreate, kModify, kDelete, kList };
  struct Case {
    Call call;
    std::vector<Outcome> script;
    int result;
    size_t sends;
  } cases[] = {
      {kCreate, {Outcome::Status(7)}, 22, 1},   // too many families
      {kModify, {Outcome::Status(7)}, 7, 1},    // an ordinary failure elsewhere
      {kDelete, {Outcome::Status(7)}, 7, 1},
      {kList, {Outcome::Status(7)}, 7, 1},
      {kCreate, {Outcome::Status(13)}, 13, 1},  // refused access is final
      {kList, {Outcome::Status(13)}, 13, 1},
      {kCreate, {Outcome::Status(116)}, 0, 2},  // stale, then served
      {kList, {Outcome::Of(Fault::kCloseConnection)}, 0, 2},  // lost reply, sent again
      // A delete done before its reply was lost finds nothing the second time.
      {kDelete, {Outcome::Of(Fault::kCloseConnection)}, 2, 2},
      {kModify, {Outcome::Status(19)}, 0, 2},   // moved container, then served
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string name = "f" + std::to_string(n++);
    if (c.call != kCreate) {
      ASSERT_EQ(CreateColumnFamily(client_, table(), name.c_str(), Attr(1), nullptr), 0);
    }
    cluster_->switchboard().Reset();
    const uint16_t procedure = 30 + static_cast<uint16_t>(c.call);
    cluster_->switchboard().Script(kTable, procedure, c.script);
    int result = -1;
    fs::ColumnFamilyScanResponse list;
    switch (c.call) {
      case kCreate:
        result = CreateColumnFamily(client_, table(), name.c_str(), Attr(1), nullptr);
        break;
      case kModify:
        result = ModifyColumnFamily(client_, table(), name.c_str(), Attr(2), 0, nullptr);
        break;
      case kDelete: result = DeleteColumnFamily(client_, table(), name.c_str()); break;
      case kList: result = ListColumnFamily(client_, table(), false, false, &list); break;
    }
    EXPECT_EQ(result, c.result) << n;
    EXPECT_EQ(cluster_->switchboard().Count(kTable, procedure), c.sends) << n;
  }
  // The server's own refusals.
  EXPECT_EQ(CreateColumnFamily(client_, table(), "default", Attr(1), nullptr), 17);
  EXPECT_EQ(CreateColumnFamily(client_, table(), nullptr, Attr(1), nullptr), 22);
  EXPECT_EQ(ModifyColumnFamily(client_, table(), "none", Attr(1), 0, nullptr), 2);
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    t.schema.familyLimit = t.schema.families.size();
  });
  EXPECT_EQ(CreateColumnFamily(client_, table(), "one-more", Attr(1), nullptr), 22);
  // An unknown table, a container without a server.
  fs::ColumnFamilyScanResponse list;
  EXPECT_EQ(ListColumnFamily(client_, PlainFid{kTableCid, 9999, 1}, false, false, &list), 2);
  const PlainFid nowhere{4040, 1, 1};
  EXPECT_EQ(CreateColumnFamily(client_, nowhere, "x", Attr(1), nullptr), -19);
  EXPECT_EQ(ModifyColumnFamily(client_, nowhere, "x", Attr(1), 0, nullptr), -19);
  EXPECT_EQ(DeleteColumnFamily(client_, nowhere, "x"), -19);
  EXPECT_EQ(ListColumnFamily(client_, nowhere, false, false, &list), -19);
}

TEST_F(FamilyAdminTest, AnExtendedErrorReplacesTheStatusOnlyForACallerThatTakesIt) {
  ASSERT_EQ(CreateColumnFamily(client_, table(), "cf1", Attr(1), nullptr), 0);
  struct Case {
    bool modify;
    bool takesExtended;
    int result;
  } cases[] = {{false, true, 1054}, {false, false, 22}, {true, true, 1054}, {true, false, 22}};
  for (const Case &c : cases) {
    cluster_->switchboard().Script(kTable, c.modify ? 31 : 30, {Outcome::Status(1054)});
    fs::ExtendedError extended;
    fs::ExtendedError *out = c.takesExtended ? &extended : nullptr;
    const std::string text = TableTraceOf([&] {
      const int result = c.modify ? ModifyColumnFamily(client_, table(), "cf1", Attr(1), 1, out)
                                  : CreateColumnFamily(client_, table(), "cf2", Attr(1), out);
      EXPECT_EQ(result, c.result);
    });
    EXPECT_EQ(extended.code(), c.takesExtended ? 1054 : 0);
    const std::string op = c.modify ? "ColumnFamilyModify" : "ColumnFamilyCreate";
    const std::string family = c.modify ? "cf1" : "cf2";
    const std::string line =
        c.takesExtended
            ? op + " failed for column family " + family +
                  ", extended error Tagging not allowed for security policy (1054) for fid "
            : op + " failed for column family " + family + ", error Invalid argument(22) for fid ";
    EXPECT_TRUE(Has(text, line)) << text;
    EXPECT_FALSE(Has(text, op + ": Refresh schema failed")) << text;
  }
}

TEST_F(FamilyAdminTest, LinesTellWhatHappened) {
  std::string text = TableTraceOf([&] {
    cluster_->switchboard().Script(kTable, 30, {Outcome::Status(7)});
    EXPECT_EQ(CreateColumnFamily(client_, table(), nullptr, Attr(1), nullptr), 22);
  });
  EXPECT_TRUE(Has(text, "-- Enter CreateColumnFamily -- cfname (nil), table 2049.")) << text;
  EXPECT_TRUE(Has(text, "ColumnFamilyCreate failed for column family (nil), number of column "
                        "families exceeds the maximum supported value (64) for fid 2049."))
      << text;
  EXPECT_TRUE(Has(text, "-- Exit CreateColumnFamily -- cfname (nil)")) << text;

  // A failure without an extended error writes only the exit line.
  text = TableTraceOf([&] {
    cluster_->switchboard().Script(kTable, 31, {Outcome::Status(13)});
    EXPECT_EQ(ModifyColumnFamily(client_, table(), "default", Attr(1), 0, nullptr), 13);
  });
  EXPECT_FALSE(Has(text, "ColumnFamilyModify failed")) << text;
  EXPECT_TRUE(Has(text, "-- Exit ModifyColumnFamily -- cfname default")) << text;

  // The delete writes no exit line.
  text = TableTraceOf([&] { EXPECT_EQ(DeleteColumnFamily(client_, table(), "absent"), 2); });
  EXPECT_TRUE(Has(text, "-- Enter DeleteColumnFamily name absent, table 2049.")) << text;
  EXPECT_TRUE(Has(text, "ColumnFamilyDelete failed for name absent, error No such file or "
                        "directory(2) for fid 2049."))
      << text;
  EXPECT_FALSE(Has(text, "-- Exit")) << text;

  text = TableTraceOf([&] {
    fs::ColumnFamilyScanResponse list;
    EXPECT_EQ(ListColumnFamily(client_, table(), true, false, &list), 0);
  });
  EXPECT_TRUE(Has(text, ", wantAces is 1wantBasicStats is 0")) << text;
  EXPECT_TRUE(Has(text, "ColumnFamilyScan: success")) << text;

  // A change stands when the schema cannot be read again afterwards, and
  // nothing says so but the listing; a change whose table inode cannot be
  // had (the client has no inode table) is logged under the change's name.
  const struct {
    const char *change;
    std::function<int()> call;
  } changes[] = {
      {"ColumnFamilyCreate",
       [&] { return CreateColumnFamily(client_, table(), "late", Attr(1), nullptr); }},
      {"ColumnFamilyModify",
       [&] { return ModifyColumnFamily(client_, table(), "late", Attr(2), 0, nullptr); }},
      {"ColumnFamilyDelete", [&] { return DeleteColumnFamily(client_, table(), "late"); }},
  };
  for (const bool inodes : {true, false}) {
    if (!inodes) CloseInodes();
    for (const auto &c : changes) {
      SCOPED_TRACE(std::string(c.change) + (inodes ? "" : " without an inode table"));
      const size_t listings = cluster_->switchboard().Count(kTable, 33);
      text = TableTraceOf([&] {
        if (inodes) cluster_->switchboard().Script(kTable, 33, {Outcome::Status(13)});
        EXPECT_EQ(c.call(), 0);
      });
      EXPECT_EQ(Has(text, "ColumnFamilyScan failed, error Permission denied(13)"), inodes) << text;
      EXPECT_EQ(cluster_->switchboard().Count(kTable, 33), listings + (inodes ? 1 : 0));
      // At ERROR to the module Client, the text as given.
      const std::string line =
          LineWith(text, std::string(c.change) + ": Refresh schema failed for fid 2049.");
      EXPECT_EQ(Has(line, " ERROR Client "), !inodes) << text;
    }
    EXPECT_EQ(Schema().FindFamily("late"), nullptr);  // made, changed and gone again
  }

  text = TableTraceOf([&] {
    const PlainFid nowhere{4040, 1, 1};
    EXPECT_EQ(DeleteColumnFamily(client_, nowhere, "x"), -19);
  });
  EXPECT_TRUE(Has(text, "Rpc failed, 35.32, no server found for cid 4040 fid 4040.1.1")) << text;
}

// The version read reaches the table's inode, not a handle of the table
// that the inode does not hold.
TEST_F(FamilyAdminTest, TheTableInodeLearnsTheNewVersion) {
  TableHandle other(table(), "/other");
  RegisterOpenTable(client_, &other);
  ASSERT_EQ(CreateColumnFamily(client_, table(), "a", Attr(1), nullptr), 0);
  EXPECT_EQ(other.schemaVersion(), 0u);
  EXPECT_EQ(open()->schemaVersion(), ServerVersion());
  ForgetOpenTable(client_, &other);
  // Closed, the table's inode stays cached and still learns.
  CloseTable(ops_.get(), inode_);
  ASSERT_EQ(DeleteColumnFamily(client_, table(), "a"), 0);
  inode_ = ops_->inodes().CreateOrUpdate(table(), nullptr, nullptr, true, false, false, nullptr,
                                         true);
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(open()->schemaVersion(), ServerVersion());
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
