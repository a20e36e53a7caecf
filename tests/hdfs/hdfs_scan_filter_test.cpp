// Filter texts parsed by the filter language and carried by scans of a
// table opened through hdfsConnect: the simulated table server applies
// them with its own reading of the filter messages and echoes the filter's
// state, which the next scan call carries on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbserver.pb.h"
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/cache/plain_fid.h"
#include "fs/inode/file_attr.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_tables.h"
#include "platform/arena.h"
#include "sim_cluster.h"
#include "table/admin/family_admin_rpc.h"
#include "table/filter/filter_string_parser.h"
#include "table/rpc/table_rpc.h"
#include "table/table_open.h"
#include "tesk/hdfs.h"

namespace tesk {
namespace {

// One column's one version (time 1) as a cell stream, byte by byte.
std::string Cell(const std::string &qualifier, const std::string &value) {
  std::string out = "\x84";
  out += static_cast<char>(qualifier.size());
  out += '\0';
  out += qualifier;
  out += '\x90';
  out += std::string("\x01\0\0\0\0\0\0\0", 8);
  out += static_cast<char>(value.size());
  return out + value;
}

struct ScannedRow {
  std::string key;
  std::vector<std::pair<int32_t, std::string>> families;
};

class HdfsScanFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = hdfsConnect("default", 0);
    ASSERT_NE(fs_, nullptr) << errno;
    ASSERT_EQ(hdfsCreateDirectory(fs_, "/hdfs-scan-filter"), 0);
    static int runs = 0;
    path_ = "/hdfs-scan-filter/t" + std::to_string(++runs);
    PlainFid parent;
    FileAttr attr;
    ASSERT_EQ(GetParentFid(&fs_->parts->Ops(), path_, &parent, &attr), 0);
    ASSERT_EQ(CreateTable(fs_->client, path_.substr(path_.rfind('/') + 1).c_str(), parent,
                          nullptr, 0644, nullptr, nullptr, &table_, -1, nullptr),
              0);
    fs::ColumnFamilyAttr family;
    ASSERT_EQ(CreateColumnFamily(fs_->client, table_, "colB", family, nullptr), 0);
    HdfsSimCluster()->tables().WithTable(
        testcluster::SimFid{table_.cid, table_.cinum, table_.uniq},
        [&](testcluster::SimTable &t) {
          for (const char *key : {"apple1", "apple2", "banana1", "banana2", "cherry1"}) {
            t.rows[key][1] = Cell("a", std::string("v-") + key);
          }
          t.rows["apple1"][2] = Cell("colq", "w");
          t.rows["cherry1"][2] = Cell("colq", "w");
        });
    int32_t err = -1;
    file_ = OpenTable(fs_->parts, path_.c_str(), &err);
    ASSERT_NE(file_, nullptr) << err;
    handle_ = TableOf(file_->inode());
    ASSERT_NE(handle_, nullptr);
    ASSERT_EQ(LookupTablet(fs_->client, handle_, "", &tablet_, false), 0);
  }
  void TearDown() override {
    std::free(buffer_);
    if (file_ != nullptr) CloseTableFile(fs_->parts, file_);
    if (fs_ != nullptr) hdfsDisconnect(fs_);
  }

  // One scan call from `start` with at most `maxRows` rows.
  int Scan(fs::ScanRequest *request, fs::ScanResponse *response, std::vector<ScannedRow> *rows) {
    uint64_t length = 0;
    const int result = DBScanRPC(fs_->client, handle_, tablet_.fid, request, response, nullptr,
                                 nullptr, &buffer_, &capacity_, &length);
    if (result != 0) return result;
    uint64_t at = 0;
    for (const fs::ScanRow &row : response->rows()) {
      ScannedRow out;
      out.key.assign(buffer_ + at, row.keylen());
      at += row.keylen();
      for (const fs::FamilyValueIndex &family : row.familyindexes()) {
        out.families.emplace_back(family.familyid(), std::string(buffer_ + at, family.valuelen()));
        at += family.valuelen();
      }
      rows->push_back(out);
    }
    EXPECT_EQ(at, length);
    return 0;
  }

  hdfsFS fs_ = nullptr;
  std::string path_;
  PlainFid table_;
  HdfsFileImpl *file_ = nullptr;
  TableHandle *handle_ = nullptr;
  TabletEntry tablet_;
  char *buffer_ = nullptr;
  uint64_t capacity_ = 0;
};

std::string Keys(const std::vector<ScannedRow> &rows) {
  std::string out;
  for (const ScannedRow &row : rows) out += (out.empty() ? "" : ",") + row.key;
  return out;
}

