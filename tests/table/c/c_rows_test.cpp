// The C-side row classes: cells encoded per put kind into rowcol bytes
// written independently here, rows round-tripped through the results in
// their three modes, and the put's bookkeeping for the common layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rowfmt/stream_bytes.h"
#include "dbserver.pb.h"
#include "ostracommon.pb.h"
#include "platform/arena.h"
#include "rowfmt/rowcol_writer.h"
#include "table/c/c_get.h"
#include "table/c/c_put.h"
#include "table/c/c_result.h"

namespace tesk {
namespace {

using rowfmt_test::StreamBytes;

// The put buffer's side: an output that appends and advances an offset.
struct RowOutput {
  std::vector<uint8_t> bytes;
  uint64_t current = 0;
  static int Append(void *context, const uint8_t *b, size_t n) {
    auto *out = static_cast<RowOutput *>(context);
    out->bytes.insert(out->bytes.end(), b, b + n);
    out->current += n;
    return 0;
  }
};

std::vector<uint8_t> EncodeOneFamily(TeskCPut *put, fs::CompressedRow *row) {
  RowOutput out;
  RowColWriter writer;
  writer.Init(RowOutput::Append, &out, 0, false, false, false, nullptr);
  uint64_t start = 0;
  EXPECT_EQ(put->EncodeRow(row, nullptr, &writer, &start, &out.current), 0);
  return out.bytes;
}

struct KindCase {
  const char *name;
  uint8_t kind;
  std::string qualifier;
  bool isDelete;
  std::vector<uint8_t> expected;
};

TEST(CCellEncode, EachKindWritesItsItems) {
  const std::vector<KindCase> cases = {
      {"put value", 0, "q", false,
       StreamBytes().ColumnStart().Qualifier("q").Value(true, 7, "v").bytes()},
      {"put column delete", 2, "q", true,
       StreamBytes().ColumnStart().Qualifier("q").Delete(true, 7).bytes()},
      {"cell delete version", 20, "q", true,
       StreamBytes().ColumnStart().Qualifier("q").VersionDelete(true, 7).bytes()},
      {"cell delete column", 25, "q", false,
       StreamBytes().ColumnStart().Qualifier("q").Delete(true, 7).bytes()},
      {"cell delete family", 28, "", false, StreamBytes().Delete(true, 7).bytes()},
      {"async column delete ignores isDelete", 24, "q", true,
       StreamBytes().ColumnStart().Qualifier("q").Delete(true, 7).bytes()},
      {"whole-row delete writes nothing", 17, "q", false, {}},
  };
  for (const KindCase &c : cases) {
    SCOPED_TRACE(c.name);
    TeskCPut put(c.kind, reinterpret_cast<const uint8_t *>("k"), 1, false, false, false, 0, 0);
    TeskCColumnFamily *f = put.familyList->AddColumn("cf", 2, nullptr, 0, true, 3, nullptr, 0);
    f->AddCell(c.qualifier.data(), c.qualifier.size(), "v", 1, 0, 0, 7, c.isDelete);
    fs::CompressedRow row;
    EXPECT_EQ(EncodeOneFamily(&put, &row), c.expected);
    ASSERT_EQ(row.familyindexes_size(), 1);
    EXPECT_EQ(row.familyindexes(0).familyid(), 3);
    EXPECT_EQ(row.familyindexes(0).valuelen(), c.expected.size());
  }
}

TEST(CCellEncode, ContinuedColumnNeedsOpenPreviousCell) {
  TeskCPut put(0, reinterpret_cast<const uint8_t *>("k"), 1, false, false, false, 0, 0);
  TeskCColumnFamily *f = put.familyList->AddColumn("cf", 2, nullptr, 0, true, 1, nullptr, 0);
  f->AddCell("q", 1, "a", 1, 0, 0, 9, false)->lastCell = false;
  f->AddCell("q", 1, "b", 1, 0, 0, 8, false)->firstCell = false;
  fs::CompressedRow row;
  EXPECT_EQ(
      EncodeOneFamily(&put, &row),
      StreamBytes().ColumnStart().Qualifier("q").Value(false, 9, "a").Value(true, 8, "b").bytes());

  TeskCPut bad(0, reinterpret_cast<const uint8_t *>("k"), 1, false, false, false, 0, 0);
  TeskCColumnFamily *g = bad.familyList->AddColumn("cf", 2, nullptr, 0, true, 1, nullptr, 0);
  g->AddCell("q", 1, "a", 1, 0, 0, 9, false);
  g->AddCell("q", 1, "b", 1, 0, 0, 8, false)->firstCell = false;
  RowOutput out;
  RowColWriter writer;
  writer.Init(RowOutput::Append, &out, 0, false, false, false, nullptr);
  uint64_t start = 0;
  fs::CompressedRow badRow;
  EXPECT_EQ(bad.EncodeRow(&badRow, nullptr, &writer, &start, &out.current), -1);
}

TEST(CCellEncode, BulkIndexKeepsTheFamilysTimeRange) {
  TeskCPut put(0, reinterpret_cast<const uint8_t *>("k"), 1, false, false, false, 0, 0);
  TeskCColumnFamily *a = put.familyList->AddColumn("a", 1, nullptr, 0, true, 1, nullptr, 0);
  a->AddCell("x", 1, "1", 1, 0, 0, 30, false);
  a->AddCell("y", 1, "2", 1, 0, 0, 10, false);
  TeskCColumnFamily *b = put.familyList->AddColumn("b", 1, nullptr, 0, true, 2, nullptr, 0);
  b->AddCell("z", 1, "3", 1, 0, 0, INT64_MAX, false);
  BulkFamilyEntry entries[2];
  BulkFamilyIndex index;
  index.entries = entries;
  index.capacity = 2;
  RowOutput out;
  RowColWriter writer;
  writer.Init(RowOutput::Append, &out, 0, false, false, false, nullptr);
  uint64_t start = 0;
  ASSERT_EQ(put.EncodeRow(nullptr, &index, &writer, &start, &out.current), 0);
  ASSERT_EQ(index.count, 2);
  EXPECT_EQ(entries[0].minTime, 10);
  EXPECT_EQ(entries[0].maxTime, 30);
  EXPECT_EQ(entries[1].minTime, INT64_MAX);
  EXPECT_EQ(entries[1].maxTime, INT64_MIN);
  EXPECT_EQ(uint64_t(entries[0].size + entries[1].size), out.bytes.size());
  // A full index is refused instead of written past.
  index.count = 2;
  EXPECT_EQ(put.EncodeRow(nullptr, &index, &writer, &start, &out.current), 22);
}

// A row of two families put through the put encoder, then read back by a
// cell-mode result.
TEST(CResult, PutRowRoundTripsThroughCellMode) {
  const std::string key = "row1";
  TeskCPut put(0, reinterpret_cast<const uint8_t *>(key.data()), key.size(), false, false, false,
               0, 0);
  TeskCColumnFamily *a = put.familyList->AddColumn("a", 1, nullptr, 0, true, 4, nullptr, 0);
  a->AddCell("c1", 2, "hello", 5, 0, 0, 100, false);
  a->AddCell("c2", 2, "", 0, 0, 0, 101, false);
  TeskCColumnFamily *b = put.familyList->AddColumn("b", 1, nullptr, 0, true, 9, nullptr, 0);
  b->AddCell("x", 1, "world", 5, 0, 0, 102, false);
  fs::CompressedRow row;
  std::vector<uint8_t> data(key.begin(), key.end());
  std::vector<uint8_t> families = EncodeOneFamily(&put, &row);
  data.insert(data.end(), families.begin(), families.end());
  row.set_keylen(key.size());

  TeskCResult result(nullptr, 0, nullptr, 0, data.data(), key.size(), 0, false, false);
  ASSERT_EQ(result.ExtractResult(data.data(), data.size(), row), 0);
  ASSERT_EQ(result.GetFamilyCount(), 2);
  EXPECT_EQ(result.GetFamilyId(1), 9);
  ASSERT_EQ(result.GetCellCount(), 3);
  TeskCKeyValue *cell = result.GetCell(0, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cell->value), cell->valueLength), "hello");
  EXPECT_EQ(cell->time, 100);
  EXPECT_EQ(result.GetCell(0, 1)->valueLength, 0u);
  cell = result.GetCell(1, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cell->qualifier), cell->qualifierLength),
            "x");
  // The families must lie inside the data given.
  TeskCResult shortResult(nullptr, 0, nullptr, 0, data.data(), key.size(), 0, false, false);
  EXPECT_EQ(shortResult.ExtractResult(data.data(), data.size() - 1, row), -1);
}

