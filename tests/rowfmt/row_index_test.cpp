// The row index built while a large document is encoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/row_index.h"

namespace tesk {
namespace {

// Encodes documents with a RowIndexBuilder attached and checks the entries it collects against the
// encoded bytes. Offsets, path keys and per-level node infos must agree with each other, and the
// row header must come out the same whether it is taken from the builder or read back from the
// bytes. A document that stays below the spacing must leave the builder empty.
TEST(RowIndex, EntriesEvery64KiBWithPathKeys) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  doc->RowHeader().time = 123456;
  doc->RowHeader().uniq = 9;
  const std::string filler(1000, 'f');
  char name[16];
  for (int i = 0; i < 150; ++i) {
    snprintf(name, sizeof(name), "f%03d", i);
    doc->SetString(name, 4, filler);
  }
  for (int i = 0; i < 150; ++i) {
    snprintf(name, sizeof(name), "m.g%03d", i);
    doc->SetString(name, 6, filler);
  }
  for (int i = 0; i < 100; ++i) {
    snprintf(name, sizeof(name), "arr[%d]", i);
    // The padded names above have fixed lengths of 4 and 6, but arr[5] and arr[42] differ, so the
    // length is measured here.
    doc->SetString(name, static_cast<uint32_t>(strlen(name)), filler);
  }
  RowIndexBuilder builder;
  std::vector<uint8_t> bytes;
  ByteWriter w(doctest::AppendToVector, &bytes);
  ASSERT_EQ(doc->Encode(&w, false, &builder), 0);
  ASSERT_GT(bytes.size(), 4u * 65536);
  const auto &entries = builder.entries();
  const auto &keys = builder.rowIdxKeys();
  ASSERT_EQ(entries.size(), keys.size());
  ASSERT_GE(entries.size(), 3u);
  uint64_t last = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_GT(entries[i].offset(), 65536u);
    // With last starting at 0, the first entry is measured from the start of the row.
    EXPECT_GT(entries[i].offset() - last, 65536u);
    last = entries[i].offset();
    // The key names the node written at that offset: its entry starts there.
    const std::string &key = keys[i];
    // Levels are joined by a zero byte: a key of m, zero, g012 has the leaf g012, while a root
    // field's key has no zero and is the leaf itself.
    std::string leaf = key.substr(key.rfind('\0') == std::string::npos ? 0 : key.rfind('\0') + 1);
    ASSERT_LT(entries[i].offset() + 6 + leaf.size(), bytes.size());
    std::string at(reinterpret_cast<const char *>(bytes.data() + entries[i].offset()), 16);
    // Other bytes may precede the name within its entry, so it is searched for in a short window.
    EXPECT_NE(at.find(leaf), std::string::npos) << i;
    EXPECT_NE(key.find("arr"), 0u) << "no key inside an array";
    size_t levels = 1 + std::count(key.begin(), key.end(), '\0');
    EXPECT_EQ(static_cast<size_t>(entries[i].nodeinfo_size()), levels);
  }
  // One entry falls in the nested map, keyed by "m" and its own name.
  bool nested = false;
  // The explicit length 3 keeps the zero byte in the prefix; a plain literal would end after m.
  // The fields of m hold 150,000 bytes of text, more than two spacings, so an entry has to fall
  // among them.
  for (const std::string &key : keys) nested |= key.rfind(std::string("m\0g", 3), 0) == 0;
  EXPECT_TRUE(nested);
  EXPECT_EQ(builder.header().baserowtime().num1(), 123456u);
  EXPECT_EQ(builder.header().baserowtime().num2(), 9u);
  EXPECT_EQ(builder.header().rootinfo().createtime().num1(), 1u);

  fs::RowIndexHeader fromBytes;
  ByteReader r(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_EQ(DocumentHeaderToRowIndexHeader(&r, &fromBytes), 0);
  EXPECT_EQ(fromBytes.baserowtime().num1(), 123456u);
  EXPECT_EQ(fromBytes.rootinfo().updatetime().num1(), 123456u);
  Document *empty = Document::New(&arena, true, false);
  RowIndexHeaderToDocument(empty, fromBytes);
  EXPECT_EQ(empty->RowHeader().time, 123456u);
  EXPECT_EQ(empty->Times().UpdateTime(), (DocTimestamp{123456, 9}));
  EXPECT_TRUE(empty->IsSorted());
}

TEST(RowIndex, SmallDocumentsGetNoEntries) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  // 60000 bytes stay under the 65536 that must be passed, so even b, encoded with them, gets no
  // entry.
  doc->SetString("a", 1, doctest::ArenaText(&arena, std::string(60000, 'x')));
  doc->SetLong("b", 1, 1);
  RowIndexBuilder builder;
  std::vector<uint8_t> bytes;
  ByteWriter w(doctest::AppendToVector, &bytes);
  ASSERT_EQ(doc->Encode(&w, false, &builder), 0);
  EXPECT_TRUE(builder.entries().empty());
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 3);
  // The pointer is valid but the reader's length is 0, so there is no header to read.
  ByteReader r(cut.data(), 0);
  fs::RowIndexHeader header;
  EXPECT_EQ(DocumentHeaderToRowIndexHeader(&r, &header), 22);
}

}  // namespace
}  // namespace tesk
