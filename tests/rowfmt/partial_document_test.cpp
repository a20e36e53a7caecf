// Rows decoded from the middle: a buffer cut at a row index entry, and a
// row rebuilt from pieces stored per projected path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/field_path.h"
#include "rowfmt/json_reducer.h"
#include "rowfmt/partial_document.h"
#include "rowfmt/row_index.h"
#include "support/trace_capture.h"

namespace tesk {
namespace {

// A row whose index has an entry at nearly every field: root fields a, b,
// map m {g0 .. g4}, then z.
class PartialDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedThreshold_ = gRowIndexThreshold;
    gRowIndexThreshold = 8;
    Document *doc = Document::New(&arena_, true, false);
    doc->RowHeader().time = 5000;
    doc->RowHeader().uniq = 3;
    const std::string text(12, 't');
    for (const char *path : {"a", "b", "m.g0", "m.g1", "m.g2", "m.g3", "m.g4", "z"})
      ASSERT_EQ(doc->SetString(path, static_cast<uint32_t>(strlen(path)), text), 0);
    ByteWriter w(doctest::AppendToVector, &bytes_);
    ASSERT_EQ(doc->Encode(&w, false, &builder_), 0);
  }
  void TearDown() override { gRowIndexThreshold = savedThreshold_; }

  // The index entry of the key, by dotted path.
  int EntryOf(const std::string &path) const {
    std::string key = DottedPathToKey(path.data(), static_cast<uint32_t>(path.size()));
    const auto &keys = builder_.rowIdxKeys();
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return static_cast<int>(i);
    return -1;
  }

  int Decode(const std::vector<uint8_t> &cut, const std::string &path, Document **out,
             const fs::RowIndexEntry *entry) {
    std::string key = DottedPathToKey(path.data(), static_cast<uint32_t>(path.size()));
    ByteReader r(cut.data(), static_cast<uint32_t>(cut.size()));
    return DecodePartialDocument(&r, &arena_, entry,
                                 reinterpret_cast<const uint8_t *>(key.data()),
                                 static_cast<uint32_t>(key.size()), &builder_.header(), 1, out);
  }

  std::vector<uint8_t> CutAt(int entry) const {
    return std::vector<uint8_t>(bytes_.begin() + builder_.entries()[entry].offset(),
                                bytes_.end());
  }

  static std::vector<std::string> Names(const Document *doc) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < doc->ChildCount(); ++i) {
      const DocKeyValue *kv = doc->GetChild(i);
      if (kv) names.emplace_back(reinterpret_cast<const char *>(kv->key), kv->keyLength);
    }
    return names;
  }

  Arena arena_{TagMisc};
  RowIndexBuilder builder_;
  std::vector<uint8_t> bytes_;
  uint32_t savedThreshold_ = 0;
};

