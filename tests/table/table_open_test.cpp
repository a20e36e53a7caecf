// Tables opened through the file system: by path, by file id and through
// links; paths and file ids that are no table; tables replaced under their
// name; secure tables; tables made with split keys and linked by name.
#include <cerrno>
#include <memory>

#include "fs/client/client_settings.h"
#include "fs/ops/namespace_client.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "table/admin/family_admin_rpc.h"
#include "table/replication/replication_rpc.h"
#include "table/table_open.h"
#include "table/rpc/table_rpc.h"
#include "table/tablet_cache.h"
#include "prepared_rows.h"
#include "table/put/table_puts.h"
#include "table_fixture.h"
#include "testcluster/table_names.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;
using testcluster::SimFid;

constexpr int kTable = 35;
constexpr uint16_t kListFamilies = 33;  // the family listing that checks the schema version
constexpr int kFileServer = 28;
constexpr int kNoServer = 19;  // the location seam found no server

SimFid Sim(const PlainFid &fid) { return SimFid{fid.cid, fid.cinum, fid.uniq}; }

// Servers that are known but not worth a send now.
class UnusableLocations : public TableLocations {
 public:
  using TableLocations::TableLocations;
  bool IsServerUsable(uint32_t, RpcBinding *, int) override { return false; }
};

class TableOpenTest : public TableTest {
 protected:
  void SetUp() override { SetUpWith(false); }
  void SetUpWith(bool secure) {
    SetUpCluster(secure);
    if (HasFatalFailure()) return;
    ops_ = std::make_unique<NamespaceClient>(client_, nullptr);
    user_ = testcluster::ProcessUser();
    tablesDir_ = cluster_->fs_namespace().Add(root_, "tables", 2, user_.uid, user_.gids.front(),
                                              0755);
  }
  void TearDown() override {
    ops_.reset();
    TableTest::TearDown();
  }
  PlainFid Dir() const { return Plain(tablesDir_); }
  // A table named `name` in /tables, made by the table server.
  PlainFid Create(const std::string &name) {
    PlainFid fid;
    EXPECT_EQ(CreateTable(client_, name, Dir(), nullptr, 0640, nullptr, nullptr, &fid, -1, nullptr),
              0);
    KeepBytesOfOwn(fid);
    return fid;
  }
  // PutRow sends bytes of its own, not cells.
  void KeepBytesOfOwn(const PlainFid &fid) {
    cluster_->tables().WithTable(Sim(fid),
                                 [](testcluster::SimTable &t) { t.keepsUnreadFamilies = true; });
  }
  Inode *Open(const std::string &path, int *err) {
    std::string trail;
    return OpenTable(ops_.get(), path, err, &trail);
  }
  int PutRow(TableHandle *table, const std::string &key, const std::string &value) {
    TabletEntry tablet;
    if (const int error = TabletCache::GetTablet(table, client_, key, &tablet, false)) return error;
    fs::PutRequest request;
    fs::PutResponse response;
    fs::CompressedRow *row = request.add_rows();
    row->set_keylen(static_cast<uint32_t>(key.size()));
    fs::FamilyValueIndex *entry = row->add_familyindexes();
    entry->set_familyid(1);
    entry->set_valuelen(static_cast<uint32_t>(value.size()));
    client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    std::vector<iovec> data{{const_cast<char *>(key.data()), key.size()},
                            {const_cast<char *>(value.data()), value.size()}};
    const int result = DBPutRPC(client_, table, tablet.fid, &request, &response, data);
    return result != 0 ? result : response.rowstatus(0);
  }
  int GetRow(TableHandle *table, const std::string &key, std::string *value) {
    TabletEntry tablet;
    if (const int error = TabletCache::GetTablet(table, client_, key, &tablet, false)) return error;
    fs::GetRequest request;
    fs::GetResponse response;
    request.add_rows()->set_key(key);
    Arena arena(TagMisc);
    iovec data{nullptr, 0};
    const int result =
        DBGetRPC(client_, table, tablet.fid, &request, &response, &data, &arena);
    value->assign(data.iov_base ? static_cast<char *>(data.iov_base) : "", data.iov_len);
    return result;
  }

  const SimFid root_{kTableCid, 16, 2};
  std::unique_ptr<NamespaceClient> ops_;
  testcluster::User user_;
  SimFid tablesDir_;
};

