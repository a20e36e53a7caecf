// JSON records split into family buffers and rebuilt, and the JSON table
// operations over an in-memory table: inserts, gets with projections,
// deletes, asynchronous batches and scans. Stored family buffers are
// checked with the document decoder on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rowfmt/doc_test_util.h"
#include "dbserver.pb.h"
#include "table/fake_json_table.h"
#include "platform/arena.h"
#include "rowfmt/id_string_map.h"
#include "table/json/json_record.h"
#include "table/json/json_table_ops.h"

namespace tesk {
namespace {

using table_test::FakeJsonTable;

// Points straight at the caller's characters and leaves the terminator out of the length, so the
// text must outlive every use of the result. The tests pass string literals, which do.
KeyBytes Bytes(const char *s) {
  return KeyBytes{reinterpret_cast<const uint8_t *>(s), std::strlen(s)};
}

// The empty path marks the default family, which takes the fields no other family claims.
// SampleRecord sets nothing under z, so family 3 is the absent one in the tests that encode it.
std::vector<table_test::FakeFamily> ThreeFamilies() {
  return {{1, "", "default"}, {2, "a.b", "ab"}, {3, "z", "z", 2}};
}

// {name: "x", a: {b: 5, c: "s"}, n: 7}
JsonRecord *SampleRecord(Arena *arena, const std::string &key) {
  // The key bytes are copied into the arena because the record is handed a pointer, and the
  // std::string behind key may be a temporary, as in the loop of fifty keys further down. No
  // terminator is added; the length travels separately.
  auto *copy = static_cast<uint8_t *>(arena->AllocateUnaligned(key.size()));
  std::memcpy(copy, key.data(), key.size());
  JsonRecord *r = JsonRecord::New(arena, copy, key.size(), true);
  r->SetString("name", 4, doctest::ArenaText(arena, "x"));
  r->SetLong("a.b", 3, 5);
  r->SetString("a.c", 3, doctest::ArenaText(arena, "s"));
  r->SetLong("n", 1, 7);
  return r;
}

std::string Text(DocBytes *b) {
  return b ? std::string(reinterpret_cast<const char *>(b->data), b->length) : "<none>";
}

TEST(JsonFieldPath, FamilyChosenAtSegmentBoundaries) {
  FakeJsonTable table({{1, "", "default"}, {2, "a", "fa"}, {3, "a.b", "fab"}, {4, "x[0]", "fx"}});
  struct Case {
    const char *path;
    int32_t family;
    const char *qualifier;
  };
  // The longest family path that ends at a segment boundary wins, and the matched part of the path
  // is replaced by v. With families a and a.b, "a.b.c" gives family 3 and "v.c", while "a.bc" only
  // shares letters with a.b and falls back to family 2 as "v.bc". "ab" matches neither and stays
  // whole in the default family. An index opens a segment just as a dot does, so "a[2]" becomes
  // "v[2]".
  const Case cases[] = {
      {"a.b.c", 3, "v.c"}, {"a.b", 3, "v"},   {"a.bc", 2, "v.bc"}, {"ab", 1, "ab"},
      {"a[2]", 2, "v[2]"}, {"x[0].y", 4, "v.y"}, {"q", 1, "q"},
  };
  Arena arena(TagMisc);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    KeyBytes q, group;
    int32_t id = 0;
    ASSERT_EQ(ResolveFieldPathFamily(&table, &arena, Bytes(c.path), &q, &id, &group), 0);
    EXPECT_EQ(id, c.family);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(q.data), q.length), c.qualifier);
  }
  // The fake counts the references taken on it; zero here means that each resolve gave back what
  // it took.
  EXPECT_EQ(table.references, 0);

  fs::RowConstraint projection;
  // The paths are given in the order of families 3, 1, 2, but the projection comes out by family
  // id: 1, 2, 3. Family 4 has no path here and is left out, hence three entries and not four.
  const KeyBytes paths[] = {Bytes("a.b.c"), Bytes("q"), Bytes("a.x")};
  ASSERT_EQ(BuildJsonProjection(&table, &arena, paths, 3, &projection), 0);
  EXPECT_EQ(projection.maxversions(), 1);
  ASSERT_EQ(projection.families_size(), 3);
  EXPECT_EQ(projection.families(0).familyid(), 1);
  EXPECT_EQ(projection.families(1).familyid(), 2);
  EXPECT_EQ(projection.families(1).qualifiers(0), "v.x");
  EXPECT_EQ(projection.families(2).qualifiers(0), "v.c");
}

