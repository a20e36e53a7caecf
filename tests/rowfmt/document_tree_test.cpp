// Field paths, lookup, insertion and deletion in the document tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/field_path.h"

namespace tesk {
namespace {

// Checks field paths first, as segments and as pairs to compare, then the document tree that these
// paths address: inserts, typed lookups, deletes, arrays, copies and equality. Several tests also
// encode a tree and decode it again to show that it is still well formed. The helper here prints a
// path's segments as text and stops at the first error, so what it returns then is only the part
// before it.
std::string Segments(const std::string &path, int *err) {
  FieldPathIterator it(path.data(), static_cast<uint32_t>(path.size()));
  std::string out;
  *err = 0;
  while (it.HasMore()) {
    PathSegment seg;
    if ((*err = it.Next(&seg)) != 0) break;
    // The kind tells what follows the segment, not what the segment is: 1 a name, 2 a subscript, 0
    // the end. So "a.b[2].c" prints b/2, since a bracket comes next, and then 2/1, since a dot
    // follows.
    out += std::string(seg.data, seg.length) + "/" + std::to_string(seg.kind) + " ";
  }
  return out;
}

TEST(FieldPathIterator, SegmentsAndSeparators) {
  struct Case {
    const char *path;
    const char *segments;
  } cases[] = {
      {"a.b[2].c", "a/1 b/2 2/1 c/0 "},
      {"a", "a/0 "},
      {"", ""},
      {"a[]", "a/2 /0 "},
      {"a[1][2]", "a/2 1/2 2/0 "},
      {"a b.c d", "a b/1 c d/0 "},
  };
  for (const Case &c : cases) {
    // Starts at -1 so that the check for 0 also proves the helper set it.
    int err = -1;
    EXPECT_EQ(Segments(c.path, &err), c.segments) << c.path;
    EXPECT_EQ(err, 0) << c.path;
  }
}

TEST(FieldPathIterator, TheEmptyPathIsOneEmptySegmentWithNoneMore) {
  FieldPathIterator it("", 0);
  EXPECT_FALSE(it.HasMore());
  PathSegment seg;
  // HasMore is false from the start, which is why the helper above prints nothing for "". A caller
  // that goes by Next instead still gets one segment, and only the second call fails.
  ASSERT_EQ(it.Next(&seg), 0);
  EXPECT_EQ(seg.length, 0u);
  EXPECT_EQ(seg.kind, kPathEnd);
  EXPECT_EQ(it.Next(&seg), 22);
}

TEST(FieldPathIterator, SyntaxErrors) {
  // Some of these fail only after a good segment, as "a[x]" does after its name, so a caller must
  // check every Next and not just the first. "[0]" fails because a path has to begin with a name.
  for (const char *path : {".a", "a.", "a..b", "a]b", "a[x]", "a[1", "a[1]b", "[0]"}) {
    int err = 0;
    Segments(path, &err);
    EXPECT_EQ(err, 22) << path;
  }
}

TEST(FieldPathIterator, PeekDoesNotConsume) {
  FieldPathIterator it("x.y", 3);
  PathSegment a, b;
  ASSERT_EQ(it.Peek(&a), 0);
  ASSERT_EQ(it.Next(&b), 0);
  EXPECT_EQ(std::string(a.data, a.length), "x");
  EXPECT_EQ(std::string(b.data, b.length), "x");
  ASSERT_EQ(it.Next(&b), 0);
  EXPECT_EQ(std::string(b.data, b.length), "y");
  EXPECT_FALSE(it.HasMore());
}

// The two functions answer different questions. In the first, a path is covered by itself or by
// its ancestor: "a.b" against "a" compares as 0, so 0 does not mean the paths are equal. In the
// second, the same pair gives 1, with the ancestor first.
TEST(FieldPaths, CompareAndOrder) {
  struct Case {
    const char *a, *b;
    bool covered;
    int compareSign;
    int orderSign;
  } cases[] = {
      {"a.b", "a", true, 0, 1},
      {"a", "a.b", false, -1, -1},
      {"a.b", "a.c", false, -1, -1},
      {"a.bb", "a.b", false, 1, 1},
      {"a[10]", "a[9]", false, -1, 1},  // bytes for cover, numbers for order
      {"a[]", "a[9]", false, -1, 1},
      {"a.b", "a.b", true, 0, 0},
      {"a.b", "a[1]", false, 1, -1},
  };
  // Only the sign of a result is checked, so it is reduced to -1, 0 or 1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case &c : cases) {
    bool covered = false;
    int order = 0;
    ASSERT_EQ(CompareFieldPaths(c.a, static_cast<uint32_t>(strlen(c.a)), c.b,
                                static_cast<uint32_t>(strlen(c.b)), &covered, &order), 0);
    EXPECT_EQ(covered, c.covered) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(order), c.compareSign) << c.a << " vs " << c.b;
    ASSERT_EQ(OrderFieldPaths(c.a, static_cast<uint32_t>(strlen(c.a)), c.b,
                              static_cast<uint32_t>(strlen(c.b)), &order), 0);
    EXPECT_EQ(sign(order), c.orderSign) << c.a << " vs " << c.b;
  }
  // The explicit length 5 is needed: built from the bare literal, the string would end at the
  // first zero byte and hold just "a".
  EXPECT_EQ(DottedPathToKey("a.b.c", 5), std::string("a\0b\0c", 5));
}