TEST_F(TableOpenTest, OpensATableByPathAndByFidIntoOneInode) {
  const PlainFid fid = Create("t1");
  int err = -1;
  Inode *byPath = Open("/tables/t1", &err);
  ASSERT_NE(byPath, nullptr) << err;
  EXPECT_EQ(err, 0);
  TableHandle *table = TableOf(byPath);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->fid(), fid);
  EXPECT_STREQ(table->pathText(), "/tables/t1");
  EXPECT_EQ(table->schemaVersion(), 1u);
  EXPECT_FALSE(table->IsWireSecure());

  Inode *byFid = OpenTableWithFid(ops_.get(), fid, nullptr, &err, false);
  ASSERT_EQ(byFid, byPath);
  EXPECT_EQ(err, 0);
  ASSERT_EQ(PutRow(TableOf(byFid), "k1", "v1"), 0);
  std::string value;
  ASSERT_EQ(GetRow(table, "k1", &value), 0);
  EXPECT_EQ(value, "v1");
  // A current schema is not read again; a forced refresh lists the
  // families again, and fetches the attributes only for a new version.
  EXPECT_EQ(cluster_->switchboard().Requests(kTable, kListFamilies).size(), 1u);
  EXPECT_EQ(cluster_->switchboard().Requests(kTable, 22).size(), 1u);
  Inode *forced = OpenTableWithFid(ops_.get(), fid, nullptr, &err, true);
  EXPECT_EQ(forced, byPath);
  EXPECT_EQ(cluster_->switchboard().Requests(kTable, kListFamilies).size(), 2u);
  EXPECT_EQ(cluster_->switchboard().Requests(kTable, 22).size(), 1u);
  for (Inode *inode : {byPath, byFid, forced}) CloseTable(ops_.get(), inode);

  // The path text of a long path is cut at 254 characters.
  const std::string longName(250, 'n');
  Create(longName);
  Inode *longOne = Open("/tables/" + longName, &err);
  ASSERT_NE(longOne, nullptr) << err;
  EXPECT_EQ(std::string(TableOf(longOne)->pathText()), ("/tables/" + longName).substr(0, 254));
  CloseTable(ops_.get(), longOne);
}

// Closing a table's file with a flush sends the rows its put buffers hold.
TEST_F(TableOpenTest, TheInodesPutBuffersFlushWithTheFile) {
  Create("buffered");
  int err = -1;
  Inode *inode = Open("/tables/buffered", &err);
  ASSERT_NE(inode, nullptr) << err;
  EXPECT_EQ(inode->FlushPutBuffers(), 0);  // no puts made yet: nothing to send
  PreparedRows rows;
  const std::string value = RowValue(7, 50);
  ASSERT_EQ(TableOf(inode)->puts()->PutRow(client_, rows.Make(RowKey(7), value),
                                           RowKey(7).size() + value.size(), false, nullptr,
                                           nullptr, true),
            0);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 1), 0u);
  EXPECT_EQ(inode->FlushPutBuffers(), 0);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 1), 1u);
  std::string stored;
  ASSERT_EQ(GetRow(TableOf(inode), RowKey(7), &stored), 0);
  EXPECT_EQ(stored, value);
  CloseTable(ops_.get(), inode);
}

// Resetting a table inode drops what is cached about the table (its
// schema, its tablets) and leaves its put buffers: the rows they hold are
// still sent, and the table reads its schema again.
TEST_F(TableOpenTest, ResettingATableKeepsItsPutBuffers) {
  Create("reset");
  int err = -1;
  Inode *inode = Open("/tables/reset", &err);
  ASSERT_NE(inode, nullptr) << err;
  TableHandle *table = TableOf(inode);
  PreparedRows rows;
  const std::string value = RowValue(9, 40);
  ASSERT_EQ(table->puts()->PutRow(client_, rows.Make(RowKey(9), value),
                                  RowKey(9).size() + value.size(), false, nullptr, nullptr, true),
            0);
  ASSERT_TRUE(table->info().schemaValid());
  inode->ResetTable();
  EXPECT_FALSE(table->info().schemaValid());
  EXPECT_TRUE(table->tablets.empty());
  ASSERT_EQ(TableOf(inode), table);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 1), 0u);
  EXPECT_EQ(inode->FlushPutBuffers(), 0);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 1), 1u);
  std::string stored;
  ASSERT_EQ(GetRow(table, RowKey(9), &stored), 0);
  EXPECT_EQ(stored, value);
  CloseTable(ops_.get(), inode);
}