TEST(JsonRows, RecordRoundTripsThroughFamilyBuffers) {
  FakeJsonTable table(ThreeFamilies());
  Arena arena(TagMisc);
  JsonRecord *record = SampleRecord(&arena, "k1");
  FamilyBuffer *list = nullptr;
  int count = 0;
  // The list pointer must be null on entry, since the encoder allocates the list itself. It yields
  // one buffer per family of the table, in table order, so list[1] below is the family of a.b.
  ASSERT_EQ(EncodeJsonRecordToRowCols(&arena, &table, record, &list, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(table.references, 0);

  // The family of a.b holds {v: 5}, read by the document decoder alone.
  Document *family = nullptr;
  // DecodeRoot is given a vector, so the family's bytes are copied out of the list first. The list
  // itself stays intact for the full decode below.
  std::vector<uint8_t> bytes(list[1].data, list[1].data + list[1].length);
  ASSERT_EQ(doctest::DecodeRoot(&arena, bytes, &family), 0);
  int64_t v = 0;
  ASSERT_EQ(family->GetLong("v", 1, &v), 0);
  EXPECT_EQ(v, 5);

  // The key is not part of the family buffers, so the new record is given the key of the old one.
  JsonRecord *back = JsonRecord::New(&arena, record->key, record->keyLength, false);
  ASSERT_EQ(DecodeJsonRecord(&arena, &table, list, count, back), 0);
  // Decoding puts the value stored as v back at the family's own path, so it reads as a.b again
  // beside a.c, which came from the default family.
  ASSERT_EQ(back->GetLong("a.b", 3, &v), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(Text(back->GetString("a.c", 3)), "s");
  EXPECT_EQ(Text(back->GetString("name", 4)), "x");
  // The absent family z comes back as a NULL delete marker.
  DocValue *z = back->GetValue("z", 1);
  // The record had no z, yet the decoded one holds a value there, so a caller cannot take a
  // non-null GetValue as proof that the field exists. The type has to be looked at too.
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->GetType(), uint32_t(TYPE_NULL));
  // A second encode into a list already given is refused.
  EXPECT_EQ(EncodeJsonRecordToRowCols(&arena, &table, record, &list, &count), 22);
}

TEST(JsonRows, FamilyCountsThatDisagreeKeepTheDocument) {
  FakeJsonTable table(ThreeFamilies());
  // Makes the reported count disagree with the three families the table really lists. The encoder
  // has to notice this before it moves subtrees out of the document, because a refusal after that
  // would leave the caller with a damaged record.
  table.familyCount = 2;
  Arena arena(TagMisc);
  JsonRecord *record = SampleRecord(&arena, "k");
  FamilyBuffer *list = nullptr;
  int count = 0;
  EXPECT_EQ(EncodeJsonRecordToRowCols(&arena, &table, record, &list, &count), 22);
  int64_t v = 0;
  EXPECT_EQ(record->GetLong("a.b", 3, &v), 0);  // nothing detached
  EXPECT_EQ(table.references, 0);
}

TEST(JsonRows, SiblingFamiliesShareOneMapAndNoNameRepeats) {
  Arena arena(TagMisc);
  // The map from family id to path is built by hand here, so the decoder runs without a table. The
  // ids 1 to 3 must match those given to the buffers below.
  IdHashTable ids(7);
  std::string root, ab = "a.b", ac = "a.c";
  ids.Insert(1, &root);
  ids.Insert(2, &ab);
  ids.Insert(3, &ac);
  IdStringMap paths(false, &ids);
  // Default family {a: 1}: a scalar where the families need a map.
  Document *base = Document::New(&arena, true, false);
  base->SetLong("a", 1, 1);
  std::vector<std::vector<uint8_t>> encoded;
  encoded.push_back(doctest::EncodeToVector(base, false));
  // encoded[1] becomes {v: 10} for a.b and encoded[2] becomes {v: 20} for a.c. The buffers made
  // from them hold plain pointers into these vectors, so encoded must stay alive and unchanged
  // until the last decode.
  for (int64_t value : {10, 20}) {
    Document *d = Document::New(&arena, true, false);
    d->SetLong("v", 1, value);
    encoded.push_back(doctest::EncodeToVector(d, false));
  }
  FamilyBuffer buffers[3];
  for (int i = 0; i < 3; ++i)
    buffers[i] = FamilyBuffer{i + 1, encoded[i].data(), uint32_t(encoded[i].size())};
  JsonRecord record(nullptr, 0, &arena, true, false, false);
  // The default family first yields a: 1. Family a.b then needs a map at a, so the scalar gives
  // way, and a.c must join that same map. The result is {a: {b: 10, c: 20}}.
  ASSERT_EQ(DecodeRowColsToJsonRecord(&arena, &paths, buffers, 3, &record), 0);
  int64_t v = 0;
  ASSERT_EQ(record.GetLong("a.b", 3, &v), 0);
  EXPECT_EQ(v, 10);
  ASSERT_EQ(record.GetLong("a.c", 3, &v), 0);
  EXPECT_EQ(v, 20);
  int named = 0;
  // ChildCount counts slots, and a slot may be null after a removal, so only the filled ones are
  // counted. A second filled slot would mean that the name a occurs twice at the root.
  for (uint32_t i = 0; i < record.document->ChildCount(); ++i)
    if (record.document->GetChild(i) != nullptr) ++named;
  EXPECT_EQ(named, 1);
  // A zero-length buffer is refused.
  buffers[1].length = 0;
  JsonRecord other(nullptr, 0, &arena, true, false, false);
  EXPECT_EQ(DecodeRowColsToJsonRecord(&arena, &paths, buffers, 3, &other), 22);
  IdHashTable none(1);
  (void)none;
  // The nodes are released by hand, and last, because paths was built over ids and both decodes
  // above go through it.
  ids.FreeNodes();
}

TEST(JsonRecordSlots, EmptyPathsAndWholeRecordDelete) {
  Arena arena(TagMisc);
  JsonRecord record(nullptr, 0, &arena, true, false, true);
  record.SetLong("x", 1, 3);
  int64_t v = 0;
  // The getters refuse an empty path: GetLong with 22, GetValue with a null pointer.
  EXPECT_EQ(record.GetLong(nullptr, 0, &v), 22);
  EXPECT_EQ(record.GetValue("", 0), nullptr);
  EXPECT_EQ(record.Delete(nullptr, 4), 22);  // a length without characters
  // For Delete, a null path of length zero is valid and means the whole record. It marks the root
  // with a placeholder delete time and leaves the fields in place, which is why x can still be
  // read afterwards.
  EXPECT_EQ(record.Delete(nullptr, 0), 0);
  EXPECT_TRUE(record.document->Times().DeleteTime().IsPlaceholder());
  EXPECT_EQ(record.GetLong("x", 1, &v), 0);
}

// Slots 17 and 18: one value pointer per child slot of the array, a
// deleted element leaving a null; nothing for paths that are empty, name
// no ARRAY or name nothing.
// A map value read as a record: each call makes its own view in the arena,
// reading the map's fields; other values and a missing arena give none.
TEST(JsonRecordSlots, AMapValueIsReadThroughARecordView) {
  Arena arena(TagMisc);
  JsonRecord *record = SampleRecord(&arena, "k");
  DocValue *map = record->GetValue("a", 1);
  ASSERT_NE(map, nullptr);
  JsonRecord *view = map->GetJsonRecord(&arena);
  ASSERT_NE(view, nullptr);
  // The view shares the map's Document and does not copy it, so both see the same fields. Paths
  // are relative to the map: "b" in the view is "a.b" in the record. A view has no key of its own.
  EXPECT_EQ(view->document, map->GetDocument());
  EXPECT_EQ(view->arena, &arena);
  EXPECT_EQ(view->key, nullptr);
  int64_t b = 0;
  EXPECT_EQ(view->GetLong("b", 1, &b), 0);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(Text(view->GetString("c", 1)), "s");
  JsonRecord *again = map->GetJsonRecord(&arena);
  EXPECT_NE(again, view);
  EXPECT_EQ(again->document, view->document);
  EXPECT_EQ(map->GetJsonRecord(nullptr), nullptr);

  EXPECT_EQ(record->GetValue("n", 1)->GetJsonRecord(&arena), nullptr);
  // An array also keeps its elements in a Document, as the walk through arr[0] in a later test
  // shows, but it is still refused as a record. The value's type decides, not the presence of a
  // Document.
  ASSERT_EQ(record->SetArray("list", 4, nullptr, 0), 0);
  EXPECT_EQ(record->GetValue("list", 4)->GetJsonRecord(&arena), nullptr);
}

TEST(JsonRecordSlots, ArrayValuesKeepDeletedElementsAsNulls) {
  Arena arena(TagMisc);
  JsonRecord record(nullptr, 0, &arena, true, false, true);
  DocValue *values[3];
  for (int i = 0; i < 3; ++i) {
    values[i] = DocValue::NewInArena(&arena);
    values[i]->SetLong(10 + i);
  }
  ASSERT_EQ(record.SetArray("a.list", 6, values, 3), 0);
  record.SetLong("a.n", 3, 1);
  // Deleting an element does not close the gap: [10, 11, 12] becomes [10, null, 12]. The count
  // stays 3 and the last element keeps index 2, so callers must check each pointer for null.
  ASSERT_EQ(record.Delete("a.list[1]", 9), 0);

  uint32_t count = 0;
  DocValue **counted = record.GetArrayValues("a.list", 6, &count);
  // The overload without a count must give the same slots, but its caller has to know the length
  // from elsewhere, as the null in the middle does not mark the end.
  DocValue **plain = record.GetArrayValues("a.list", 6);
  ASSERT_NE(counted, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(count, 3u);
  for (DocValue **got : {counted, plain}) {
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0]->GetInteger(), 10);
    EXPECT_EQ(got[1], nullptr);
    ASSERT_NE(got[2], nullptr);
    EXPECT_EQ(got[2]->GetInteger(), 12);
  }
  uint32_t size = 0;
  ASSERT_EQ(record.GetArraySize("a.list", 6, &size), 0);

  struct Case {
    const char *path;
    uint32_t length;
  };
  // In order: no path, a path with length zero, a number, a map, and a name that does not exist.
  for (const Case &c : {Case{nullptr, 0}, Case{"a.list", 0}, Case{"a.n", 3}, Case{"a", 1},
                        Case{"nothing", 7}}) {
    // A refused call must not write the count. The 99 would change if it did, so callers cannot
    // rely on finding zero there after a null result.
    uint32_t untouched = 99;
    EXPECT_EQ(record.GetArrayValues(c.path, c.length), nullptr) << (c.path ? c.path : "null");
    EXPECT_EQ(record.GetArrayValues(c.path, c.length, &untouched), nullptr);
    EXPECT_EQ(untouched, 99u);
  }
  // A record in which nothing was set gives null as well.
  JsonRecord bare(nullptr, 0, &arena, true, false, false);
  EXPECT_EQ(bare.GetArrayValues("a.list", 6, &count), nullptr);
}

// One segment per call: the child it names, and whether it ends the path.
TEST(JsonInsertAtPath, FindChildForNextSegmentWalksOneLevel) {
  Arena arena(TagMisc);
  Document *root = Document::New(&arena, true, false);
  root->SetLong("a.b", 3, 1);
  DocValue *element = DocValue::NewInArena(&arena);
  element->SetLong(4);
  ASSERT_EQ(root->SetArray("arr", 3, &element, 1), 0);

  // The iterator carries the position between calls. Each call uses up one segment, so the second
  // call has to be given the child's Document and the same iterator.
  FieldPathIterator path("a.b", 3);
  // Starts as true so that the EXPECT_FALSE below proves that the call really wrote the flag.
  bool last = true;
  DocKeyValue *a = FindChildForNextSegment(root, &path, &last);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->key), a->keyLength), "a");
  EXPECT_FALSE(last);
  DocKeyValue *b = FindChildForNextSegment(a->value->GetDocument(), &path, &last);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(last);
  EXPECT_EQ(b->value->GetInteger(), 1);

  // The name and the index are separate segments: the first call finds arr and is not at the end,
  // the second takes index 0 and is. Array elements are children of the array's Document and are
  // reached the same way as map fields.
  FieldPathIterator indexed("arr[0]", 6);
  DocKeyValue *arr = FindChildForNextSegment(root, &indexed, &last);
  ASSERT_NE(arr, nullptr);
  EXPECT_FALSE(last);
  DocKeyValue *first = FindChildForNextSegment(arr->value->GetDocument(), &indexed, &last);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->value->GetInteger(), 4);
  EXPECT_TRUE(last);

  struct Case {
    Document *doc;
    const char *path;
  };
  // Covers a name without a child, two badly formed paths and a missing document. All give null,
  // so the caller cannot tell from the result which of these it met.
  for (const Case &c : {Case{root, "missing"}, Case{root, ".a"}, Case{root, "[x"},
                        Case{nullptr, "a"}}) {
    FieldPathIterator it(c.path, static_cast<uint32_t>(std::strlen(c.path)));
    EXPECT_EQ(FindChildForNextSegment(c.doc, &it, &last), nullptr) << c.path;
  }
  // Past the end of the path there is no next segment.
  EXPECT_EQ(FindChildForNextSegment(root, &path, &last), nullptr);
}