TEST_F(PartialDocumentTest, RebuildsThePathDownToTheIndexedNode) {
  struct Case {
    std::string path;
    std::vector<std::string> root, inner;
  } cases[] = {
      {"m.g2", {"m", "z"}, {"g2", "g3", "g4"}},
      {"m.g4", {"m", "z"}, {"g4"}},
      {"b", {"b", "m", "z"}, {}},
      {"z", {"z"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    int entry = EntryOf(c.path);
    ASSERT_GE(entry, 0);
    Document *doc = nullptr;
    // Keys and values point into the bytes, which must outlive the document.
    std::vector<uint8_t> cut = CutAt(entry);
    ASSERT_EQ(Decode(cut, c.path, &doc, &builder_.entries()[entry]), 0);
    EXPECT_EQ(Names(doc), c.root);
    EXPECT_EQ(doc->RowHeader().time, 5000u);
    EXPECT_EQ(doc->RowHeader().uniq, 3u);
    EXPECT_TRUE(doc->IsSorted());
    if (!c.inner.empty()) {
      const DocKeyValue *m = doc->GetChild(0);
      ASSERT_NE(m->value->GetDocument(), nullptr);
      EXPECT_EQ(Names(m->value->GetDocument()), c.inner);
      // The level's node and document carry the times the index recorded.
      // The index holds m's in-memory placeholder stamp: it was written as
      // the row time.
      EXPECT_TRUE(DocTimestamp({builder_.entries()[entry].nodeinfo(1).updatetime().num1(), 0})
                      .IsPlaceholder());
      EXPECT_EQ(m->times.UpdateTime(), (DocTimestamp{5000, 3}));
      EXPECT_EQ(m->value->GetDocument()->Times().UpdateTime(), m->times.UpdateTime());
    }
    // Every node read from the cut carries the times of the whole row's:
    // each level decodes against the right base time.
    Document *full = Document::New(&arena_, true, false);
    ByteReader whole(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    ASSERT_EQ(full->Decode(&whole, nullptr, 0, true), 0);
    const DocKeyValue *fullM = full->GetChild(static_cast<uint32_t>(full->FindChildByName("m", 1)));
    for (const std::string &name : c.inner) {
      Document *inner = doc->GetChild(0)->value->GetDocument();
      const DocKeyValue *got = inner->GetChild(static_cast<uint32_t>(
          inner->FindChildByName(name.data(), static_cast<uint32_t>(name.size()))));
      const DocKeyValue *want = fullM->value->GetDocument()->GetChild(
          static_cast<uint32_t>(fullM->value->GetDocument()->FindChildByName(
              name.data(), static_cast<uint32_t>(name.size()))));
      EXPECT_EQ(got->times.CreateTime(), want->times.CreateTime()) << name;
      EXPECT_EQ(got->times.UpdateTime(), want->times.UpdateTime()) << name;
    }
    for (const std::string &name : c.root) {
      const DocKeyValue *got =
          doc->GetChild(static_cast<uint32_t>(doc->FindChildByName(name.data(), 1)));
      const DocKeyValue *want =
          full->GetChild(static_cast<uint32_t>(full->FindChildByName(name.data(), 1)));
      EXPECT_EQ(got->times.UpdateTime(), want->times.UpdateTime()) << name;
    }
    // The rebuilt row is a document of its own: it encodes and decodes back.
    std::vector<uint8_t> again = doctest::EncodeToVector(doc, false);
    Document *back = Document::New(&arena_, true, false);
    ByteReader r(again.data(), static_cast<uint32_t>(again.size()));
    ASSERT_EQ(back->Decode(&r, nullptr, 0, true), 0);
    EXPECT_TRUE(back->Equals(doc));
    DocBytes *z = doc->GetString("z", 1);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(z->data), z->length),
              std::string(12, 't'));
  }
}

// Every rebuilt level is a map: the index keys no node inside an array, and
// the type byte after a level's end belongs to the next field (here the
// array n), not to the level.
TEST_F(PartialDocumentTest, ALevelFollowedByAnArrayFieldStaysAMap) {
  Document *doc = Document::New(&arena_, true, false);
  doc->RowHeader().time = 5000;
  const std::string text(12, 't');
  for (const char *path : {"m.g0", "m.g1", "m.g2"})
    ASSERT_EQ(doc->SetString(path, static_cast<uint32_t>(strlen(path)), text), 0);
  DocValue *seven = DocValue::NewInArena(&arena_);
  seven->SetLong(7);
  ASSERT_EQ(doc->SetArray("n", 1, &seven, 1), 0);
  RowIndexBuilder builder;
  std::vector<uint8_t> bytes;
  ByteWriter w(doctest::AppendToVector, &bytes);
  ASSERT_EQ(doc->Encode(&w, false, &builder), 0);
  const std::string key = DottedPathToKey("m.g1", 4);
  size_t entry = 0;
  while (entry < builder.rowIdxKeys().size() && builder.rowIdxKeys()[entry] != key) ++entry;
  ASSERT_LT(entry, builder.entries().size());
  std::vector<uint8_t> cut(bytes.begin() + builder.entries()[entry].offset(), bytes.end());
  ByteReader r(cut.data(), static_cast<uint32_t>(cut.size()));
  Document *rebuilt = nullptr;
  ASSERT_EQ(
      DecodePartialDocument(&r, &arena_, &builder.entries()[entry],
                            reinterpret_cast<const uint8_t *>(key.data()),
                            static_cast<uint32_t>(key.size()), &builder.header(), 1, &rebuilt),
      0);
  EXPECT_FALSE(rebuilt->IsArray());
  EXPECT_EQ(Names(rebuilt), (std::vector<std::string>{"m", "n"}));
  EXPECT_EQ(Names(rebuilt->GetChild(0)->value->GetDocument()),
            (std::vector<std::string>{"g1", "g2"}));
  uint32_t size = 0;
  EXPECT_EQ(rebuilt->GetArraySize("n", 1, &size), 0);
  EXPECT_EQ(size, 1u);
}

TEST_F(PartialDocumentTest, FromTheRootHeaderTheWholeBodyIsRead) {
  Document *doc = nullptr;
  ByteReader r(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
  ASSERT_EQ(DecodePartialDocument(&r, &arena_, nullptr, nullptr, 0, nullptr, 0, &doc), 0);
  EXPECT_EQ(Names(doc), (std::vector<std::string>{"a", "b", "m", "z"}));
  EXPECT_EQ(doc->RowHeader().time, 5000u);
}

// With the common table layer's trace at DEBUG, each rebuilt level tells
// its times, its document and the children read into it.
TEST_F(PartialDocumentTest, RebuiltLevelsAreTracedAtDebug) {
  int entry = EntryOf("m.g3");
  ASSERT_GE(entry, 0);
  std::vector<uint8_t> cut = CutAt(entry);
  Document *doc = nullptr;
  const std::string lines = testing_support::TraceOf({TraceModule::ApiCommon}, [&] {
    ASSERT_EQ(Decode(cut, "m.g3", &doc, &builder_.entries()[entry]), 0);
  });
  for (const char *text : {"anc 1 ", "anc 0 ", " curdoc 0x",
                           " Child key=g3, len=2 so=", " Child key=g4, len=2 so=", "- levelKey=g3",
                           " Child key=m, len=1 so=0 sz=0 ut=5000 - levelKey=m",
                           " Child key=z, len=1 so=", "0 - childType 3, ", "0 - childType 16, "}) {
    EXPECT_NE(lines.find(text), std::string::npos) << text << "\n" << lines;
  }
}

// A key with more levels than the entry has node infos is told with the
// levels asked and the infos there are.
TEST_F(PartialDocumentTest, AKeyDeeperThanItsEntryIsTold) {
  int entry = EntryOf("m.g2");
  ASSERT_GE(entry, 0);
  std::vector<uint8_t> cut = CutAt(entry);
  Document *doc = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Decode(cut, "m.g2.x", &doc, &builder_.entries()[entry]), 22);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to parse key levels 3 @  2ter. Keys");
}

TEST_F(PartialDocumentTest, CutOrGarbledBuffersAreRejected) {
  int entry = EntryOf("m.g2");
  ASSERT_GE(entry, 0);
  const fs::RowIndexEntry *info = &builder_.entries()[entry];
  std::vector<uint8_t> whole = CutAt(entry);
  // Every shorter cut misses at least the root's terminating 0 byte. The
  // copy is exactly sized so that a read past its end would be caught by
  // the sanitizers.
  for (size_t n = 0; n < whole.size(); ++n) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
    Document *doc = nullptr;
    EXPECT_EQ(Decode(cut, "m.g2", &doc, info), 22) << n;
    EXPECT_EQ(doc, nullptr);
  }
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    std::string path;
    const fs::RowIndexEntry *entry;
  } cases[] = {
      {"type byte out of range", [&] { auto b = whole; b[0] = 0x30; return b; }(), "m.g2", info},
      {"more levels than node infos", whole, "m.g2.x", info},
      {"no node infos", whole, "m.g2", nullptr},
      {"empty key level", whole, "m..g2", info},
  };
  for (const Case &c : cases) {
    Document *doc = nullptr;
    EXPECT_EQ(Decode(c.bytes, c.path, &doc, c.entry), 22) << c.name;
  }
  // A compressed root cannot be entered in the middle.
  std::vector<uint8_t> flagged = bytes_;
  flagged[0] |= 0x10;
  Document *doc = nullptr;
  ByteReader r(flagged.data(), static_cast<uint32_t>(flagged.size()));
  EXPECT_NE(DecodePartialDocument(&r, &arena_, nullptr, nullptr, 0, nullptr, 0, &doc), 0);
}

