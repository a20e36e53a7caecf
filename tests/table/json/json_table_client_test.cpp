// JSON documents against the simulated table server end to end: inserted
// as conditional updates, fetched whole and with projections, deleted,
// inserted and deleted asynchronously, and scanned across tablets, also
// after the tablets split under the client and on a wire-secure table.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rowfmt/doc_test_util.h"
#include "rowfmt/doc_writes.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "table/admin/family_admin_rpc.h"
#include "table/json/json_record.h"
#include "table/json/json_table_client.h"
#include "table/json/json_table_ops.h"
#include "table/json/json_scan_source.h"
#include "streams/write_conditions.h"
#include "table/put/table_puts.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

// First argument of every switchboard call in these tests; the second picks the procedure.
// Procedure 9 carries an UpdateAndGetRequest and 3 is the get call whose count the projection test
// checks.
constexpr int kTable = 35;

// The result borrows the string's bytes, so the string must stay alive and unchanged while the
// view is in use. That is why callers pass named strings or finished vectors, not temporaries.
KeyBytes Bytes(const std::string &s) {
  return KeyBytes{reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

std::string Text(DocBytes *b) {
  return b ? std::string(reinterpret_cast<const char *>(b->data), b->length) : "<none>";
}

// {name: "doc<i>", a: {b: i, c: "s"}, n: 7} under the row key of i.
JsonRecord *Sample(Arena *arena, int i) {
  // The string is gone when the function returns, so the record is given a copy of the key that
  // lives as long as the arena.
  const std::string key = RowKey(i);
  auto *copy = static_cast<uint8_t *>(arena->AllocateUnaligned(key.size()));
  std::memcpy(copy, key.data(), key.size());
  JsonRecord *r = JsonRecord::New(arena, copy, key.size(), true);
  r->SetString("name", 4, doctest::ArenaText(arena, "doc" + std::to_string(i)));
  // The length counts the dot: "a.b" is 3. This field is served by family ab in the main fixture,
  // while name, a.c and n stay in the default family, so one sample spreads over two families.
  r->SetLong("a.b", 3, i);
  r->SetString("a.c", 3, doctest::ArenaText(arena, "s"));
  r->SetLong("n", 1, 7);
  return r;
}

// Gathers what the asynchronous calls report. errors[k] belongs to the record at position
// indexes[k] of the submitted array, so results are matched through indexes and not by their place
// in errors.
struct Batches {
  std::vector<int32_t> errors;
  std::vector<int32_t> indexes;
  // Static, so it can be passed as a plain function pointer, with the Batches object travelling as
  // user. It appends, so several calls add up; the object must live until the puts are flushed.
  static void Collect(void *user, const int32_t *errors, const int32_t *indexes, int n) {
    auto *b = static_cast<Batches *>(user);
    b->errors.insert(b->errors.end(), errors, errors + n);
    b->indexes.insert(b->indexes.end(), indexes, indexes + n);
  }
};

// Fixture with a JSON table of three families and an open client. Insert and Fetch go through the
// synchronous batch calls and check the code of each record, so a test that uses them need only
// look at the documents.
class JsonTableClientTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // Kept apart from SetUp so that a derived fixture can build its cluster another way and still
    // get the same families and client.
    Start();
  }
  // The table gets a family for a.b and an LZ4-compressed one for z
  // beside its default family; the client learns them from the server.
  void Start() {
    // Both flags are set before the families are created and the client is opened, so everything
    // that follows meets a JSON table.
    cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
      t.json = true;
      t.familyCompression = true;  // each family compresses as it says
    });
    // The order of creation fixes the family ids that tests rely on: the default family is 1, ab
    // becomes 2 and z becomes 3.
    ASSERT_EQ(CreateColumnFamily(client_, Plain(tableFid_), "ab", Family("a.b", fs::FCT_OFF),
                                 nullptr),
              0);
    ASSERT_EQ(CreateColumnFamily(client_, Plain(tableFid_), "z", Family("z", fs::FCT_LZ4),
                                 nullptr),
              0);
    // Opened last, because a client knows the families that exist when it is opened. Opening again
    // into json_ replaces the earlier client.
    ASSERT_EQ(JsonTableClient::Open(client_, table_.get(), &json_), 0);
  }
  static fs::ColumnFamilyAttr Family(const std::string &jpath, fs::FileCompressionType type) {
    fs::ColumnFamilyAttr attr;
    attr.mutable_schfamily()->set_compression(type);
    attr.set_jpath(jpath);
    return attr;
  }

  // Inserts the samples of `ids`; every record applied.
  void Insert(const std::vector<int> &ids) {
    // The null argument after the arena means no conditions, so each record is expected to be
    // applied. codes and applied are filled by the call and run parallel to ids. A failed ASSERT
    // here returns from Insert alone; the calling test carries on.
    std::vector<JsonRecord *> records;
    for (int i : ids) records.push_back(Sample(&arena_, i));
    int32_t *codes = nullptr;
    uint8_t *applied = nullptr;
    ASSERT_EQ(EncodeJsonRecords(json_.get(), json_.get(), &arena_, nullptr, records.data(),
                                static_cast<int>(records.size()), &codes, &applied, false),
              0);
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(codes[i], 0) << ids[i];
      EXPECT_EQ(applied[i], 1) << ids[i];
    }
  }

  // The documents of `ids` (null where absent), with `paths` if any.
  std::vector<JsonRecord *> Fetch(const std::vector<int> &ids,
                                  const std::vector<std::string> &paths = {}) {
    // All strings are stored before the first view is taken. Growing the vector later could move
    // them and leave the views pointing at old memory.
    std::vector<std::string> keys;
    for (int i : ids) keys.push_back(RowKey(i));
    std::vector<KeyBytes> keyBytes, pathBytes;
    for (const std::string &k : keys) keyBytes.push_back(Bytes(k));
    for (const std::string &p : paths) pathBytes.push_back(Bytes(p));
    std::vector<JsonRecord *> records(ids.size(), nullptr);
    int32_t *codes = nullptr;
    // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form.
    EXPECT_EQ(JsonGetRecords(json_.get(), json_.get(), &arena_, keyBytes.data(),
                             static_cast<int>(keyBytes.size()), pathBytes.data(),
                             static_cast<int>(pathBytes.size()), &codes, records.data(), false),
              0);
    // An absent row is no error: its code is 0 and its record stays null, so callers tell absence
    // by the pointer.
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(codes[i], 0) << ids[i];
    return records;
  }

  // The keys and a.b values a scan of the whole table yields, the server
  // asked for `prefetchBytes` per reply (1: one row per reply).
  std::vector<std::pair<std::string, int64_t>> ScanAll(uint64_t prefetchBytes) {
    std::vector<std::pair<std::string, int64_t>> seen;
    // Set before the scanner is made. The setting stays on the client after this function returns.
    client_->set_scanPrefetchBytes(prefetchBytes);
    JsonScanSource scanner(client_, table_.get(), "", "");
    while (JsonRecord *r = JsonScanNextRecord(json_.get(), &scanner, &arena_)) {
      // Starts at -1, a value no sample holds, so a field that could not be read shows up in the
      // result.
      int64_t b = -1;
      EXPECT_EQ(r->GetLong("a.b", 3, &b), 0);
      // The key is copied into a string, so the result does not depend on the memory behind the
      // record.
      seen.emplace_back(std::string(reinterpret_cast<const char *>(r->key), r->keyLength), b);
    }
    return seen;
  }

  // Passed to each call that makes records or result arrays, and not reset during a test, so
  // records from an earlier call can still be read after later ones.
  Arena arena_{TagMisc};
  std::unique_ptr<JsonTableClient> json_;
};