TEST(JsonTableOps, InsertGetProjectAndDelete) {
  FakeJsonTable table(ThreeFamilies());
  Arena arena(TagMisc);
  JsonRecord *records[] = {SampleRecord(&arena, "k1"), nullptr, SampleRecord(&arena, "k3")};
  int32_t *codes = nullptr;
  uint8_t *applied = nullptr;
  // The call returns 0 although the middle record is null. A failure of one record is found in its
  // own codes entry and does not stop the ones after it, so callers have to look at codes as well
  // as the result.
  EXPECT_EQ(EncodeJsonRecords(&table, &table, &arena, nullptr, records, 3, &codes, &applied,
                              false),
            0);
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 22);
  EXPECT_EQ(codes[2], 0);
  EXPECT_EQ(applied[0], 1);
  EXPECT_EQ(applied[1], 0);
  // One conditional update goes out per valid record; the null one never reaches the table.
  EXPECT_EQ(table.condUpdates, 2);
  EXPECT_EQ(table.lastMode, 0);
  EXPECT_EQ(table.lastConstraint.families_size(), 3);
  EXPECT_EQ(table.rows.size(), 2u);

  const KeyBytes keys[] = {Bytes("k1"), Bytes("absent"), Bytes("k3")};
  JsonRecord *got[3] = {};
  int32_t *getCodes = nullptr;
  ASSERT_EQ(JsonGetRecordsAllFields(&table, &table, &arena, keys, 3, &getCodes, got), 0);
  // A key without a row is not an error: the code is 0 and the slot stays null. Callers must test
  // the pointer, not just the code.
  EXPECT_EQ(getCodes[1], 0);
  EXPECT_EQ(got[1], nullptr);
  ASSERT_NE(got[0], nullptr);
  int64_t v = 0;
  ASSERT_EQ(got[0]->GetLong("n", 1, &v), 0);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(got[2]->GetLong("a.b", 3, &v), 0);
  EXPECT_EQ(v, 5);

  // A projection asks only the family of the path, with the relative qualifier.
  JsonRecord *projected[1] = {};
  const KeyBytes path[] = {Bytes("a.b")};
  // Passes one key and one path, so only k1 is read although keys holds three.
  ASSERT_EQ(JsonGetRecords(&table, &table, &arena, keys, 1, path, 1, &getCodes, projected, false),
            0);
  ASSERT_EQ(table.asked.size(), 1u);
  ASSERT_EQ(table.asked[0].families_size(), 1);
  EXPECT_EQ(table.asked[0].families(0).familyid(), 2);
  EXPECT_EQ(table.asked[0].families(0).qualifiers(0), "v");
  ASSERT_NE(projected[0], nullptr);
  ASSERT_EQ(projected[0]->GetLong("a.b", 3, &v), 0);
  // The name field lives in the default family, which was not asked for, so it is missing from the
  // projected record although the stored row has it.
  EXPECT_EQ(projected[0]->GetString("name", 4), nullptr);

  // A slot that is not empty fails the call before anything is sent.
  int calls = table.getCalls;
  // got[0] still holds the record of the earlier read. Output slots must be null on entry; the
  // unchanged getCalls shows that the check comes before the request.
  JsonRecord *busy[1] = {got[0]};
  EXPECT_EQ(JsonGetRecordsAllFields(&table, &table, &arena, keys, 1, &getCodes, busy), 22);
  EXPECT_EQ(table.getCalls, calls);

  int32_t *deleteCodes = nullptr;
  ASSERT_EQ(JsonDeleteRecords(&table, &table, &arena, keys, 1, &deleteCodes), 0);
  // The synchronous delete flushes at once and waits, so the row is gone when the call returns and
  // the codes are final.
  EXPECT_TRUE(table.lastFlushNow && table.lastWait);
  EXPECT_EQ(table.rows.count("k1"), 0u);
  EXPECT_EQ(table.kinds.back(), TYPE_DELETE_ROW);
  EXPECT_EQ(table.references, 0);
}

