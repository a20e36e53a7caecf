// The schema cached on a table's handle against the simulated table
// server: families found by name and id with one refresh on a miss, a
// rebuild only when the server's version moved (held layouts outliving
// it), the schema lifetime on the library clock, the JSON layout of a JSON
// table followed by the JSON client across a schema change, the serialised
// listing, and the text of a refused access.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "platform/clock.h"
#include "rowfmt/doc_test_util.h"
#include "table/admin/family_admin_rpc.h"
#include "table/info/family_delete_document.h"
#include "table/json/json_record.h"
#include "table/json/json_table_client.h"
#include "table/json/json_table_ops.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

constexpr int kTable = 35;
constexpr uint16_t kListProc = 33;
constexpr uint16_t kAttrProc = 22;

class SchemaCacheTest : public TableTest {
 protected:
  TableInfo &info() { return table_->info(); }
  size_t Sent(uint16_t procedure) { return cluster_->switchboard().Count(kTable, procedure); }
  int AddFamily(const std::string &name, const std::string &path = "",
                fs::FileCompressionType compression = fs::FCT_OFF) {
    fs::ColumnFamilyAttr attr;
    attr.mutable_schfamily()->set_compression(compression);
    if (!path.empty()) attr.set_jpath(path);
    return CreateColumnFamily(client_, Plain(tableFid_), name.c_str(), attr, nullptr);
  }
  uint64_t ServerVersion() {
    uint64_t version = 0;
    cluster_->tables().WithTable(tableFid_,
                                 [&](testcluster::SimTable &t) { version = t.schemaVersion; });
    return version;
  }
};

TEST_F(SchemaCacheTest, FamiliesByNameAndIdWithOneRefreshOnAMiss) {
  ASSERT_EQ(AddFamily("cf1"), 0);
  ASSERT_EQ(AddFamily("cf2"), 0);
  ASSERT_EQ(info().UpdateSchema(client_), 0);
  EXPECT_EQ(info().GetColumnFamilyCount(), 3);
  std::vector<int32_t> ids;
  info().GetColumnFamilyIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  int32_t id = -1;
  ASSERT_EQ(info().GetColumnFamilyId(client_, "cf2", &id), 0);
  EXPECT_EQ(id, 3);
  char *name = info().GetColumnFamilyName(client_, 2, nullptr);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "cf1");
  std::free(name);
  Arena arena(TagMisc);
  EXPECT_STREQ(info().GetColumnFamilyName(client_, 1, &arena), "default");
  fs::SchemaFamily family;
  ASSERT_EQ(info().GetColumnFamilySchema(3, &family), 0);
  EXPECT_EQ(family.name(), "cf2");
  EXPECT_EQ(table_->schemaVersion(), ServerVersion());

  // A miss asks the server exactly once; a null name not at all.
  cluster_->switchboard().Reset();
  EXPECT_EQ(info().GetColumnFamilyId(client_, "absent", &id), 2);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(Sent(kListProc), 1u);
  EXPECT_EQ(info().GetColumnFamilyName(client_, 99, nullptr), nullptr);
  EXPECT_EQ(Sent(kListProc), 2u);
  EXPECT_EQ(info().GetColumnFamilyId(client_, nullptr, &id), 2);
  EXPECT_EQ(info().GetColumnFamilySchema(99, &family), 2);  // never refreshes
  EXPECT_EQ(Sent(kListProc), 2u);
}

TEST_F(SchemaCacheTest, OnlyANewerVersionRebuildsAndHeldLayoutsOutliveIt) {
  ASSERT_EQ(info().UpdateSchema(client_), 0);
  std::shared_ptr<const SchemaLayout> first = info().Layout();
  ASSERT_TRUE(first);
  cluster_->switchboard().Reset();
  // The same version: statistics and time only, no attributes asked.
  ASSERT_EQ(info().UpdateSchema(client_), 0);
  EXPECT_EQ(Sent(kListProc), 1u);
  EXPECT_EQ(Sent(kAttrProc), 0u);
  EXPECT_EQ(info().Layout(), first);
  EXPECT_EQ(info().GetTableBasicStats().numtablets(), 2);

  ASSERT_EQ(AddFamily("late"), 0);
  ASSERT_EQ(info().UpdateSchema(client_), 0);
  // Only here: this client keeps no inode table for the change to refresh.
  EXPECT_EQ(Sent(kAttrProc), 1u);
  std::shared_ptr<const SchemaLayout> second = info().Layout();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->families.size(), 2u);
  // The layout held before the rebuild still reads as it was.
  EXPECT_EQ(first->families.size(), 1u);
  EXPECT_EQ(first->ByName("late"), nullptr);

  table_->ResetTable();
  EXPECT_FALSE(info().Layout());
  EXPECT_EQ(info().GetColumnFamilyCount(), 0);
  EXPECT_EQ(second->ByName("late")->name(), "late");
}