// The index lists a table caches count in the client's table-cache budget;
// the inode table dropping the table (under its own lock) takes the lists
// and their bytes back without asking that lock again.
TEST_F(TableOpenTest, ADroppedTableGivesBackWhatItsIndexListsCounted) {
  const PlainFid fid = Create("indexed");
  fs::TableReplicaDesc index;
  index.set_tablepath("/tables/ix");
  index.mutable_siinfo()->set_indexname("/tables/ix");
  index.set_replicatypename("teskdb.si");
  fs::TableReplicaStatus status;
  status.set_replicaid(9);
  cluster_->tables().replication().AddReplica(Sim(fid), index, status, true);
  const uint32_t before = ops_->inodes().tableCachedInfoSize();
  int err = -1;
  Inode *inode = Open("/tables/indexed", &err);
  ASSERT_NE(inode, nullptr) << err;
  TableHandle *table = TableOf(inode);
  ReplicaListOptions options;
  options.indexes = true;
  fs::TableReplicaListResponse response;
  ASSERT_EQ(ListTableReplicas(client_, fid, table, options, &response), 0);
  ASSERT_EQ(response.replicas_size(), 1);
  EXPECT_GT(ops_->inodes().tableCachedInfoSize(), before);
  CloseTable(ops_.get(), inode);
  ops_->inodes().Invalidate(fid, false);
  EXPECT_EQ(ops_->inodes().tableCachedInfoSize(), before);
  EXPECT_FALSE(table->indexInfo.Get(client_->Identity().uid, table->schemaVersion(), &response));
}

TEST_F(TableOpenTest, AFamilyAddedThroughTheClientReachesTheOpenTable) {
  const PlainFid fid = Create("fam");
  int err = -1;
  Inode *inode = Open("/tables/fam", &err);
  ASSERT_NE(inode, nullptr) << err;
  const uint64_t before = TableOf(inode)->schemaVersion();
  fs::ColumnFamilyAttr attr;
  ASSERT_EQ(CreateColumnFamily(client_, fid, "f2", attr, nullptr), 0);
  EXPECT_GT(TableOf(inode)->schemaVersion(), before);
  // The open table's cached schema holds the family: no listing is needed.
  const size_t listings = cluster_->switchboard().Requests(kTable, kListFamilies).size();
  int32_t id = 0;
  EXPECT_EQ(TableOf(inode)->info().GetColumnFamilyId(client_, "f2", &id), 0);
  EXPECT_GT(id, 0);
  EXPECT_EQ(cluster_->switchboard().Requests(kTable, kListFamilies).size(), listings);
  ASSERT_EQ(DeleteColumnFamily(client_, fid, "f2"), 0);
  fs::SchemaFamily gone;
  EXPECT_EQ(TableOf(inode)->info().GetColumnFamilySchema(id, &gone), 2);
  CloseTable(ops_.get(), inode);
}

TEST_F(TableOpenTest, PathsAndFidsThatAreNoTableFail) {
  const PlainFid fid = Create("t1");
  const SimFid file =
      cluster_->fs_namespace().Add(root_, "plain", 1, user_.uid, user_.gids.front(), 0644);
  PlainFid link;
  FileAttr attr;
  ASSERT_EQ(ops_->CreateSymlink(Plain(root_), "/tables/none", "dangling", &link, &attr), 0);
  struct Case {
    const char *path;
    int err;
  } cases[] = {
      {"/tables/none", ENOENT},  {"/tables", EINVAL},   {"/plain", EINVAL},
      {"/tables/t1/below", ENOTDIR}, {"/dangling", ENOENT},
  };
  for (const Case &c : cases) {
    int err = 0;
    EXPECT_EQ(Open(c.path, &err), nullptr) << c.path;
    EXPECT_EQ(err, c.err) << c.path;
  }
  struct FidCase {
    PlainFid fid;
    int err;
  } fids[] = {
      {Dir(), EINVAL}, {Plain(file), EINVAL}, {PlainFid{fid.cid, 99999, 1}, ENOENT},
  };
  for (const FidCase &c : fids) {
    int err = 0;
    EXPECT_EQ(OpenTableWithFid(ops_.get(), c.fid, nullptr, &err, false), nullptr) << c.fid.cinum;
    EXPECT_EQ(err, c.err) << c.fid.cinum;
  }
  // Attributes the caller hands in decide without a server exchange.
  FileAttr given;
  given.filled = true;
  given.type = fs::FTRegular;
  const size_t getattrs = cluster_->switchboard().Requests(kFileServer, 1).size();
  int err = 0;
  EXPECT_EQ(OpenTableWithFid(ops_.get(), fid, &given, &err, false), nullptr);
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(cluster_->switchboard().Requests(kFileServer, 1).size(), getattrs);
}