TEST_F(JsonTableClientTest, DocumentsInsertedFetchedProjectedAndDeleted) {
  Insert({10, 700, 20});  // both tablets
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 3u);
  // Three calls for two tablets: updates go out one record at a time, unlike the gets below, which
  // are grouped.
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 9), 3u);

  // Rows go in the caller's order: consecutive rows of one tablet share a
  // get call, every change of tablet starts the next.
  const size_t getsBefore = cluster_->switchboard().Count(kTable, 3);
  // 10 and 11 share a call, 700 changes the tablet and 20 changes it back: three calls. The absent
  // row 11 does not break the run. The count is cumulative, hence the difference.
  std::vector<JsonRecord *> got = Fetch({10, 11, 700, 20});
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 3) - getsBefore, 3u);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[1], nullptr);  // no such row
  ASSERT_NE(got[2], nullptr);
  ASSERT_NE(got[3], nullptr);
  int64_t v = 0;
  ASSERT_EQ(got[2]->GetLong("a.b", 3, &v), 0);
  EXPECT_EQ(v, 700);
  EXPECT_EQ(Text(got[2]->GetString("name", 4)), "doc700");
  EXPECT_EQ(Text(got[0]->GetString("a.c", 3)), "s");
  // The second row of a tablet is read from behind the first.
  ASSERT_EQ(got[3]->GetLong("a.b", 3, &v), 0);
  EXPECT_EQ(v, 20);
  EXPECT_EQ(Text(got[3]->GetString("name", 4)), "doc20");

  // A projection on a.b brings only the family that serves it.
  std::vector<JsonRecord *> projected = Fetch({700}, {"a.b"});
  ASSERT_NE(projected[0], nullptr);
  ASSERT_EQ(projected[0]->GetLong("a.b", 3, &v), 0);
  EXPECT_EQ(v, 700);
  // name lives in the default family, which the projection leaves out, so it is missing although
  // the stored document has it.
  EXPECT_EQ(projected[0]->GetString("name", 4), nullptr);

  // Named so that it outlives the view in keys.
  const std::string gone = RowKey(10);
  const KeyBytes keys[] = {Bytes(gone)};
  int32_t *codes = nullptr;
  ASSERT_EQ(JsonDeleteRecords(json_.get(), json_.get(), &arena_, keys, 1, &codes), 0);
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(Fetch({10})[0], nullptr);
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 2u);
}

