// The common table layer's read half through the library as a user
// assembles it: a client of hdfsConnect on the simulated cluster, a table
// made at a path by the layer's own creation call, rows put through the
// opened table, then gets, multi-tablet gets, update-and-get, the table
// attributes, an index sync-state tracker run by the client's own tracker
// thread, and the data masks of the client.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_tables.h"
#include "sim_cluster.h"
#include "table/admin/api_common_admin.h"
#include "table/c/c_get.h"
#include "table/c/c_key_value.h"
#include "table/c/c_put.h"
#include "table/c/c_result.h"
#include "table/common/result_arenas.h"
#include "table/get/api_common_get.h"
#include "table/mask/client_data_masks.h"
#include "table/replication/tablet_sync_tracker.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"
#include "table/update/update_and_get.h"
#include "tesk/hdfs.h"

namespace tesk {
namespace {

// Exercises the table layer against the simulated cluster, with a new table for each test. The
// fixture connects, creates a split table, adds a family and opens the result; PutRows then writes
// rows whose key and value both come from one index, and Fetch reads rows back through whichever
// get call the test hands it. Keys start at row1000, so the four-digit numbers used here sort as
// text in numeric order. Puts go through file_ while gets go through table_, the handle taken from
// that open file.
std::string Key(int i) { return "row" + std::to_string(1000 + i); }
std::string Value(int i) { return "value-" + std::to_string(i); }

class HdfsCommonTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = hdfsConnect("default", 0);
    ASSERT_NE(fs_, nullptr) << errno;
    ASSERT_EQ(hdfsCreateDirectory(fs_, "/common-table"), 0);
    // The counter keeps paths apart when the same test runs again in one process, since TearDown
    // closes the table but does not delete it.
    static int runs = 0;
    path_ = std::string("/common-table/") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(++runs);
    // One split key, row1050, divides the table, so the 120 rows of the get test fall on both
    // sides of it.
    const std::vector<std::string> splits = {Key(50)};
    ASSERT_EQ(apiCommonCreateTable(fs_->client, &fs_->parts->Ops(), path_, &fid_, nullptr, 0644,
                                   nullptr, nullptr, &splits, -1, nullptr),
              0);
    // The family has to exist before any put, because PutRows names "cf" in every cell.
    ASSERT_EQ(ApiCommonCreateColumnFamily(fs_->client, fid_, "cf", fs::ColumnFamilyAttr(), nullptr),
              0);
    int32_t err = -1;
    file_ = OpenTable(fs_->parts, path_.c_str(), &err);
    ASSERT_NE(file_, nullptr) << err;
    table_ = TableOf(file_->inode());
    ASSERT_NE(table_, nullptr);
  }
  // gtest runs this even when an ASSERT ended SetUp early, hence the null checks. The file is
  // closed first because closing it still needs fs_->parts.
  void TearDown() override {
    if (file_ != nullptr) CloseTableFile(fs_->parts, file_);
    if (fs_ != nullptr) hdfsDisconnect(fs_);
  }
  void PutRows(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string key = Key(i), value = Value(i);
      const TableCell cell{"cf", "q", 1, value.data(), value.size(), 0};
      ASSERT_EQ(TablePutRow(file_, key.data(), key.size(), &cell, 1, 0), 0) << i;
    }
    // The flush comes after the last put, so a test that reads next does not depend on puts the
    // file may still hold.
    ASSERT_EQ(FlushTablePuts(file_), 0);
  }
  // Gets of `rows` through `road`; the value of each row's one cell.
  template <typename Road>
  std::vector<std::string> Fetch(const std::vector<int> &rows, Road road, int *result) {
    // Each get keeps a bare pointer into its key string. All keys are therefore built before the
    // first get is made: growing this vector later could move the strings and leave those pointers
    // dangling.
    std::vector<std::string> keys;
    for (int i : rows) keys.push_back(Key(i));
    std::vector<std::unique_ptr<TeskCGet>> gets;
    // The same gets in the same order as `gets`, which owns them, so entry k of both belongs to
    // rows[k].
    std::vector<ApiCommonGet *> list;
    for (const std::string &key : keys) {
      gets.push_back(std::make_unique<TeskCGet>());
      gets.back()->key = reinterpret_cast<const uint8_t *>(key.data());
      gets.back()->keyLength = key.size();
      list.push_back(gets.back().get());
    }
    *result = road(list);
    std::vector<std::string> values;
    for (auto &get : gets) {
      // A get without a result or without cells yields an empty string, so the returned vector
      // keeps one entry per requested row and stays aligned with `rows`.
      TeskCKeyValue *cell = get->result != nullptr && get->result->GetCellCount() > 0
                                ? get->result->GetCell(0, 0)
                                : nullptr;
      values.push_back(cell == nullptr ? std::string()
                                       : std::string(reinterpret_cast<const char *>(cell->value),
                                                     cell->valueLength));
    }
    // The arena is released once, through the first get, and only after the values were copied
    // into strings of their own. An empty list has no get to ask.
    if (!list.empty()) apiCommonFreeArenas(list[0]->GetArena());
    return values;
  }

  hdfsFS fs_ = nullptr;
  std::string path_;
  PlainFid fid_;
  HdfsFileImpl *file_ = nullptr;
  TableHandle *table_ = nullptr;
};

