#include "hbase_cluster.h"

#include <memory>

#include "hdfs/hdfs_handles.h"
#include "support/client_home_cluster.h"
#include "table/admin/api_common_admin.h"
#include "tesk/hdfs.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace {

testcluster::Cluster *running = nullptr;

const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClientHomeCluster("hbase.sim", &running));

struct GetOutcome {
  CallbackLatch latch;
  hb_result_t result = nullptr;
};

}  // namespace

testcluster::Cluster *HbaseSimCluster() { return running; }

bool AdvanceUntil(ManualClock &clock, int64_t step, CallbackLatch &latch, int count, int steps) {
  for (int i = 0; i < steps; ++i) {
    clock.Advance(step);
    if (latch.WaitFor(count, std::chrono::milliseconds(50))) return true;
  }
  return false;
}

const unsigned char *Bytes(const std::string &text) {
  return reinterpret_cast<const unsigned char *>(text.data());
}

void HbaseTableTest::SetUp() {
  static int runs = 0;
  table_ = std::string("/hbase-tables/") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
           std::to_string(++runs);
  MakeTable();
  ASSERT_EQ(hb_connection_create(nullptr, nullptr, &connection_), 0);
  ASSERT_EQ(hb_client_create(connection_, &client_), 0);
}

void HbaseTableTest::MakeTable() { MakeTableAt(table_, &tableFid_); }

void HbaseTableTest::MakeTableAt(const std::string &path, testcluster::SimFid *made) {
  hdfsFS fs = hdfsConnect("default", 0);
  ASSERT_NE(fs, nullptr);
  hdfsCreateDirectory(fs, "/hbase-tables");
  if (hdfsExists(fs, path.c_str()) == 0) {
    ASSERT_EQ(hdfsDelete(fs, path.c_str(), 0), 0);
  }
  PlainFid fid;
  ASSERT_EQ(apiCommonCreateTable(fs->client, &fs->parts->Ops(), path, &fid, nullptr, 0644,
                                 nullptr, nullptr, nullptr, -1, nullptr),
            0);
  *made = testcluster::SimFid{fid.cid, fid.cinum, fid.uniq};
  for (const char *family : {"cf", "cg"}) {
    ASSERT_EQ(ApiCommonCreateColumnFamily(fs->client, fid, family, fs::ColumnFamilyAttr(), nullptr),
              0);
  }
  hdfsDisconnect(fs);
}

int32_t HbaseTableTest::DestroyClient(hb_client_t client) {
  return AskAndWait(hb_client_destroy, client);
}

std::string HbaseTableTest::ValueOnTheServer(const std::string &table, const std::string &key) {
  hb_connection_t connection = nullptr;
  hb_client_t client = nullptr;
  EXPECT_EQ(hb_connection_create(nullptr, nullptr, &connection), 0);
  EXPECT_EQ(hb_client_create(connection, &client), 0);
  hb_result_t result = nullptr;
  const std::string value =
      GetRowOf(client, table, key, &result) == 0 ? Value(result, "cf", "q") : "<none>";
  if (result != nullptr) hb_result_destroy(result);
  EXPECT_EQ(AskAndWait(hb_client_destroy, client), 0);
  EXPECT_EQ(hb_connection_destroy(connection), 0);
  return value;
}

void HbaseTableTest::TearDown() {
  if (client_ != nullptr) DestroyClient(client_);
  if (connection_ != nullptr) {
    EXPECT_EQ(hb_connection_destroy(connection_), 0);
  }
}

int32_t HbaseTableTest::PutRow(const std::string &key,
                               const std::vector<std::pair<std::string, std::string>> &cells,
                               bool bufferable) {
  hb_put_t put = nullptr;
  EXPECT_EQ(hb_put_create(Bytes(key), key.size(), &put), 0);
  static const std::string family = "cf";
  for (const auto &cell : cells) {
    EXPECT_EQ(hb_put_add_column(put, Bytes(family), family.size(), Bytes(cell.first),
                                cell.first.size(), Bytes(cell.second), cell.second.size()),
              0);
  }
  EXPECT_EQ(hb_mutation_set_table(put, table_.data(), table_.size()), 0);
  EXPECT_EQ(hb_mutation_set_bufferable(put, bufferable), 0);
  CallbackLatch done;
  EXPECT_EQ(hb_mutation_send(
                client_, put,
                [](int32_t err, hb_client_t, hb_mutation_t, hb_result_t, void *latch) {
                  static_cast<CallbackLatch *>(latch)->Hit(err);
                },
                &done),
            0);
  if (bufferable) Flush();
  done.WaitFor(1);
  EXPECT_EQ(hb_mutation_destroy(put), 0);
  return done.errors()[0];
}

int32_t HbaseTableTest::GetRow(const std::string &key, hb_result_t *result) {
  return GetRowOf(client_, table_, key, result);
}

int32_t HbaseTableTest::GetRowOf(hb_client_t client, const std::string &table,
                                 const std::string &key, hb_result_t *result) {
  hb_get_t get = nullptr;
  EXPECT_EQ(hb_get_create(Bytes(key), key.size(), &get), 0);
  EXPECT_EQ(hb_get_set_table(get, table.data(), table.size()), 0);
  GetOutcome outcome;
  EXPECT_EQ(hb_get_send(
                client, get,
                [](int32_t err, hb_client_t, hb_get_t, hb_result_t r, void *data) {
                  auto *o = static_cast<GetOutcome *>(data);
                  o->result = r;
                  o->latch.Hit(err);
                },
                &outcome),
            0);
  outcome.latch.WaitFor(1);
  EXPECT_EQ(hb_get_destroy(get), 0);
  *result = outcome.result;
  return outcome.latch.errors()[0];
}

std::string HbaseTableTest::Value(hb_result_t result, const std::string &family,
                                  const std::string &qualifier) {
  const hb_cell_t *cell = nullptr;
  if (hb_result_get_cell(result, Bytes(family), family.size(), Bytes(qualifier), qualifier.size(),
                         &cell) != 0) {
    return "<none>";
  }
  return std::string(reinterpret_cast<const char *>(cell->value), cell->value_len);
}

void HbaseTableTest::Flush() { EXPECT_EQ(AskAndWait(hb_client_flush, client_), 0); }

}  // namespace tesk
