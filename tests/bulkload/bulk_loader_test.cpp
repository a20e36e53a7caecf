// Bulk loads end to end against the simulated cluster, found as the
// client's home through hdfsConnect: spill files written into unnamed
// files of each tablet's container, imported and read back by scan; the
// import outcomes a loader reacts to (busy, wrong or stale tablet, split,
// refused) and the loader's own refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bulkload/loader/bulk_loader.h"
#include "bulkload/spill/spill_time_ranges.h"
#include "hdfs/hdfs_handles.h"
#include "support/backoff_clock.h"
#include "support/client_home_cluster.h"
#include "support/trace_capture.h"
#include "table/c/c_put.h"
#include "table/common/api_common_rows.h"
#include "table/put/api_common_writes.h"
#include "table/rpc/table_rpc.h"
#include "table/rpc/tablet_entry.h"
#include "table/scan/scanner.h"
#include "table/table_handle.h"
#include "table/table_open.h"
#include "table/tablet_cache.h"
#include "tesk/hdfs.h"
#include "testcluster/cluster.h"
#include "testcluster/table_imports.h"

namespace tesk {
namespace bulkload_test {
namespace {

using bulkload::BulkLoader;
using bulkload::BulkLoadRow;
using ImportAnswer = testcluster::TableImports::Answer;

testcluster::Cluster *g_cluster = nullptr;
const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClientHomeCluster("bulkload.sim", &g_cluster));

constexpr int kTableProgram = 35;
constexpr uint16_t kImportSegmentProc = 106;
constexpr uint16_t kImportBucketProc = 108;
constexpr uint16_t kTabletLookupProc = 21;
constexpr int kFileProgram = 28;
constexpr uint16_t kCreateDanglingProc = 44;

std::string Key(int i) {
  char key[16];
  snprintf(key, sizeof key, "r%06d", i);
  return key;
}

std::string Value(int family, int i, size_t size) {
  std::string v = std::to_string(family) + "/" + std::to_string(i) + ":";
  v.resize(size, static_cast<char>('a' + (i * 7 + family) % 26));
  return v;
}

class BulkLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = hdfsConnect("default", 0);
    ASSERT_NE(fs_, nullptr);
    client_ = bulkload::BulkLoadClient{fs_->client, &fs_->parts->Ops(), &fs_->parts->Data()};
  }
  void TearDown() override {
    if (inode_ != nullptr) CloseTable(&fs_->parts->Ops(), inode_);
    if (fs_ != nullptr) hdfsDisconnect(fs_);
  }

  // A new table with families 1 and 2, split at `splits`; in full mode
  // (the bulk-load attribute) or incremental mode with partition keys;
  // with `cells` its families take cell streams only.
  void MakeTable(const std::vector<std::string> &splits, bool full,
                 const std::vector<std::vector<std::string>> &partitions = {},
                 bool cells = false) {
    if (inode_ != nullptr) CloseTable(&fs_->parts->Ops(), inode_);
    inode_ = nullptr;
    static int count = 0;
    name_ = "bulk" + std::to_string(++count) + (full ? "f" : "i");
    PlainFid fid;
    ASSERT_EQ(CreateTable(fs_->client, name_, PlainFid{2049, 16, 2}, nullptr, 0640, nullptr,
                          nullptr, &fid, -1, nullptr),
              0);
    table_ = testcluster::SimFid{fid.cid, fid.cinum, fid.uniq};
    testcluster::TableModel &tables = g_cluster->tables();
    tables.WithTable(table_, [&](testcluster::SimTable &t) {
      fs::ColumnFamilyAttr second = t.schema.families.front();
      second.mutable_schfamily()->set_id(2);
      second.mutable_schfamily()->set_name("cg");
      t.schema.families.push_back(second);
      t.keepsUnreadFamilies = !cells;  // Load's values are bytes of their own
    });
    testcluster::ImportsOf(tables).SetBulkLoad(table_, full);
    for (const std::string &split : splits) ASSERT_TRUE(tables.Split(table_, split));
    const std::vector<testcluster::SimTablet> tablets = tables.Table(table_)->tablets;
    for (size_t i = 0; i < partitions.size() && i < tablets.size(); ++i) {
      tables.SetPartitionSplits(table_, tablets[i].start, partitions[i]);
    }
    int err = 0;
    std::string trail;
    inode_ = OpenTable(&fs_->parts->Ops(), "/" + name_, &err, &trail);
    ASSERT_NE(inode_, nullptr) << err;
    table_handle_ = TableOf(inode_);
  }