TEST(CResult, FamilyDeleteKeptByExtractResultDroppedFromReplies) {
  std::vector<uint8_t> family = StreamBytes().Delete(true, 5).bytes();
  fs::CompressedRow row;
  row.set_keylen(0);
  auto *index = row.add_familyindexes();
  index->set_familyid(1);
  index->set_valuelen(family.size());
  TeskCResult kept(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, false);
  ASSERT_EQ(kept.ExtractResult(family.data(), family.size(), row), 0);
  EXPECT_EQ(kept.GetCellCount(), 1);
  EXPECT_EQ(kept.GetCell(0, 0)->columnDelete, 1u);

  fs::GetResponse_Row reply;
  reply.set_num2(0);
  *reply.add_familyindexes() = *index;
  TeskCResult dropped(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, false);
  ASSERT_EQ(dropped.ExtractFromResponse(family.data(), family.size(), reply), 0);
  EXPECT_EQ(dropped.GetFamilyCount(), 1);
  EXPECT_EQ(dropped.GetCellCount(), 0);
}

TEST(CResult, ReplyOffsetsAreBoundsChecked) {
  std::vector<uint8_t> data(16, 0);
  struct Case {
    const char *name;
    uint32_t start;
    uint32_t size;
    bool json;
  };
  const Case cases[] = {
      {"start past the end", 17, 0, true},
      {"family past the end", 8, 9, true},
      {"cell family past the end", 8, 9, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::GetResponse_Row reply;
    reply.set_num2(c.start);
    auto *index = reply.add_familyindexes();
    index->set_familyid(1);
    index->set_valuelen(c.size);
    TeskCResult result(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, c.json);
    EXPECT_EQ(result.ExtractFromResponse(data.data(), data.size(), reply), -22);
  }
}

TEST(CResult, JsonModeRecordsFamilyOffsets) {
  std::vector<uint8_t> reply(3, 0xee);
  std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6};
  reply.insert(reply.end(), payload.begin(), payload.end());
  fs::GetResponse_Row row;
  row.set_num2(3);
  for (auto [id, size] : {std::pair<int, int>{2, 4}, {5, 2}}) {
    auto *index = row.add_familyindexes();
    index->set_familyid(id);
    index->set_valuelen(size);
  }
  TeskCResult result(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, true);
  ASSERT_EQ(result.ExtractFromResponse(reply.data(), reply.size(), row), 0);
  ASSERT_EQ(result.GetFamilyCount(), 2);
  EXPECT_EQ(result.GetFamilyOffset(0), 0);
  EXPECT_EQ(result.GetFamilyOffset(1), 4);
  KeyBytes buffer = result.GetJsonRowBuffer();
  EXPECT_EQ(buffer.data, reply.data() + 3);
  EXPECT_EQ(buffer.length, 6u);
}