TEST_F(JsonTableClientTest, FamiliesAreThoseTheTableServerLists) {
  // A family added on the server is seen by a client opened afterwards:
  // every row then carries it, and field n is served by it.
  ASSERT_EQ(CreateColumnFamily(client_, Plain(tableFid_), "n", Family("n", fs::FCT_OFF), nullptr),
            0);
  // The client from SetUp was opened before family n existed, so it is replaced.
  ASSERT_EQ(JsonTableClient::Open(client_, table_.get(), &json_), 0);
  // Default, ab, z and n: the count includes the default family, and ids start at 1.
  EXPECT_EQ(json_->GetColumnFamilyCount(), 4);
  int32_t id = 0;
  ASSERT_EQ(json_->GetColumnFamilyId("n", &id), 0);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(json_->GetColumnFamilyName(2), "ab");
  Insert({3});
  const auto sent = cluster_->switchboard().Requests(kTable, 9);
  ASSERT_EQ(sent.size(), 1u);
  fs::UpdateAndGetRequest request;
  ASSERT_TRUE(request.ParseFromString(sent[0].message));
  std::vector<int32_t> ids;
  // The sample sets no field z, yet id 3 is expected too: an insert names each family of the
  // table, even one that has nothing to store.
  for (const auto &index : request.rows(0).rows(0).familyindexes()) ids.push_back(index.familyid());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  int64_t v = 0;
  std::vector<JsonRecord *> projected = Fetch({3}, {"n"});
  ASSERT_NE(projected[0], nullptr);
  ASSERT_EQ(projected[0]->GetLong("n", 1, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(projected[0]->GetString("name", 4), nullptr);

  // A table that cannot be listed gives no client.
  cluster_->switchboard().Script(kTable, 33, {testcluster::Outcome::Status(13)});
  std::unique_ptr<JsonTableClient> none;
  // The scripted status comes back as the result of Open, and the output pointer is left null.
  EXPECT_EQ(JsonTableClient::Open(client_, table_.get(), &none), 13);
  EXPECT_EQ(none, nullptr);
}

TEST_F(JsonTableClientTest, ARewriteWithoutAFamilysFieldsRemovesThatFamily) {
  int32_t z = 0;
  ASSERT_EQ(json_->GetColumnFamilyId("z", &z), 0);
  // Looks straight into the server's rows, past the client. count comes before the subscript
  // because operator[] on a missing key would insert an empty row and change the table under test.
  auto serverHasZ = [&] {
    bool has = false;
    cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      has = t.rows.count(RowKey(5)) != 0 && t.rows[RowKey(5)].count(z) != 0;
    });
    return has;
  };
  // Writes one record without a condition; the address of the parameter serves as an array of one.
  auto write = [&](JsonRecord *record) {
    int32_t *codes = nullptr;
    uint8_t *applied = nullptr;
    ASSERT_EQ(EncodeJsonRecords(json_.get(), json_.get(), &arena_, nullptr, &record, 1, &codes,
                                &applied, false),
              0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(applied[0], 1);
  };
  JsonRecord *withZ = Sample(&arena_, 5);
  // Field z is the one thing that puts data into family z, so this first write creates what the
  // second must remove.
  ASSERT_EQ(withZ->SetLong("z", 1, 9), 0);
  write(withZ);
  EXPECT_TRUE(serverHasZ());

  // The same document without z: family z goes as the family-delete
  // document (not as empty bytes) and the server drops it.
  write(Sample(&arena_, 5));
  fs::UpdateAndGetRequest request;
  ASSERT_TRUE(request.ParseFromString(cluster_->switchboard().Requests(kTable, 9).back().message));
  // Needed beside the length check: if z were absent from the request, the check inside the loop
  // would not run and nothing would fail.
  bool zSent = false;
  for (const auto &index : request.rows(0).rows(0).familyindexes()) {
    if (index.familyid() == z) {
      zSent = true;
      EXPECT_GT(index.valuelen(), 0u);
    }
  }
  EXPECT_TRUE(zSent);
  EXPECT_FALSE(serverHasZ());
  JsonRecord *back = Fetch({5})[0];
  ASSERT_NE(back, nullptr);
  int64_t v = 0;
  // A nonzero code means the field could not be read from the document, which shows the removal
  // through the client as well as on the server.
  EXPECT_NE(back->GetLong("z", 1, &v), 0);
  EXPECT_EQ(Text(back->GetString("name", 4)), "doc5");
}

TEST_F(JsonTableClientTest, EveryCompressionTypeRoundTripsByteExactly) {
  struct Case {
    const char *name;
    fs::FileCompressionType type;
  } cases[] = {{"old lzf", fs::FCT_OLDLZF},
               {"lzf", fs::FCT_LZF},
               {"lz4", fs::FCT_LZ4},
               {"zlib", fs::FCT_ZLIB},
               {"off", fs::FCT_OFF}};
  for (const Case &c : cases) {
    // Each case gets its own family, and a field path that family serves, so the value written
    // under that path is compressed with the type under test.
    const std::string path = std::string("c_") + c.name;
    ASSERT_EQ(CreateColumnFamily(client_, Plain(tableFid_), c.name, Family(path, c.type), nullptr),
              0)
        << c.name;
  }
  // One open after all families exist is enough for the whole loop below.
  ASSERT_EQ(JsonTableClient::Open(client_, table_.get(), &json_), 0);
  // Three chunks and a bit of bytes that compress well, with every byte
  // value in them.
  std::vector<uint8_t> value(3 * 8192 + 77);
  // Runs of 64 bytes repeat a pattern of period 3, which compresses well. The base rises by 7 per
  // run: i = 63 gives 0, i = 64 gives 7 + 1 = 8. As 7 is odd, 256 runs (16384 bytes) pass through
  // every byte value, and the buffer of 24653 bytes is longer than that.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>((i / 64) * 7 + i % 3);
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const Case &c = cases[k];
    const std::string path = std::string("c_") + c.name;
    // The case number is the row key, so each type has a row of its own and cannot read back
    // another's value.
    const std::string key = RowKey(static_cast<int>(k));
    auto *copy = static_cast<uint8_t *>(arena_.AllocateUnaligned(key.size()));
    std::memcpy(copy, key.data(), key.size());
    JsonRecord *record = JsonRecord::New(&arena_, copy, key.size(), true);
    ASSERT_EQ(record->SetBinary(path.c_str(), static_cast<uint32_t>(path.size()), value.data(),
                                static_cast<uint32_t>(value.size())),
              0)
        << c.name;
    int32_t *codes = nullptr;
    uint8_t *applied = nullptr;
    ASSERT_EQ(EncodeJsonRecords(json_.get(), json_.get(), &arena_, nullptr, &record, 1, &codes,
                                &applied, false),
              0)
        << c.name;
    // The family's bytes travel compressed unless its type says none.
    const auto sent = cluster_->switchboard().Requests(kTable, 9);
    ASSERT_FALSE(sent.empty());
    // Uncompressed, the call must carry more than the 24653 bytes of the value, as the rest of the
    // row comes with it. Compressed, it must stay below half, 12326 bytes. This proves that
    // compression took place, which the round trip alone would not.
    if (c.type == fs::FCT_OFF) {
      EXPECT_GT(sent.back().bulk_bytes, value.size()) << c.name;
    } else {
      EXPECT_LT(sent.back().bulk_bytes, value.size() / 2) << c.name;
    }
    JsonRecord *back = Fetch({static_cast<int>(k)})[0];
    ASSERT_NE(back, nullptr) << c.name;
    DocBytes *bytes = back->GetBinary(path.c_str(), static_cast<uint32_t>(path.size()));
    ASSERT_NE(bytes, nullptr) << c.name;
    // Comparing whole vectors checks the length as well as the content, so a lost or padded tail
    // fails.
    EXPECT_EQ(std::vector<uint8_t>(bytes->data, bytes->data + bytes->length), value) << c.name;
  }
}