  // Loads rows [0, count) in order: family 1 `size` bytes, family 2 a
  // short value. The result of Finish.
  int Load(int count, size_t size, BulkLoader *loader = nullptr) {
    BulkLoader own;
    if (loader == nullptr) loader = &own;
    EXPECT_EQ(loader->Init(client_, table_handle_, "uuid", {}), 0);
    for (int i = 0; i < count; ++i) {
      const std::string key = Key(i), one = Value(1, i, size), two = Value(2, i, 12);
      BulkLoadRow row;
      row.key = key;
      row.families = {{1, one, 1000 + i, 2000 + i}, {2, two, 5, 6}};
      EXPECT_EQ(loader->Append(row), 0);
    }
    return loader->Finish();
  }

  // Every row of the table through a scan: key -> family values.
  std::vector<std::pair<std::string, std::vector<std::string>>> ScanAll() {
    Scanner scanner;
    EXPECT_EQ(scanner.Init(fs_->client, table_handle_, nullptr, 0, nullptr, 0, fs::RowConstraint(),
                           false, false, false),
              0);
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::vector<ScannedRow> rows(256);
    for (;;) {
      int32_t got = 0;
      const int error = scanner.Next(256, rows.data(), &got);
      EXPECT_EQ(error, 0);
      if (error != 0 || got == 0) break;
      for (int32_t r = 0; r < got; ++r) {
        const ScannedRow &row = rows[r];
        const char *p = reinterpret_cast<const char *>(row.buffer);
        std::vector<std::string> families;
        const char *value = p + row.keyLength;
        for (int32_t f = 0; f < row.familyCount; ++f) {
          families.emplace_back(value, row.familySizes[f]);
          value += row.familySizes[f];
        }
        out.emplace_back(std::string(p, row.keyLength), families);
      }
    }
    scanner.Close();
    return out;
  }

  // Whether rows [0, count) read back whole, in order.
  void ExpectRows(int count, size_t size) {
    const auto rows = ScanAll();
    ASSERT_EQ(rows.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(rows[i].first, Key(i));
      ASSERT_EQ(rows[i].second.size(), 2u) << Key(i);
      EXPECT_EQ(rows[i].second[0], Value(1, i, size)) << Key(i);
      EXPECT_EQ(rows[i].second[1], Value(2, i, 12)) << Key(i);
    }
  }

  size_t Sent(uint16_t procedure) {
    return g_cluster->switchboard().Count(kTableProgram, procedure);
  }

  hdfsFS fs_ = nullptr;
  bulkload::BulkLoadClient client_;
  std::string name_;
  testcluster::SimFid table_;
  Inode *inode_ = nullptr;
  TableHandle *table_handle_ = nullptr;
};

TEST_F(BulkLoaderTest, FullModeLoadsEveryRowIntoEveryTablet) {
  MakeTable({Key(2000), Key(4000)}, /*full=*/true);
  const size_t before = Sent(kImportSegmentProc);
  BulkLoader loader;
  ASSERT_EQ(Load(6000, 700, &loader), 0);
  // 2 MiB spills: each tablet's rows in two or more spills, imported in
  // requests that never mix tablets.
  const BulkLoader::Stats totals = loader.Totals();
  EXPECT_GE(totals.filesCreated, 3u);
  EXPECT_EQ(totals.spillsImported, totals.filesCreated);
  EXPECT_EQ(totals.spillsRetried, 0u);
  const auto requests = g_cluster->switchboard().Requests(kTableProgram, kImportSegmentProc);
  ASSERT_EQ(requests.size() - before, totals.importRequests);
  int firsts = 0;
  for (size_t i = before; i < requests.size(); ++i) {
    fs::ImportSegmentRequest sent;
    ASSERT_TRUE(sent.ParseFromString(requests[i].message));
    for (const fs::ImportSegment &segment : sent.segments()) {
      firsts += segment.firstsegment() ? 1 : 0;
      EXPECT_EQ(segment.smentry().tableuuid(), "uuid");
      EXPECT_EQ(segment.smentry().bloom().size(), 1000u);
      EXPECT_GT(segment.smentry().mapentrysize(), 0u);
      EXPECT_LT(segment.smentry().mapentrysize(), segment.smentry().ByteSizeLong());
      EXPECT_LT(segment.startkey(), segment.endkey());
    }
  }
  EXPECT_EQ(firsts, 1);
  ExpectRows(6000, 700);
}