TEST(CResult, ScannedRowOwnsItsCopy) {
  std::vector<uint8_t> fam =
      StreamBytes().ColumnStart().Qualifier("q").Value(true, 4, "val").bytes();
  std::vector<uint8_t> buffer = {'k', 'e', 'y'};
  buffer.insert(buffer.end(), fam.begin(), fam.end());
  int32_t ids[] = {6};
  int32_t sizes[] = {int32_t(fam.size())};
  ScannedRow scanned{3, fam.size(), buffer.data(), ids, sizes, 1};
  TeskCResult result(nullptr, 0, nullptr, 0, nullptr, 0, 0, true, false);
  RowDecoder decoder;
  ASSERT_EQ(result.ExtractScannedRow(scanned, &decoder), 0);
  std::fill(buffer.begin(), buffer.end(), 0);  // the scanner reuses its buffer
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(result.rowKey), result.rowKeyLength), "key");
  hb_cell_t cell;
  result.columnFamilies[0]->name = "fam";
  result.columnFamilies[0]->nameLength = 3;
  ASSERT_EQ(result.columnFamilies[0]->FindCell("q", 1, &cell), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cell.value), cell.valueLength), "val");
  EXPECT_EQ(cell.time, 4);
  EXPECT_EQ(cell.familyId, 6u);
  EXPECT_EQ(result.columnFamilies[0]->GetCell(1, &cell), 34);
  EXPECT_EQ(result.columnFamilies[0]->FindCell("r", 1, &cell), 2);
  // A corrupt family fails the row.
  sizes[0] = int32_t(fam.size()) + 1;
  TeskCResult bad(nullptr, 0, nullptr, 0, nullptr, 0, 0, true, false);
  EXPECT_EQ(bad.ExtractScannedRow(scanned, &decoder), -22);
}

