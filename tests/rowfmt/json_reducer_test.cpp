// The JSON row reducer: versions of one row, each a root document with
// per-node create, update and delete times, merged into one document.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/json_reducer.h"

namespace tesk {
namespace {

using doctest::DecodeRoot;
using doctest::EncodeToVector;

// Checks a reducer that merges the versions of a row by their per-node times, given as hand-built
// trees or as encoded bytes. `Versions` builds the inputs in its arena, and `At` turns a plain
// number into a timestamp. A test configures the reducer with Init, then either takes the merged
// document as a return value or passes an `Observed` listener to see the times, fields and
// document that are reported. Init can be called again on the same reducer to change its settings.
// Inputs and results live in arenas, which must outlast the pointers into them.
DocTimestamp At(uint64_t t) { return DocTimestamp{t, 0}; }

// Builds versions: roots and fields with explicit times (0 = unset).
class Versions {
 public:
  Document *Root(uint64_t create, uint64_t update, uint64_t del = 0, bool isArray = false) {
    Document *doc = Document::New(&arena, true, isArray);
    // A root given just a delete time takes that as its row time. With an update set, the update
    // counts even if there is a delete too: Root(10, 10, 5) has row time 10.
    doc->RowHeader().time = update != 0 ? update : del;
    Stamp(&doc->Times(), create, update, del);
    return doc;
  }
  // Attaches a named node to a map or array and returns it, so a test can still set its order. `v`
  // may be null: the node then has a name and times but no value. In an array the name is the
  // position written as text, as in "2".
  DocKeyValue *Field(Document *doc, const char *name, DocValue *v, uint64_t create,
                     uint64_t update, uint64_t del = 0) {
    DocKeyValue *kv = DocKeyValue::New(&arena, doc->IsArray());
    kv->SetKey(name, static_cast<uint32_t>(std::strlen(name)), v);
    Stamp(&kv->times, create, update, del);
    doc->AddChild(kv, true);
    return kv;
  }
  DocValue *Long(int64_t n) {
    DocValue *v = DocValue::NewInArena(&arena);
    v->SetLong(n);
    return v;
  }
  DocValue *Text(const char *s) {
    DocValue *v = DocValue::NewInArena(&arena);
    // Values point at their characters: `s` is a literal.
    v->SetString(&arena, DocBytes{reinterpret_cast<const uint8_t *>(s),
                                  static_cast<uint32_t>(std::strlen(s))});
    return v;
  }
  DocValue *Null() {
    DocValue *v = DocValue::NewInArena(&arena);
    v->SetNull();
    return v;
  }
  // A nested map or array held by a new value.
  DocValue *Nested(Document **out, bool isArray = false) {
    *out = Document::New(&arena, false, isArray);
    // Callers fill `*out` after this value is attached to its parent, so the value has to refer to
    // the document itself and not to a snapshot of it.
    DocValue *v = DocValue::NewInArena(&arena);
    if (isArray)
      v->SetArray(*out);
    else
      v->SetMap(*out);
    return v;
  }

  Arena arena{TagMisc};

 private:
  // A 0 is skipped, not stored, so that time stays invalid: create 0 gives a partial write, and
  // del 0 a node without a delete.
  static void Stamp(TimeDescriptor *t, uint64_t create, uint64_t update, uint64_t del) {
    if (create) t->SetCreateTime(At(create));
    if (update) t->SetUpdateTime(At(update));
    if (del) t->SetDeleteTime(At(del));
  }
};

// Collects what the listeners see.
struct Observed {
  // Stays 0 if the reducer fails, but becomes 1 even if the row gives no document, so it tells an
  // error from an empty result.
  int documents = 0;
  Document *document = nullptr;
  std::vector<std::string> fieldsOffered;
  int nullNodes = 0;
  DocTimestamp create, update, del;