TEST(JsonTableOps, ConditionSerialisedAndFailureReported) {
  FakeJsonTable table(ThreeFamilies());
  // Lets the fake report that the condition did not hold. That is an ordinary outcome: the call
  // still returns 0, and applied is what tells the caller that nothing was written.
  table.failCondition = true;
  Arena arena(TagMisc);
  JsonRecord *records[] = {SampleRecord(&arena, "k")};
  fs::RowConstraint condition;  // any message serves as a condition
  condition.set_maxversions(3);
  const google::protobuf::MessageLite *conditions[] = {&condition};
  int32_t *codes = nullptr;
  uint8_t *applied = nullptr;
  EXPECT_EQ(EncodeJsonRecordsMode1(&table, &table, &arena, conditions, records, 1, &codes,
                                   &applied, false),
            0);
  EXPECT_EQ(table.lastMode, 1);
  // Comparing with the message's own serialised size shows that the whole condition was passed on.
  EXPECT_EQ(table.lastConditionLength, condition.ByteSizeLong());
  EXPECT_EQ(applied[0], 0);
  EXPECT_TRUE(table.rows.empty());
}

// Receives the batch callbacks. The sizes keep the batch borders while errors and indexes run on
// as parallel flat lists: with sizes 21, 21 and 8, the second batch starts at entry 21. The
// callback's arrays are copied, so nothing here depends on them after it returns.
struct Batches {
  std::vector<int> sizes;
  std::vector<int32_t> errors;
  std::vector<int32_t> indexes;
  static void Collect(void *user, const int32_t *errors, const int32_t *indexes, int n) {
    auto *b = static_cast<Batches *>(user);
    b->sizes.push_back(n);
    b->errors.insert(b->errors.end(), errors, errors + n);
    b->indexes.insert(b->indexes.end(), indexes, indexes + n);
  }
};

