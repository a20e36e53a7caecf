// The split of a row into one encoded document per column family.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/document_split.h"

namespace tesk {
namespace {

// Splits small documents among column families and decodes the encoded parts again, so the checks
// see what a reader of each family would get. The helper decodes straight over the family's bytes,
// and its expectation does not stop the test, so the tree comes back even when decoding fails. The
// tests cover matched, unmatched and emptied families and the inputs that are refused.
Document *DecodeFamily(Arena *arena, const FamilyDocument &f) {
  // The encoded bytes live in the arena, as the decoded tree needs.
  Document *doc = Document::New(arena, true, false);
  ByteReader r(f.encoded.data, f.encoded.length);
  EXPECT_EQ(doc->Decode(&r, nullptr, 0, true), 0);
  return doc;
}

TEST(DocumentSplit, FamiliesTakeTheirSubtrees) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  doc->SetLong("a.b", 3, 7);
  doc->SetLong("a.c", 3, 8);
  doc->SetString("top", 3, doctest::ArenaText(&arena, std::string("t")));
  // Family 1 has the empty path and takes what the others leave; nothing in the document matches
  // "x.y". The results follow the order of the id list, and the compression types pair with it: id
  // 2 is second, so out[1] gets type 2.
  std::map<uint32_t, std::string> paths = {{1, ""}, {2, "a.b"}, {3, "x.y"}};
  std::vector<FamilyDocument> out;
  ASSERT_EQ(SplitDocumentByFamilies(&arena, doc, paths, {1, 2, 3}, {31, 2, 31}, &out), 0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].state, kFamilyPresent);
  EXPECT_EQ(out[1].compressionType, 2u);
  EXPECT_EQ(out[2].state, kFamilyAbsent);

  Document *family = DecodeFamily(&arena, out[1]);
  int64_t v = 0;
  // The subtree at "a.b" is the bare number 7, not a map, so it is stored as a field named "v" of
  // the family's root.
  EXPECT_EQ(family->GetLong("v", 1, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(family->CountFields(), 1u);

  Document *rest = DecodeFamily(&arena, out[0]);
  // Only "a.b" left the default family; its sibling "a.c" stays under "a".
  EXPECT_EQ(rest->FindValue("a.b", 3), nullptr);
  EXPECT_EQ(rest->GetLong("a.c", 3, &v), 0);
  EXPECT_NE(rest->GetString("top", 3), nullptr);

  // An absent family is written as a delete of the whole family.
  Document *gone = DecodeFamily(&arena, out[2]);
  EXPECT_EQ(gone->CountFields(), 0u);
  // The delete time without a create time tells this delete apart from a document that merely has
  // no fields.
  EXPECT_TRUE(gone->Times().DeleteTime().IsValid());
  EXPECT_FALSE(gone->Times().CreateTime().IsValid());
}

TEST(DocumentSplit, ErrorsFailTheWholeSplit) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  doc->SetLong("a", 1, 1);
  std::vector<FamilyDocument> out;
  EXPECT_EQ(SplitDocumentByFamilies(&arena, doc, {{1, "a..b"}}, {1}, {}, &out), 22);
  EXPECT_TRUE(out.empty());
  // Id 9 has no entry in the path map.
  EXPECT_EQ(SplitDocumentByFamilies(&arena, doc, {{1, "a"}}, {9}, {}, &out), 22);
  EXPECT_EQ(SplitDocumentByFamilies(&arena, nullptr, {{1, "a"}}, {1}, {}, &out), 22);
}

TEST(DocumentSplit, EmptiedDefaultFamilyWritesNothing) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  doc->SetLong("a.b", 3, 1);
  std::vector<FamilyDocument> out;
  ASSERT_EQ(SplitDocumentByFamilies(&arena, doc, {{1, ""}, {2, "a"}}, {1, 2}, {}, &out), 0);
  // Family 2 takes "a", the only root field. The default family then has no bytes at all, unlike
  // the unmatched family above, whose bytes carry a delete.
  EXPECT_EQ(out[0].encoded.data, nullptr);
  EXPECT_EQ(out[0].encoded.length, 0u);
  EXPECT_NE(out[1].encoded.length, 0u);
}

}  // namespace
}  // namespace tesk