TEST_F(HdfsCommonTableTest, GetsAndMultiTabletGetsReadThePutRows) {
  PutRows(120);
  std::vector<int> rows;
  // Takes 0, 3, up to 117: 40 rows, 17 of them below the split key and 23 above it.
  for (int i = 0; i < 120; i += 3) rows.push_back(i);
  rows.push_back(500);  // never put
  // Both get calls receive the same rows and must give the same answers.
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-tablet" : "plain");
    int result = -1;
    const std::vector<std::string> values =
        Fetch(rows,
              [&](const std::vector<ApiCommonGet *> &list) {
                return multi ? apiCommonMultiTabletGetRPC(list, true, table_, fs_->client,
                                                          nullptr)
                             : apiCommonGet(list, true, table_, fs_->client, nullptr, false,
                                            true);
              },
              &result);
    ASSERT_EQ(result, 0);
    // Stops one short of the end, because the last entry is the row never put. That row comes back
    // empty while the result is still 0: a missing row is no error.
    for (size_t k = 0; k + 1 < rows.size(); ++k) EXPECT_EQ(values[k], Value(rows[k])) << rows[k];
    EXPECT_EQ(values.back(), "");
  }
}

TEST_F(HdfsCommonTableTest, UpdateAndGetAttributesTrackersAndMasks) {
  // Update-and-get writes the row and reports the condition.
  const std::string key = Key(7), value = "updated";
  TeskCPut put(TYPE_PUT_ROW, reinterpret_cast<const uint8_t *>(key.data()), key.size(), false,
               false, false, 0, 0);
  int32_t family = 0;
  // The column added below carries the family's number as well as its name, so the number is
  // looked up first.
  ASSERT_EQ(table_->info().GetColumnFamilyId(fs_->client, "cf", &family), 0);
  put.familyList->AddColumn("cf", 2, nullptr, 0, true, family, nullptr, 0)
      ->AddCell("q", 1, value.data(), value.size(), 0, 0, 7, false);
  ASSERT_EQ(apiCommonUpdateAndGetRPC({&put}, table_, fs_->client, true,
                                     KeyBytes{reinterpret_cast<const uint8_t *>(key.data()),
                                              key.size()},
                                     false, nullptr, nullptr, false),
            0);
  int result = -1;
  // No rows were put in this test before, so the value can only have come from the update-and-get
  // above.
  EXPECT_EQ(Fetch({7},
                  [&](const std::vector<ApiCommonGet *> &list) {
                    return apiCommonGet(list, false, table_, fs_->client, nullptr, false, true);
                  },
                  &result),
            std::vector<std::string>{value});
  EXPECT_EQ(result, 0);

  // Attributes of the object-store layer.
  EXPECT_EQ(ApiCommonSetIsOLT(fs_->client, fid_, nullptr), 0);
  // The attributes are sent once with nothing set and once with a timestamp; both calls must
  // succeed.
  fs::ObjectStoreTableAttrs attrs;
  EXPECT_EQ(ApiCommonPrepareForDeleteTimestamp(fs_->client, fid_, attrs), 0);
  attrs.set_preparefordeletets(1234);
  EXPECT_EQ(ApiCommonPrepareForDeleteTimestamp(fs_->client, fid_, attrs), 0);

  // A tracker checked by the client's own tracker thread.
  TabletEntry tablet;
  ASSERT_EQ(TabletCache::GetTablet(table_, fs_->client, Key(1), &tablet, false), 0);
  // The time is set before the tracker is queued, and 900 lies beyond the 800 given to the
  // tracker, so it can answer that the indexes are synced.
  HdfsSimCluster()->tables().replication().SetTabletReplTime(
      testcluster::SimFid{tablet.fid.cid, tablet.fid.cinum, tablet.fid.uniq}, 900, true);
  TabletSyncStateTracker tracker(fs_->client, table_, nullptr, Key(1), Key(10), tablet, 800);
  EnqueueTabletSyncStateTracker(fs_->client, &tracker, true);
  EXPECT_EQ(tracker.WaitForAnswer(0), 1u);
  EXPECT_TRUE(tracker.HaveIndexesSynced());
  // The tracker lives on this stack frame while the client's thread works with its address, so the
  // test must not leave the frame before the tracker is done.
  tracker.WaitUntilDone();

  // The client's data masks.
  const DataMaskInfo *masks = nullptr;
  int count = 0;
  ASSERT_EQ(GetAllDataMasks(fs_->client, &masks, &count), 0);
  EXPECT_EQ(count, 7);
  const DataMaskInfo *hash = nullptr;
  ASSERT_EQ(GetDataMask(fs_->client, "tkddm_hash", &hash), 0);
  EXPECT_EQ(hash->id, 6);
  // The name is released with free below, unlike the mask pointers obtained above.
  char *name = GetDataMaskNameFromId(fs_->client, 5);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "tkddm_email");
  free(name);
}