  static void OnTimes(void *c, const DocTimestamp &cr, const DocTimestamp &up,
                      const DocTimestamp &de) {
    auto *o = static_cast<Observed *>(c);
    o->create = cr;
    o->update = up;
    o->del = de;
  }
  static int OnField(void *c, DocKeyValue *node) {
    static_cast<Observed *>(c)->fieldsOffered.emplace_back(
        reinterpret_cast<const char *>(node->key), node->keyLength);
    return 0;
  }
  static void OnNode(void *c, DocKeyValue *node, FPTreeNodeV2 *, const void *) {
    if (node == nullptr) ++static_cast<Observed *>(c)->nullNodes;
  }
  static void OnDocument(void *c, Document *d) {
    auto *o = static_cast<Observed *>(c);
    ++o->documents;
    o->document = d;
  }
  ReducerListener Listener(bool acceptsInput = true) {
    ReducerListener l;
    // The listener carries a raw pointer to this object, which must stay in place for as long as a
    // reducer may call it; one passed to AddListener can be called by later reductions too.
    l.context = this;
    l.OnTimes = OnTimes;
    l.OnField = OnField;
    l.OnNode = OnNode;
    l.OnDocument = OnDocument;
    l.acceptsInput = acceptsInput;
    return l;
  }
};

int64_t LongAt(Document *doc, const char *path) {
  // Starts at a value the tests never store, so a failed read cannot pass for a right one.
  int64_t v = -1;
  EXPECT_EQ(doc->GetLong(path, static_cast<uint32_t>(std::strlen(path)), &v), 0) << path;
  return v;
}

// The reduced document must survive its own codec.
void ExpectEncodable(Document *doc) {
  Arena arena(TagMisc);
  int err = -1;
  std::vector<uint8_t> bytes = EncodeToVector(doc, true, &err);
  // A failed ASSERT here leaves just this helper, and the calling test goes on.
  ASSERT_EQ(err, 0);
  Document *back = nullptr;
  ASSERT_EQ(DecodeRoot(&arena, bytes, &back), 0);
  EXPECT_TRUE(back->Equals(doc));
}

TEST(JsonReducer, NewestFullWriteWinsWithItsOwnCreate) {
  // Through the encoded form, as versions arrive from the server.
  Versions v;
  Document *v1 = v.Root(10, 10);
  v.Field(v1, "a", v.Long(1), 10, 10);
  v.Field(v1, "keep", v.Text("x"), 10, 10);
  Document *v2 = v.Root(20, 20);
  v.Field(v2, "a", v.Long(2), 20, 20);
  std::vector<uint8_t> b1 = EncodeToVector(v1, true), b2 = EncodeToVector(v2, true);
  const uint8_t *buffers[] = {b1.data(), b2.data()};
  // The upper half of the first length word holds 7; the right result shows that only the low 32
  // bits count as the size.
  const uint64_t lengths[] = {b1.size() | (uint64_t{7} << 32), b2.size()};

  JsonRCRV2 reducer;
  // In this long form the arguments are, going by how the tests use them: time-to-live threshold,
  // purge bound for deletes, second threshold, number of projected paths, the paths, their
  // lengths, a pointer that is null throughout these tests, whether deletes are kept, the time to
  // live, and four flags, the first for field order and the second for positional array
  // projection.
  reducer.Init(0, 0, INT64_MIN, 0, nullptr, nullptr, nullptr, false, 0, false, false, false,
               false);
  // Starts inverted, with the minimum high and the maximum low, so that the first times seen
  // replace both: 10 and 20 turn {1000, 0} into {10, 20}.
  int64_t range[2] = {1000, 0};
  reducer.SetTimeRange(range);
  Document *out = ReduceEncodedToDocument(&reducer, &v.arena, 2, buffers, lengths, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(LongAt(out, "a"), 2);
  // The field is the newest write: its create is that write's, not the
  // first version's.
  DocKeyValue *a = out->FindKeyValue("a", 1);
  EXPECT_EQ(a->times.CreateTime(), At(20));
  EXPECT_EQ(a->times.UpdateTime(), At(20));
  // Version 2 is a full root write, yet it does not hide fields it leaves out. The row spans both
  // versions, with the older create 10 and the newer update 20.
  EXPECT_NE(out->GetString("keep", 4), nullptr);
  EXPECT_EQ(out->Times().CreateTime(), At(10));
  EXPECT_EQ(out->Times().UpdateTime(), At(20));
  EXPECT_EQ(out->RowHeader().time, 20u);
  EXPECT_EQ(range[0], 10);
  EXPECT_EQ(range[1], 20);
  ExpectEncodable(out);
}

TEST(JsonReducer, ARowDeleteHidesOlderVersions) {
  struct Case {
    bool keepDeletes;
    int64_t purgeBefore;
    bool expectDocument;
  } cases[] = {{false, 0, false}, {true, 0, true}, {true, 30, false}};
  // The delete at 20 survives only if deletes are kept and it is not older than the purge bound:
  // bound 0 keeps it, bound 30 drops it and the row with it.
  for (const Case &c : cases) {
    Versions v;
    Document *v1 = v.Root(10, 10);
    v.Field(v1, "a", v.Long(1), 10, 10);
    Document *v2 = v.Root(0, 20, 20);
    Document *docs[] = {v1, v2};
    JsonRCRV2 reducer;
    reducer.Init(0, c.purgeBefore, INT64_MIN, 0, nullptr, nullptr, nullptr, c.keepDeletes, 0,
                 false, false, false, false);
    Observed seen;
    ReducerListener l = seen.Listener();
    uint8_t status[kStatusBytes] = {};
    ASSERT_EQ(reducer.Reduce(&v.arena, 2, docs, nullptr, status, &l), 0);
    EXPECT_EQ(seen.documents, 1) << "the listener hears of the row even when nothing results";
    ASSERT_EQ(seen.document != nullptr, c.expectDocument) << c.keepDeletes << c.purgeBefore;
    // The times are reported in all three cases, so a listener learns of the delete even when it
    // gets no document.
    EXPECT_EQ(seen.del, At(20));
    if (!c.expectDocument) continue;
    EXPECT_EQ(seen.document->CountFields(), 0u);
    EXPECT_EQ(seen.document->Times().DeleteTime(), At(20));
    // The create at 10 lies before the delete at 20 and is hidden along with its field, so what
    // remains is a bare marker.
    EXPECT_FALSE(seen.document->Times().CreateTime().IsValid());
    EXPECT_EQ(status[kStatusRowDeleted], 1);
  }
}

TEST(JsonReducer, FieldTypeChoice) {
  struct Case {
    const char *name;
    bool laterIsMap;    // the later full write is a map {x: 1}
    uint64_t firstAt, laterAt;
    const char *expect;  // "map", "text", or a long value
  } cases[] = {
      {"string then map: the map wins", true, 10, 20, "map"},
      {"map then string: the string wins", false, 20, 30, "text"},
  };
  for (const Case &c : cases) {
    Versions v;
    Document *v1 = v.Root(c.firstAt, c.firstAt);
    Document *v2 = v.Root(c.laterAt, c.laterAt);
    Document *inner = nullptr;
    if (c.laterIsMap) {
      v.Field(v1, "f", v.Text("old"), c.firstAt, c.firstAt);
      v.Field(v2, "f", v.Nested(&inner), c.laterAt, c.laterAt);
    } else {
      v.Field(v1, "f", v.Nested(&inner), c.firstAt, c.firstAt);
      v.Field(v2, "f", v.Text("new"), c.laterAt, c.laterAt);
    }
    v.Field(inner, "x", v.Long(1), c.laterIsMap ? c.laterAt : c.firstAt,
            c.laterIsMap ? c.laterAt : c.firstAt);
    Document *docs[] = {v1, v2};
    JsonRCRV2 reducer;
    reducer.Init(0, 0, false, 0);
    Document *out = ReduceToDocument(&reducer, &v.arena, 2, docs, nullptr);
    ASSERT_NE(out, nullptr) << c.name;
    DocKeyValue *f = out->FindKeyValue("f", 1);
    ASSERT_NE(f, nullptr) << c.name;
    if (std::string(c.expect) == "map") {
      ASSERT_EQ(f->value->GetType(), uint32_t(TYPE_MAP)) << c.name;
      EXPECT_EQ(LongAt(out, "f.x"), 1);
      EXPECT_EQ(f->times.DeleteTime(), At(c.firstAt))
          << "the string's write deletes before the map";
    } else {
      ASSERT_EQ(f->value->GetType(), uint32_t(TYPE_STRING)) << c.name;
      // A text replaces the field whole: unlike in the map case, the older write leaves no delete
      // time behind.
      EXPECT_FALSE(f->times.DeleteTime().IsValid());
    }
    ExpectEncodable(out);
  }
}

TEST(JsonReducer, EqualStampsPickTheLargerValueAndNeverANull) {
  Versions v;
  Document *v1 = v.Root(10, 10);
  v.Field(v1, "a", v.Long(7), 10, 10);
  v.Field(v1, "n", v.Long(3), 10, 10);
  Document *v2 = v.Root(10, 10);
  // The largest of 7, 9 and 8 stands in the middle version, so taking the first or the last on a
  // tie would both give a wrong result.
  v.Field(v2, "a", v.Long(9), 10, 10);
  v.Field(v2, "n", v.Null(), 0, 10);
  Document *v3 = v.Root(10, 10);
  v.Field(v3, "a", v.Long(8), 10, 10);
  Document *docs[] = {v1, v2, v3};
  JsonRCRV2 reducer;
  reducer.Init(0, 0, false, 0);
  Document *out = ReduceToDocument(&reducer, &v.arena, 3, docs, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(LongAt(out, "a"), 9);
  EXPECT_EQ(LongAt(out, "n"), 3);
}

TEST(JsonReducer, ANodeWithoutAValueIsPassedOver) {
  Versions v;
  Document *v1 = v.Root(10, 10);
  v.Field(v1, "a", v.Long(1), 10, 10);
  v.Field(v1, "b", v.Long(5), 10, 10);
  Document *v2 = v.Root(20, 20);
  // Newer than the 1 at time 10, but without a value it neither wins nor deletes, so `a` stays 1.
  v.Field(v2, "a", nullptr, 20, 20);
  v.Field(v2, "b", v.Long(6), 20, 20);
  Document *v3 = v.Root(20, 20);
  // Here the stamps tie at 20, and the node without a value must not displace the 6.
  v.Field(v3, "b", nullptr, 20, 20);
  Document *docs[] = {v1, v2, v3};
  JsonRCRV2 reducer;
  reducer.Init(0, 0, false, 0);
  Document *out = ReduceToDocument(&reducer, &v.arena, 3, docs, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(LongAt(out, "a"), 1);
  EXPECT_EQ(LongAt(out, "b"), 6);
  ExpectEncodable(out);
}

TEST(JsonReducer, PartialMapUpdatesMergeIntoTheMap) {
  Versions v;
  Document *v1 = v.Root(10, 10);
  Document *m1 = nullptr, *m2 = nullptr;
  v.Field(v1, "m", v.Nested(&m1), 10, 10);
  v.Field(m1, "x", v.Long(1), 10, 10);
  v.Field(m1, "y", v.Long(1), 10, 10);
  Document *v2 = v.Root(0, 20);
  v.Field(v2, "m", v.Nested(&m2), 0, 20);  // partial: no create
  v.Field(m2, "y", v.Long(2), 20, 20);
  v.Field(m2, "z", v.Long(3), 20, 20);
  Document *docs[] = {v1, v2};
  JsonRCRV2 reducer;
  reducer.Init(0, 0, false, 0);
  Document *out = ReduceToDocument(&reducer, &v.arena, 2, docs, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(LongAt(out, "m.x"), 1);
  EXPECT_EQ(LongAt(out, "m.y"), 2);
  EXPECT_EQ(LongAt(out, "m.z"), 3);
  // The partial write has no create time to offer, so the create stays 10 while the update moves
  // to 20; a full write would have brought its own create.
  DocKeyValue *m = out->FindKeyValue("m", 1);
  EXPECT_EQ(m->times.CreateTime(), At(10));
  EXPECT_EQ(m->times.UpdateTime(), At(20));
  ExpectEncodable(out);

  // A partial update alone has no create time: no field without deletes kept.
  Document *only[] = {v2};
  EXPECT_EQ(ReduceToDocument(&reducer, &v.arena, 1, only, nullptr), nullptr);
}

TEST(JsonReducer, FieldDeletesBecomeMarkersWhenKept) {
  Versions v;
  Document *v1 = v.Root(10, 10);
  v.Field(v1, "a", v.Long(1), 10, 10);
  v.Field(v1, "b", v.Long(2), 10, 10);
  Document *v2 = v.Root(0, 20);
  v.Field(v2, "a", v.Null(), 0, 20, 20);  // delete marker for a
  Document *docs[] = {v1, v2};
  for (bool keep : {false, true}) {
    JsonRCRV2 reducer;
    reducer.Init(0, 0, keep, 0);
    uint8_t status[kStatusBytes] = {};
    Observed seen;
    ReducerListener l = seen.Listener();
    ASSERT_EQ(reducer.Reduce(&v.arena, 2, docs, nullptr, status, &l), 0);
    Document *out = seen.document;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(LongAt(out, "b"), 2);
    // The delete at 20 outranks the write at 10 either way; `keep` decides whether the field
    // vanishes or stays as a null with its delete time.
    DocKeyValue *a = out->FindKeyValue("a", 1);
    if (!keep) {
      EXPECT_EQ(a, nullptr);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->value->GetType(), uint32_t(TYPE_NULL));
    EXPECT_TRUE(a->times.MarksDeletion());
    EXPECT_EQ(a->times.DeleteTime(), At(20));
    ExpectEncodable(out);
  }
}

TEST(JsonReducer, ProjectionLimitsTheFields) {
  Versions v;
  // The delete at 5 is older than the create at 10, so the row lives but still carries a delete
  // stamp, which the check of "missing" below depends on.
  Document *v1 = v.Root(10, 10, 5);
  Document *a1 = nullptr;
  v.Field(v1, "a", v.Nested(&a1), 10, 10);
  v.Field(a1, "b", v.Long(1), 10, 10);
  v.Field(a1, "d", v.Long(4), 10, 10);
  v.Field(v1, "c", v.Long(3), 10, 10);
  Document *v2 = v.Root(20, 20);
  v.Field(v2, "c", v.Long(30), 20, 20);
  Document *docs[] = {v1, v2};

  const char *paths[] = {"a.b", "missing"};
  const uint64_t lengths[] = {3, 7};
  JsonRCRV2 reducer;
  reducer.Init(0, 0, INT64_MIN, 2, paths, lengths, nullptr, false, 0, false, false, false,
               false);
  Observed seen;
  ReducerListener l = seen.Listener();
  ASSERT_EQ(reducer.Reduce(&v.arena, 2, docs, nullptr, nullptr, &l), 0);
  Document *out = seen.document;
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(LongAt(out, "a.b"), 1);
  // A projected child brings its parent along but not its siblings: `a` is there with `b` alone.
  // The newer `c` of version 2 is left out because no path names it.
  EXPECT_EQ(out->FindValue("a.d", 3), nullptr);
  EXPECT_EQ(out->FindValue("c", 1), nullptr);
  EXPECT_EQ(out->FindValue("missing", 7), nullptr);
  // The row has a delete stamp, so the listeners see a NULL for the
  // projected name that no version has, and no field results.
  ASSERT_FALSE(seen.fieldsOffered.empty());
  EXPECT_EQ(seen.fieldsOffered.back(), "missing");
  EXPECT_GE(seen.nullNodes, 1);

  // A projection path that does not parse is an error, not a silent row.
  const char *bad[] = {"a..b"};
  const uint64_t badLength[] = {4};
  // The empty step between the two dots makes the path invalid. The test looks for the error in
  // what Reduce returns, not in Init.
  reducer.Init(0, 0, INT64_MIN, 1, bad, badLength, nullptr, false, 0, false, false, false,
               false);
  EXPECT_NE(reducer.Reduce(&v.arena, 2, docs, nullptr, nullptr, &l), 0);
}

TEST(JsonReducer, ArrayElementsProjectedByPosition) {
  Versions v;
  Document *v1 = v.Root(10, 10);
  Document *arr = nullptr;
  v.Field(v1, "a", v.Nested(&arr, true), 10, 10);
  v.Field(arr, "0", v.Long(100), 10, 10);
  v.Field(arr, "1", v.Long(101), 10, 10);
  v.Field(arr, "2", v.Long(102), 10, 10);
  Document *v2 = v.Root(20, 20);
  v.Field(v2, "z", v.Long(1), 20, 20);
  Document *docs[] = {v1, v2};
  const char *paths[] = {"a[2]"};
  const uint64_t lengths[] = {4};
  JsonRCRV2 reducer;
  reducer.Init(0, 0, INT64_MIN, 1, paths, lengths, nullptr, false, 0, false, true, false, false);
  Document *out = ReduceToDocument(&reducer, &v.arena, 2, docs, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->PositionalProjection());
  Document *a = out->GetArrayDocument("a", 1);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->CountFields(), 1u);
  // GetChild counts the children present, not array positions: the one child is number 0 but keeps
  // position 2 from the source array.
  DocKeyValue *only = a->GetChild(0);
  EXPECT_EQ(only->index->Position(), 2u);
  EXPECT_EQ(only->value->GetInteger(), 102);
}

TEST(JsonReducer, TimeToLive) {
  struct Case {
    const char *name;
    uint64_t secondCreate;  // the other version's create time
    bool oldFirst;          // the expiring version comes first
    int64_t minTime, minTime2;
    bool oldSurvives;
  } cases[] = {
      {"expired", 200, false, 100, INT64_MIN, false},
      {"kept alive by a create within ttl", 130, false, 100, INT64_MIN, true},  // 130 - 50 <= 80
      {"kept alive by a version after it", 130, true, 100, INT64_MIN, true},
      {"expired, scanned first", 200, true, 100, INT64_MIN, false},
      {"the larger threshold counts", 200, false, 50, 100, false},
      {"the second threshold alone", 130, true, INT64_MIN, 100, true},
      {"no positive threshold: nothing expires", 200, true, 0, -5, true},
  };
  // `old` was written at 80 and is dropped if that is below the larger of the two thresholds,
  // provided this is positive. A live version pulls the threshold down to its create minus the
  // time to live of 50, if that is lower: a create at 130 turns 100 into 80, and 80 is not below
  // 80, so `old` stays. A create at 200 gives 150 and changes nothing. An expired version has no
  // such effect, or `old` would save itself with 80 - 50 = 30.
  for (const Case &c : cases) {
    Versions v;
    Document *old = v.Root(80, 80);
    v.Field(old, "old", v.Long(1), 80, 80);
    Document *later = v.Root(c.secondCreate, 210);
    v.Field(later, "new", v.Long(2), c.secondCreate, 210);
    Document *docs[] = {later, old};
    if (c.oldFirst) std::swap(docs[0], docs[1]);
    JsonRCRV2 reducer;
    reducer.Init(c.minTime, 0, c.minTime2, 0, nullptr, nullptr, nullptr, false, 50);
    Document *out = ReduceToDocument(&reducer, &v.arena, 2, docs, nullptr);
    ASSERT_NE(out, nullptr) << c.name;
    EXPECT_EQ(out->FindValue("old", 3) != nullptr, c.oldSurvives) << c.name;
    EXPECT_EQ(LongAt(out, "new"), 2);
    // The row's create is the oldest among the surviving versions, so an expired one must not
    // contribute its 80.
    EXPECT_EQ(out->Times().CreateTime(), At(c.oldSurvives ? 80 : c.secondCreate)) << c.name;
  }
}

// A threshold lowered by a later version is applied again from the first
// version, whose own create may lower it further and so keep a version
// the first lowering would have dropped.
TEST(JsonReducer, ALoweredThresholdScansTheVersionsAgain) {
  Versions v;
  // With its update at 85 this version is under 100 but not under 80, so its create at 40 counts
  // only once the last version has lowered the threshold.
  Document *first = v.Root(40, 85);
  v.Field(first, "first", v.Long(1), 40, 85);
  // Both 100 and 80 would drop this version; only the -10 lets it in.
  Document *middle = v.Root(75, 75);
  v.Field(middle, "middle", v.Long(2), 75, 75);
  Document *last = v.Root(130, 210);
  v.Field(last, "last", v.Long(3), 130, 210);
  Document *docs[] = {first, middle, last};
  JsonRCRV2 reducer;
  reducer.Init(100, 0, false, 50);  // 130 - 50 lowers 100 to 80, then 40 - 50 to -10
  Document *out = ReduceToDocument(&reducer, &v.arena, 3, docs, nullptr);
  ASSERT_NE(out, nullptr);
  for (const char *name : {"first", "middle", "last"}) {
    EXPECT_NE(out->FindValue(name, static_cast<uint32_t>(std::strlen(name))), nullptr) << name;
  }
  EXPECT_EQ(out->Times().CreateTime(), At(40));
}

// Every version past its time to live: no row, not even an empty one
// when deletes are kept back to before the epoch.
TEST(JsonReducer, ARowWhoseVersionsAllExpiredGivesNothing) {
  Versions v;
  Document *old = v.Root(80, 80);
  v.Field(old, "old", v.Long(1), 80, 80);
  Document *docs[] = {old};
  JsonRCRV2 reducer;
  // The version's 80 is under the threshold of 100, and no other version lowers it. The purge
  // bound is the lowest possible, so purging cannot be what empties the row.
  reducer.Init(100, INT64_MIN, true, 0);
  Observed seen;
  ReducerListener l = seen.Listener();
  uint8_t status[kStatusBytes] = {};
  ASSERT_EQ(reducer.Reduce(&v.arena, 1, docs, nullptr, status, &l), 0);
  EXPECT_EQ(seen.documents, 1);
  EXPECT_EQ(seen.document, nullptr);
  // Expiry is not reported as a delete, unlike the row delete tested further up.
  EXPECT_EQ(status[kStatusRowDeleted], 0);
}

TEST(JsonReducer, FieldOrderFollowsTheCreatesOfTheKeptWrites) {
  Versions v;
  // Version 1 created b before a; version 2 later adds c and rewrites b:
  // the rewritten b was created with version 2, after c in its order.
  Document *v1 = v.Root(10, 10);
  DocKeyValue *b1 = v.Field(v1, "b", v.Long(1), 10, 10);
  DocKeyValue *a1 = v.Field(v1, "a", v.Long(1), 10, 10);
  b1->fieldOrder = 0;
  a1->fieldOrder = 1;
  Document *v2 = v.Root(20, 20);
  v.Field(v2, "c", v.Long(3), 20, 20)->fieldOrder = 0;
  v.Field(v2, "b", v.Long(2), 20, 20)->fieldOrder = 1;
  Document *docs[] = {v1, v2};
  JsonRCRV2 reducer;
  reducer.Init(0, 0, INT64_MIN, 0, nullptr, nullptr, nullptr, false, 0, true, false, false,
               false);
  // Order goes by the create of the winning write, then by the order within its version: a (10,
  // 1), c (20, 0) and b (20, 1) become 0, 1 and 2.
  Document *out = ReduceToDocument(&reducer, &v.arena, 2, docs, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->FindKeyValue("a", 1)->fieldOrder, 0u);
  EXPECT_EQ(out->FindKeyValue("c", 1)->fieldOrder, 1u);
  EXPECT_EQ(out->FindKeyValue("b", 1)->fieldOrder, 2u);
  EXPECT_EQ(out->HasDuplicateFieldOrder(), 0);
}

TEST(JsonReducer, ASingleVersionPassesThroughOnlyWhenListenersTakeIt) {
  Versions v;
  Document *v1 = v.Root(10, 10);
  v.Field(v1, "a", v.Long(1), 10, 10);
  Document *docs[] = {v1};
  JsonRCRV2 reducer;
  reducer.Init(0, 0, false, 0);
  for (bool accepts : {true, false}) {
    Observed seen;
    ReducerListener l = seen.Listener(accepts);
    ASSERT_EQ(reducer.Reduce(&v.arena, 1, docs, nullptr, nullptr, &l), 0);
    ASSERT_NE(seen.document, nullptr);
    // The very pointer passed in comes back if the listener accepts input, so such a listener
    // shares the document with the caller; otherwise a new one is built.
    EXPECT_EQ(seen.document == v1, accepts);
    EXPECT_EQ(LongAt(seen.document, "a"), 1);
  }
  // The reducer's own listeners run first and keep a copy being made.
  Observed own, caller;
  // This listener accepts input just as the caller's does, so the copy comes from its being
  // registered on the reducer.
  reducer.AddListener(own.Listener());
  ReducerListener l = caller.Listener();
  ASSERT_EQ(reducer.Reduce(&v.arena, 1, docs, nullptr, nullptr, &l), 0);
  EXPECT_EQ(own.document, caller.document);
  EXPECT_NE(caller.document, v1);
}

TEST(JsonReducer, EncodedInputsThatDoNotParseFail) {
  Versions v;
  Document *v1 = v.Root(10, 10);
  v.Field(v1, "a", v.Long(1), 10, 10);
  std::vector<uint8_t> good = EncodeToVector(v1, true);
  // Two bytes are too few for the header, so decoding this input fails before any merging.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 2);
  const uint8_t *buffers[] = {good.data(), cut.data()};
  const uint64_t lengths[] = {good.size(), cut.size()};
  JsonRCRV2 reducer;
  reducer.Init(0, 0, false, 0);
  Observed seen;
  ReducerListener l = seen.Listener();
  // The failure is printed to stdout. Each capture must be ended by GetCapturedStdout before
  // another one starts.
  testing::internal::CaptureStdout();
  EXPECT_EQ(reducer.ReduceEncoded(&v.arena, 2, buffers, lengths, nullptr, &l), 22);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Failed to decode the document from rowcol, err 22"),
            std::string::npos);
  EXPECT_EQ(seen.documents, 0);

  // A body that is cut short fails when the versions are materialized.
  std::vector<uint8_t> body = good;
  // Without its last byte the version still has a whole header, so it is accepted at first. The
  // second version forces a merge, which has to read the bodies; alone, the cut one could be
  // passed on unread.
  body.pop_back();
  Versions w;
  Document *v2 = w.Root(20, 20);
  w.Field(v2, "b", w.Long(2), 20, 20);
  std::vector<uint8_t> other = EncodeToVector(v2, true);
  const uint8_t *both[] = {body.data(), other.data()};
  const uint64_t bothLengths[] = {body.size(), other.size()};
  testing::internal::CaptureStdout();
  EXPECT_EQ(reducer.ReduceEncoded(&w.arena, 2, both, bothLengths, nullptr, &l), 22);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen.documents, 0);
}

TEST(JsonReducer, ALoneVersionComesBackUnparsedAndFailsWhenRead) {
  // Found by fuzzing: a version whose body does not parse passes the
  // reducer as it is (still lazy); reading it then reports the fault.
  const std::vector<uint8_t> version =
      doctest::FromHex("011bd12f010005155a110200b10327025b00b7000b8a2f018a00");
  const uint8_t *buffers[] = {version.data()};
  const uint64_t lengths[] = {version.size()};
  JsonRCRV2 reducer;
  reducer.Init(50, 0, INT64_MIN, 0, nullptr, nullptr, nullptr, true, 10, true, false, true,
               false);
  Arena arena(TagMisc);
  Document *out = ReduceEncodedToDocument(&reducer, &arena, 1, buffers, lengths, nullptr);
  // A result that is not null is thus no proof that the body parses: whoever reads it must check
  // what Materialize returns.
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->IsMaterialized());
  testing::internal::CaptureStdout();
  EXPECT_EQ(out->Materialize(), 22);
  testing::internal::GetCapturedStdout();
}

// Found by fuzzing: a lone version whose row header says "no deletes"
// while its body holds a delete marker reduces to one row whether it was
// decoded lazily or eagerly: its body is read and the marker purged.
TEST(JsonReducer, ARowHeaderThatHidesItsDeletesReducesAlikeLazilyAndEagerly) {
  Versions v;
  Document *v1 = v.Root(10, 30);
  v.Field(v1, "a", v.Long(1), 10, 10);
  v.Field(v1, "gone", v.Null(), 0, 30, 30);  // a delete marker
  std::vector<uint8_t> bytes = EncodeToVector(v1, true);
  ASSERT_EQ(bytes[0] & 0x08, 0x08);
  bytes[0] &= static_cast<uint8_t>(~0x08);  // the header now hides the marker
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "deletes kept" : "deletes purged");
    JsonRCRV2 reducer;
    reducer.Init(0, 0, keep, 0);
    const uint8_t *buffers[] = {bytes.data()};
    const uint64_t lengths[] = {bytes.size()};
    Arena arena(TagMisc);
    Document *lazy = ReduceEncodedToDocument(&reducer, &arena, 1, buffers, lengths, nullptr);
    Document *decoded = nullptr;
    ASSERT_EQ(DecodeDocument(&arena, bytes.data(), static_cast<uint32_t>(bytes.size()), true,
                             nullptr, nullptr, 0, &decoded),
              0);
    // Decoding the body sets the flag again from what it finds there, despite the cleared header
    // bit.
    EXPECT_TRUE(decoded->RowHeader().hasDeletes);
    Document *eager = ReduceToDocument(&reducer, &arena, 1, &decoded, nullptr);
    ASSERT_NE(lazy, nullptr);
    ASSERT_NE(eager, nullptr);
    ASSERT_EQ(lazy->Materialize(), 0);
    EXPECT_TRUE(lazy->Equals(eager));
    EXPECT_EQ(LongAt(lazy, "a"), 1);
    EXPECT_EQ(lazy->FindKeyValue("gone", 4) != nullptr, keep);
  }
}