TEST_F(TableOpenTest, OpensThroughSymbolicAndHardLinks) {
  const PlainFid fid = Create("t1");
  PlainFid link;
  FileAttr attr;
  ASSERT_EQ(ops_->CreateSymlink(Plain(root_), "/tables/t1", "t1-sym", &link, &attr), 0);
  ASSERT_EQ(DirConnect(client_, Plain(root_), "t1-hard", fid), 0);
  // Held open by its file id, the table is known by no path; then by the
  // path it was opened through last, and a text it had stays readable.
  int fidErr = -1;
  Inode *byFid = OpenTableWithFid(ops_.get(), fid, nullptr, &fidErr, false);
  ASSERT_NE(byFid, nullptr) << fidErr;
  EXPECT_STREQ(TableOf(byFid)->pathText(), "");
  const char *earlier = nullptr;
  for (const char *path : {"/t1-sym", "/t1-hard", "/t1-sym"}) {
    int err = -1;
    Inode *inode = Open(path, &err);
    ASSERT_NE(inode, nullptr) << path << " " << err;
    EXPECT_EQ(inode, byFid) << path;
    EXPECT_EQ(TableOf(inode)->fid(), fid) << path;
    EXPECT_STREQ(TableOf(inode)->pathText(), path);
    if (earlier != nullptr) {
      EXPECT_STRNE(earlier, "");
    }
    earlier = TableOf(inode)->pathText();
    CloseTable(ops_.get(), inode);
  }
  CloseTable(ops_.get(), byFid);
  // A name that is taken, or a parent that is no directory, is refused.
  EXPECT_EQ(DirConnect(client_, Plain(root_), "t1-hard", fid), EEXIST);
  EXPECT_EQ(DirConnect(client_, fid, "x", fid), ENOTDIR);
}

TEST_F(TableOpenTest, ATableReplacedUnderItsNameIsLookedUpAgain) {
  Create("t1");
  int err = -1;
  Inode *old = Open("/tables/t1", &err);
  ASSERT_NE(old, nullptr) << err;
  const PlainFid oldFid = TableOf(old)->fid();
  ASSERT_EQ(cluster_->fs_namespace().Unlink({user_.uid, user_.gids}, tablesDir_, "t1"), 0);
  const PlainFid newer = Create("t1");
  // The cached schema has expired and the old table is gone at the server.
  const uint64_t ttl = Settings().tableSchemaTtlMs;
  Settings().tableSchemaTtlMs = 0;
  CurrentClock().SleepNanos(2'000'000);
  cluster_->switchboard().Script(kTable, kListFamilies, {Outcome::Status(ENOENT)});
  Inode *again = Open("/tables/t1", &err);
  Settings().tableSchemaTtlMs = ttl;
  ASSERT_NE(again, nullptr) << err;
  EXPECT_EQ(TableOf(again)->fid(), newer);
  EXPECT_NE(TableOf(old)->fid(), TableOf(again)->fid());
  EXPECT_EQ(TableOf(old)->fid(), oldFid);
  // Listed, refused for the old fid, listed for the new one.
  EXPECT_EQ(cluster_->switchboard().Requests(kTable, kListFamilies).size(), 3u);
  CloseTable(ops_.get(), again);
  CloseTable(ops_.get(), old);
}