TEST(JsonTableOps, RefusalsAreToldOnStandardOutput) {
  FakeJsonTable table(ThreeFamilies());
  Arena arena(TagMisc);
  JsonRecord *none[] = {nullptr};
  struct Case {
    const char *name;
    std::function<int()> run;
    // Texts that must occur in the output. Those ending in "errOut=" stop before the printed
    // pointer, which differs from run to run; "(nil)" is how glibc prints a null pointer.
    std::vector<std::string> lines;
  } cases[] = {
      {"get without keys",
       [&] {
         int32_t *codes = nullptr;
         return JsonGetRecordsAllFields(&table, &table, &arena, nullptr, 1, &codes, none);
       },
       {"ERROR: Invalid arguments for get ids=(nil) errOut="}},
      {"delete without keys",
       [&] {
         int32_t *codes = nullptr;
         return JsonDeleteRecords(&table, &table, &arena, nullptr, 1, &codes);
       },
       {"ERROR: Invalid arguments for get ids=(nil) errOut="}},
      {"asynchronous delete without keys",
       [&] {
         // The user pointer is null and Collect would write through it, so this case also depends
         // on a refused call making no callback.
         return JsonDeleteRecordsAsync(&table, &table, &arena, nullptr, 1, Batches::Collect,
                                       nullptr);
       },
       {"ERROR: Invalid arguments for get ids=(nil)\n"}},
      {"record without document",
       [&] {
         // Here the refusal concerns one record and not the call, so the case returns codes[0] to
         // be compared with 22 like the others.
         int32_t *codes = nullptr;
         uint8_t *applied = nullptr;
         EncodeJsonRecords(&table, &table, &arena, nullptr, none, 1, &codes, &applied, false);
         return codes[0];
       },
       {"ERROR: Caller needs to provide a valid json record to encode.\n",
        "ERROR 22 during encoding @ 0. Ret col = (nil)\n"}},
  };
  for (const Case &c : cases) {
    // Both streams are captured so that a message sent to standard error fails the test. Each
    // capture must be ended within the same round, as gtest allows one capture per stream at a
    // time.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.run(), 22) << c.name;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    for (const std::string &line : c.lines)
      EXPECT_NE(out.find(line), std::string::npos) << c.name << ": " << out;
  }
}