TEST_F(BulkLoaderTest, MapEntriesOfTheImportsTellTheCellTimesOfTheirRows) {
  MakeTable({Key(3000)}, /*full=*/true);
  const size_t before = Sent(kImportSegmentProc);
  ASSERT_EQ(Load(6000, 700), 0);
  // Row i holds family 1 cells of times 1000 + i to 2000 + i, family 2
  // cells of times 5 and 6 (Load): each spill's entry spans its rows'.
  struct Imported {
    fs::SpillMapEntry entry;
    int first, last;  // its rows
  };
  std::vector<Imported> imported;
  const auto requests = g_cluster->switchboard().Requests(kTableProgram, kImportSegmentProc);
  for (size_t i = before; i < requests.size(); ++i) {
    fs::ImportSegmentRequest sent;
    ASSERT_TRUE(sent.ParseFromString(requests[i].message));
    for (const fs::ImportSegment &segment : sent.segments()) {
      imported.push_back({segment.smentry(), std::stoi(segment.startkey().substr(1)),
                          std::stoi(segment.endkey().substr(1))});
    }
  }
  ASSERT_GE(imported.size(), 3u);
  const std::vector<int32_t> families = {1, 2};
  std::vector<bulkload::ChosenEntry> all;
  for (const Imported &at : imported) {
    SCOPED_TRACE(std::to_string(at.first) + ".." + std::to_string(at.last));
    const fs::SpillMapEntry &entry = at.entry;
    ASSERT_EQ(entry.families_size(), 2);
    const bulkload::TimeSpan one = bulkload::FamilyEntryTimeRange(entry.families(0));
    EXPECT_EQ(one.min, 1000 + at.first);
    EXPECT_EQ(one.max, 2000 + at.last);
    const bulkload::TimeSpan two = bulkload::FamilyEntryTimeRange(entry.families(1));
    EXPECT_EQ(two.min, 5);
    EXPECT_EQ(two.max, 6);
    EXPECT_TRUE(bulkload::EntryNewerThan(families, entry, {{2, 7}, {1, 2001 + at.last}}));
    EXPECT_FALSE(bulkload::EntryNewerThan(families, entry, {{1, 2000 + at.last}}));
    std::vector<bulkload::FlaggedRange> ranges = {{1, 2001 + at.last, 9000},
                                                  {1, 0, 1000 + at.first}};
    EXPECT_TRUE(bulkload::FlagOverlappingRanges(families, entry, &ranges));
    EXPECT_FALSE(ranges[0].flagged);
    EXPECT_TRUE(ranges[1].flagged);
    all.push_back({&entry, false});
  }
  bulkload::TimeSpan combined = bulkload::CombinedTimeRange(all);
  EXPECT_EQ(combined.min, 5);
  EXPECT_EQ(combined.max, 2000 + 5999);
  for (size_t i = 1; i < all.size(); ++i) all[i].skipped = true;
  combined = bulkload::CombinedTimeRange(all);
  EXPECT_EQ(combined.min, 5);
  EXPECT_EQ(combined.max, 2000 + imported[0].last);
  ExpectRows(6000, 700);
}

TEST_F(BulkLoaderTest, IncrementalModeImportsOneBucketPerPartition) {
  MakeTable({Key(300)}, /*full=*/false, {{Key(100), Key(200)}, {Key(400), Key(500)}});
  const size_t before = Sent(kImportBucketProc);
  ASSERT_EQ(Load(600, 50), 0);
  // Partitions [,100) [100,200) [200,300) of the first tablet and [300,400)
  // [400,500) [500,) of the second: six spills, six buckets.
  EXPECT_EQ(Sent(kImportBucketProc) - before, 6u);
  ExpectRows(600, 50);
}

