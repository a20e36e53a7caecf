// Tables through the C API's clients: table names mapped by the namespace
// rules of the client properties, and tables opened by path and by file id
// into open-file objects (against the simulated cluster that this test
// program's environment starts, see hdfs_registry_test.cpp).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/table_mapping_rules.h"
#include "fs/inode/file_attr.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_library.h"
#include "hdfs/hdfs_tables.h"
#include "sim_cluster.h"
#include "table/replication/replication_rpc.h"
#include "table/table_handle.h"
#include "table/table_open.h"
#include "table/rpc/table_rpc.h"
#include "tesk/hdfs.h"
#include "testcluster/table_indexes.h"

namespace tesk {
namespace {

using testcluster::Outcome;
using testcluster::SimFid;

constexpr int32_t kTableProgram = 35;
constexpr uint16_t kTableSchemaProc = 22;

// The C API's settings with the mapping rules of `text`, switched `on`.
HdfsSettings WithRules(const char *text, bool on = true) {
  HdfsSettings settings;
  settings.tableMappingRulesOn = on;
  settings.tableMappingRules = std::make_shared<TableMappingRules>(text, std::strlen(text));
  return settings;
}

// The mapped path, "NULL" for none.
std::string Mapped(const HdfsSettings *settings, const char *name, size_t length) {
  char *path = MapTableNameToPath(settings, name, length);
  const std::string text = path != nullptr ? path : "NULL";
  free(path);
  return text;
}

// Which rules the property file makes: hbase_table_names_test.cpp.
TEST(HdfsTablesTest, TableNamesMapToPaths) {
  const HdfsSettings plain = WithRules("*:/tables");
  const HdfsSettings slash = WithRules("ns:/x,*:/tables/");
  const HdfsSettings named = WithRules("ns:/x");
  const HdfsSettings off = WithRules("*:/tables", false);
  const HdfsSettings none;
  struct Case {
    const HdfsSettings *settings;
    const char *name;
    size_t length;
    const char *path;
  } cases[] = {
      {&plain, "t1", 2, "/tables/t1"},
      {&slash, "t1", 2, "/tables/t1"},
      {&plain, "t12", 2, "/tables/t1"},  // the length cuts the name
      {&plain, "/tables/t1", 7, "/tables"},
      {nullptr, "/abs/t", 6, "/abs/t"},  // a path needs no rule
      {&named, "t1", 2, "NULL"},         // no default rule
      {&off, "t1", 2, "NULL"},           // rules switched off
      {&off, "/t", 2, "/t"},
      {&none, "t1", 2, "NULL"},
      {nullptr, "t1", 2, "NULL"},
      {&plain, "t1", 0, "NULL"},
      {&plain, nullptr, 2, "NULL"},
      {&plain, "t1", 99, "/tables/t1"},  // never read past the name
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Mapped(c.settings, c.name, c.length), c.path)
        << (c.name ? c.name : "(null)") << " " << c.length;
  }
}

class HdfsTableOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = hdfsConnect("default", 0);
    ASSERT_NE(fs_, nullptr) << errno;
    ASSERT_EQ(hdfsCreateDirectory(fs_, "/hdfs-tables"), 0);
    // One table per test, named after it.
    path_ = std::string("/hdfs-tables/") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    PlainFid parent;
    FileAttr attr;
    ASSERT_EQ(GetParentFid(&fs_->parts->Ops(), path_, &parent, &attr), 0);
    const std::string name = path_.substr(path_.rfind('/') + 1);
    ASSERT_EQ(CreateTable(fs_->client, name, parent, nullptr, 0644, nullptr, nullptr, &table_, -1,
                          nullptr),
              0);
  }
  void TearDown() override {
    if (fs_ != nullptr) hdfsDisconnect(fs_);
  }
  // A new index of `table` (this test's table when null), listed with
  // `name` (nameless when null).
  PlainFid AddIndex(const char *name, const PlainFid *table = nullptr) {
    testcluster::Cluster *cluster = HdfsSimCluster();
    const PlainFid of = table != nullptr ? *table : table_;
    const SimFid index = testcluster::AddSecondaryIndex(
        &cluster->tables(), &cluster->fs_namespace(), SimFid{of.cid, of.cinum, of.uniq}, name);
    return PlainFid{index.cid, index.cinum, index.uniq};
  }
  // hdfsGetPathFromFid2 of `fid`: its result, and the path in `*path`.
  int PathOf(const PlainFid &fid, std::string *path) {
    char buffer[4096];
    std::memset(buffer, 'x', sizeof(buffer));
    const int err = hdfsGetPathFromFid2(fs_, fid.cid, fid.cinum, fid.uniq, buffer);
    *path = buffer;
    return err;
  }
  hdfsFS fs_ = nullptr;
  std::string path_;
  PlainFid table_;
};

TEST_F(HdfsTableOpenTest, OpensByPathAndByFidIntoOpenFileObjects) {
  const int32_t openBefore = fs_->parts->openFiles.load();
  int32_t err = -1;
  HdfsFileImpl *byPath = OpenTable(fs_->parts, path_.c_str(), &err);
  ASSERT_NE(byPath, nullptr) << err;
  EXPECT_EQ(err, 0);
  ASSERT_NE(TableOf(byPath->inode()), nullptr);
  EXPECT_EQ(TableOf(byPath->inode())->fid(), table_);
  EXPECT_EQ(byPath->parts(), fs_->parts);
  EXPECT_EQ(fs_->parts->openFiles.load(), openBefore + 1);
  HdfsFileImpl *byFid = OpenTableWithFid(fs_->parts, table_, nullptr);
  ASSERT_NE(byFid, nullptr);
  EXPECT_EQ(byFid->inode(), byPath->inode());
  EXPECT_EQ(CloseTableFile(fs_->parts, byPath), 0);
  EXPECT_EQ(CloseTableFile(fs_->parts, byFid), 0);
  EXPECT_EQ(fs_->parts->openFiles.load(), openBefore);
}