TEST_F(TableOpenTest, ASplitTableIsNamedAndItsKeysLandInTheirTablets) {
  PlainFid fid;
  ASSERT_EQ(CreateTableWithSplits(client_, "s1", Dir(), nullptr, 0640, nullptr, nullptr,
                                  {"g", "p", "w"}, &fid, -1),
            0);
  auto creates = cluster_->switchboard().Requests(kTable, 20);
  ASSERT_EQ(creates.size(), 1u);
  fs::TableCreateRequest create;
  ASSERT_TRUE(create.ParseFromString(creates[0].message));
  EXPECT_TRUE(create.presplit());
  EXPECT_FALSE(create.has_name());
  EXPECT_EQ(create.splitkey(), "g");
  EXPECT_EQ(create.sattr().mode(), 0640u);
  EXPECT_EQ(create.sattr().uid(), user_.uid);
  auto crafts = cluster_->switchboard().Requests(kTable, 102);
  ASSERT_EQ(crafts.size(), 3u);
  struct Craft {
    const char *start;
    const char *end;  // null: none
  } expected[] = {{"g", "p"}, {"p", "w"}, {"w", nullptr}};
  for (size_t i = 0; i < crafts.size(); ++i) {
    fs::TabletCraftRequest craft;
    ASSERT_TRUE(craft.ParseFromString(crafts[i].message));
    EXPECT_EQ(craft.startkey(), expected[i].start) << i;
    EXPECT_EQ(craft.has_endkey(), expected[i].end != nullptr) << i;
    if (expected[i].end) {
      EXPECT_EQ(craft.endkey(), expected[i].end) << i;
    }
    EXPECT_EQ(craft.prevcid(), kTableCid) << i;
  }
  auto links = cluster_->switchboard().Requests(kFileServer, 104);
  ASSERT_EQ(links.size(), 1u);
  fs::DirConnectRequest link;
  ASSERT_TRUE(link.ParseFromString(links[0].message));
  EXPECT_EQ(link.name(), "s1");
  EXPECT_EQ(ToPlainFid(link.child()), fid);
  EXPECT_EQ(ToPlainFid(link.parent()), Dir());

  int err = -1;
  Inode *inode = Open("/tables/s1", &err);
  ASSERT_NE(inode, nullptr) << err;
  TableHandle *table = TableOf(inode);
  KeepBytesOfOwn(fid);
  const auto made = cluster_->tables().Table(Sim(fid));
  ASSERT_TRUE(made.has_value());
  ASSERT_EQ(made->tablets.size(), 4u);
  struct Key {
    const char *key;
    size_t tablet;
  } keys[] = {{"", 0}, {"a", 0}, {"g", 1}, {"h", 1}, {"p", 2}, {"v", 2}, {"w", 3}, {"zz", 3}};
  for (const Key &k : keys) {
    TabletEntry tablet;
    ASSERT_EQ(TabletCache::GetTablet(table, client_, k.key, &tablet, false), 0) << k.key;
    EXPECT_EQ(tablet.fid, Plain(made->tablets[k.tablet].fid)) << k.key;
    if (*k.key == '\0') continue;
    ASSERT_EQ(PutRow(table, k.key, std::string("value-") + k.key), 0) << k.key;
    std::string value;
    ASSERT_EQ(GetRow(table, k.key, &value), 0) << k.key;
    EXPECT_EQ(value, std::string("value-") + k.key);
  }
  CloseTable(ops_.get(), inode);
}

TEST_F(TableOpenTest, BadSplitKeysOrAFailedLinkLeaveNoTableByThatName) {
  PlainFid fid;
  const std::vector<std::vector<std::string>> unordered = {{"b", "a"}, {"ab", "ab"}};
  for (const auto &keys : unordered) {
    EXPECT_EQ(CreateTableWithSplits(client_, "bad", Dir(), nullptr, 0640, nullptr, nullptr, keys,
                                    &fid, -1),
              EINVAL);
  }
  EXPECT_TRUE(cluster_->switchboard().Requests(kTable, 20).empty());
  // In order: "a" before its extension "ab".
  ASSERT_EQ(CreateTableWithSplits(client_, "fine", Dir(), nullptr, 0640, nullptr, nullptr,
                                  {"a", "ab"}, &fid, -1),
            0);

  const PlainFid untouched{1, 2, 3};
  fid = untouched;
  cluster_->switchboard().Script(kFileServer, 104, {Outcome::Status(EACCES)});
  EXPECT_EQ(CreateTableWithSplits(client_, "unlinked", Dir(), nullptr, 0640, nullptr, nullptr,
                                  {"m"}, &fid, -1),
            EACCES);
  EXPECT_EQ(fid, untouched);
  EXPECT_EQ(cluster_->switchboard().Requests(kTable, 102).size(), 3u);
  int err = 0;
  EXPECT_EQ(Open("/tables/unlinked", &err), nullptr);
  EXPECT_EQ(err, ENOENT);
}