TEST(CResult, IncrementResultsCountMismatchIsAnError) {
  TeskCPut put(0, reinterpret_cast<const uint8_t *>("k"), 1, false, false, false, 0, 0);
  TeskCColumnFamily *f = put.familyList->AddColumn("f", 1, nullptr, 0, true, 1, nullptr, 0);
  f->AddCell("a", 1, nullptr, 0, 0, 0, 0, false);
  f->AddCell("b", 1, nullptr, 0, 0, 0, 0, false);
  TeskCResult result(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, false);
  std::vector<TeskColumnFamily *> families(put.familyList->families.begin(),
                                           put.familyList->families.end());
  result.CopyFamiliesFromMutation(families);
  fs::IncrementResponse response;
  response.set_status(0);
  auto *c = response.add_cells();
  c->set_value(41);
  EXPECT_EQ(result.ApplyIncrementResults(response), 22);
  c = response.add_cells();
  c->set_status(5);
  c->set_value(0x100000007LL);
  EXPECT_EQ(result.ApplyIncrementResults(response), 5);
  // Each new counter is given whole, as the table keeps it: 8 bytes, most
  // significant first.
  hb_cell_t cell;
  ASSERT_EQ(result.columnFamilies[0]->GetCell(1, &cell), 0);
  EXPECT_EQ(std::vector<uint8_t>(cell.value, cell.value + cell.valueLength),
            (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 7}));
  ASSERT_EQ(result.columnFamilies[0]->GetCell(0, &cell), 0);
  EXPECT_EQ(std::vector<uint8_t>(cell.value, cell.value + cell.valueLength),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 41}));

  fs::AppendResponse append;
  append.set_status(0);
  append.add_values("x");
  EXPECT_EQ(result.ApplyNewValues(append), 22);
}

struct Names : FamilyNameSource {
  int calls = 0;
  char *GetColumnFamilyName(int32_t id) override {
    ++calls;
    return id == 1 ? strdup("first") : nullptr;
  }
};

TEST(CResult, FamilyNamesSharedThroughTheCache) {
  Names names;
  FamilyNameCache cache;
  std::vector<uint8_t> reply;
  fs::GetResponse_Row row;
  row.add_familyindexes()->set_familyid(1);
  auto *one = new TeskCResult(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, true);
  TeskCResult two(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, true);
  ASSERT_EQ(one->ExtractFromResponse(reply.data(), 0, row), 0);
  ASSERT_EQ(two.ExtractFromResponse(reply.data(), 0, row), 0);
  ASSERT_EQ(one->ResolveFamilyNames(&names, &cache), 0);
  ASSERT_EQ(two.ResolveFamilyNames(&names, &cache), 0);
  EXPECT_EQ(names.calls, 1);
  FamilyNameRecord *record = cache.Find(1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->refCount.load(), 3);
  delete one;
  EXPECT_EQ(record->refCount.load(), 2);
  EXPECT_EQ(std::string(record->data, record->length), "first");

  // A reply's family the table does not name, or one without an id, ends
  // the look-up with 12: no family of a result handed out is left without
  // its name.
  for (int32_t id : {2, 0, -1}) {
    SCOPED_TRACE(id);
    fs::GetResponse_Row unknown;
    unknown.add_familyindexes()->set_familyid(1);
    unknown.add_familyindexes()->set_familyid(id);
    TeskCResult three(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, true);
    ASSERT_EQ(three.ExtractFromResponse(reply.data(), 0, unknown), 0);
    EXPECT_EQ(three.ResolveFamilyNames(&names, &cache), 12);
  }
}