TEST_F(HdfsCommonTableTest, AdministrationThroughTheCommonLayer) {
  PlainFid fid;
  const struct {
    std::string path;
    int result;
  } cases[] = {
      {"/common-table/", 22},
      {path_ + "/under-a-table", 22},  // the parent is no directory
  };
  for (const auto &c : cases) {
    EXPECT_EQ(apiCommonCreateTable(fs_->client, &fs_->parts->Ops(), c.path, &fid, nullptr, 0644,
                                   nullptr, nullptr, nullptr, -1, nullptr),
              c.result)
        << c.path;
  }
  // Families.
  fs::ColumnFamilyAttr attr;
  // The order matters: modify, lookup and delete all need the family this call creates.
  EXPECT_EQ(ApiCommonCreateColumnFamily(fs_->client, fid_, "extra", attr, nullptr), 0);
  EXPECT_EQ(ApiCommonModifyColumnFamily(fs_->client, fid_, "extra", attr, 0, nullptr), 0);
  int32_t id = 0;
  EXPECT_EQ(table_->info().GetColumnFamilyId(fs_->client, "extra", &id), 0);
  EXPECT_EQ(ApiCommonDeleteColumnFamily(fs_->client, fid_, "extra"), 0);
  // Opening by path.
  std::string trail;
  // Starts at -1 so that the 0 expected below proves the call wrote it.
  int err = -1;
  Inode *inode = ApiCommonOpenTable(&fs_->parts->Ops(), path_.c_str(), &trail, &err);
  ASSERT_NE(inode, nullptr);
  EXPECT_EQ(err, 0);
  // This closes only the second open of the path; the fixture's file_ stays open until TearDown.
  CloseTable(&fs_->parts->Ops(), inode);
  EXPECT_EQ(ApiCommonOpenTable(&fs_->parts->Ops(), "/common-table/none", &trail, &err), nullptr);
  EXPECT_EQ(err, 2);
}

}  // namespace
}  // namespace tesk
