// Table and column-family administration through hb_admin_* against the
// simulated cluster: create (also of a table that exists), families,
// exists, enable and disable, delete, and the admin handle's destruction.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "hbase/admin_handles.h"
#include "hbase_cluster.h"
#include "support/trace_capture.h"
#include "testcluster/cluster.h"
#include "tesk/hdfs.h"

namespace tesk {
namespace {

class HbaseAdminTest : public HbaseTableTest {
 protected:
  void SetUp() override {
    HbaseTableTest::SetUp();
    ASSERT_EQ(hb_admin_create(connection_, &admin_), 0);
    name_ = table_ + "-admin";
  }
  void TearDown() override {
    // The calls that take a descriptor leave it to the caller.
    for (hb_coldesc_t d : made_) hb_coldesc_destroy(d);
    EXPECT_EQ(AskAndWait(hb_admin_destroy, admin_), 0);
    HbaseTableTest::TearDown();
  }
  hb_coldesc_t Family(const char *name) {
    hb_coldesc_t d = nullptr;
    EXPECT_EQ(hb_coldesc_create(U(name), std::string(name).size(), &d), 0);
    made_.push_back(d);
    return d;
  }

  hb_admin_t admin_ = nullptr;
  std::string name_;
  std::vector<hb_coldesc_t> made_;
};

TEST_F(HbaseAdminTest, CreateAddsFamiliesAndAnswersTheLastFamilysResult) {
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, name_.c_str()), 2);
  hb_coldesc_t a = Family("a"), b = Family("b"), c = Family("c");
  hb_coldesc_t first[] = {a};
  ASSERT_EQ(hb_admin_table_create(admin_, nullptr, name_.c_str(), first, 1), 0);
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, name_.c_str()), 0);
  // The table exists: B is new, A exists (last) -> 17; C new last -> 0.
  hb_coldesc_t existingLast[] = {b, a};
  EXPECT_EQ(hb_admin_table_create(admin_, nullptr, name_.c_str(), existingLast, 2), 17);
  hb_coldesc_t newLast[] = {a, c};
  EXPECT_EQ(hb_admin_table_create(admin_, nullptr, name_.c_str(), newLast, 2), 0);
  EXPECT_EQ(hb_admin_table_create(admin_, nullptr, name_.c_str(), nullptr, 0), 0);
  hb_coldesc_t d = Family("d");
  ASSERT_EQ(hb_coldesc_set_maxversions(d, 3), 0);
  EXPECT_EQ(hb_admin_table_add_column_family(admin_, nullptr, name_.c_str(), d), 0);
  EXPECT_EQ(hb_admin_table_modify_column_family(admin_, nullptr, name_.c_str(), d), 0);
  // Every family takes a put and comes back.
  const std::string key = "row";
  for (const char *family : {"a", "b", "c", "d"}) {
    SCOPED_TRACE(family);
    hb_put_t put = nullptr;
    ASSERT_EQ(hb_put_create(Bytes(key), key.size(), &put), 0);
    ASSERT_EQ(hb_put_add_column(put, U(family), 1, U("q"), 1, U(family), 1), 0);
    ASSERT_EQ(hb_mutation_set_table(put, name_.data(), name_.size()), 0);
    CallbackLatch done;
    ASSERT_EQ(hb_mutation_send(
                  client_, put,
                  [](int32_t err, hb_client_t, hb_mutation_t, hb_result_t, void *latch) {
                    static_cast<CallbackLatch *>(latch)->Hit(err);
                  },
                  &done),
              0);
    Flush();
    EXPECT_EQ(done.errors(), std::vector<int32_t>{0});
    hb_mutation_destroy(put);
  }
  EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, name_.c_str()), 0);
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, name_.c_str()), 2);
}

TEST_F(HbaseAdminTest, EnabledFollowsDisableAndEnable) {
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, table_.c_str()), 0);
  EXPECT_EQ(hb_admin_table_disable(admin_, nullptr, table_.c_str()), 0);
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, table_.c_str()), HB_ANSWER_NO);
  EXPECT_EQ(hb_admin_table_enable(admin_, nullptr, table_.c_str()), 0);
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, table_.c_str()), 0);
  EXPECT_EQ(hb_admin_table_is_olt(admin_, nullptr, table_.c_str()), HB_ANSWER_NO);
  EXPECT_EQ(hb_admin_table_invalidate(admin_, nullptr, table_.c_str()), 0);
  EXPECT_EQ(hb_admin_table_enabled(admin_, nullptr, (table_ + "-none").c_str()), 2);
  // A directory exists too.
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, "/hbase-tables"), 0);
}