// Completions of a flushed chain; a completion that destroys its put must
// not stop the rest of the chain.
TEST(CPut, CompleteRunsTheChainEvenWhenPutsAreDestroyed) {
  std::vector<std::pair<int, int>> seen;
  struct Ctx {
    std::vector<std::pair<int, int>> *seen;
    int number;
    TeskCPut *put;
  };
  auto done = [](int error, void *context) {
    auto *c = static_cast<Ctx *>(context);
    c->seen->push_back({c->number, error});
    delete c->put;
  };
  Ctx ctx[3];
  TeskCPut *puts[3];
  for (int i = 0; i < 3; ++i) {
    puts[i] = new TeskCPut(1, reinterpret_cast<const uint8_t *>("k"), 1, false, false, false, 0, 0);
    ctx[i] = {&seen, i, puts[i]};
    puts[i]->SetCompletion(done, &ctx[i]);
  }
  puts[0]->SetNext(puts[1]);
  puts[1]->SetNext(puts[2]);
  puts[0]->Complete(5);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 5}, {1, 5}, {2, 5}}));
}

TEST(CPut, RowSizeKindAndVersionIdKey) {
  TeskCPut put(0, reinterpret_cast<const uint8_t *>("abc"), 3, false, false, false, 0, 0);
  TeskCColumnFamily *f = put.familyList->AddColumn("f", 1, nullptr, 0, true, 1, nullptr, 0);
  f->AddCell("qq", 2, nullptr, 0, 0, 0, 0, false);
  f->AddCell("q", 1, nullptr, 0, 0, 0, 0, false);
  EXPECT_EQ(put.GetRowTotalBytes(), 3u + (2 + 8) + (1 + 8));
  EXPECT_EQ(put.GetCellCount(), 2u);
  EXPECT_EQ(put.GetCellAt(1), f->kvs[1]);
  EXPECT_EQ(put.GetCellAt(2), nullptr);
  EXPECT_EQ(put.GetCellAt(-1), nullptr);

  auto *arow = new AsyncRow();
  arow->row.set_rowlen(77);
  TeskCPut prepared(arow);
  prepared.kind = 20;
  EXPECT_EQ(prepared.GetKind(), 0);
  EXPECT_EQ(prepared.GetRowTotalBytes(), 77u);
  EXPECT_EQ(prepared.GetTimestamp(), INT64_MAX) << "a prepared row is the newest version";

  TeskCPut indexed(reinterpret_cast<const uint8_t *>("hello"), 5, 0);
  indexed.SetGenerateVersionId(true);
  indexed.SetGenerateVersionId(true);
  ASSERT_EQ(indexed.key.length, 17u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(indexed.key.data), 7), "hello#W");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(indexed.key.data) + 7, 10),
            std::string(10, '\0'));
  EXPECT_TRUE(indexed.WantsIndexResponse());
  fs::OSTRAPutResponse response;
  response.set_versionid("v123");
  indexed.ApplyIndexResponse(response, 4);
  ASSERT_NE(indexed.result, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(indexed.result->versionId),
                        indexed.result->versionIdLength),
            "v123");
  delete indexed.result;

  // The schema version of the flush that wrote it, in a result made for
  // the purpose when the put has none, or in the one it has.
  put.SetSchemaVersion(9);
  ASSERT_NE(put.result, nullptr);
  EXPECT_EQ(put.result->schemaVersion, 9);
  EXPECT_FALSE(put.result->isJson);
  EXPECT_EQ(put.result->GetFamilyCount(), 0);
  TeskCResult *made = put.result;
  put.SetSchemaVersion(10);
  EXPECT_EQ(put.result, made);
  EXPECT_EQ(made->schemaVersion, 10);
  delete made;
}