TEST_F(HdfsScanFilterTest, ParsedFiltersChooseTheRowsTheServerReturns) {
  const std::pair<const char *, const char *> cases[] = {
      {"PrefixFilter('banana')", "banana1,banana2"},
      {"InclusiveStopFilter('banana1')", "apple1,apple2,banana1"},
      {"RowFilter(>=, 'binary:banana2')", "banana2,cherry1"},
      {"RowFilter(=, 'binaryprefix:app')", "apple1,apple2"},
      {"RowFilter(=, 'substring:ana')", "banana1,banana2"},
      {"RowFilter(=, 'regexstring:^(apple|cherry)1$')", "apple1,cherry1"},
      {"ValueFilter(=, 'binary:v-apple2')", "apple2"},
      {"PrefixFilter('apple') OR PrefixFilter('cherry')", "apple1,apple2,cherry1"},
      {"PrefixFilter('b') AND RowFilter(!=, 'binary:banana1')", "banana2"},
      {"WHILE RowFilter(<, 'binary:banana')", "apple1,apple2"},
      {"SKIP ValueFilter(!=, 'binary:v-banana1')", "apple1,apple2,banana2,cherry1"},
      {"PageFilter(2)", "apple1,apple2"},
      {"ColumnPrefixFilter('col')", "apple1,cherry1"},
      {"FamilyFilter(=, 'binary:colB')", "apple1,cherry1"},
      {"QualifierFilter(=, 'binary:a') AND TimestampsFilter(1)",
       "apple1,apple2,banana1,banana2,cherry1"},
      {"TimestampsFilter(5)", ""},
      {"SingleColumnValueFilter('colB', 'colq', =, 'binary:w', true, true)", "apple1,cherry1"},
  };
  for (const auto &[text, keys] : cases) {
    FilterStringParser parser(text, static_cast<uint32_t>(std::string(text).size()));
    const fs::FilterMsg *msg = parser.Parse();
    ASSERT_NE(msg, nullptr) << text;
    fs::ScanRequest request;
    *request.mutable_filter() = *msg;
    fs::ScanResponse response;
    std::vector<ScannedRow> rows;
    ASSERT_EQ(Scan(&request, &response, &rows), 0) << text;
    EXPECT_EQ(Keys(rows), keys) << text;
  }
}

TEST_F(HdfsScanFilterTest, KeyOnlyAndColumnPrefixShapeTheRowsValues) {
  struct Case {
    const char *text;
    std::vector<std::pair<int32_t, std::string>> apple1;
  };
  const Case cases[] = {
      {"KeyOnlyFilter()", {{1, Cell("a", "")}, {2, Cell("colq", "")}}},
      {"KeyOnlyFilter(true)",
       {{1, Cell("a", std::string("\0\0\0\x08", 4))},
        {2, Cell("colq", std::string("\0\0\0\x01", 4))}}},
      {"ColumnPrefixFilter('col')", {{2, Cell("colq", "w")}}},
      {"FirstKeyOnlyFilter()", {{1, Cell("a", "v-apple1")}}},
  };
  for (const Case &c : cases) {
    FilterStringParser parser(c.text, static_cast<uint32_t>(std::string(c.text).size()));
    fs::ScanRequest request;
    *request.mutable_filter() = *parser.Parse();
    request.set_stoprow("apple2");
    fs::ScanResponse response;
    std::vector<ScannedRow> rows;
    ASSERT_EQ(Scan(&request, &response, &rows), 0) << c.text;
    ASSERT_EQ(rows.size(), 1u) << c.text;
    EXPECT_EQ(rows[0].families, c.apple1) << c.text;
  }
}

// A page of three over runs of two rows: the second call carries the state
// the first reply echoed and gets the one row left.
TEST_F(HdfsScanFilterTest, ThePageFilterStateIsEchoedAndCarriedOn) {
  const std::string text = "PrefixFilter('') AND PageFilter(3)";
  FilterStringParser parser(text.data(), static_cast<uint32_t>(text.size()));
  fs::ScanRequest request;
  *request.mutable_filter() = *parser.Parse();
  request.set_maxrows(2);
  fs::ScanResponse first;
  std::vector<ScannedRow> rows;
  ASSERT_EQ(Scan(&request, &first, &rows), 0);
  EXPECT_EQ(Keys(rows), "apple1,apple2");
  ASSERT_TRUE(first.has_filter());
  EXPECT_EQ(first.filter().filtertype(), "a42ebf64");
  EXPECT_EQ(first.nextrow(), "banana1");

  request.set_startrow(first.nextrow());
  *request.mutable_filter() = first.filter();
  fs::ScanResponse second;
  rows.clear();
  ASSERT_EQ(Scan(&request, &second, &rows), 0);
  EXPECT_EQ(Keys(rows), "banana1");
  EXPECT_FALSE(second.has_nextrow());
}