// Settings no family can have are refused by the cluster when the family
// is made or changed, and the table keeps what it had.
TEST_F(HbaseAdminTest, TheClusterJudgesTheFamilySettings) {
  const struct Case {
    const char *name;
    int32_t maxVersions, minVersions, ttl;  // INT32_MIN: not set
    int32_t expected;
  } cases[] = {
      {"no versions", 0, INT32_MIN, INT32_MIN, 22},
      {"negative minimum", INT32_MIN, -1, INT32_MIN, 22},
      {"minimum above maximum", 2, 3, INT32_MIN, 22},
      {"negative time to live", INT32_MIN, INT32_MIN, -1, 22},
      {"one version, kept an hour", 1, 1, 3600, 0},
  };
  int made = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "judged" + std::to_string(made++);
    hb_coldesc_t d = Family(name.c_str());
    if (c.maxVersions != INT32_MIN) {
      ASSERT_EQ(hb_coldesc_set_maxversions(d, c.maxVersions), 0);
    }
    if (c.minVersions != INT32_MIN) {
      ASSERT_EQ(hb_coldesc_set_minversions(d, c.minVersions), 0);
    }
    if (c.ttl != INT32_MIN) {
      ASSERT_EQ(hb_coldesc_set_ttl(d, c.ttl), 0);
    }
    EXPECT_EQ(hb_admin_table_add_column_family(admin_, nullptr, table_.c_str(), d), c.expected);
    // A family made with good settings refuses bad ones when changed.
    if (c.expected == 0) {
      ASSERT_EQ(hb_coldesc_set_maxversions(d, -4), 0);
      EXPECT_EQ(hb_admin_table_modify_column_family(admin_, nullptr, table_.c_str(), d), 22);
    }
  }
  // Only the family with good settings was made.
  hb_coldesc_t again = Family("judged4");
  EXPECT_EQ(hb_admin_table_add_column_family(admin_, nullptr, table_.c_str(), again), 17);
  hb_coldesc_t bad = Family("judged0");
  EXPECT_EQ(hb_admin_table_add_column_family(admin_, nullptr, table_.c_str(), bad), 0);
}

// Existence and delete both go by the path, whatever it names: a file is
// there and is removed; a directory is removed only when it is empty.
TEST_F(HbaseAdminTest, ExistsAndDeleteGoByThePath) {
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr);
  const std::string file = table_ + "-file", dir = table_ + "-dir";
  hdfsFile out = hdfsOpenFile(fs, file.c_str(), O_WRONLY, 0, 0, 0);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(hdfsWrite(fs, out, "data", 4), 4);
  ASSERT_EQ(hdfsCloseFile(fs, out), 0);
  ASSERT_EQ(hdfsCreateDirectory(fs, (dir + "/inner").c_str()), 0);
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, file.c_str()), 0);
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, dir.c_str()), 0);
  EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, file.c_str()), 0);
  EXPECT_EQ(hdfsExists(fs, file.c_str()), -1);
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, file.c_str()), 2);
  // Not recursive: the directory and what it holds stay.
  EXPECT_NE(hb_admin_table_delete(admin_, nullptr, dir.c_str()), 0);
  EXPECT_EQ(hdfsExists(fs, (dir + "/inner").c_str()), 0);
  ASSERT_EQ(hb_admin_table_delete(admin_, nullptr, (dir + "/inner").c_str()), 0);
  EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, dir.c_str()), 0);
  EXPECT_EQ(hdfsExists(fs, dir.c_str()), -1);
  EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, table_.c_str()), 0);
  EXPECT_EQ(hdfsExists(fs, table_.c_str()), -1);
  hdfsDisconnect(fs);
}