// A refresh that finds no server for the table's container fails with the
// listing's error as the call gave it (the cache's error negated) and
// caches nothing.
TEST_F(SchemaCacheTest, ARefreshWithoutAServerFailsWithTheCallsError) {
  TableHandle nowhere(PlainFid{4040, 1, 1}, "/nowhere");
  EXPECT_EQ(nowhere.info().UpdateSchema(client_), -19);
  EXPECT_FALSE(nowhere.info().schemaValid());
  int32_t id = -1;
  EXPECT_EQ(nowhere.info().GetColumnFamilyId(client_, "default", &id), 2);
  EXPECT_EQ(id, 0);
}

TEST_F(SchemaCacheTest, ATableWithoutFamiliesStillKeepsItsListing) {
  ASSERT_EQ(DeleteColumnFamily(client_, Plain(tableFid_), "default"), 0);
  ASSERT_EQ(info().UpdateSchema(client_), 0);
  EXPECT_EQ(info().GetColumnFamilyCount(), 0);
  int32_t id = 0;
  EXPECT_EQ(info().GetColumnFamilyId(client_, "default", &id), 2);
  std::string bytes;
  info().GetSchemaBytes(client_, true, &bytes);
  fs::ColumnFamilyScanResponse listing;
  ASSERT_TRUE(listing.ParseFromString(bytes));
  EXPECT_EQ(listing.schemaversion(), ServerVersion());
  EXPECT_EQ(listing.cfattrs_size(), 0);
  // Newer-only copies: nothing for the version the caller holds.
  info().GetSchemaBytesIfNewer(ServerVersion(), &bytes);
  EXPECT_TRUE(bytes.empty());
  info().GetSchemaBytesIfNewer(ServerVersion() - 1, &bytes);
  EXPECT_FALSE(bytes.empty());
}

TEST_F(SchemaCacheTest, TheLifetimeRunsOnTheLibraryClock) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  EXPECT_TRUE(info().NeedsSchemaRefresh());  // none cached
  ASSERT_EQ(info().UseCachedOrGetSchema(client_, false), 0);
  cluster_->switchboard().Reset();
  clock.Advance(10'000'000'000);  // exactly the lifetime: still good
  EXPECT_FALSE(info().NeedsSchemaRefresh());
  ASSERT_EQ(info().UseCachedOrGetSchema(client_, false), 0);
  EXPECT_EQ(Sent(kListProc), 0u);
  clock.Advance(1'000'000);
  EXPECT_TRUE(info().NeedsSchemaRefresh());
  ASSERT_EQ(info().UseCachedOrGetSchema(client_, false), 0);
  EXPECT_EQ(Sent(kListProc), 1u);
  ASSERT_EQ(info().UseCachedOrGetSchema(client_, true), 0);  // forced
  EXPECT_EQ(Sent(kListProc), 2u);
  // A stream table always asks.
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    t.stream = true;
    ++t.schemaVersion;
  });
  ASSERT_EQ(info().UpdateSchema(client_), 0);
  EXPECT_TRUE(info().Flags().isStream);
  EXPECT_TRUE(info().NeedsSchemaRefresh());
}

TEST_F(SchemaCacheTest, RefusedAccessTextsNameTheFamily) {
  ASSERT_EQ(AddFamily("secret"), 0);
  ASSERT_EQ(info().UpdateSchema(client_), 0);
  struct Case {
    int action;
    int family;
    const char *qualifier;
    std::string text;
  } cases[] = {
      {fs::AccessResponse::WRITE, 2, "q1",
       "Permission denied(13), action=WRITE, user=u, family=secret:q1"},
      {fs::AccessResponse::READ, 2, "",
       "Permission denied(13), action=READ, user=u, family=secret:"},
      {0, 99, "x", "Permission denied(13), action=, user=u, family=:x"},
  };
  for (const Case &c : cases) {
    fs::AccessResponse access;
    if (c.action != 0) access.set_action(static_cast<fs::AccessResponse::Action>(c.action));
    access.set_familyid(c.family);
    access.set_qualifier(c.qualifier);
    EXPECT_EQ(info().FormatAccessError("u", 13, &access), c.text);
  }
  EXPECT_EQ(info().FormatAccessError("u", 116, nullptr), "Stale File handle 116");
}