TEST_F(BulkLoaderTest, ImportOutcomesDecideRetriesAndTheLoadsEnd) {
  testing::BackoffClock clock;
  clock.RecordLongSleeps(10LL * 1000 * 1000 * 1000);
  ScopedClockOverride use(clock);
  struct Case {
    const char *name;
    std::vector<ImportAnswer> script;
    int result;
    uint32_t files;     // spill files written
    uint32_t retries;
    size_t pauses;      // 20-second pauses
    // The next answers of one procedure of the cluster, besides.
    int32_t program = 0;
    uint16_t procedure = 0;
    std::vector<testcluster::Outcome> answers = {};
  } cases[] = {
      {"done", {}, 0, 1, 0, 0},
      {"busy, then done", {{16, ""}}, 0, 1, 1, 1},
      {"busy six times, then a new file", {{16, ""}, {16, ""}, {16, ""}, {16, ""}, {16, ""},
                                            {16, ""}, {16, ""}}, 0, 2, 7, 6},
      {"wrong tablet: looked up again", {{34, ""}}, 0, 1, 1, 0},
      {"split without a key: a new file", {{77, ""}}, 0, 2, 1, 0},
      {"split at a key: two new files", {{77, Key(40)}}, 0, 3, 0, 0},
      {"stale, and the tablet is the same", {{116, ""}}, 116, 1, 0, 0},
      {"not a bulk-load table", {{130, ""}}, 130, 1, 0, 0},
      {"another failure", {{5, ""}}, 5, 1, 0, 0},
      {"a reply without the spill's result", {{0, "", 0}}, 5, 1, 0, 0},
      {"a reply of two results for one spill", {{0, "", 2}}, 5, 1, 0, 0},
      // A rewrite that fails still sends the spill back for a retry, which
      // then fails the load with the rewrite's error: nothing half-written
      // is imported.
      {"busy six times, then no new file", {{16, ""}, {16, ""}, {16, ""}, {16, ""}, {16, ""},
                                             {16, ""}, {16, ""}}, 28, 1, 7, 6, kFileProgram,
       kCreateDanglingProc, {testcluster::Outcome::Answer(), testcluster::Outcome::Status(28)}},
      {"split without a key, then no new file", {{77, ""}}, 28, 1, 1, 0, kFileProgram,
       kCreateDanglingProc, {testcluster::Outcome::Answer(), testcluster::Outcome::Status(28)}},
      // A refresh that fails fails the spill, and the load.
      {"wrong tablet, and no tablet found", {{34, ""}}, 5, 1, 0, 0, kTableProgram,
       kTabletLookupProc, {testcluster::Outcome::Answer(), testcluster::Outcome::Status(5)}},
  };
  for (const Case &c : cases) {
    MakeTable({}, /*full=*/true);
    clock.ClearSleeps();
    testcluster::ImportsOf(g_cluster->tables()).Script(c.script);
    if (!c.answers.empty()) g_cluster->switchboard().Script(c.program, c.procedure, c.answers);
    BulkLoader loader;
    EXPECT_EQ(Load(100, 100, &loader), c.result) << c.name;
    const BulkLoader::Stats totals = loader.Totals();
    EXPECT_EQ(totals.filesCreated, c.files) << c.name;
    EXPECT_EQ(totals.spillsRetried, c.retries) << c.name;
    const std::vector<int64_t> slept = clock.SleptMillis();
    EXPECT_EQ(slept.size(), c.pauses) << c.name;
    for (int64_t ms : slept) EXPECT_EQ(ms, 20000) << c.name;
    if (c.result == 0) {
      ExpectRows(100, 100);
    } else {
      EXPECT_EQ(g_cluster->tables().RowCount(table_), 0u) << c.name;
    }
  }
}

std::string FidText(const fs::FidMsg &fid) {
  return std::to_string(fid.cid()) + "." + std::to_string(fid.cinum()) + "." +
         std::to_string(fid.uniq());
}