TEST_F(HdfsTableOpenTest, WhatIsNoTableGivesNullAndTheError) {
  struct Case {
    const char *path;
    int32_t err;
  } cases[] = {{"/hdfs-tables/none", ENOENT}, {"/hdfs-tables", EINVAL}};
  for (const Case &c : cases) {
    int32_t err = 0;
    EXPECT_EQ(OpenTable(fs_->parts, c.path, &err), nullptr) << c.path;
    EXPECT_EQ(err, c.err) << c.path;
    EXPECT_EQ(OpenTable(fs_->parts, c.path, nullptr), nullptr) << c.path;
  }
  int32_t err = 0;
  EXPECT_EQ(OpenTableWithFid(fs_->parts, PlainFid{table_.cid, 16, 2}, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
}

TEST_F(HdfsTableOpenTest, IndexTablesAreNamedByTheirTableAndIndexName) {
  struct Case {
    const char *name;  // null: the index has none
    int err;
    const char *suffix;
  } cases[] = {{"byName", 0, ":byName"}, {nullptr, ENOENT, ":????"}, {"", 0, ":"}};
  std::vector<PlainFid> indexes;
  for (const Case &c : cases) indexes.push_back(AddIndex(c.name));
  std::string path;
  ASSERT_EQ(PathOf(table_, &path), 0);
  EXPECT_EQ(path, path_);  // the table itself has no index name
  for (size_t i = 0; i < indexes.size(); ++i) {
    const Case &c = cases[i];
    const std::string label = c.name != nullptr ? c.name : "(nameless)";
    std::string name = "untouched";
    EXPECT_EQ(GetSiNameFromFids(&fs_->parts->Ops(), table_, indexes[i], &name), c.err) << label;
    EXPECT_EQ(name, c.err == 0 ? c.name : "untouched") << label;
    EXPECT_EQ(PathOf(indexes[i], &path), c.err) << label;
    EXPECT_EQ(path, path_ + c.suffix) << label;
  }
  // An index of another table is no index of this one.
  const SimFid otherTable = HdfsSimCluster()->tables().CreateTable(SimFid{table_.cid, 16, 2}, "",
                                                                   table_.cid);
  const PlainFid otherFid{otherTable.cid, otherTable.cinum, otherTable.uniq};
  const PlainFid foreign = AddIndex("foreign", &otherFid);
  std::string name;
  EXPECT_EQ(GetSiNameFromFids(&fs_->parts->Ops(), table_, foreign, &name), ENOENT);
}

// An open that fails without saying why still fails the lookup, with 14;
// an open's own error is passed on as it is.
TEST_F(HdfsTableOpenTest, IndexNamesOfTablesWhoseOpenGaveNoErrorAreEFAULT) {
  const PlainFid index = AddIndex("byName");
  struct Case {
    TableFidOpener open;
    int err;
  } cases[] = {
      {[](NamespaceClient *, const PlainFid &, FileAttr *, int *err, bool) -> Inode * {
         *err = 0;
         return nullptr;
       },
       EFAULT},
      {[](NamespaceClient *, const PlainFid &, FileAttr *, int *err, bool) -> Inode * {
         *err = EIO;
         return nullptr;
       },
       EIO},
  };
  for (const Case &c : cases) {
    std::string name = "untouched";
    EXPECT_EQ(GetSiNameFromFids(&fs_->parts->Ops(), table_, index, &name, c.open), c.err);
    EXPECT_EQ(name, "untouched");
  }
}

TEST_F(HdfsTableOpenTest, IndexNamesOfTablesThatCannotBeOpenedOrListedGiveTheError) {
  const PlainFid index = AddIndex("byName");
  NamespaceClient *ops = &fs_->parts->Ops();
  PlainFid directory;
  ASSERT_EQ(ops->Lookupfid("/hdfs-tables", &directory, nullptr, true, nullptr, nullptr), 0);
  std::string name = "untouched";
  EXPECT_EQ(GetSiNameFromFids(ops, PlainFid{table_.cid, 999999, 1}, index, &name), ENOENT);
  EXPECT_EQ(GetSiNameFromFids(ops, directory, index, &name), EINVAL);
  // The table server refuses the schema read of the open, then the listing.
  testcluster::Switchboard &board = HdfsSimCluster()->switchboard();
  board.Script(kTableProgram, kTableSchemaProc, {Outcome::Status(EACCES)});
  EXPECT_EQ(GetSiNameFromFids(ops, table_, index, &name), EACCES);
  EXPECT_EQ(board.Pending(kTableProgram, kTableSchemaProc), 0u);
  board.Script(kTableProgram, kTableReplicaListProc, {Outcome::Status(EACCES)});
  std::string path;
  EXPECT_EQ(PathOf(index, &path), EACCES);
  EXPECT_EQ(path, path_ + ":????");
  EXPECT_EQ(board.Pending(kTableProgram, kTableReplicaListProc), 0u);
  // Answered normally again.
  EXPECT_EQ(PathOf(index, &path), 0);
  EXPECT_EQ(path, path_ + ":byName");
  EXPECT_EQ(name, "untouched");
}

}  // namespace
}  // namespace tesk
