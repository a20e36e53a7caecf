// The simulated table server's JSON documents, against what a server of
// JSON tables keeps: each field operation a client's document carries
// (insert, set, merge, replace, delete of a field path, delete of the
// document) applied to the stored document, newest write winning by stamp,
// delete markers hiding older writes and never served, projections, and
// the bytes the server refuses. The writes are made with the client's own
// document code and read back with it, so that both codecs meet.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "rowfmt/doc_writes.h"
#include "rowfmt/document_compression.h"
#include "testcluster/programs/table_server_cells.h"
#include "testcluster/table_documents.h"

namespace tesk {
namespace testcluster {
namespace {

using Write = doctest::DocumentWrite;

std::string Bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// What a reader is served of a stored family, as the client reads it;
// "-" when nothing is served.
std::string Served(const std::string &stored) {
  const std::string served = ServedDocument(stored);
  if (served.empty()) return "-";
  Arena arena(TagMisc);
  Document *doc = nullptr;
  const std::vector<uint8_t> bytes(served.begin(), served.end());
  if (doctest::DecodeRoot(&arena, bytes, &doc) != 0) return "unreadable";
  return doctest::DocumentText(doc);
}

SimStamp At(int64_t ms) { return SimStamp{ms, 0}; }

// Applies `write` stamped `at`; the stored bytes after it ("" when the
// family went).
std::string Apply(const std::string &stored, Write &write, SimStamp at) {
  std::string merged;
  bool kept = false;
  EXPECT_EQ(ApplyDocument(stored, write.Encoded(), at, &merged, &kept), 0);
  EXPECT_EQ(kept, !merged.empty());
  return merged;
}

TEST(TableDocuments, EachFieldOperationChangesTheStoredDocument) {
  struct Step {
    const char *what;
    std::function<void(Write &)> write;
    const char *served;
  } steps[] = {
      {"insert", [](Write &w) { w.Put("name", "d").Put("a.b", 1).Put("a.c", "s").Put("n", 7); },
       "{a:{b:1,c:\"s\"},n:7,name:\"d\"}"},
      {"set a field", [](Write &w) { w.Set("a.b", 2); }, "{a:{b:2,c:\"s\"},n:7,name:\"d\"}"},
      {"set a new field of a map", [](Write &w) { w.Set("a.x", 9); },
       "{a:{b:2,c:\"s\",x:9},n:7,name:\"d\"}"},
      {"delete a field", [](Write &w) { w.Delete("a.c"); }, "{a:{b:2,x:9},n:7,name:\"d\"}"},
      {"merge a map", [](Write &w) { w.Set("a", w.Map({{"y", 5}, {"b", 3}})); },
       "{a:{b:3,x:9,y:5},n:7,name:\"d\"}"},
      {"replace a map", [](Write &w) { w.Replace("a", w.Map({{"z", 6}})); },
       "{a:{z:6},n:7,name:\"d\"}"},
      {"set a field to another type", [](Write &w) { w.Set("n", "seven"); },
       "{a:{z:6},n:\"seven\",name:\"d\"}"},
      {"set a scalar to a map", [](Write &w) { w.Set("n.k", 1); },
       "{a:{z:6},n:{k:1},name:\"d\"}"},
      {"delete a field that is not there", [](Write &w) { w.Delete("q.r"); },
       "{a:{z:6},n:{k:1},name:\"d\"}"},
      {"delete a whole map", [](Write &w) { w.Delete("n"); }, "{a:{z:6},name:\"d\"}"},
      {"set an array", [](Write &w) { w.Set("l", w.Array({1, 2, 3})); },
       "{a:{z:6},l:[1,2,3],name:\"d\"}"},
      {"replace an array", [](Write &w) { w.Replace("l", w.Array({9})); },
       "{a:{z:6},l:[9],name:\"d\"}"},
      {"set where a field was deleted", [](Write &w) { w.Set("a.c", "t"); },
       "{a:{c:\"t\",z:6},l:[9],name:\"d\"}"},
      // An element path on a map updates the field as an array, newer
      // than the map: what is left was never created.
      {"delete an element of a map", [](Write &w) { w.Delete("a[0]"); },
       "{l:[9],name:\"d\"}"},
      {"insert the document again", [](Write &w) { w.Put("only", 1); }, "{only:1}"},
      {"delete the document", [](Write &w) { w.DeleteAll(); }, "-"},
      {"set in a document that is gone", [](Write &w) { w.Delete("only"); }, "-"},
      {"insert after the delete", [](Write &w) { w.Put("back", 2); }, "{back:2}"},
  };
  std::string stored;
  int64_t at = 1000;
  for (const Step &step : steps) {
    Write write;
    step.write(write);
    stored = Apply(stored, write, At(at += 10));
    EXPECT_EQ(Served(stored), step.served) << step.what;
  }
}

TEST(TableDocuments, TheNewestStampWinsWhateverTheOrderOfArrival) {
  struct Case {
    const char *what;
    int64_t first, second;  // the stamps of the two writes, in arrival order
    std::function<void(Write &)> a, b;
    const char *served;
  } cases[] = {
      {"a later set wins", 10, 20, [](Write &w) { w.Set("x", 1); },
       [](Write &w) { w.Set("x", 2); }, "{k:0,x:2}"},
      {"an older set arriving later loses", 20, 10, [](Write &w) { w.Set("x", 1); },
       [](Write &w) { w.Set("x", 2); }, "{k:0,x:1}"},
      {"a delete hides a set stamped before it", 20, 10, [](Write &w) { w.Delete("x"); },
       [](Write &w) { w.Set("x", 2); }, "{k:0}"},
      {"a set stamped after a delete shows", 10, 20, [](Write &w) { w.Delete("x"); },
       [](Write &w) { w.Set("x", 2); }, "{k:0,x:2}"},
      {"a replaced map hides an older merge into it", 20, 10,
       [](Write &w) { w.Replace("m", w.Map({{"p", 1}})); },
       [](Write &w) { w.Set("m.q", 2); }, "{k:0,m:{p:1}}"},
      {"equal stamps: the larger value", 10, 10, [](Write &w) { w.Set("x", 5); },
       [](Write &w) { w.Set("x", 3); }, "{k:0,x:5}"},
  };
  for (const Case &c : cases) {
    Write insert, a, b;
    insert.Put("k", 0);
    std::string stored = Apply("", insert, At(5));
    c.a(a);
    c.b(b);
    stored = Apply(stored, a, At(c.first));
    stored = Apply(stored, b, At(c.second));
    EXPECT_EQ(Served(stored), c.served) << c.what;
  }
  // A document replaced after a write stamped older still hides it.
  Write older, replace;
  older.Set("late", 1);
  replace.Put("k", 1);
  std::string stored = Apply("", replace, At(50));
  EXPECT_EQ(Served(Apply(stored, older, At(40))), "{k:1}");
}

TEST(TableDocuments, ServedTimesAreTheWritesStamps) {
  Write insert, set;
  insert.Put("a.b", 1).Put("c", 2);
  set.Set("a.b", 3).Set("d", 5);
  std::string stored = Apply("", insert, SimStamp{1000, 4});
  stored = Apply(stored, set, SimStamp{70000, 9});
  Arena arena(TagMisc);
  Document *doc = nullptr;
  const std::string served = ServedDocument(stored);
  // The document points into the bytes it was decoded from.
  const std::vector<uint8_t> bytes(served.begin(), served.end());
  ASSERT_EQ(doctest::DecodeRoot(&arena, bytes, &doc), 0);
  auto times = [](const TimeDescriptor &t) {
    return std::to_string(t.CreateTime().time) + "." + std::to_string(t.CreateTime().uniq) + "/" +
           std::to_string(t.UpdateTime().time) + "." + std::to_string(t.UpdateTime().uniq);
  };
  EXPECT_EQ(doc->RowHeader().time, 70000u);
  EXPECT_EQ(times(doc->Times()), "1000.4/70000.9");
  const DocKeyValue *a = doc->FindKeyValue("a", 1), *b = doc->FindKeyValue("a.b", 3),
                    *c = doc->FindKeyValue("c", 1);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(times(a->times), "1000.4/70000.9");  // created by the insert, changed by the set
  EXPECT_EQ(times(b->times), "70000.9/70000.9");
  EXPECT_EQ(times(c->times), "1000.4/1000.4");
  // Fields keep the order they were added in.
  const DocKeyValue *d = doc->FindKeyValue("d", 1);
  ASSERT_NE(d, nullptr);
  EXPECT_LT(a->fieldOrder, c->fieldOrder);
  EXPECT_LT(c->fieldOrder, d->fieldOrder);
}

TEST(TableDocuments, NodesSentWithoutTimesBelongToTheirWrite) {
  Write insert;
  insert.Put("a", 1).Put("m.x", 2);
  std::string stored = Apply("", insert, At(10));
  // Fields added as they are, without any time (at the root and in a map).
  Arena arena(TagMisc);
  Document *root = Document::New(&arena, true, false);
  Document *map = Document::New(&arena, false, false);
  DocValue *mapValue = DocValue::NewInArena(&arena);
  mapValue->SetMap(map);
  DocValue *one = DocValue::NewInArena(&arena), *two = DocValue::NewInArena(&arena);
  one->SetLong(5);
  two->SetLong(6);
  for (auto [doc, name, value] : {std::make_tuple(root, "a", one), std::make_tuple(map, "y", two),
                                  std::make_tuple(root, "m", mapValue)}) {
    DocKeyValue *kv = DocKeyValue::New(&arena, false);
    kv->SetKey(name, 1, value);
    doc->AddChild(kv, true);
  }
  std::string merged;
  bool kept = false;
  ASSERT_EQ(ApplyDocument(stored, Bytes(doctest::EncodeToVector(root, false)), At(20), &merged,
                          &kept),
            0);
  EXPECT_EQ(Served(merged), "{a:5,m:{x:2,y:6}}");
}

TEST(TableDocuments, MarkersAreKeptButNeverServed) {
  Write insert, remove;
  insert.Put("a", 1).Put("b", 2);
  remove.Delete("a");
  const std::string stored = Apply(Apply("", insert, At(10)), remove, At(20));
  SimDocument kept;
  ASSERT_TRUE(ReadDocument(stored, &kept));
  EXPECT_TRUE(kept.hasDeletes);
  ASSERT_EQ(kept.children.size(), 2u);
  EXPECT_EQ(kept.children[0].type, kDocNull);  // the marker of a
  EXPECT_EQ(Served(stored), "{b:2}");
  // A stored document without markers is served byte for byte.
  const std::string clean = Apply("", insert, At(10));
  EXPECT_EQ(ServedDocument(clean), clean);
  // Bytes that are no document are served as they are.
  EXPECT_EQ(ServedDocument("\x09zz"), "\x09zz");
}

TEST(TableDocuments, CompressedDocumentsAreRead) {
  Write write;
  std::string big(20000, 'q');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i / 100) % 26);
  write.Put("big", big).Put("n", 3);
  const std::string plain = write.Encoded();
  for (uint32_t type : {0u, 1u, 2u, 3u}) {
    Arena arena(TagMisc);
    DocBytes compressed;
    ASSERT_EQ(CompressDocument(&compressed,
                               DocBytes{reinterpret_cast<const uint8_t *>(plain.data()),
                                        static_cast<uint32_t>(plain.size())},
                               false, type, &arena),
              0);
    const std::string sent(reinterpret_cast<const char *>(compressed.data), compressed.length);
    ASSERT_LT(sent.size(), plain.size() / 2) << type;
    std::string merged;
    bool kept = false;
    ASSERT_EQ(ApplyDocument("", sent, At(7), &merged, &kept), 0) << type;
    SimDocument doc;
    ASSERT_TRUE(ReadDocument(merged, &doc)) << type;
    ASSERT_EQ(doc.children.size(), 2u) << type;
    EXPECT_EQ(doc.children[0].payload, big) << type;
  }
}

TEST(TableDocuments, BytesThatAreNoDocumentAreRefused) {
  Write write;
  write.Put("a", 1).Put("s", "text");
  const std::string good = write.Encoded();
  std::string merged;
  bool kept = false;
  ASSERT_EQ(ApplyDocument("", good, At(1), &merged, &kept), 0);
  // Every cut of a document is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_EQ(ApplyDocument("", good.substr(0, n), At(1), &merged, &kept), 22) << n;
  }
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"a byte after the body", good + std::string(1, '\0')},
      {"type 21", std::string("\x00\x00\x15\x01\x00\x00\x61\x00", 8)},
      {"time mode bits 6-7", std::string("\x00\x40\x00", 3)},
      {"a coded time without a base", std::string("\x00\x02\x01\x00\x05\x00", 6)},
      {"a compressed body with a wrong magic",
       std::string("\x10\x00\x33\x01\x01\x00\x01\x00\x01\x00x", 11)},
      {"a compressed body with no chunk", std::string("\x10\x00\x5a\x01\x00\x00\x00\x00", 8)},
      {"a map whose payload overruns", std::string("\x00\x00\x10\x51\x00\x00m\x00", 8)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ApplyDocument("", c.bytes, At(1), &merged, &kept), 22) << c.what;
  }
}