// A family that is there already: creating the table goes on quietly (it
// adds the families that are not there), adding the family reports it as
// the failure it is and answers 17.
TEST_F(HbaseAdminTest, AnExistingFamilyIsReportedOnlyWhenAdded) {
  const std::string failed = "Failed to create column family on table " + name_ + ", err: ";
  hb_coldesc_t a = Family("a");
  hb_coldesc_t families[] = {a};
  ASSERT_EQ(hb_admin_table_create(admin_, nullptr, name_.c_str(), families, 1), 0);
  const struct Case {
    const char *name;
    int32_t (*call)(hb_admin_t, const std::string &, hb_coldesc_t);
    bool reported;
  } cases[] = {
      {"create",
       [](hb_admin_t admin, const std::string &table, hb_coldesc_t family) {
         hb_coldesc_t list[] = {family};
         return hb_admin_table_create(admin, nullptr, table.c_str(), list, 1);
       },
       false},
      {"add",
       [](hb_admin_t admin, const std::string &table, hb_coldesc_t family) {
         return hb_admin_table_add_column_family(admin, nullptr, table.c_str(), family);
       },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int32_t err = -1;
    const std::string lines = testing_support::TraceOf(
        {TraceModule::LibHdfsApi}, [&] { err = c.call(admin_, name_, a); });
    EXPECT_EQ(err, 17);
    EXPECT_EQ(lines.find(failed + "File exists17)") != std::string::npos, c.reported) << lines;
  }
}

// A family added while the table's schema cannot be read again is added;
// only the listing's own line says that the reading failed.
TEST_F(HbaseAdminTest, AFamilyAddedStandsWhenTheSchemaCannotBeReadAgain) {
  hb_coldesc_t families[] = {Family("a")};
  ASSERT_EQ(hb_admin_table_create(admin_, nullptr, name_.c_str(), families, 1), 0);
  // The add reads the families first; the second listing is the refresh.
  HbaseSimCluster()->switchboard().Script(
      35, 33, {testcluster::Outcome::Answer(), testcluster::Outcome::Status(13)});
  int32_t err = -1;
  const std::string lines = testing_support::TraceOf({TraceModule::Client}, [&] {
    err = hb_admin_table_add_column_family(admin_, nullptr, name_.c_str(), Family("b"));
  });
  EXPECT_EQ(err, 0);
  EXPECT_NE(lines.find("ColumnFamilyScan failed, error Permission denied(13)"), std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("Refresh schema failed"), std::string::npos) << lines;
  EXPECT_EQ(hb_admin_table_add_column_family(admin_, nullptr, name_.c_str(), Family("b")), 17);
}

// The error a put, a get and a scanner's first next of table `path` hear.
std::vector<int32_t> DataCallsOn(hb_client_t client, const std::string &path) {
  static const std::string key = "row";
  std::vector<int32_t> heard;
  CallbackLatch put, get, scan;
  hb_put_t p = nullptr;
  EXPECT_EQ(hb_put_create(Bytes(key), key.size(), &p), 0);
  EXPECT_EQ(hb_put_add_column(p, U("cf"), 2, U("q"), 1, U("v"), 1), 0);
  EXPECT_EQ(hb_mutation_set_table(p, path.data(), path.size()), 0);
  EXPECT_EQ(hb_mutation_send(
                client, p,
                [](int32_t err, hb_client_t, hb_mutation_t, hb_result_t, void *latch) {
                  static_cast<CallbackLatch *>(latch)->Hit(err);
                },
                &put),
            0);
  hb_get_t g = nullptr;
  EXPECT_EQ(hb_get_create(Bytes(key), key.size(), &g), 0);
  EXPECT_EQ(hb_get_set_table(g, path.data(), path.size()), 0);
  EXPECT_EQ(hb_get_send(
                client, g,
                [](int32_t err, hb_client_t, hb_get_t, hb_result_t, void *latch) {
                  static_cast<CallbackLatch *>(latch)->Hit(err);
                },
                &get),
            0);
  hb_scanner_t s = nullptr;
  EXPECT_EQ(hb_scanner_create(client, &s), 0);
  EXPECT_EQ(hb_scanner_set_table(s, path.data(), path.size()), 0);
  EXPECT_EQ(hb_scanner_next(
                s,
                [](int32_t err, hb_scanner_t, hb_result_t *, size_t, void *latch) {
                  static_cast<CallbackLatch *>(latch)->Hit(err);
                },
                &scan),
            0);
  for (CallbackLatch *latch : {&put, &get, &scan}) {
    latch->WaitFor(1);
    heard.push_back(latch->errors()[0]);
  }
  EXPECT_EQ(AskAndWait(hb_scanner_destroy, s), 0);
  hb_get_destroy(g);
  hb_mutation_destroy(p);
  return heard;
}

// A table path beyond the file system's limits (4095 bytes a path, 255 a
// name) answers what the file-system call of each operation answers: the
// create refuses the name with 36, never making a table under a cut name;
// the lookup of exists and delete, and the open of a put, a get or a
// scanner, find no such table (2).
TEST_F(HbaseAdminTest, PathsBeyondTheLimitsAnswerAsTheFileSystem) {
  const std::string longName = "/hbase-tables/" + std::string(256, 'n');
  const std::string longPath = "/hbase-tables/" + std::string(5000, 'p');
  const std::string atLimit = "/hbase-tables/" + std::string(255, 'k');
  for (const std::string &path : {longName, longPath}) {
    SCOPED_TRACE(path.size());
    EXPECT_EQ(hb_admin_table_create(admin_, nullptr, path.c_str(), nullptr, 0), 36);
    EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, path.c_str()), 2);
    EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, path.c_str()), 2);
    EXPECT_EQ(DataCallsOn(client_, path), std::vector<int32_t>(3, 2));
  }
  // Nothing was made under a cut name; a name of 255 bytes is a table.
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, longName.substr(0, atLimit.size()).c_str()),
            2);
  ASSERT_EQ(hb_admin_table_create(admin_, nullptr, atLimit.c_str(), nullptr, 0), 0);
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, atLimit.c_str()), 0);
  EXPECT_EQ(hb_admin_table_delete(admin_, nullptr, atLimit.c_str()), 0);
}

