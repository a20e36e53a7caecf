// Scans through the common layer on a client opened with hdfsConnect and a
// table opened by path, against the simulated cluster: rows decoded into C
// results blocking and asynchronously, across the table's tablets.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "fs/inode/file_attr.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_tables.h"
#include "rowfmt/stream_bytes.h"
#include "sim_cluster.h"
#include "table/c/c_result.h"
#include "table/c/c_scan.h"
#include "table/c/hb_cell.h"
#include "table/scan/api_common_scan.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/table_open.h"
#include "tesk/hdfs.h"
#include "test_table.h"
#include "testcluster/table_indexes.h"

namespace tesk {
namespace {

constexpr int kRows = 3000;

std::string Key(int i) {
  char key[16];
  std::snprintf(key, sizeof key, "k%06d", i);
  return key;
}

std::string Value(int i) { return "value-" + std::to_string(i); }

std::vector<std::string> Expected() {
  std::vector<std::string> out;
  for (int i = 0; i < kRows; ++i) out.push_back(Key(i) + "=" + Value(i));
  return out;
}

// "key=value" of each decoded result.
std::vector<std::string> Decoded(const std::vector<std::unique_ptr<TeskCResult>> &results,
                                 int32_t count) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i) {
    const TeskCResult &r = *results[i];
    hb_cell_t cell;
    std::string text(reinterpret_cast<const char *>(r.rowKey), r.rowKeyLength);
    if (r.GetFamilyCount() == 1 && r.columnFamilies[0]->FindCell("q", 1, &cell) == 0) {
      text += "=" + std::string(reinterpret_cast<const char *>(cell.value), cell.valueLength);
    }
    out.push_back(text);
  }
  return out;
}

class HdfsScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = hdfsConnect("default", 0);
    ASSERT_NE(fs_, nullptr) << errno;
    PlainFid table;
    ASSERT_NO_FATAL_FAILURE(NewTestTable(fs_, "/hdfs-scan", &path_, &table));
    // Rows in the table's one tablet, then split in three.
    const testcluster::SimFid fid{table.cid, table.cinum, table.uniq};
    FillRows(fid);
    ASSERT_TRUE(HdfsSimCluster()->tables().Split(fid, Key(1000)));
    ASSERT_TRUE(HdfsSimCluster()->tables().Split(fid, Key(2000)));
    int32_t err = -1;
    file_ = OpenTable(fs_->parts, path_.c_str(), &err);
    ASSERT_NE(file_, nullptr) << err;
    handle_ = TableOf(file_->inode());
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    if (file_ != nullptr) CloseTableFile(fs_->parts, file_);
    if (fs_ != nullptr) hdfsDisconnect(fs_);
  }
  static void FillRows(const testcluster::SimFid &fid) {
    HdfsSimCluster()->tables().WithTable(fid, [](testcluster::SimTable &t) {
      for (int i = 0; i < kRows; ++i) {
        const std::vector<uint8_t> family = rowfmt_test::StreamBytes()
                                                .ColumnStart()
                                                .Qualifier("q")
                                                .Value(true, 9, Value(i))
                                                .bytes();
        t.rows[Key(i)][1] = std::string(family.begin(), family.end());
      }
    });
  }
  Scanner *Open(TableHandle *table = nullptr) {
    return apiCommonGetScanner(&scan_, table != nullptr ? table : handle_, fs_->client);
  }
  // Every row of a scan of `table` through the common layer.
  std::vector<std::string> ScanAll(TableHandle *table) {
    Scanner *scanner = Open(table);
    EXPECT_NE(scanner, nullptr);
    std::vector<std::string> seen;
    if (scanner == nullptr) return seen;
    for (;;) {
      std::vector<ApiCommonResult *> objects;
      auto results = NewResults(128, &objects);
      int32_t count = -1;
      EXPECT_EQ(apiCommonScanNext(&objects, table, scanner, &count), 0);
      if (count <= 0) break;
      for (const std::string &d : Decoded(results, count)) seen.push_back(d);
    }
    EXPECT_EQ(scanner->Close(), 0);
    delete scanner;
    return seen;
  }
  static std::vector<std::unique_ptr<TeskCResult>> NewResults(size_t n,
                                                              std::vector<ApiCommonResult *> *out) {
    std::vector<std::unique_ptr<TeskCResult>> results;
    out->clear();
    for (size_t i = 0; i < n; ++i) {
      results.push_back(
          std::make_unique<TeskCResult>(nullptr, 0, nullptr, 0, nullptr, 0, 0, true, false));
      out->push_back(results.back().get());
    }
    return results;
  }

  hdfsFS fs_ = nullptr;
  std::string path_;
  HdfsFileImpl *file_ = nullptr;
  TableHandle *handle_ = nullptr;
  TeskCScan scan_;
};