TEST(TableDocuments, ProjectionsKeepTheFieldsOnTheirPaths) {
  Write write;
  write.Put("a.b", 1).Put("a.c", 2).Put("n", 3).Put("s.t.u", 4);
  const std::string stored = Apply("", write, At(1));
  struct Case {
    std::set<std::string> paths;
    const char *served;
  } cases[] = {
      {{"a.b"}, "{a:{b:1}}"},
      {{"a"}, "{a:{b:1,c:2}}"},
      {{"n", "a.c"}, "{a:{c:2},n:3}"},
      {{"s.t"}, "{s:{t:{u:4}}}"},
      {{"a[1]"}, "{a:{b:1,c:2}}"},  // from a subscript on, the field whole
      {{"n.x"}, "-"},               // below a scalar
      {{"missing"}, "-"},
      {{}, "{a:{b:1,c:2},n:3,s:{t:{u:4}}}"},
  };
  for (const Case &c : cases) {
    const std::string projected = ProjectedDocument(ServedDocument(stored), c.paths);
    EXPECT_EQ(projected.empty() ? std::string("-") : Served(projected), c.served)
        << (c.paths.empty() ? std::string("(none)") : *c.paths.begin());
  }
}

TEST(TableDocuments, WriteStampsOnlyGrow) {
  SimStamp last = NextWriteStamp();
  for (int i = 0; i < 1000; ++i) {
    const SimStamp next = NextWriteStamp();
    ASSERT_TRUE(last < next);
    last = next;
  }
}

TEST(TableDocuments, AFamilyThatDoesNotReadWritesNothingOfTheRow) {
  SimTable table;
  Write a, b;
  a.Put("a", 1);
  b.Put("b", 2);
  SimRow row;
  ASSERT_EQ(PutDocuments(table, {{1, a.Encoded()}}, false, At(1), &row), 0);
  const SimRow before = row;
  EXPECT_EQ(PutDocuments(table, {{1, b.Encoded()}, {2, "nodoc"}}, false, At(2), &row), 22);
  EXPECT_EQ(row, before);
  // A table that keeps what it cannot read keeps those bytes as sent.
  table.keepsUnreadFamilies = true;
  ASSERT_EQ(PutDocuments(table, {{1, b.Encoded()}, {2, "nodoc"}}, false, At(2), &row), 0);
  EXPECT_EQ(Served(row.at(1)), "{b:2}");
  EXPECT_EQ(row.at(2), "nodoc");
  // Without bytes a family goes, where the request says so.
  ASSERT_EQ(PutDocuments(table, {{2, ""}}, true, At(3), &row), 0);
  EXPECT_EQ(row.count(2), 0u);
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