TEST_F(HbaseAdminTest, RefusalsAnswer22) {
  hb_coldesc_t d = nullptr;
  EXPECT_EQ(hb_coldesc_create(nullptr, 1, &d), 22);
  EXPECT_EQ(hb_coldesc_create(U("f"), 0, &d), 22);
  EXPECT_EQ(hb_coldesc_create(U("f"), 1, nullptr), 22);
  EXPECT_EQ(hb_coldesc_set_ttl(nullptr, 5), 22);
  EXPECT_EQ(hb_admin_create(nullptr, &admin_), 22);
  EXPECT_EQ(hb_admin_create(connection_, nullptr), 22);
  EXPECT_EQ(hb_admin_table_create(nullptr, nullptr, "t", nullptr, 0), 22);
  EXPECT_EQ(hb_admin_table_create(admin_, nullptr, nullptr, nullptr, 0), 22);
  EXPECT_EQ(hb_admin_table_exists(admin_, nullptr, nullptr), 22);
  EXPECT_EQ(hb_admin_table_add_column_family(admin_, nullptr, table_.c_str(), nullptr), 22);
  // Destroying a null admin handle still answers through the callback,
  // at once, with 22 and a null handle.
  std::vector<int32_t> answers;
  EXPECT_EQ(hb_admin_destroy(
                nullptr,
                [](int32_t err, hb_admin_t admin, void *data) {
                  static_cast<std::vector<int32_t> *>(data)->push_back(admin == nullptr ? err : -1);
                },
                &answers),
            0);
  EXPECT_EQ(answers, std::vector<int32_t>{22});
  EXPECT_EQ(hb_admin_destroy(nullptr, nullptr, nullptr), 0);
}

// The settings a descriptor sends: only those made, the time to live in
// milliseconds.
TEST(HbaseColDescTest, SettingsFillOnlyTheFieldsSet) {
  hb_coldesc_t d = nullptr;
  ASSERT_EQ(hb_coldesc_create(U("family-long"), 6, &d), 0);
  auto *desc = reinterpret_cast<TeskDBColDescHandle *>(d);
  EXPECT_EQ(desc->family, "family");
  EXPECT_FALSE(desc->attr.has_schfamily());
  ASSERT_EQ(hb_coldesc_set_ttl(d, 3600), 0);
  EXPECT_EQ(desc->attr.schfamily().ttl(), 3600000);
  // Stored as given, also a negative time.
  ASSERT_EQ(hb_coldesc_set_ttl(d, -1), 0);
  EXPECT_EQ(desc->attr.schfamily().ttl(), -1000);
  ASSERT_EQ(hb_coldesc_set_inmemory(d, 0), 0);
  EXPECT_TRUE(desc->attr.schfamily().has_inmemory());
  EXPECT_FALSE(desc->attr.schfamily().inmemory());
  ASSERT_EQ(hb_coldesc_set_inmemory(d, 7), 0);
  EXPECT_TRUE(desc->attr.schfamily().inmemory());
  EXPECT_FALSE(desc->attr.schfamily().has_maxversions());
  EXPECT_EQ(hb_coldesc_destroy(d), 0);
}

}  // namespace
}  // namespace tesk