TEST(DocumentTree, InsertStampsAndFieldOrders) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  ASSERT_EQ(doc->SetLong("x.y", 3, 1), 0);
  ASSERT_EQ(doc->SetLong("z", 1, 2), 0);
  EXPECT_EQ(doc->FindKeyValue("x", 1)->fieldOrder, 0u);
  // Field orders count within one map: "y" is the first field inside "x" and gets 0 again, while
  // "z" is the second at the root and gets 1.
  EXPECT_EQ(doc->FindKeyValue("x.y", 3)->fieldOrder, 0u);
  EXPECT_EQ(doc->FindKeyValue("z", 1)->fieldOrder, 1u);
  // All three root times hold the placeholder after plain inserts, the delete time included.
  EXPECT_EQ(doc->Times().CreateTime(), kPlaceholderStamp);
  EXPECT_EQ(doc->Times().UpdateTime(), kPlaceholderStamp);
  EXPECT_EQ(doc->Times().DeleteTime(), kPlaceholderStamp);
  // "x" and "x.y" both have order 0 but sit at different levels, so they are no duplicates.
  EXPECT_EQ(doc->HasDuplicateFieldOrder(), 0);
}

TEST(DocumentTree, TypedGettersAndLookups) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  DocValue *v = DocValue::NewInArena(&arena);
  v->SetInt(7);
  doc->SetValue("i", 1, v);
  // The path creates what it passes through: the array "arr" here, the map "m" for "m.flag" below.
  doc->SetLong("arr[0]", 6, 10);
  doc->SetLong("arr[1]", 6, 11);
  doc->SetBoolean("m.flag", 6, true);
  int64_t l = 0;
  bool b = false;
  uint32_t n = 0;
  EXPECT_EQ(doc->GetLong("i", 1, &l), 22);  // an INT is no LONG
  EXPECT_EQ(doc->GetLong("arr[1]", 6, &l), 0);
  EXPECT_EQ(l, 11);
  EXPECT_EQ(doc->GetBoolean("m.flag", 6, &b), 0);
  EXPECT_TRUE(b);
  EXPECT_EQ(doc->GetArraySize("arr", 3, &n), 0);
  EXPECT_EQ(n, 2u);
  // Empty brackets at the end of a path give the array itself; followed by a name they find
  // nothing.
  EXPECT_EQ(doc->FindValue("arr[]", 5)->GetType(), static_cast<uint32_t>(TYPE_ARRAY));
  EXPECT_EQ(doc->FindValue("arr[].b", 7), nullptr);
  EXPECT_EQ(doc->FindValue("arr.x", 5), nullptr);  // a name on an array
  EXPECT_EQ(doc->FindValue("m[0]", 4), nullptr);   // a subscript on a map
  EXPECT_EQ(doc->FindValue("i.x", 3), nullptr);    // through a scalar
  EXPECT_EQ(doc->GetArrayDocument("arr", 3)->ChildCount(), 2u);
}

TEST(DocumentTree, PathFailuresAreToldOnStandardOutput) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  ASSERT_EQ(doc->SetLong("arr[0]", 6, 1), 0);
  struct Case {
    const char *name;
    int (*run)(Document *);
    int result;
    const char *line;
  } cases[] = {
      {"lookup", [](Document *d) { return d->FindValue("a]", 2) ? 1 : 0; }, 0,
       "Failed to parse the fieldname.\n"},
      {"IN() with a subfield", [](Document *d) { return d->FindValue("arr[].b", 7) ? 1 : 0; }, 0,
       "Array IN() was used followed by subfield.\n"},
      {"insert", [](Document *d) { return d->SetLong("a..b", 4, 1); }, 22,
       "Failed to parse the fieldname\n"},
      {"delete marker", [](Document *d) { return d->SetDeleteMarker("a]", 2); }, 22,
       "Failed to parse the fieldname\n"},
      {"delete", [](Document *d) { return d->Delete(".a", 2); }, 22,
       "Failed to parse the fieldname in delete\n"},
  };
  // A lookup has no error code to return, so its lambda turns a null result into 0. The printed
  // line is then what tells a malformed path from an absent field.
  for (const Case &c : cases) {
    // Both streams are captured around the one call. Each capture must be read back before the
    // next pass, since reading ends it and a stream can have only one capture at a time.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.run(doc), c.result) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
  }
}