TEST_F(JsonTableClientTest, ScanYieldsEveryDocumentInKeyOrderAcrossTablets) {
  std::vector<int> ids;
  // 0, 7, ... 994: 143 documents, spread over both tablets.
  for (int i = 0; i < 1000; i += 7) ids.push_back(i);
  Insert(ids);
  // The values reach the client as a prefetch size in bytes, from one row per reply up to larger
  // replies. The rows and their order must not depend on where a reply ends.
  for (uint64_t rowsPerRun : {1u, 13u, 1000u}) {
    const auto seen = ScanAll(rowsPerRun);
    // Fatal, because the loop below indexes seen by the positions of ids.
    ASSERT_EQ(seen.size(), ids.size()) << rowsPerRun;
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(seen[i].first, RowKey(ids[i])) << rowsPerRun;
      EXPECT_EQ(seen[i].second, ids[i]) << rowsPerRun;
    }
  }
}

TEST_F(JsonTableClientTest, SplitAndMovedTabletsAreLookedUpAgain) {
  Insert({100, 300});
  // The cached tablets no longer exist: every call looks its key up again.
  cluster_->tables().Split(tableFid_, RowKey(200));
  // The upper half of the split now lives in another container, so 300 needs a new location and
  // not just a new key range.
  cluster_->tables().Move(tableFid_, RowKey(300), kOtherCid);
  // One key on each side of the split at 200, so both new tablets take a write.
  Insert({150, 250});
  std::vector<JsonRecord *> got = Fetch({100, 150, 250, 300});
  for (JsonRecord *r : got) EXPECT_NE(r, nullptr);
  // Splits once more before the scan, between 100 and 150. Four rows must come back: none lost at
  // the new border and none seen twice.
  cluster_->tables().Split(tableFid_, RowKey(120));
  const auto seen = ScanAll(1);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back().first, RowKey(300));
  // The delete meets a fresh split too: 250 falls below the new border at 260 and 300 above it.
  cluster_->tables().Split(tableFid_, RowKey(260));
  const std::string key = RowKey(250);
  const KeyBytes keys[] = {Bytes(key)};
  int32_t *codes = nullptr;
  ASSERT_EQ(JsonDeleteRecords(json_.get(), json_.get(), &arena_, keys, 1, &codes), 0);
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 3u);
}