TEST(JsonTableOps, AsyncInsertReportsInBatches) {
  FakeJsonTable table(ThreeFamilies());
  // Holds completions back until CompleteOne is called, so the test decides when each one arrives
  // and with which code.
  table.deferCompletions = true;
  Arena arena(TagMisc);
  std::vector<JsonRecord *> records;
  for (int i = 0; i < 50; ++i) records.push_back(SampleRecord(&arena, "k" + std::to_string(i)));
  records[3] = nullptr;  // fails before submission, reported with the first batch
  Batches batches;
  ASSERT_EQ(JsonInsertRecordsAsync(&table, &table, &arena, records.data(), 50, Batches::Collect,
                                   &batches, 0, 0),
            0);
  EXPECT_FALSE(table.lastFlushNow || table.lastWait);
  ASSERT_EQ(table.deferred.size(), 49u);
  while (!table.deferred.empty()) table.CompleteOne(table.deferred.size() == 1 ? 5 : 0);
  // The failed record 3 opens the first batch and 20 completions fill it to 21. The next 21 make
  // the second, and the last 8 are sent when nothing is outstanding: 20 + 21 + 8 = 49 completions,
  // plus the one failure, make 50.
  EXPECT_EQ(batches.sizes, (std::vector<int>{21, 21, 8}));
  EXPECT_EQ(batches.indexes[0], 3);
  EXPECT_EQ(batches.errors[0], 22);
  // The loop above gives code 5 to the last completion alone, so it has to be the final entry of
  // the final batch.
  EXPECT_EQ(batches.errors.back(), 5);
  EXPECT_EQ(table.rows.size(), 49u);
}

