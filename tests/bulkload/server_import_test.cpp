// The simulated table server's import of spill files written by the spill
// writer: rows merged into the tablet, and the answers a loader reacts to
// (wrong tablet, rows past the tablet's end with a split key, a file that
// does not read, scripted busy and refused answers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bulkload/spill/spill_writer.h"
#include "spill_fixture.h"
#include "testcluster/file_store.h"
#include "testcluster/programs/table_server_import.h"
#include "testcluster/table_imports.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace bulkload_test {
namespace {

using bulkload::Spill;
using bulkload::SpillWriter;
using testcluster::SimFid;

// Container id shared by the table and the spill files, so a fid built in these tests differs from
// another in its inode number and uniq.
constexpr uint32_t kCid = 2049;

// Holds a table cut at key "m" into two tablets and keeps the first one in low_, the tablet that
// Import addresses. Keys below "m" belong to it, keys such as "n1" or "x1" do not. WriteFile
// stores a file under the same fid that its map entry carries, which is how an import gets from
// the entry to the bytes.
class ServerImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema_.Add(1);
    schema_.Add(2);
    table_ = tables_.CreateTable(SimFid{kCid, 16, 1}, "t", kCid, {"m"});
    // The spills hold bytes of their own, not cells.
    tables_.WithTable(table_, [](testcluster::SimTable &t) { t.keepsUnreadFamilies = true; });
    low_ = tables_.Table(table_)->tablets[0].fid;
  }

  // A spill file of rows `keys` at file inode `cinum`; its full map entry.
  fs::SpillMapEntry WriteFile(uint32_t cinum, const std::vector<std::string> &keys) {
    Spill spill({1, 2}, &schema_, 1, nullptr, false, 0);
    bulkload::TimeRangeTable ranges({1, 2});
    for (const std::string &key : keys) {
      spill.StartRow(key);
      spill.AddValue(1, "one:" + key, nullptr);
      // Fifty bytes are too many to sit inline, while "one:" plus a short key is small enough, so
      // a row has one value in its key entry and one in the value stream and an import must read
      // both places.
      spill.AddValue(2, std::string(50, key[0]), nullptr);
      spill.EndRow({});
      ranges.Widen(1, 1, 2);
      ranges.Widen(2, 1, 2);
    }
    SpillWriter writer;
    bool newFile = false;
    EXPECT_EQ(writer.Init(&spill, &ranges, bulkload::SpillWriterOptions{}, &newFile), 0);
    // Must come before WriteAll, because the map entry is itself one of the regions written, and
    // must name the same file the bytes are stored under below.
    writer.UpdateSpillFid(Fid(kCid, cinum, 1));
    std::string bytes;
    WriteAll(&writer, &bytes);
    const SimFid fid{kCid, cinum, 1};
    files_.AddFile(fid, 64 * 1024 * 1024, true);
    files_.Write(fid, 0, bytes);
    return writer.GetSpillMapEntry();
  }

  // Sends one request with a segment per entry, in the order given, so statuses(i) of the response
  // answers entries[i].
  fs::ImportSegmentResponse Import(const std::vector<fs::SpillMapEntry> &entries) {
    fs::ImportSegmentRequest request;
    request.mutable_tablet()->set_cid(low_.cid);
    request.mutable_tablet()->set_cinum(low_.cinum);
    request.mutable_tablet()->set_uniq(low_.uniq);
    request.mutable_creds()->set_uid(0);
    for (const fs::SpillMapEntry &entry : entries)
      *request.add_segments()->mutable_smentry() = entry;
    testcluster::Answer answer;
    // True means the request was taken and answered, not that the rows went in: a refused spill
    // also returns true and shows its reason in its own status.
    EXPECT_TRUE(testcluster::ServeTableImport(&tables_, &files_, 106, request.SerializeAsString(),
                                              &answer));
    fs::ImportSegmentResponse response;
    EXPECT_TRUE(response.ParseFromString(answer.message));
    return response;
  }

  FakeSchema schema_;
  testcluster::TableModel tables_;
  testcluster::FileStore files_;
  SimFid table_, low_;
};

TEST_F(ServerImportTest, RowsOfEachSpillReachTheTable) {
  const fs::SpillMapEntry a = WriteFile(100, {"a1", "a2", "a3"});
  const fs::SpillMapEntry b = WriteFile(101, {"b1", "b2"});
  const fs::ImportSegmentResponse response = Import({a, b});
  ASSERT_EQ(response.status(), 0);
  ASSERT_EQ(response.statuses_size(), 2);
  EXPECT_EQ(response.statuses(0).status(), 0);
  EXPECT_EQ(response.statuses(1).status(), 0);
  const auto table = tables_.Table(table_);
  // Three rows from the first file and two from the second, merged into one table.
  ASSERT_EQ(table->rows.size(), 5u);
  EXPECT_EQ(table->rows.at("a2").at(1), "one:a2");
  EXPECT_EQ(table->rows.at("b1").at(2), std::string(50, 'b'));
}

TEST_F(ServerImportTest, AnswersPerSpill) {
  fs::SpillMapEntry corrupt = WriteFile(102, {"c1"});
  // The entry was taken while the file was whole, so it stays valid and the refusal has to come
  // from reading the stored bytes.
  files_.Write(SimFid{kCid, 102, 1}, 0, "XXXX");  // the header's magic
  fs::SpillMapEntry noFile = WriteFile(103, {"d1"});
  noFile.mutable_fid()->set_cinum(999);
  struct Case {
    const char *name;
    fs::SpillMapEntry entry;
    std::vector<testcluster::TableImports::Answer> script;
    int32_t status;
    std::string splitKey;
  } cases[] = {
      {"rows of the next tablet", WriteFile(104, {"n1", "n2"}), {}, 34, ""},
      {"rows past the tablet's end", WriteFile(105, {"k1", "l1", "x1"}), {}, 77, "m"},
      {"a file that does not read", corrupt, {}, 22, ""},
      {"a file the servers do not hold", noFile, {}, 22, ""},
      {"busy", WriteFile(106, {"e1"}), {{16, ""}}, 16, ""},
      {"no bulk import for the table", WriteFile(107, {"f1"}), {{130, ""}}, 130, ""},
  };
  // The script is set anew for each case. With an empty one the status comes from the import's own
  // checks, otherwise from the scripted answer.
  for (const Case &c : cases) {
    testcluster::ImportsOf(tables_).Script(c.script);
    const fs::ImportSegmentResponse response = Import({c.entry});
    ASSERT_EQ(response.statuses_size(), 1) << c.name;
    EXPECT_EQ(response.statuses(0).status(), c.status) << c.name;
    EXPECT_EQ(response.statuses(0).splitkey(), c.splitKey) << c.name;
  }
  // A refused spill leaves nothing behind, even in part: "k1" and "l1" sort before "m" and would
  // fit the tablet, but "x1" in the same file keeps them out too.
  EXPECT_EQ(tables_.RowCount(table_), 0u);
}

}  // namespace
}  // namespace bulkload_test
}  // namespace tesk