TEST_F(JsonTableClientTest, AsyncInsertAndDeleteReportEveryRecord) {
  std::vector<JsonRecord *> records;
  for (int i = 0; i < 30; ++i) records.push_back(Sample(&arena_, i * 40));
  records[4] = nullptr;  // fails before it is sent
  Batches inserted;
  // inserted is on the stack and is filled through the callback, so the flush below has to finish
  // before the test reads it or returns.
  ASSERT_EQ(JsonInsertRecordsAsync(json_.get(), json_.get(), &arena_, records.data(), 30,
                                   Batches::Collect, &inserted, 0, 0),
            0);
  // The puts wait in the table's put buffers until they are flushed.
  ASSERT_EQ(table_->puts()->FlushPutBuffers(client_), 0);
  ASSERT_EQ(inserted.errors.size(), 30u);
  for (size_t i = 0; i < inserted.errors.size(); ++i) {
    // The null record is reported like the others, with code 22 at index 4, so there are 30
    // reports but 29 stored rows.
    EXPECT_EQ(inserted.errors[i], inserted.indexes[i] == 4 ? 22 : 0) << inserted.indexes[i];
  }
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 29u);
  EXPECT_EQ(ScanAll(1000).size(), 29u);

  std::vector<std::string> keys;
  // Ten keys, 0 to 360. The fifth, 160, belongs to the null record and was not stored; deleting it
  // still reports 0. Nine rows go, and 29 - 9 = 20 remain.
  for (int i = 0; i < 10; ++i) keys.push_back(RowKey(i * 40));
  std::vector<KeyBytes> keyBytes;
  for (const std::string &k : keys) keyBytes.push_back(Bytes(k));
  Batches deleted;
  ASSERT_EQ(JsonDeleteRecordsAsync(json_.get(), json_.get(), &arena_, keyBytes.data(), 10,
                                   Batches::Collect, &deleted),
            0);
  ASSERT_EQ(table_->puts()->FlushPutBuffers(client_), 0);
  EXPECT_EQ(deleted.errors, std::vector<int32_t>(10, 0));
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 20u);
}

TEST_F(JsonTableClientTest, ServerFailuresReachTheRecords) {
  cluster_->switchboard().Script(kTable, 9, {testcluster::Outcome::Status(13)});
  // The script holds one failure and each record has its own call, so the first record takes the
  // failure and the second goes through. The batch as a whole returns 0; callers have to look at
  // codes.
  JsonRecord *records[] = {Sample(&arena_, 1), Sample(&arena_, 2)};
  int32_t *codes = nullptr;
  uint8_t *applied = nullptr;
  EXPECT_EQ(EncodeJsonRecords(json_.get(), json_.get(), &arena_, nullptr, records, 2, &codes,
                              &applied, false),
            0);
  EXPECT_EQ(codes[0], 13);
  EXPECT_EQ(applied[0], 0);
  EXPECT_EQ(codes[1], 0);
  EXPECT_EQ(applied[1], 1);

  cluster_->switchboard().Script(kTable, 1, {testcluster::Outcome::Status(13)});
  const std::string key = RowKey(2);
  const KeyBytes keys[] = {Bytes(key)};
  int32_t *deleteCodes = nullptr;
  // Unlike the update above, the delete returns the failure as its own result as well as in the
  // record's code.
  EXPECT_EQ(JsonDeleteRecords(json_.get(), json_.get(), &arena_, keys, 1, &deleteCodes), 13);
  EXPECT_EQ(deleteCodes[0], 13);
  // Record 1 was not applied and the delete of record 2 failed, so exactly row 2 is left.
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 1u);
}