TEST_F(HdfsScanTest, RowsComeBackDecodedThroughTheCommonLayer) {
  Scanner *scanner = Open();
  ASSERT_NE(scanner, nullptr);
  std::vector<std::string> seen;
  for (;;) {
    std::vector<ApiCommonResult *> objects;
    auto results = NewResults(128, &objects);
    int32_t count = -1;
    ASSERT_EQ(apiCommonScanNext(&objects, handle_, scanner, &count), 0);
    if (count == 0) break;
    for (const std::string &d : Decoded(results, count)) seen.push_back(d);
  }
  EXPECT_EQ(seen, Expected());
  EXPECT_EQ(scanner->Close(), 0);
  delete scanner;
}

TEST_F(HdfsScanTest, AsynchronousNextsDeliverTheSameRows) {
  Scanner *scanner = Open();
  ASSERT_NE(scanner, nullptr);
  struct Reader {
    static void Done(void *user, int status) {
      auto *self = static_cast<Reader *>(user);
      if (status == 0) {
        for (const std::string &d : Decoded(self->results, self->count)) self->seen.push_back(d);
        if (self->count > 0) return self->Next();
      }
      std::lock_guard<std::mutex> lock(self->mutex);
      self->status = status;
      self->done = true;
      self->cond.notify_all();
    }
    void Next() {
      results = NewResults(500, &objects);
      apiCommonScanNextAsync(&objects, table, scanner, &count, &Reader::Done, this, &context);
    }
    TableHandle *table = nullptr;
    Scanner *scanner = nullptr;
    std::vector<ApiCommonResult *> objects;
    std::vector<std::unique_ptr<TeskCResult>> results;
    int32_t count = 0;
    ScanNextAsyncContext context;
    std::vector<std::string> seen;
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    int status = -1;
  };
  auto reader = std::make_unique<Reader>();
  reader->table = handle_;
  reader->scanner = scanner;
  reader->Next();
  {
    std::unique_lock<std::mutex> lock(reader->mutex);
    reader->cond.wait(lock, [&] { return reader->done; });
  }
  EXPECT_EQ(reader->status, 0);
  EXPECT_EQ(reader->seen, Expected());
  EXPECT_EQ(scanner->Close(), 0);
  delete scanner;
}

// The scan requests the cluster received after the first `before`.
std::vector<fs::ScanRequest> ScansSince(size_t before) {
  std::vector<fs::ScanRequest> out;
  const auto requests = HdfsSimCluster()->switchboard().Requests(35, 2);
  for (size_t i = before; i < requests.size(); ++i) {
    out.emplace_back();
    EXPECT_TRUE(out.back().ParseFromString(requests[i].message));
  }
  return out;
}

TEST_F(HdfsScanTest, AnIndexTableStartsWithSmallRepliesAndNamesItsIndexVersion) {
  // The table's secondary index (file type 5, subtype 10) holds the same
  // rows; it is opened from its attributes like any table.
  const testcluster::SimFid table{handle_->fid().cid, handle_->fid().cinum,
                                  handle_->fid().uniq};
  const testcluster::SimFid index = testcluster::AddSecondaryIndex(
      &HdfsSimCluster()->tables(), &HdfsSimCluster()->fs_namespace(), table, "by-key");
  FillRows(index);
  FileAttr attr;
  int err = -1;
  Inode *indexInode = OpenTableWithFid(&fs_->parts->Ops(), PlainFid{index.cid, index.cinum,
                                       index.uniq}, &attr, &err, false);
  ASSERT_NE(indexInode, nullptr) << err;
  TableHandle *indexTable = TableOf(indexInode);
  ASSERT_NE(indexTable, nullptr);

  size_t before = HdfsSimCluster()->switchboard().Count(35, 2);
  EXPECT_EQ(ScanAll(indexTable), Expected());
  const std::vector<fs::ScanRequest> indexScans = ScansSince(before);
  ASSERT_GE(indexScans.size(), 4u);
  const uint64_t limits[] = {128, 512, 512};
  for (size_t i = 0; i < indexScans.size(); ++i) {
    SCOPED_TRACE("fetch " + std::to_string(i + 1));
    EXPECT_EQ(indexScans[i].has_maxrows(), i < 3);
    if (i < 3) {
      EXPECT_EQ(indexScans[i].maxrows(), limits[i]);
    }
    EXPECT_EQ(indexScans[i].indexversion(), fs::SIndexInfo::v6dot1);
  }
  CloseTable(&fs_->parts->Ops(), indexInode);

  // The indexed table itself sends neither.
  before = HdfsSimCluster()->switchboard().Count(35, 2);
  EXPECT_EQ(ScanAll(handle_), Expected());
  for (const fs::ScanRequest &scan : ScansSince(before)) {
    EXPECT_FALSE(scan.has_maxrows());
    EXPECT_FALSE(scan.has_indexversion());
  }
}

}  // namespace
}  // namespace tesk