TEST(JsonTableOps, AsyncInsertWithEveryRecordFailingReportsTheFailure) {
  FakeJsonTable table(ThreeFamilies());
  Arena arena(TagMisc);
  JsonRecord *records[] = {nullptr, nullptr};
  Batches batches;
  EXPECT_EQ(JsonInsertRecordsAsync(&table, &table, &arena, records, 2, Batches::Collect, &batches,
                                   0, 0),
            22);
  // With nothing to submit there is no completion that could carry the failures. They come back as
  // the result of the call, and the callback is not run.
  EXPECT_EQ(table.putCalls, 0);
  EXPECT_TRUE(batches.sizes.empty());
}

TEST(JsonTableOps, AsyncDeleteCompletesEveryKey) {
  FakeJsonTable table(ThreeFamilies());
  Arena arena(TagMisc);
  // Indexing creates an empty row, which is enough for a delete to have something to remove.
  table.rows["a"];
  table.rows["b"];
  const KeyBytes keys[] = {Bytes("a"), Bytes("b")};
  Batches batches;
  ASSERT_EQ(JsonDeleteRecordsAsync(&table, &table, &arena, keys, 2, Batches::Collect, &batches), 0);
  // Completions are not deferred here, so both have been reported by the time the call returns,
  // together in one batch.
  EXPECT_EQ(batches.sizes, std::vector<int>{2});
  EXPECT_TRUE(table.rows.empty());
  EXPECT_EQ(table.kinds, (std::vector<uint8_t>{TYPE_DELETE_ROW_ASYNC, TYPE_DELETE_ROW_ASYNC}));
}

// Rows laid out as the scanner yields them: key, then family payloads.
class StoredRows : public JsonRowSource {
 public:
  // Copies each row into one run of bytes: the key, then the payloads with nothing between them.
  // The parallel lists ids and sizes are what allows a reader to split the payloads again.
  explicit StoredRows(const FakeJsonTable &table) {
    for (const auto &row : table.rows) {
      Laid laid;
      laid.buffer.assign(row.first.begin(), row.first.end());
      for (const auto &family : row.second) {
        laid.ids.push_back(family.first);
        laid.sizes.push_back(int32_t(family.second.size()));
        laid.buffer.insert(laid.buffer.end(), family.second.begin(), family.second.end());
      }
      laid.keyLength = row.first.size();
      rows_.push_back(laid);
    }
  }
  // The end of the scan is told by hasRow and not by the result, which is 0 either way; row is
  // left untouched then.
  int Next(ScannedRow *row, bool *hasRow) override {
    *hasRow = next_ < rows_.size();
    if (!*hasRow) return 0;
    // Must be a reference: the row handed out points into this entry's buffer and lists, and
    // pointers into a local copy would dangle after the return.
    Laid &l = rows_[next_++];
    *row = ScannedRow{l.keyLength, l.buffer.size() - l.keyLength, l.buffer.data(), l.ids.data(),
                      l.sizes.data(), int32_t(l.ids.size())};
    return 0;
  }
  // Makes the sizes of the first row add up to one byte more than its payload holds. Needs at
  // least one stored row with a family.
  void CutLastFamily() { rows_[0].sizes.back() += 1; }

 private:
  struct Laid {
    std::vector<uint8_t> buffer;
    std::vector<int32_t> ids, sizes;
    uint64_t keyLength;
  };
  std::vector<Laid> rows_;
  size_t next_ = 0;
};

TEST(JsonTableOps, ScanYieldsRecordsUntilTheEnd) {
  FakeJsonTable table(ThreeFamilies());
  Arena arena(TagMisc);
  JsonRecord *records[] = {SampleRecord(&arena, "r1"), SampleRecord(&arena, "r2")};
  int32_t *codes = nullptr;
  uint8_t *applied = nullptr;
  EncodeJsonRecords(&table, &table, &arena, nullptr, records, 2, &codes, &applied, false);
  StoredRows scan(table);
  std::vector<std::string> keys;
  // Null ends the loop at the end of the scan, and the cut row below gives null too, so the
  // pointer alone does not tell the two apart.
  while (JsonRecord *r = JsonScanNextRecord(&table, &scan, &arena)) {
    keys.emplace_back(reinterpret_cast<const char *>(r->key), r->keyLength);
    // The record's key is followed by a zero byte that keyLength does not count, although in the
    // scanned row the first payload comes directly after the key.
    EXPECT_EQ(r->key[r->keyLength], 0);
    int64_t v = 0;
    EXPECT_EQ(r->GetLong("a.b", 3, &v), 0);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"r1", "r2"}));
  StoredRows cut(table);
  cut.CutLastFamily();
  EXPECT_EQ(JsonScanNextRecord(&table, &cut, &arena), nullptr);
}

}  // namespace
}  // namespace tesk