// Runs the same table and families with wire security on.
class SecureJsonTableClientTest : public JsonTableClientTest {
 protected:
  void SetUp() override {
    // Replaces the SetUp of the base fixture instead of extending it, as that one would start a
    // cluster without security.
    SetUpCluster(true);
    // A fatal failure inside SetUpCluster returns from that function alone; without this check the
    // lines below could use a cluster or table that was not made.
    if (HasFatalFailure()) return;
    // Server and client are both switched before Start, so that creating the families and opening
    // the client already run on a secure table.
    cluster_->tables().SetSecure(tableFid_, true);
    table_->SetWireSecure(true);
    Start();
  }
};

TEST_F(SecureJsonTableClientTest, DocumentsTravelEncrypted) {
  Insert({5, 600});
  for (const auto &request : cluster_->switchboard().Requests(kTable, 9)) {
    fs::UpdateAndGetRequest sent;
    ASSERT_TRUE(sent.ParseFromString(request.message));
    EXPECT_TRUE(sent.has_putencryptkey());
  }
  // Reading the text back shows that the encrypted writes were stored in a form the client can
  // decode.
  std::vector<JsonRecord *> got = Fetch({5, 600});
  ASSERT_NE(got[1], nullptr);
  EXPECT_EQ(Text(got[1]->GetString("name", 4)), "doc600");
  EXPECT_EQ(ScanAll(1).size(), 2u);
}

TEST_F(JsonTableClientTest, AMillionDocumentsAreScannedOnceAndInOrder) {
  // One document goes through the client, so the server holds a row in the real stored form that
  // can be copied instead of inserting a million.
  Insert({1});
  // The stored document under a million keys across four tablets.
  constexpr int kDocs = 1'000'000;
  cluster_->tables().Split(tableFid_, RowKey(250'000));
  cluster_->tables().Split(tableFid_, RowKey(750'000));
  cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    // Copied by value, since clear() destroys the original. The lambda then adds keys in rising
    // order, so the hint at the end spares a search for each insert.
    const testcluster::SimRow stored = t.rows.at(RowKey(1));
    t.rows.clear();
    for (int i = 0; i < kDocs; ++i) t.rows.emplace_hint(t.rows.end(), RowKey(i), stored);
  });
  client_->set_scanPrefetchBytes(0);
  JsonScanSource scanner(client_, table_.get(), "", "");
  // A separate arena, because it is reset during the scan and the fixture's arena may hold records
  // still in use.
  Arena arena(TagMisc);
  int next = 0;
  while (JsonRecord *r = JsonScanNextRecord(json_.get(), &scanner, &arena)) {
    ASSERT_EQ(std::string(reinterpret_cast<const char *>(r->key), r->keyLength), RowKey(next));
    int64_t b = -1;
    ASSERT_EQ(r->GetLong("a.b", 3, &b), 0);
    // Every row is a copy of document 1, so a.b is 1 whatever the key; the order is judged by the
    // key alone.
    ASSERT_EQ(b, 1);
    // Keeps memory bounded over a million rows. The reset comes after the last use of r, whose
    // memory it takes back.
    if (++next % 10000 == 0) arena.Reset();
  }
  // The loop also ends if the scan stops early; the total catches that.
  EXPECT_EQ(next, kDocs);
}


// A JSON table with its default family only: each write's document goes
// to the server as the client's document code made it, field operations
// and all.
class JsonDocumentWritesTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
      t.json = true;
      t.keepsUnreadFamilies = false;
    });
    ASSERT_EQ(JsonTableClient::Open(client_, table_.get(), &json_), 0);
  }
  // Wraps the operations of write in a record under key_. The callers keep write alive until their
  // call or flush is done.
  JsonRecord *Record(doctest::DocumentWrite &write) {
    auto *record = JsonRecord::New(&arena_, reinterpret_cast<const uint8_t *>(key_.data()),
                                   key_.size(), false);
    record->document = write.doc();
    return record;
  }
  // The write as one conditional update: its code, applied or not.
  std::pair<int32_t, bool> Update(doctest::DocumentWrite &write,
                                  const fs::FilterMsg *condition = nullptr) {
    // The result has three useful forms: {0, true} was written, {0, false} was refused by the
    // condition without an error, and a nonzero code is a failure. Without a condition the call
    // gets a null array, not an array holding null.
    JsonRecord *record = Record(write);
    const google::protobuf::MessageLite *conditions[] = {condition};
    int32_t *codes = nullptr;
    uint8_t *applied = nullptr;
    EncodeJsonRecords(json_.get(), json_.get(), &arena_, condition ? conditions : nullptr,
                      &record, 1, &codes, &applied, false);
    return {codes[0], applied[0] == 1};
  }
  // The document read back (with only `path` when given); "-" for none.
  std::string Read(const std::string &path = "") {
    // paths has one entry in any case; a count of 0 makes the call ignore it and return the whole
    // document.
    const KeyBytes keys[] = {Bytes(key_)};
    const KeyBytes paths[] = {Bytes(path)};
    JsonRecord *records[] = {nullptr};
    int32_t *codes = nullptr;
    EXPECT_EQ(JsonGetRecords(json_.get(), json_.get(), &arena_, keys, 1, paths,
                             path.empty() ? 0 : 1, &codes, records, false),
              0);
    EXPECT_EQ(codes[0], 0);
    return records[0] ? doctest::DocumentText(records[0]->document) : "-";
  }

  // One key for all writes of a test, so each write meets the document the earlier ones left
  // behind.
  const std::string key_ = RowKey(42);
  Arena arena_{TagMisc};
  std::unique_ptr<JsonTableClient> json_;
};