TEST_F(PartialDocumentTest, RowRebuiltFromPiecesPerProjectedPath) {
  int g3 = EntryOf("m.g3"), b = EntryOf("b");
  ASSERT_GE(g3, 0);
  ASSERT_GE(b, 0);
  std::vector<uint8_t> cutG3 = CutAt(g3), cutB = CutAt(b);
  PartialRowPiece pieces[3];
  pieces[0].buffer = cutG3.data();
  pieces[0].length = static_cast<uint32_t>(cutG3.size());
  pieces[0].entry = &builder_.entries()[g3];
  pieces[0].header = &builder_.header();
  pieces[1].buffer = cutB.data();
  pieces[1].length = static_cast<uint32_t>(cutB.size());
  pieces[1].entry = &builder_.entries()[b];
  pieces[1].header = &builder_.header();
  // The third path is read from the second piece's bytes again.
  pieces[2].reusePrevious = true;
  pieces[2].entry = &builder_.entries()[b];
  pieces[2].header = &builder_.header();
  const char *paths[] = {"m.g3", "b", "b"};
  const uint64_t lengths[] = {4, 1, 1};
  CellTime rowTime;
  rowTime.writeTime = 7777;
  rowTime.uniq = 1;
  Document *row = nullptr;
  ASSERT_EQ(DecodeAndReduceRows(&arena_, 3, paths, lengths, pieces, &rowTime, false, &row), 0);
  ASSERT_NE(row, nullptr);
  EXPECT_NE(row->GetString("m.g3", 4), nullptr);
  EXPECT_NE(row->GetString("b", 1), nullptr);
  EXPECT_EQ(row->GetString("m.g4", 4), nullptr) << "outside the projection";
  EXPECT_EQ(row->GetString("z", 1), nullptr) << "outside the projection";
  EXPECT_EQ(row->RowHeader().time, 7777u);

  // A piece that does not decode fails the whole row.
  pieces[1].length = 3;
  row = nullptr;
  EXPECT_EQ(DecodeAndReduceRows(&arena_, 3, paths, lengths, pieces, &rowTime, false, &row), 22);
  EXPECT_EQ(row, nullptr);
  // The first piece has no previous one to reuse.
  pieces[0].reusePrevious = true;
  EXPECT_EQ(DecodeAndReduceRows(&arena_, 1, paths, lengths, pieces, nullptr, false, &row), 22);
}

}  // namespace
}  // namespace tesk