TEST(JsonReducer, SingleDocumentsAndRowIndexHeaders) {
  Versions v;
  Document *v1 = v.Root(10, 10);
  v1->RowHeader().uniq = 4;
  v.Field(v1, "a", v.Long(1), 10, 10);
  std::vector<uint8_t> bytes = EncodeToVector(v1, true);
  CellTime rowTime;
  rowTime.writeTime = 10;
  rowTime.uniq = 4;
  for (bool parseNow : {false, true}) {
    Document *doc = nullptr;
    // `rowTime` agrees with the encoded header (time 10, uniq 4), so the checks hold whichever of
    // the two is used.
    ASSERT_EQ(DecodeDocument(&v.arena, bytes.data(), uint32_t(bytes.size()), parseNow, &rowTime,
                             nullptr, 0, &doc),
              0);
    EXPECT_EQ(doc->IsMaterialized(), parseNow);
    EXPECT_EQ(doc->RowHeader().time, 10u);
    EXPECT_EQ(doc->RowHeader().uniq, 4u);
    EXPECT_EQ(EncodeToVector(doc, true), bytes);
    ASSERT_EQ(doc->Materialize(), 0);
    EXPECT_EQ(LongAt(doc, "a"), 1);
  }
  Document *none = nullptr;
  // Three bytes do not hold a whole version: the call fails and the output pointer stays null.
  EXPECT_EQ(DecodeDocument(&v.arena, bytes.data(), 3, true, nullptr, nullptr, 0, &none), 22);
  EXPECT_EQ(none, nullptr);

  fs::RowIndexHeader header;
  ASSERT_EQ(ReadRowIndexHeader(bytes.data(), uint32_t(bytes.size()), &header), 0);
  Document *fromHeader = nullptr;
  // A document made from the header alone has the row's times and `uniq`, with no look at the
  // fields.
  ASSERT_EQ(DocumentFromRowIndexHeader(&v.arena, header, &fromHeader), 0);
  EXPECT_EQ(fromHeader->Times().CreateTime(), At(10));
  EXPECT_EQ(fromHeader->RowHeader().uniq, 4u);
}

TEST(JsonReducer, BaseClassAnswersMinusOne) {
  RowColReducerV2 base;
  Arena arena(TagMisc);
  EXPECT_EQ(base.Reduce(&arena, 0, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(base.Unsupported(), -1);
  EXPECT_EQ(base.ReduceEncoded(&arena, 0, nullptr, nullptr, nullptr, nullptr), -1);
  JsonRCRV2 reducer;
  EXPECT_EQ(reducer.Unsupported(), -1);
}

}  // namespace
}  // namespace tesk
