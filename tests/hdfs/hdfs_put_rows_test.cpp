// Batches of prepared rows put through an opened table: buffered in the
// table's put buffers, sent on flush or close, each row's completion heard
// once; a refused row ends the batch and every later row hears the error.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_tables.h"
#include "sim_cluster.h"
#include "table/admin/family_admin_rpc.h"
#include "table/table_open.h"
#include "table/rpc/table_rpc.h"
#include "tesk/hdfs.h"
#include "test_table.h"
#include "testcluster/switchboard.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace {

struct Heard {
  std::atomic<int> calls{0};
  std::atomic<int> error{-1};
};

void Hear(void *context, int error) {
  auto *heard = static_cast<Heard *>(context);
  heard->error.store(error);
  heard->calls.fetch_add(1);
}

// Rows "k<i>" with the cell "value-<i>" in family 1, prepared as the C
// API hands them over.
class Batch {
 public:
  explicit Batch(int count) : heard(count) {
    bytes_.reserve(count);
    pointers_.reserve(count);
    rows_.reserve(count);
    for (int i = 0; i < count; ++i) {
      const std::string key = Key(i), value = Value(i);
      bytes_.push_back(key + value);
      pointers_.push_back(reinterpret_cast<const uint8_t *>(bytes_.back().data()));
      rows_.emplace_back();
      rows_.back().set_keylen(static_cast<uint32_t>(key.size()));
      rows_.back().set_rowlen(static_cast<uint32_t>(key.size() + value.size()));
      fs::FamilyValueIndex *family = rows_.back().add_familyindexes();
      family->set_familyid(1);
      family->set_valuelen(static_cast<uint32_t>(value.size()));
    }
    for (int i = 0; i < count; ++i) {
      entries.push_back(PutRowsEntry{&rows_[i], &pointers_[i], 0, Hear, &heard[i]});
    }
  }
  static std::string Key(int i) { return "k" + std::to_string(1000 + i); }
  // One cell (qualifier "q", time i + 1) as a cell stream, byte by byte.
  static std::string Value(int i) {
    const std::string text = "value-" + std::to_string(i);
    std::string time(8, '\0');
    time[0] = static_cast<char>(i + 1);
    return std::string("\x84\x01\0q\x90", 5) + time + static_cast<char>(text.size()) + text;
  }

  std::vector<Heard> heard;
  std::vector<PutRowsEntry> entries;

 private:
  std::vector<std::string> bytes_;
  std::vector<const uint8_t *> pointers_;
  std::vector<fs::CompressedRow> rows_;
};

class HdfsPutRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = hdfsConnect("default", 0);
    ASSERT_NE(fs_, nullptr) << errno;
    ASSERT_NO_FATAL_FAILURE(NewTestTable(fs_, "/hdfs-put-rows", &path_, &table_));
    int32_t err = -1;
    file_ = OpenTable(fs_->parts, path_.c_str(), &err);
    ASSERT_NE(file_, nullptr) << err;
  }
  void TearDown() override {
    if (file_ != nullptr) CloseTableFile(fs_->parts, file_);
    if (fs_ != nullptr) hdfsDisconnect(fs_);
  }
  // The cells of family 1 that the server serves for `key`, as a cell
  // stream; "" when there are none.
  std::string Stored(const std::string &key) {
    std::string value;
    HdfsSimCluster()->tables().WithTable(
        testcluster::SimFid{table_.cid, table_.cinum, table_.uniq},
        [&](testcluster::SimTable &t) {
          auto row = t.rows.find(key);
          if (row == t.rows.end()) return;
          testcluster::SimCellSelection family;
          family.columns[1];
          const testcluster::SimCells cells = t.Cells().Read(row->second, family);
          value = testcluster::WriteCellStream(cells, 0, cells.size());
        });
    return value;
  }

  hdfsFS fs_ = nullptr;
  std::string path_;
  PlainFid table_;
  HdfsFileImpl *file_ = nullptr;
};

TEST_F(HdfsPutRowsTest, RowsAreBufferedAndSentWhenTheTableIsClosed) {
  Batch batch(50);
  EXPECT_EQ(PutRows(file_, batch.entries.data(), 0, 0), 0);
  ASSERT_EQ(PutRows(file_, batch.entries.data(), 50, 0), 0);
  EXPECT_EQ(Stored(Batch::Key(0)), "");
  for (const Heard &h : batch.heard) EXPECT_EQ(h.calls.load(), 0);
  EXPECT_EQ(CloseTableFile(fs_->parts, file_), 0);
  file_ = nullptr;
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Stored(Batch::Key(i)), Batch::Value(i)) << i;
    EXPECT_EQ(batch.heard[i].calls.load(), 1) << i;
    EXPECT_EQ(batch.heard[i].error.load(), 0) << i;
  }
}