TEST_F(TableOpenTest, ParentOfATablePath) {
  const PlainFid fid = Create("t1");
  struct Case {
    const char *path;
    int err;
    PlainFid parent;
    int type;
  } cases[] = {
      {"/tables/t1", 0, Dir(), fs::FTDirectory},
      {"/t1", 0, Plain(root_), fs::FTDirectory},
      {"/tables/new", 0, Dir(), fs::FTDirectory},
      // The caller checks that the parent is a directory.
      {"/tables/t1/x", 0, fid, fs::FTKvstore},
      {"t1", EINVAL, {}, 0},
      {"/missing/t1", ENOENT, {}, 0},
  };
  for (const Case &c : cases) {
    PlainFid parent;
    FileAttr attr;
    const int err = GetParentFid(ops_.get(), c.path, &parent, &attr);
    EXPECT_EQ(err, c.err) << c.path;
    if (c.err != 0) continue;
    EXPECT_EQ(parent, c.parent) << c.path;
    EXPECT_EQ(attr.type, c.type) << c.path;
  }
}

TEST_F(TableOpenTest, AUsableBindingIsOneOfTheContainersMaster) {
  RpcBinding *binding = nullptr;
  EXPECT_EQ(GetUsableBinding(client_, Plain(tableFid_), &binding), 0);
  EXPECT_NE(binding, nullptr);
  RpcBinding *none = nullptr;
  EXPECT_EQ(GetUsableBinding(client_, PlainFid{7777, 1, 1}, &none), kNoServer);
  EXPECT_EQ(none, nullptr);
  locations_->mirrors[kOtherCid] = true;
  EXPECT_EQ(GetUsableBinding(client_, PlainFid{kOtherCid, 1, 1}, &none), kNoServer);
  // A server the seam holds unusable now: try again later.
  client_->SetLocations(std::make_unique<UnusableLocations>(cluster_.get(), false));
  locations_ = nullptr;
  EXPECT_EQ(GetUsableBinding(client_, Plain(tableFid_), &none), 11);
  EXPECT_EQ(none, nullptr);
}

class SecureTableOpenTest : public TableOpenTest {
 protected:
  void SetUp() override { SetUpWith(true); }
};

TEST_F(SecureTableOpenTest, ASecureTableOpensEncryptedAndATurnedTableFollows) {
  const PlainFid secure = Create("sec");
  testcluster::SetTableSecure(&cluster_->tables(), &cluster_->fs_namespace(), Sim(secure), true);
  const PlainFid later = Create("later");
  int err = -1;
  Inode *first = Open("/tables/sec", &err);
  ASSERT_NE(first, nullptr) << err;
  Inode *second = Open("/tables/later", &err);
  ASSERT_NE(second, nullptr) << err;
  EXPECT_TRUE(TableOf(first)->IsWireSecure());
  EXPECT_FALSE(TableOf(second)->IsWireSecure());
  ASSERT_EQ(PutRow(TableOf(first), "k", "secret"), 0);
  std::string value;
  ASSERT_EQ(GetRow(TableOf(first), "k", &value), 0);
  EXPECT_EQ(value, "secret");

  // Turned secure after the open: the server refuses the plain put, the
  // table's attributes are read again, and the next put travels sealed.
  testcluster::SetTableSecure(&cluster_->tables(), &cluster_->fs_namespace(), Sim(later), true);
  // This call's payload was prepared plain: it fails, nothing is written.
  EXPECT_NE(PutRow(TableOf(second), "k", "v"), 0);
  EXPECT_TRUE(TableOf(second)->IsWireSecure());
  EXPECT_EQ(cluster_->tables().RowCount(Sim(later)), 0u);
  ASSERT_EQ(PutRow(TableOf(second), "k", "v"), 0);
  auto puts = cluster_->switchboard().Requests(kTable, 1);
  ASSERT_GE(puts.size(), 3u);
  fs::PutRequest plain, sealed;
  ASSERT_TRUE(plain.ParseFromString(puts[1].message));
  ASSERT_TRUE(sealed.ParseFromString(puts.back().message));
  EXPECT_FALSE(plain.has_putkey());
  EXPECT_TRUE(sealed.has_putkey());
  EXPECT_EQ(cluster_->tables().RowCount(Sim(later)), 1u);
  CloseTable(ops_.get(), first);
  CloseTable(ops_.get(), second);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