TEST(CPut, PreEncodedFamiliesGoRawWithRowTime) {
  const uint8_t doc1[] = {1, 2, 3};
  const uint8_t doc2[] = {4, 5};
  for (int64_t rowTime : {int64_t(0), int64_t(99)}) {
    SCOPED_TRACE(rowTime);
    TeskCPut put(1, reinterpret_cast<const uint8_t *>("k"), 1, true, false, false, rowTime, 0);
    put.AddEncodedFamily(2, "a", 1, doc1, 3);
    put.AddEncodedFamily(7, "b", 1, doc2, 2);
    EXPECT_EQ(put.GetCellCount(), 2u);
    EXPECT_EQ(put.GetRowTotalBytes(), 1u + 3 + 2);
    fs::CompressedRow row;
    EXPECT_EQ(EncodeOneFamily(&put, &row), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(row.familyindexes_size(), 2);
    EXPECT_EQ(row.familyindexes(1).familyid(), 7);
    EXPECT_EQ(row.familyindexes(1).valuelen(), 2u);
    EXPECT_EQ(row.has_timestamp(), rowTime != 0);
  }
}

TEST(CGet, ProjectionAndDecodeModes) {
  TeskCGet get;
  fs::RowConstraint empty;
  get.constraint.FillRowConstraint(&empty, false, false);
  EXPECT_EQ(empty.maxversions(), 1);
  EXPECT_TRUE(empty.has_maxversions());
  EXPECT_FALSE(empty.has_minstamp());
  EXPECT_FALSE(empty.has_maxstamp());
  EXPECT_EQ(empty.families_size(), 0);

  get.AddColumn("f", 1, "a", 1, true, 3);
  get.AddColumn("f", 1, "b", 1, true, 3);
  get.AddColumn("f", 1, "a", 1, true, 3);
  fs::RowConstraint c;
  get.constraint.FillRowConstraint(&c, false, false);
  ASSERT_EQ(c.families_size(), 1);
  EXPECT_EQ(c.families(0).familyid(), 3);
  EXPECT_EQ(c.families(0).qualifiers_size(), 2);

  // A heap result holds cells, whatever mode is asked for; one in an
  // arena takes the mode asked for.
  const std::vector<uint8_t> cells = {0x84, 1, 0, 'a', 0x90, 5, 0, 0, 0, 0, 0, 0, 0, 1, 'v'};
  fs::GetResponse_Row row;
  auto *index = row.add_familyindexes();
  index->set_familyid(3);
  index->set_valuelen(static_cast<uint32_t>(cells.size()));
  ASSERT_EQ(get.DecodeResult(cells.data(), cells.size(), row, true, 8, nullptr), 0);
  ASSERT_NE(get.result, nullptr);
  EXPECT_FALSE(get.result->isJson);
  EXPECT_TRUE(get.resultOwned);
  ASSERT_EQ(get.result->GetCellCount(), 1);
  EXPECT_EQ(get.result->GetCell(0, 0)->time, 5);

  const std::vector<uint8_t> document = {9, 9};
  index->set_valuelen(2);
  Arena arena(ArenaTag{});
  TeskCGet inArena;
  ASSERT_EQ(inArena.DecodeResult(document.data(), document.size(), row, true, 8, &arena), 0);
  EXPECT_FALSE(inArena.resultOwned);
  EXPECT_TRUE(inArena.result->isJson);
  EXPECT_EQ(inArena.result->GetJsonRowBuffer().length, 2u);
  EXPECT_EQ(inArena.result->schemaVersion, 8);
}

TEST(CUpdateAndGet, LastRowWinsAndConditionResult) {
  TeskCUpdateAndGet u(1);
  fs::UpdateAndGetResponse response;
  response.set_status(0);
  auto *r = response.add_rows();
  r->set_checkresult(1);
  r->set_status(4);
  r = response.add_rows();
  r->set_checkresult(0);
  r->set_status(6);
  EXPECT_EQ(u.ApplyResponse(response), 0);
  EXPECT_EQ(u.rowResult, 6);
  EXPECT_EQ(u.conditionFailed, 0);
  EXPECT_EQ(u.SetConditionResult(false), 22);
  EXPECT_EQ(u.SetConditionResult(true), 0);
  EXPECT_EQ(u.conditionFailed, 0);
}

}  // namespace
}  // namespace tesk