TEST_F(HdfsScanFilterTest, AFilterTheServerCannotReadIsRefused) {
  fs::FilterMsg unknown;
  unknown.set_filtertype("deadbeef");
  unknown.set_serializedfilter("");
  fs::FilterMsg broken;
  broken.set_filtertype("e560ec58");
  broken.set_serializedfilter("\x0a\x09", 2);  // a length beyond the bytes
  // A compare filter whose operator and comparator were both left empty.
  const std::string empty = "FamilyFilter('', '')";
  FilterStringParser parser(empty.data(), static_cast<uint32_t>(empty.size()));
  ASSERT_NE(parser.Parse(), nullptr);
  for (const fs::FilterMsg &filter : {unknown, broken, *parser.Parse()}) {
    fs::ScanRequest request;
    *request.mutable_filter() = filter;
    fs::ScanResponse response;
    std::vector<ScannedRow> rows;
    EXPECT_EQ(Scan(&request, &response, &rows), EINVAL) << filter.filtertype();
    EXPECT_TRUE(rows.empty());
  }
}

// Each row of a get carries its own filter: a row the filter does not pass
// comes back served and empty, one under a filter the server cannot read
// with 22.
TEST_F(HdfsScanFilterTest, EachGetRowIsServedUnderItsOwnFilter) {
  const std::string text = "PrefixFilter('apple')";
  FilterStringParser parser(text.data(), static_cast<uint32_t>(text.size()));
  const fs::FilterMsg *apples = parser.Parse();
  ASSERT_NE(apples, nullptr);
  fs::FilterMsg broken;
  broken.set_filtertype("deadbeef");
  fs::GetRequest request;
  struct Row {
    const char *key;
    const fs::FilterMsg *filter;
    int32_t status;
    size_t families;
  };
  const Row rows[] = {
      {"apple1", apples, 0, 2}, {"banana1", apples, 0, 0},
      {"cherry1", nullptr, 0, 2}, {"banana2", &broken, 22, 0},
  };
  for (const Row &row : rows) {
    fs::GetRequest::Row *out = request.add_rows();
    out->set_key(row.key);
    if (row.filter != nullptr) *out->mutable_filter() = *row.filter;
  }
  fs::GetResponse response;
  Arena arena(TagMisc);
  iovec data{nullptr, 0};
  DBGetRPC(fs_->client, handle_, tablet_.fid, &request, &response, &data, &arena);
  ASSERT_EQ(response.rows_size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(response.rows(i).status(), rows[i].status) << rows[i].key;
    EXPECT_EQ(static_cast<size_t>(response.rows(i).familyindexes_size()), rows[i].families)
        << rows[i].key;
  }
}

// A multi-tablet get carries one filter for all its rows.
TEST_F(HdfsScanFilterTest, AMultiTabletGetsFilterReachesEveryRow) {
  const std::string text = "RowFilter(>=, 'binary:banana')";
  FilterStringParser parser(text.data(), static_cast<uint32_t>(text.size()));
  fs::MultiTabletGetRequest request;
  *request.mutable_filter() = *parser.Parse();
  fs::GetRequest *get = request.add_gets();
  ToFidMsg(tablet_.fid, get->mutable_tablet());
  for (const char *key : {"apple1", "banana2", "cherry1"}) get->add_rows()->set_key(key);
  int serverIndex = 0, error = 0;
  RpcBinding *binding =
      fs_->client->locations()->GetBinding(tablet_.fid.cid, false, &serverIndex, &error, false);
  ASSERT_NE(binding, nullptr) << error;
  fs::MultiTabletGetResponse response;
  std::vector<iovec> data;
  Arena arena(TagMisc);
  ASSERT_EQ(DBMultiTabletGetRPC(fs_->client, handle_, &request, &response, &data, &arena, binding),
            0);
  ASSERT_EQ(response.responses_size(), 1);
  const fs::GetResponse &rows = response.responses(0);
  ASSERT_EQ(rows.rows_size(), 3);
  EXPECT_EQ(rows.rows(0).familyindexes_size(), 0);  // apple1 is below the bound
  EXPECT_EQ(rows.rows(1).familyindexes_size(), 1);
  EXPECT_EQ(rows.rows(2).familyindexes_size(), 2);
}

}  // namespace
}  // namespace tesk