TEST_F(JsonDocumentWritesTest, EachFieldOperationReadsBackMerged) {
  // The steps build on each other: each expected text is the previous one with a single change, so
  // their order matters. Fields are printed in name order, which is why prefs comes before user
  // although user was put first. Setting a map keeps its other fields, while replacing it drops
  // them.
  struct Step {
    const char *what;
    std::function<void(doctest::DocumentWrite &)> write;
    const char *read;
  } steps[] = {
      {"insert",
       [](auto &w) {
         w.Put("user", "ann").Put("prefs.theme", "dark").Put("prefs.size", 2).Put("visits", 3);
       },
       "{prefs:{size:2,theme:\"dark\"},user:\"ann\",visits:3}"},
      {"set", [](auto &w) { w.Set("visits", 4); },
       "{prefs:{size:2,theme:\"dark\"},user:\"ann\",visits:4}"},
      {"set a new field", [](auto &w) { w.Set("prefs.lang", "en"); },
       "{prefs:{lang:\"en\",size:2,theme:\"dark\"},user:\"ann\",visits:4}"},
      {"delete a field", [](auto &w) { w.Delete("prefs.size"); },
       "{prefs:{lang:\"en\",theme:\"dark\"},user:\"ann\",visits:4}"},
      {"merge into a map", [](auto &w) { w.Set("prefs", w.Map({{"zoom", 1}})); },
       "{prefs:{lang:\"en\",theme:\"dark\",zoom:1},user:\"ann\",visits:4}"},
      {"replace a map", [](auto &w) { w.Replace("prefs", w.Map({{"zoom", 2}})); },
       "{prefs:{zoom:2},user:\"ann\",visits:4}"},
      {"set another type", [](auto &w) { w.Set("visits", "many"); },
       "{prefs:{zoom:2},user:\"ann\",visits:\"many\"}"},
      {"set an array", [](auto &w) { w.Set("tags", w.Array({1, 2})); },
       "{prefs:{zoom:2},tags:[1,2],user:\"ann\",visits:\"many\"}"},
      {"replace an array", [](auto &w) { w.Replace("tags", w.Array({3})); },
       "{prefs:{zoom:2},tags:[3],user:\"ann\",visits:\"many\"}"},
      {"delete a map", [](auto &w) { w.Delete("prefs"); },
       "{tags:[3],user:\"ann\",visits:\"many\"}"},
      {"delete an array", [](auto &w) { w.Delete("tags"); }, "{user:\"ann\",visits:\"many\"}"},
  };
  for (const Step &step : steps) {
    // A new write for each step, so it carries that step's operation alone and the rest of the
    // text must come from what is stored.
    doctest::DocumentWrite write;
    step.write(write);
    EXPECT_EQ(Update(write), std::make_pair(0, true)) << step.what;
    EXPECT_EQ(Read(), step.read) << step.what;
  }
  EXPECT_EQ(Read("user"), "{user:\"ann\"}");
  // prefs was deleted by a step above. A projection that matches nothing gives no record, not an
  // empty document.
  EXPECT_EQ(Read("prefs.zoom"), "-");

  // A scan reads the merged document too.
  JsonScanSource scanner(client_, table_.get(), "", "");
  JsonRecord *scanned = JsonScanNextRecord(json_.get(), &scanner, &arena_);
  ASSERT_NE(scanned, nullptr);
  EXPECT_EQ(doctest::DocumentText(scanned->document), "{user:\"ann\",visits:\"many\"}");
  // The many writes made one row, so a second call finds the end.
  EXPECT_EQ(JsonScanNextRecord(json_.get(), &scanner, &arena_), nullptr);

  // Deleting the document, then a field of it, leaves nothing.
  const KeyBytes keys[] = {Bytes(key_)};
  int32_t *codes = nullptr;
  ASSERT_EQ(JsonDeleteRecords(json_.get(), json_.get(), &arena_, keys, 1, &codes), 0);
  doctest::DocumentWrite field;
  field.Delete("user");
  // The field delete is accepted and counts as applied, but it must not bring the document back:
  // the read finds none and the row count is 0.
  EXPECT_EQ(Update(field), std::make_pair(0, true));
  EXPECT_EQ(Read(), "-");
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 0u);
}