TEST(FamilyDeleteDocument, IsBuiltOnceAndEncodesAnEmptyDeletedDocument) {
  InitFamilyDeleteDocument();
  const FamilyDeleteDocument first = GetFamilyDeleteDocument();
  ASSERT_NE(first.bytes, nullptr);
  EXPECT_GT(first.length, 0u);
  InitFamilyDeleteDocument();
  EXPECT_EQ(GetFamilyDeleteDocument().bytes, first.bytes);
}

// A JSON table whose client learns a family added after it opened.
class JsonSchemaTest : public SchemaCacheTest {
 protected:
  void SetUp() override {
    SchemaCacheTest::SetUp();
    cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
      t.json = true;
      t.familyCompression = true;
    });
    ASSERT_EQ(AddFamily("ab", "a.b", fs::FCT_LZ4), 0);
    ASSERT_EQ(JsonTableClient::Open(client_, table_.get(), &json_), 0);
  }
  // {a: {b: i}, q: i} under the row key of i; its code.
  int32_t Insert(int i) {
    const std::string key = RowKey(i);
    auto *copy = static_cast<uint8_t *>(arena_.AllocateUnaligned(key.size()));
    std::memcpy(copy, key.data(), key.size());
    JsonRecord *record = JsonRecord::New(&arena_, copy, key.size(), true);
    record->SetLong("a.b", 3, i);
    record->SetLong("q", 1, i);
    JsonRecord *records[] = {record};
    int32_t *codes = nullptr;
    uint8_t *applied = nullptr;
    EXPECT_EQ(EncodeJsonRecords(json_.get(), json_.get(), &arena_, nullptr, records, 1, &codes,
                                &applied, false),
              0);
    return codes != nullptr ? codes[0] : -1;
  }
  // The families the server stored for row i.
  std::vector<int32_t> StoredFamilies(int i) {
    std::vector<int32_t> families;
    cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      auto row = t.rows.find(RowKey(i));
      if (row == t.rows.end()) return;
      for (const auto &entry : row->second) families.push_back(entry.first);
    });
    return families;
  }
  Arena arena_{TagMisc};
  std::unique_ptr<JsonTableClient> json_;
};

TEST_F(JsonSchemaTest, TheJsonLayoutFollowsASchemaChange) {
  std::shared_ptr<const SchemaLayout> layout = table_->info().Layout();
  ASSERT_TRUE(layout && layout->hasJsonLayout);
  EXPECT_EQ(layout->sortedIds.ids, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(layout->sortedIds.compressionTypes, (std::vector<uint32_t>{31, fs::FCT_LZ4}));
  ASSERT_EQ(Insert(1), 0);
  EXPECT_EQ(StoredFamilies(1), (std::vector<int32_t>{1, 2}));

  // A family for q appears behind the client's back: the next reply says
  // the schema changed, and the record after it uses the new family.
  ASSERT_EQ(AddFamily("qq", "q"), 0);
  ASSERT_EQ(Insert(2), 0);
  EXPECT_EQ(json_->GetColumnFamilyCount(), 3);
  int32_t id = 0;
  ASSERT_EQ(json_->GetColumnFamilyId("qq", &id), 0);
  ASSERT_EQ(Insert(3), 0);
  EXPECT_EQ(StoredFamilies(3), (std::vector<int32_t>{1, 2, id}));
  // A view held across the change still reads the old layout.
  IdHashTable *paths = nullptr;
  ASSERT_EQ(json_->GetIdToJsonPathMap(&paths), 0);
  EXPECT_EQ(paths->entryCount, 3u);
  json_->ReleaseIdToJsonPathMap(paths);
}

TEST_F(SchemaCacheTest, ATableThatIsNotJsonHasNoJsonLayout) {
  std::unique_ptr<JsonTableClient> json;
  ASSERT_EQ(JsonTableClient::Open(client_, table_.get(), &json), 0);
  IdHashTable *paths = nullptr;
  const JsonPathToIdMap *byPath = nullptr;
  const SortedFamilyIds *sorted = nullptr;
  EXPECT_EQ(json->GetIdToJsonPathMap(&paths), 2);
  EXPECT_EQ(json->GetJsonPathToIdMap(&byPath), 2);
  EXPECT_EQ(json->GetSortedFamilyIds(&sorted), 2);
  EXPECT_EQ(sorted, nullptr);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