TEST_F(HdfsPutRowsTest, ARefusedRowEndsTheBatchAndEveryLaterRowHearsTheError) {
  Batch batch(6);
  batch.entries[3].data = nullptr;  // a row without its bytes
  EXPECT_EQ(PutRows(file_, batch.entries.data(), 6, 0), EINVAL);
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(batch.heard[i].calls.load(), 1) << i;
    EXPECT_EQ(batch.heard[i].error.load(), EINVAL) << i;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(batch.heard[i].calls.load(), 0) << i;
  ASSERT_EQ(FlushTablePuts(file_), 0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(batch.heard[i].calls.load(), 1) << i;
    EXPECT_EQ(Stored(Batch::Key(i)), i < 3 ? Batch::Value(i) : "") << i;
  }
}

TEST_F(HdfsPutRowsTest, AFailedSendReachesEveryRowOfTheBatch) {
  Batch batch(4);
  ASSERT_EQ(PutRows(file_, batch.entries.data(), 4, 0), 0);
  HdfsSimCluster()->switchboard().Script(35, 1, {testcluster::Outcome::Status(E2BIG)});
  EXPECT_EQ(FlushTablePuts(file_), 0);  // prepared rows answer through their completions
  for (const Heard &h : batch.heard) {
    EXPECT_EQ(h.calls.load(), 1);
    EXPECT_EQ(h.error.load(), E2BIG);
  }
  EXPECT_EQ(Stored(Batch::Key(0)), "");
}

// The operations on a table opened as a file: a row of named families put
// into the table's buffers, the rows of one stream flushed alone, family
// ids by name (a new family found after one refresh), and the attributes
// and family listing from the server.
TEST_F(HdfsPutRowsTest, TableFileOperationsPutFlushAStreamAndNameFamilies) {
  int32_t id = 0;
  ASSERT_EQ(TableColumnFamilyId(file_, "default", &id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(TableColumnFamilyId(file_, "later", &id), ENOENT);
  fs::ColumnFamilyAttr attr;
  ASSERT_EQ(CreateColumnFamily(fs_->client, table_, "later", attr, nullptr), 0);
  ASSERT_EQ(TableColumnFamilyId(file_, "later", &id), 0);
  EXPECT_GT(id, 1);

  const std::string key = "r-cells", value = "cell-value";
  const TableCell cells[] = {{"default", "q", 1, value.data(), value.size(), INT64_MAX}};
  EXPECT_EQ(TablePutRow(file_, nullptr, 0, cells, 1, 0), EINVAL);
  const TableCell unknown[] = {{"nosuch", "q", 1, value.data(), value.size(), INT64_MAX}};
  EXPECT_EQ(TablePutRow(file_, key.data(), key.size(), unknown, 1, 0), ENOENT);
  ASSERT_EQ(TablePutRow(file_, key.data(), key.size(), cells, 1, 0), 0);
  EXPECT_EQ(Stored(key), "");
  ASSERT_EQ(FlushTablePuts(file_), 0);
  EXPECT_NE(Stored(key).find(value), std::string::npos);

  // Rows of stream 7: a flush of another stream sends nothing.
  Batch batch(5);
  for (PutRowsEntry &entry : batch.entries) entry.value = 7;
  ASSERT_EQ(PutRows(file_, batch.entries.data(), 5, 0), 0);
  EXPECT_EQ(TableFlushStream(file_, 9), 0);
  EXPECT_EQ(Stored(Batch::Key(0)), "");
  EXPECT_EQ(TableFlushStream(file_, 7), 0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Stored(Batch::Key(i)), Batch::Value(i)) << i;
    EXPECT_EQ(batch.heard[i].calls.load(), 1) << i;
    EXPECT_EQ(batch.heard[i].error.load(), 0) << i;
  }

  fs::GetTableSchemaResponse schema;
  ASSERT_EQ(TableAttrAndSchema(file_, &schema), 0);
  EXPECT_TRUE(schema.has_attr());
  fs::ColumnFamilyScanResponse families;
  ASSERT_EQ(TableRefreshAndListFamilies(file_, &families), 0);
  std::vector<std::string> names;
  for (const fs::ColumnFamilyAttr &f : families.cfattrs()) names.push_back(f.schfamily().name());
  EXPECT_EQ(names, (std::vector<std::string>{"default", "later"}));
}

}  // namespace
}  // namespace tesk