TEST_F(JsonDocumentWritesTest, ConditionsJudgeTheMergedDocument) {
  doctest::DocumentWrite insert, set, tryOld, tryNew;
  insert.Put("n", 7).Put("s", "x");
  set.Set("n", 8);
  tryOld.Set("s", "old");
  tryNew.Set("s", "new");
  ASSERT_EQ(Update(insert), std::make_pair(0, true));
  ASSERT_EQ(Update(set), std::make_pair(0, true));
  Arena arena(TagMisc);
  // The stored n was inserted as 7 and then set to 8 by a separate write. A condition judged on
  // the inserted document would let seven pass; on the merged one only eight holds.
  const fs::FilterMsg seven = MakeFieldConditionFilter(fs::EQUAL, 1, "n", 7, &arena);
  const fs::FilterMsg eight = MakeFieldConditionFilter(fs::EQUAL, 1, "n", 8, &arena);
  EXPECT_EQ(Update(tryOld, &seven), std::make_pair(0, false));
  EXPECT_EQ(Update(tryNew, &eight), std::make_pair(0, true));
  EXPECT_EQ(Read(), "{n:8,s:\"new\"}");
  // A deleted field fails every comparison.
  doctest::DocumentWrite remove, again;
  remove.Delete("n");
  again.Set("s", "again");
  ASSERT_EQ(Update(remove), std::make_pair(0, true));
  // The same condition that passed above is refused now that n is deleted, and s keeps the value
  // "new".
  EXPECT_EQ(Update(again, &eight), std::make_pair(0, false));
  EXPECT_EQ(Read(), "{s:\"new\"}");
}

TEST_F(JsonDocumentWritesTest, APutStampedBeforeTheStoredWritesLosesToThem) {
  doctest::DocumentWrite insert, late, older, newer;
  insert.Put("n", 1);
  ASSERT_EQ(Update(insert), std::make_pair(0, true));
  // Milliseconds, the unit of the row time given to the insert. Taken after the first insert, and
  // the hour used below is far more than the time between the two.
  const int64_t now = CurrentClock().RealtimeNanos() / 1000000;
  // Writes one document with a chosen row time. It flushes before returning because records and
  // done are local. A put that loses to newer data still reports 0, so the outcome shows only in
  // what is read back.
  auto put = [&](doctest::DocumentWrite &write, int64_t rowTime) {
    JsonRecord *records[] = {Record(write)};
    Batches done;
    ASSERT_EQ(JsonInsertRecordsAsync(json_.get(), json_.get(), &arena_, records, 1,
                                     Batches::Collect, &done, 0, rowTime),
              0);
    ASSERT_EQ(table_->puts()->FlushPutBuffers(client_), 0);
    EXPECT_EQ(done.errors, std::vector<int32_t>{0});
  };
  // A whole document stamped an hour ago changes nothing stored since.
  late.Put("n", 2).Put("x", 1);
  // Field x is not stored before, yet it does not appear either: the stored insert is newer than
  // the whole late document, not just than its n.
  put(late, now - 3600 * 1000);
  EXPECT_EQ(Read(), "{n:1}");
  // Fields set an hour ahead win over what is written now.
  newer.Set("n", 3);
  put(newer, now + 3600 * 1000);
  older.Set("n", 4).Set("m", 5);
  // Time is judged field by field here: n = 4 loses to the 3 stamped an hour ahead, while m has no
  // rival and is stored. The update still counts as applied.
  ASSERT_EQ(Update(older), std::make_pair(0, true));
  EXPECT_EQ(Read(), "{m:5,n:3}");
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