namespace tesk {
namespace {

TEST(JsonInsertAtPath, DeletedNodesKeepOutAndScalarsGiveWay) {
  Arena arena(TagMisc);
  Document *root = Document::New(&arena, true, false);
  root->SetLong("gone.x", 6, 1);
  root->SetLong("flat", 4, 2);
  DocKeyValue *gone = root->GetChild(uint32_t(root->FindChildByName("gone", 4)));
  // Created at 5, then updated and deleted at 9. The entry offered below carries the later time
  // 12, so it is not refused for being old.
  gone->times.SetCreateTime({5, 0});
  gone->times.SetUpdateTime({9, 0});
  gone->times.SetDeleteTime({9, 0});
  // The entry gets a value and a time but no name; InsertAtPath has to take the name from the
  // path.
  auto entryOf = [&](int64_t v) {
    DocValue *value = DocValue::NewInArena(&arena);
    value->SetLong(v);
    DocKeyValue *entry = DocKeyValue::New(&arena, false);
    entry->value = value;
    entry->times.SetUpdateTime({12, 0});
    return entry;
  };
  FieldPathIterator under("gone.y", 6);
  // Returns 0 although the entry is dropped, because the deleted node lets nothing in beneath it.
  // Success therefore does not promise that the value can be read back.
  EXPECT_EQ(InsertAtPath(&arena, false, root, &under, entryOf(3)), 0);
  EXPECT_EQ(root->FindValue("gone.y", 6), nullptr);

  FieldPathIterator through("flat.z", 6);
  // The scalar 2 at flat is replaced by a map {z: 4}, since a path can only go on through a
  // container.
  ASSERT_EQ(InsertAtPath(&arena, false, root, &through, entryOf(4)), 0);
  int64_t v = 0;
  ASSERT_EQ(root->GetLong("flat.z", 6, &v), 0);
  EXPECT_EQ(v, 4);
  int named = 0;
  for (uint32_t i = 0; i < root->ChildCount(); ++i) {
    DocKeyValue *c = root->GetChild(i);
    // Null slots are skipped and the length is compared before the bytes, as keys carry their own
    // length. Two hits would mean that the old scalar was left beside the new map.
    if (c != nullptr && c->keyLength == 4 && std::memcmp(c->key, "flat", 4) == 0) ++named;
  }
  EXPECT_EQ(named, 1);

  // The update time found below a path is raised up to the root.
  EXPECT_EQ(PropagateUpdateTime(root, "flat.z", 6).time, 12u);
  EXPECT_EQ(root->Times().UpdateTime().time, 12u);
  FieldPathIterator any("q", 1);
  // A missing root and a missing entry are both refused with 22.
  EXPECT_EQ(InsertAtPath(&arena, false, nullptr, &any, entryOf(1)), 22);
  EXPECT_EQ(InsertAtPath(&arena, false, root, &any, nullptr), 22);
}

TEST(JsonInsertAtPath, AContainerMadeForAnArrayKeepsFieldOrderZero) {
  Arena arena(TagMisc);
  Document *root = Document::New(&arena, true, false);
  root->SetLong("p", 1, 1);
  root->SetLong("q", 1, 2);
  auto entryOf = [&](int64_t v) {
    DocValue *value = DocValue::NewInArena(&arena);
    value->SetLong(v);
    DocKeyValue *entry = DocKeyValue::New(&arena, false);
    entry->value = value;
    return entry;
  };
  // The segment after the missing name decides which container is made: an index makes x an array,
  // while the name after y makes y a map.
  FieldPathIterator intoArray("x[0]", 4);
  ASSERT_EQ(InsertAtPath(&arena, false, root, &intoArray, entryOf(3)), 0);
  FieldPathIterator intoMap("y.z", 3);
  ASSERT_EQ(InsertAtPath(&arena, false, root, &intoMap, entryOf(4)), 0);
  DocKeyValue *x = root->GetChild(uint32_t(root->FindChildByName("x", 1)));
  DocKeyValue *y = root->GetChild(uint32_t(root->FindChildByName("y", 1)));
  ASSERT_EQ(x->value->GetType(), static_cast<uint32_t>(TYPE_ARRAY));
  EXPECT_EQ(x->fieldOrder, 0u);
  // The map does receive an order, 3, with p, q and x inserted before it. Code that sorts by
  // fieldOrder must therefore expect 0 on an array made this way.
  EXPECT_EQ(y->fieldOrder, 3u);
  int64_t v = 0;
  ASSERT_EQ(root->GetLong("x[0]", 4, &v), 0);
  EXPECT_EQ(v, 3);
}

}  // namespace
}  // namespace tesk