// A tablet refresh that fails after an import answer fails the load, and its
// line names the spill's file, then the spill's tablet.
TEST_F(BulkLoaderTest, AFailedRefreshNamesTheSpillThenItsTablet) {
  testing::BackoffClock clock;
  clock.RecordLongSleeps(10LL * 1000 * 1000 * 1000);
  ScopedClockOverride use(clock);
  const struct {
    std::vector<ImportAnswer> script;
    std::string before, between;  // the line up to the spill's fid, and up to the tablet's
  } cases[] = {
      {std::vector<ImportAnswer>(7, {16, ""}), "RefreshTablet ret error5 spill ", ", tab "},
      {{{34, ""}}, "Refresh/Check tablet ret error5 spill", ", tab"},
      {{{77, ""}}, "RefreshTablet ret error5 spill", ", tab"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before + std::to_string(c.script.front().status));
    MakeTable({}, /*full=*/true);
    testcluster::ImportsOf(g_cluster->tables()).Script(c.script);
    // The load's first lookup is answered, the refresh's fails.
    g_cluster->switchboard().Script(
        kTableProgram, kTabletLookupProc,
        {testcluster::Outcome::Answer(), testcluster::Outcome::Status(5)});
    int result = 0;
    const std::string text =
        testing_support::TraceOf({TraceModule::BulkLoadClient}, [&] { result = Load(10, 100); });
    EXPECT_EQ(result, 5);
    const auto sent = g_cluster->switchboard().Requests(kTableProgram, kImportSegmentProc);
    ASSERT_FALSE(sent.empty());
    fs::ImportSegmentRequest request;
    ASSERT_TRUE(request.ParseFromString(sent.back().message));
    ASSERT_EQ(request.segments_size(), 1);
    const std::string line = c.before + FidText(request.segments(0).smentry().fid()) +
                             c.between + FidText(request.tablet());
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// A request that the server refuses after more than a minute counts and
// times like any other, and is named slow before it fails the load.
TEST_F(BulkLoaderTest, AnImportRefusedAfterAMinuteIsCountedAndNamedSlow) {
  MakeTable({}, /*full=*/true);
  testing::BackoffClock clock;
  ScopedClockOverride use(clock);
  testcluster::Switchboard &board = g_cluster->switchboard();
  board.Script(kTableProgram, kImportSegmentProc, {testcluster::Outcome::Status(7)});
  board.Hold(kTableProgram, kImportSegmentProc);
  const size_t before = Sent(kImportSegmentProc);
  BulkLoader loader;
  int result = 0;
  const std::string text = testing_support::TraceOf({TraceModule::BulkLoadClient}, [&] {
    std::thread load([&] { result = Load(10, 100, &loader); });
    EXPECT_TRUE(board.WaitForRequests(kTableProgram, kImportSegmentProc, before + 1,
                                      std::chrono::minutes(1)));
    clock.Advance(61LL * 1000 * 1000 * 1000);
    board.Release(kTableProgram, kImportSegmentProc);
    load.join();
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(Sent(kImportSegmentProc), before + 1);
  const BulkLoader::Stats totals = loader.Totals();
  EXPECT_EQ(totals.importRequests, 1u);
  EXPECT_EQ(totals.spillsImported, 1u);
  EXPECT_GE(totals.importMs, 61000u);
  const size_t slow = text.find("Import segment/bucket req took longer time to complete");
  const size_t failed = text.find("import segment req for table /" + name_ + ", failed error");
  ASSERT_NE(slow, std::string::npos) << text;
  EXPECT_NE(text.find(", numelem in req 1, err 7", slow), std::string::npos) << text;
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_LT(slow, failed);
}

TEST_F(BulkLoaderTest, TabletSplitWhileTheSpillWaitsIsImportedInTwoParts) {
  MakeTable({}, /*full=*/true);
  BulkLoader loader;
  ASSERT_EQ(loader.Init(client_, table_handle_, "uuid", {}), 0);
  for (int i = 0; i < 300; ++i) {
    const std::string key = Key(i), one = Value(1, i, 100), two = Value(2, i, 12);
    BulkLoadRow row;
    row.key = key;
    row.families = {{1, one, 1, 2}, {2, two, 5, 6}};
    ASSERT_EQ(loader.Append(row), 0);
  }
  // The spill's tablet is split before the spill is written: the import
  // finds it gone, looks it up again, is told to split at the new boundary
  // and sends both halves.
  ASSERT_TRUE(g_cluster->tables().Split(table_, Key(150)));
  ASSERT_EQ(loader.Finish(), 0);
  const BulkLoader::Stats totals = loader.Totals();
  EXPECT_EQ(totals.filesCreated, 3u);
  EXPECT_GE(totals.spillsRetried, 1u);
  ExpectRows(300, 100);
}

// The spills a request sends again go back together, however many: the
// halves of a first batch of nine spills of one tablet, each told to split
// inside its rows, make one request of eighteen segments.
TEST_F(BulkLoaderTest, RetriedSpillsOfOneTabletGoBackInOneRequest) {
  MakeTable({}, /*full=*/true);
  constexpr size_t kSize = 100000;
  // A spill is cut once its key and value bytes pass 2 MiB.
  constexpr int kRowsPerSpill = 0x200000 / (7 + kSize + 12) + 1;
  constexpr int kSpills = 9;
  std::vector<ImportAnswer> splits;
  for (int s = 0; s < kSpills; ++s) splits.push_back({77, Key(s * kRowsPerSpill + 10)});
  testcluster::ImportsOf(g_cluster->tables()).Script(splits);
  testcluster::Switchboard &board = g_cluster->switchboard();
  const size_t before = Sent(kImportSegmentProc);
  BulkLoader loader;
  ASSERT_EQ(loader.Init(client_, table_handle_, "uuid", {64, 0}), 0);
  ASSERT_EQ(loader.worker_count(), 1u);
  // The one worker's first spill file waits for its creation until all
  // nine spills are cut, so that its first batch takes them all.
  board.Hold(kFileProgram, kCreateDanglingProc);
  const int rows = kSpills * kRowsPerSpill + 1;
  bool appended = true;
  for (int i = 0; i < rows && appended; ++i) {
    const std::string key = Key(i), one = Value(1, i, kSize), two = Value(2, i, 12);
    BulkLoadRow row;
    row.key = key;
    row.families = {{1, one, 1, 2}, {2, two, 5, 6}};
    appended = loader.Append(row) == 0;
  }
  board.Release(kFileProgram, kCreateDanglingProc);
  ASSERT_TRUE(appended);
  // The last row's spill is queued only once the first batch is sent.
  ASSERT_TRUE(board.WaitForRequests(kTableProgram, kImportSegmentProc, before + 1,
                                    std::chrono::minutes(2)));
  ASSERT_EQ(loader.Finish(), 0);
  const auto requests = board.Requests(kTableProgram, kImportSegmentProc);
  std::vector<int> segments;
  std::set<std::string> tablets;
  for (size_t i = before; i < requests.size(); ++i) {
    fs::ImportSegmentRequest sent;
    ASSERT_TRUE(sent.ParseFromString(requests[i].message));
    segments.push_back(sent.segments_size());
    tablets.insert(sent.tablet().SerializeAsString());
  }
  EXPECT_EQ(segments, (std::vector<int>{kSpills, 2 * kSpills, 1}));
  EXPECT_EQ(tablets.size(), 1u);
  EXPECT_EQ(loader.Totals().filesCreated, static_cast<uint32_t>(kSpills + 2 * kSpills + 1));
  ExpectRows(rows, kSize);
}

TEST_F(BulkLoaderTest, SplitsBusyAndStaleTabletsDuringImportLoseNoRow) {
  MakeTable({Key(2000), Key(4000)}, /*full=*/true);
  // The loader cuts its spills by the tablets it knows; the server splits
  // all three before any import, and the first imports it takes are busy.
  for (const std::string &key : {Key(0), Key(2000), Key(4000)}) {
    TabletEntry entry;
    ASSERT_EQ(TabletCache::GetTablet(table_handle_, fs_->client, key, &entry, false), 0);
  }
  for (const std::string &split : {Key(1000), Key(3000), Key(5000)}) {
    ASSERT_TRUE(g_cluster->tables().Split(table_, split));
  }
  testing::BackoffClock clock;
  clock.RecordLongSleeps(10LL * 1000 * 1000 * 1000);
  ScopedClockOverride use(clock);
  testcluster::ImportsOf(g_cluster->tables()).Script({{16, ""}, {16, ""}});
  const size_t before = Sent(kImportSegmentProc);
  BulkLoader loader;
  ASSERT_EQ(Load(6000, 700, &loader), 0);
  // Every spill went to a gone tablet (stale), was looked up again, was
  // told its rows run past the new tablet's end and was cut in two.
  const BulkLoader::Stats totals = loader.Totals();
  EXPECT_GE(totals.spillsRetried, 3u + 2u);
  EXPECT_EQ(clock.SleptMillis().size(), 2u);
  const auto requests = g_cluster->switchboard().Requests(kTableProgram, kImportSegmentProc);
  std::set<std::string> tablets;
  for (size_t i = before; i < requests.size(); ++i) {
    fs::ImportSegmentRequest sent;
    ASSERT_TRUE(sent.ParseFromString(requests[i].message));
    tablets.insert(sent.tablet().SerializeAsString());
  }
  EXPECT_EQ(tablets.size(), 3u + 6u);  // the three gone tablets and the six new ones
  EXPECT_EQ(g_cluster->tables().Table(table_)->tablets.size(), 6u);
  ExpectRows(6000, 700);
}

TEST_F(BulkLoaderTest, RefusalsOfTheLoaderItself) {
  MakeTable({}, /*full=*/true);
  // The queue size gives the workers and the pending limit; a tiny or a
  // huge queue still gives at least one of each and at most 32 workers.
  struct Setting {
    int queueMB;
    uint32_t workers, pending;
  } settings[] = {{0, 2, 32}, {1, 1, 1}, {3000, 32, 750}};
  for (const Setting &s : settings) {
    BulkLoader loader;
    ASSERT_EQ(loader.Init(client_, table_handle_, "uuid", {s.queueMB, 0}), 0);
    EXPECT_EQ(loader.worker_count(), s.workers) << s.queueMB;
    EXPECT_EQ(loader.pending_limit(), s.pending) << s.queueMB;
  }  // released with its workers running: they are stopped first
  {
    BulkLoader loader;
    ASSERT_EQ(loader.Init(client_, table_handle_, "uuid", {}), 0);
    EXPECT_EQ(loader.Init(client_, table_handle_, "uuid", {}), 22);
    EXPECT_EQ(loader.Finish(), 0);  // nothing appended
  }
  BulkLoader loader;
  ASSERT_EQ(loader.Init(client_, table_handle_, "uuid", {}), 0);
  const std::string one = "value";
  auto row = [&](const std::string &key) {
    BulkLoadRow r;
    r.key = key;
    r.families = {{1, one, 1, 1}};
    return r;
  };
  const std::string a = "a", b = "b";
  EXPECT_EQ(loader.Append(row(b)), 0);
  EXPECT_EQ(loader.Append(row(b)), 22);  // equal to the previous key
  EXPECT_EQ(loader.Append(row(a)), 0);   // dropped: the load has failed
  EXPECT_EQ(loader.Finish(), 22);
  EXPECT_EQ(g_cluster->tables().RowCount(table_), 0u);
}

// One column's versions, each {time, value}, as a cell stream written
// byte by byte.
std::string CellStream(const std::string &qualifier,
                       const std::vector<std::pair<int64_t, std::string>> &versions) {
  std::string out = "\x84";
  out += static_cast<char>(qualifier.size());
  out += '\0';
  out += qualifier;
  for (size_t i = 0; i < versions.size(); ++i) {
    out += static_cast<char>(i + 1 == versions.size() ? 0x90 : 0x10);
    for (int b = 0; b < 8; ++b) out += static_cast<char>(versions[i].first >> (8 * b));
    out += static_cast<char>(versions[i].second.size());
    out += versions[i].second;
  }
  return out;
}

// A bulk-loaded row and a put of the same row merge as a wide-column
// server merges them: by column, then by version, whichever came first.
TEST_F(BulkLoaderTest, ABulkLoadedRowAndAPutOfTheSameRowMerge) {
  MakeTable({}, /*full=*/false, {{"m"}}, /*cells=*/true);
  const std::string key = "merged";
  // Two columns in one family: b's qualifier follows a's last cell.
  const std::string cells =
      CellStream("a", {{100, "loaded"}}) + CellStream("b", {{150, "loaded b"}}).substr(1);
  BulkLoader loader;
  ASSERT_EQ(loader.Init(client_, table_handle_, "uuid", {}), 0);
  BulkLoadRow row;
  row.key = key;
  row.families = {{1, cells, 100, 150}};
  ASSERT_EQ(loader.Append(row), 0);
  ASSERT_EQ(loader.Finish(), 0);
  auto *put = new TeskCPut(0, reinterpret_cast<const uint8_t *>(key.data()), key.size(), false,
                           false, false, 0, 0);
  const std::string putValue = "by put";
  put->familyList->AddColumn("default", 7, nullptr, 0, true, 1, nullptr, 0)
      ->AddCell("a", 1, putValue.data(), putValue.size(), 0, 0, 200, false);
  size_t taken = 0;
  ASSERT_EQ(apiCommonPutOrDeleteRPC({put}, table_handle_, fs_->client, true, true, false, &taken),
            0);
  std::vector<std::string> shown;
  for (const testcluster::SimCell &cell : g_cluster->tables().LiveCells(table_, key)) {
    shown.push_back(cell.qualifier + "@" + std::to_string(cell.time) + "=" + cell.value);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"a@200=by put", "a@100=loaded", "b@150=loaded b"}));
}

}  // namespace
}  // namespace bulkload_test
}  // namespace tesk