TEST(DocumentTree, InsertNeverWalksIntoAScalar) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  ASSERT_EQ(doc->SetLong("s", 1, 5), 0);
  EXPECT_EQ(doc->SetLong("s.t", 3, 6), 22);
  EXPECT_EQ(doc->SetLong("s[0]", 4, 6), 22);
  ASSERT_EQ(doc->SetLong("m.k", 3, 1), 0);
  EXPECT_EQ(doc->SetLong("m[0]", 4, 6), 22);  // a map is no array
  int64_t v = 0;
  // The refused inserts must leave the old value in place. The round trip below also shows that
  // they left no half-built child in the tree.
  EXPECT_EQ(doc->GetLong("s", 1, &v), 0);
  EXPECT_EQ(v, 5);
  std::vector<uint8_t> bytes = doctest::EncodeToVector(doc, false);
  Document *back = nullptr;
  ASSERT_EQ(doctest::DecodeRoot(&arena, bytes, &back), 0);
  EXPECT_TRUE(back->Equals(doc));
}

TEST(DocumentTree, DeleteKeepsSlotsAndReportsDeeperErrors) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  // The names go in unsorted, each with its own character code as value. With "m" they fill five
  // root slots.
  for (const char *name : {"d", "b", "a", "c"}) doc->SetLong(name, 1, name[0]);
  doc->SetLong("m.n", 3, 1);
  doc->SortChildren();
  EXPECT_EQ(doc->Delete("b", 1), 0);
  // Delete empties the slot but keeps it: five slots, four fields. Code that walks the children by
  // index must therefore expect null from GetChild.
  EXPECT_EQ(doc->ChildCount(), 5u);
  EXPECT_EQ(doc->CountFields(), 4u);
  // The array was sorted before the delete, so these lookups have to find their way past the
  // emptied slot.
  for (const char *name : {"a", "c", "d"}) EXPECT_NE(doc->FindValue(name, 1), nullptr) << name;
  doc->SortChildren();
  EXPECT_EQ(doc->GetChild(0), nullptr);  // emptied slots sort first
  EXPECT_EQ(doc->Delete("m.]", 3), 22);  // the error below the first level
  EXPECT_EQ(doc->Delete("zz.y", 4), 0);  // absent: nothing to do
  EXPECT_EQ(doc->Delete("m.n", 3), 0);
  EXPECT_EQ(doc->FindValue("m.n", 3), nullptr);
  Document *copy = doc->Clone(&arena);
  // A clone keeps the emptied slots too, so its slot count matches as well as its field count.
  EXPECT_EQ(copy->ChildCount(), doc->ChildCount());
  EXPECT_EQ(copy->CountFields(), doc->CountFields());
  EXPECT_TRUE(copy->Equals(doc));
}

TEST(DocumentTree, SetArrayMakesAssociativeElements) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  std::vector<DocValue *> values;
  // With 300 elements the last positions no longer fit in one byte, which the key check below
  // depends on. Element 299 holds 299 * 3 = 897.
  for (int i = 0; i < 300; ++i) {
    values.push_back(DocValue::NewInArena(&arena));
    values.back()->SetLong(i * 3);
  }
  ASSERT_EQ(doc->SetArray("arr", 3, values.data(), 300), 0);
  doc->CheckArrayIndexes();
  int64_t v = 0;
  EXPECT_EQ(doc->GetLong("arr[299]", 8, &v), 0);
  EXPECT_EQ(v, 897);
  doc->RowHeader().time = 5000;
  // The array must come back the same whether or not the times are written explicitly.
  for (bool explicitTimes : {false, true}) {
    std::vector<uint8_t> bytes = doctest::EncodeToVector(doc, explicitTimes);
    Document *back = nullptr;
    ASSERT_EQ(doctest::DecodeRoot(&arena, bytes, &back), 0);
    EXPECT_TRUE(back->Equals(doc));
    EXPECT_EQ(back->GetLong("arr[299]", 8, &v), 0);
    EXPECT_EQ(v, 897);
    // 300 elements: position keys of 2 bytes, big-endian.
    const ArrayIndexDescriptor *d = back->FindKeyValue("arr[299]", 8)->index;
    EXPECT_EQ(d->indexType, ArrayIndexTypeAssociative);
    ASSERT_EQ(d->keyLength, 2u);
    // The shift binds tighter than the "or", so this reads the high byte first: 299 is 1 * 256 +
    // 43, stored as 1 and 43.
    EXPECT_EQ(d->key[0] << 8 | d->key[1], 299);
  }
}

TEST(DocumentTree, EqualityAndCopies) {
  Arena a(TagMisc), b(TagMisc);
  Document *x = Document::New(&a, true, false);
  x->SetString("s", 1, doctest::ArenaText(&a, std::string("v")));
  x->SetLong("n.m", 3, 3);
  Document *y = x->Clone(&b);
  EXPECT_TRUE(y->Equals(x));
  // Changes a nested field of the copy. Had the clone shared the map "n" with its source, both
  // would change and still be equal.
  y->SetLong("n.m", 3, 4);
  EXPECT_FALSE(y->Equals(x));
  char dump[4000];
  // Dump advances the offset by what it wrote, so it serves as the length of the text below. The
  // two children are "s" and "n".
  uint32_t offset = 0;
  x->Dump(dump, sizeof(dump), &offset, true);
  EXPECT_NE(std::string(dump, offset).find("numchild 2"), std::string::npos);
}

}  // namespace
}  // namespace tesk
