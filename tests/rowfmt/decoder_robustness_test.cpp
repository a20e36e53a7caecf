// Decoders of server bytes: every cut, every flipped byte and the known
// malformed shapes end in an error (22, or 999 for a buffer known to be cut
// short), never a crash or a read past the end; and the faults once found
// in these paths stay mended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/chunked_compression.h"
#include "rowfmt/document.h"
#include "rowfmt/document_compression.h"

namespace tesk {
namespace {

using doctest::DecodeRoot;
using doctest::EncodeToVector;
using doctest::FromHex;

// A document touching every value type, nested maps and arrays, and
// explicit times against a row time.
std::vector<uint8_t> RichDocument(Arena *arena, bool explicitTimes, uint32_t padding = 0) {
  Document *doc = Document::New(arena, true, false);
  // A row time other than zero is written into the header, which gives the explicit update time
  // below something to be relative to.
  doc->RowHeader().time = 0x10000000;
  doc->RowHeader().uniq = 3;
  doc->SetLong("a.b", 3, -5);
  doc->SetString("a.s", 3, doctest::ArenaText(arena, std::string("text")));
  doc->SetBoolean("t", 1, true);
  doc->SetByte("y", 1, -3);
  doc->SetShort("h", 1, 1234);
  // The value begins with a zero byte, so its length has to be passed; it could not be found by
  // looking for a terminator.
  doc->SetBinary("bin", 3, reinterpret_cast<const uint8_t *>("\x00\x01\x02"), 3);
  DocValue *values[4];
  for (int i = 0; i < 4; ++i) {
    values[i] = DocValue::NewInArena(arena);
    values[i]->SetInt(i * 1000);
  }
  doc->SetArray("arr", 3, values, 4);
  doc->SetLong("list[2]", 7, 9);
  DocValue *v = DocValue::NewInArena(arena);
  v->SetDouble(2.5);
  doc->SetValue("m.n.d", 5, v);
  v = DocValue::NewInArena(arena);
  v->SetTimestamp(-1);
  doc->SetValue("ts", 2, v);
  // The decimal is handed the address of these bytes, so static storage keeps them valid for as
  // long as the arena's document may refer to them.
  static const uint8_t unscaled[] = {0x01, 0x00};
  auto *dec = static_cast<DocDecimal *>(arena->Allocate(sizeof(DocDecimal)));
  *dec = DocDecimal{2, 3, 2, unscaled};
  v = DocValue::NewInArena(arena);
  v->SetDecimal(dec);
  doc->SetValue("dec", 3, v);
  doc->SetDeleteMarker("gone", 4);
  // This lookup relies on "a.b" having been set above, since its result is used unchecked. The
  // update time is 256 above the row time with another uniq, so with explicit times on it has to
  // be coded rather than marked as equal to the row.
  DocKeyValue *kv = doc->FindKeyValue("a.b", 3);
  kv->times.SetUpdateTime(DocTimestamp{0x10000100, 4});
  if (padding) doc->SetString("pad", 3, doctest::ArenaText(arena, std::string(padding, 'q')));
  int err = -1;
  auto bytes = EncodeToVector(doc, explicitTimes, &err);
  EXPECT_EQ(err, 0);
  return bytes;
}

TEST(DocumentDecoderRobustness, EveryCutIsAnError) {
  Arena arena(TagMisc);
  for (bool explicitTimes : {false, true}) {
    std::vector<uint8_t> full = RichDocument(&arena, explicitTimes);
    Document *doc = nullptr;
    // Proves that the whole document decodes, so the errors below come from the cuts alone.
    ASSERT_EQ(DecodeRoot(&arena, full, &doc), 0);
    for (size_t n = 0; n < full.size(); ++n) {
      std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
      // The fourth argument asks for the tree to be built at once, without which a cut among the
      // children would go unnoticed. The fifth says whether the input is known to be cut short.
      EXPECT_EQ(DecodeRoot(&arena, cut, &doc, true, false), 22) << n;
      int partial = DecodeRoot(&arena, cut, &doc, true, true);
      // A cut inside the header leaves nothing to call "cut short" yet.
      EXPECT_TRUE(partial == 999 || partial == 22) << n;
    }
  }
}

TEST(DocumentDecoderRobustness, EveryFlippedByteDecodesOrFailsCleanly) {
  Arena arena(TagMisc);
  std::vector<uint8_t> full = RichDocument(&arena, true);
  for (size_t i = 0; i < full.size(); ++i) {
    // The masks change the lowest bit, a middle bit, the highest bit and the whole byte, so both
    // small fields and flags within a byte are disturbed.
    for (uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
      std::vector<uint8_t> bad = full;
      bad[i] ^= flip;
      // Exact-size buffers make any overread visible to memory checkers.
      std::vector<uint8_t> exact(bad);
      Document *doc = nullptr;
      int err = DecodeRoot(&arena, exact, &doc);
      EXPECT_TRUE(err == 0 || err == 22 || err == 999 || err > 0) << i;
      if (err == 0) {
        // Whatever decodes must encode again and decode to the same tree.
        std::vector<uint8_t> again = EncodeToVector(doc, true);
        Document *back = nullptr;
        ASSERT_EQ(DecodeRoot(&arena, again, &back), 0) << i;
        EXPECT_TRUE(back->Equals(doc)) << i;
      }
    }
  }
}

// The rows keep the entry layout of type, size byte, times, order, key and payload, and break it
// in one place. The string row says c1 ff, a size of 255, with two bytes left. The short map body
// claims 5 bytes (51) but ends after one, the long one claims 1 byte (11) and holds seven. The
// last descriptor row promises 8 compressed bytes and supplies one.
TEST(DocumentDecoderRobustness, MalformedShapes) {
  struct Case {
    const char *name;
    std::string hex;
    int err;
  } cases[] = {
      {"empty body", "0000", 22},
      {"children without terminator",
       "0000"
       "0401"
       "00"
       "00"
       "61"
       "05",
       22},
      {"string longer than the buffer",
       "0000"
       "03"
       "c1"
       "ff"
       "00"
       "00"
       "61"
       "41"
       "00",
       22},
      {"date wider than 8 bytes",
       "0000"
       "0b"
       "91"
       "00"
       "00"
       "64"
       "000000000000000000"
       "00",
       22},
      {"map body shorter than its size",
       "0000"
       "10"
       "51"
       "00"
       "00"
       "6d"
       "00"
       "00",
       22},
      {"map body longer than its size",
       "0000"
       "10"
       "11"
       "00"
       "00"
       "6d"
       "0401000062"
       "05"
       "00"
       "00",
       22},
      {"key longer than the buffer",
       "0000"
       "01"
       "05"
       "00"
       "00"
       "61",
       22},
      {"decimal length beyond the buffer",
       "0000"
       "0a"
       "41"
       "00"
       "00"
       "61"
       "f5ffffff0f"
       "00",
       22},
      {"decimal size field disagrees",
       "0000"
       "0a"
       "61"
       "00"
       "00"
       "61"
       "15"
       "03"
       "02"
       "05"
       "00"
       "00",
       22},
      {"associative key length 9",
       "0000"
       "11"
       "d1"
       "0c00"
       "00"
       "00"
       "61"
       "04"
       "00"
       "00"
       "c1"
       "01"
       "09"
       "00"
       "00",
       22},
      {"compressed bit without descriptor",
       "1000"
       "00",
       22},
      {"descriptor promising more than it holds",
       "1000"
       "5a01"
       "0100"
       "1000"
       "0800"
       "01",
       22},
      {"relative time without a row time",
       "0000"
       "04"
       "00"
       "02"
       "0100"
       "05"
       "00"
       "61"
       "05"
       "00",
       22},
  };
  Arena arena(TagMisc);
  for (const Case &c : cases) {
    Document *doc = nullptr;
    EXPECT_EQ(DecodeRoot(&arena, FromHex(c.hex), &doc), c.err) << c.name;
  }
}

// What `run` printed on standard output; the decoder's lines never go to
// standard error.
template <typename Run>
std::string PrintedBy(Run run) {
  testing::internal::CaptureStderr();
  // Google Test allows one capture of a stream at a time, so `run` must not start its own.
  testing::internal::CaptureStdout();
  run();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  return out;
}

TEST(DocumentDecoderRobustness, FailuresAreToldOnStandardOutput) {
  struct Case {
    const char *name;
    std::string hex;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty body", "0000", {"Failed to parse the doc as read failed\n"}},
      {"children without terminator", "0000" "0401" "00" "00" "61" "05",
       {"Failed to parse the doc as peek failed\n"}},
      {"type 21", "0000" "35" "01" "00" "00" "61" "00",
       {"Invalid type (21) in the json document\n", "Failed to parse the child type 53\n"}},
      {"compressed bit without descriptor", "1000" "00",
       {"invalid magic in compression desc, expected 5a found 0\n"}},
  };
  Arena arena(TagMisc);
  // Each expected line may stand anywhere in the output. For type 21 the two messages show
  // different views of the byte 0x35: its low five bits are 21, the whole byte is 53.
  for (const Case &c : cases) {
    Document *doc = nullptr;
    std::string out = PrintedBy([&] { EXPECT_EQ(DecodeRoot(&arena, FromHex(c.hex), &doc), 22); });
    for (const std::string &line : c.lines)
      EXPECT_NE(out.find(line), std::string::npos) << c.name << ": " << out;
  }
}

// A root holding `depth` maps nested in one another.
std::vector<uint8_t> NestedMaps(int depth) {
  // The body of an empty map is its terminator alone. Each round wraps the body so far in an entry
  // and ends that with a 0, which makes it the body of the next map out.
  std::vector<uint8_t> inner = {0};
  // From the inside out: entry = 10 <size info> 00 00 'k' <inner body>.
  for (int i = 0; i < depth; ++i) {
    std::vector<uint8_t> entry = {0x10};
    uint32_t n = static_cast<uint32_t>(inner.size());
    // Sizes up to 11 fit the high half of the size byte; 12, 13 and 15 there announce one, two or
    // four extra bytes. The first bodies are 1, 7 and 13 bytes long, so the third round already
    // writes c1 0d. The low half is 1, the length of the key "k".
    if (n <= 11) {
      entry.push_back(static_cast<uint8_t>(n << 4 | 1));
    } else {
      uint32_t m = n < 256 ? 1 : n < 65536 ? 2 : 4;
      entry.push_back(static_cast<uint8_t>((11 + (m == 4 ? 4 : m)) << 4 | 1));
      for (uint32_t b = 0; b < m; ++b) entry.push_back(static_cast<uint8_t>(n >> (8 * b)));
    }
    entry.insert(entry.end(), {0x00, 0x00, 'k'});
    entry.insert(entry.end(), inner.begin(), inner.end());
    entry.push_back(0);
    inner.swap(entry);
  }
  // The row header byte and the root's time byte, both empty, go in front of the outermost body.
  std::vector<uint8_t> doc = {0x00, 0x00};
  doc.insert(doc.end(), inner.begin(), inner.end());
  return doc;
}

TEST(DocumentDecoderRobustness, DeepNestingIsRefusedNotRecursedForever) {
  Arena arena(TagMisc);
  Document *out = nullptr;
  EXPECT_EQ(DecodeRoot(&arena, NestedMaps(400), &out), 0);
  // The depth limit lies somewhere between 400 and 3000. It bounds the recursion, so raising it
  // costs stack, and lowering it below 400 refuses documents that must decode.
  EXPECT_EQ(DecodeRoot(&arena, NestedMaps(3000), &out), 22);
}

// Reports success and does nothing else.
int FailingEnd(void *, DocKeyValue *) { return 0; }
int CountingEnd(void *user, DocKeyValue *) {
  ++*static_cast<int *>(user);
  return 0;
}

TEST(DocumentDecoderRobustness, EndCallbackDoesNotHidePayloadError) {
  // A string entry that runs past the end: the end callbacks run, and
  // their success leaves the payload error standing.
  auto bytes = FromHex("0000" "03" "c1" "ff" "00" "00" "61" "41" "00");
  int ends = 0;
  DocParseCallbacks quiet;
  quiet.nodeEnd = FailingEnd;
  DocParseCallbacks counting;
  counting.user = &ends;
  counting.nodeEnd = CountingEnd;
  const DocParseCallbacks *sets[] = {&quiet, &counting};
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  ByteReader r(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(doc->Decode(&r, sets, 2, true), 22);
  // The count shows that the end callback ran exactly once for the broken entry, after the first
  // set's callback had returned 0 for it.
  EXPECT_EQ(ends, 1);
}

// 77 differs from the decoder's own 22 and 999, so seeing it returned shows that the callback's
// error was passed through unchanged.
int Refuse(void *, DocKeyValue *, uint32_t) { return 77; }

TEST(DocumentDecoderRobustness, StartCallbackErrorIsReturned) {
  Arena arena(TagMisc);
  std::vector<uint8_t> full = RichDocument(&arena, false);
  DocParseCallbacks refusing;
  refusing.nodeStart = Refuse;
  const DocParseCallbacks *sets[] = {&refusing};
  Document *doc = Document::New(&arena, true, false);
  ByteReader r(full.data(), static_cast<uint32_t>(full.size()));
  std::string out = PrintedBy([&] { EXPECT_EQ(doc->Decode(&r, sets, 1, true), 77); });
  EXPECT_NE(out.find("Json parser startnode callback failed with error 77\n"), std::string::npos)
      << out;
}

TEST(DocumentDecoderRobustness, LazyCompressedRootWithoutRowTimeKeepsItsCompressedBit) {
  Arena arena(TagMisc);
  Document *src = Document::New(&arena, true, false);
  src->SetString("big", 3, doctest::ArenaText(&arena, std::string(20000, 'z')));
  std::vector<uint8_t> plain = EncodeToVector(src, false);
  ASSERT_EQ(plain[0] & 1, 0);  // no row time: the header is written afresh
  for (uint32_t type : {1u, 2u, 3u}) {
    DocBytes packed;
    ASSERT_EQ(CompressDocument(&packed, DocBytes{plain.data(), static_cast<uint32_t>(plain.size())},
                               false, type, &arena), 0);
    std::vector<uint8_t> wire(packed.data, packed.data + packed.length);
    // Bit 4 of the header byte marks a compressed body. If it were lost when the lazy root is
    // written again, a reader would take the chunk descriptor for the first entry.
    ASSERT_NE(wire[0] & 0x10, 0);
    Document *lazy = nullptr;
    // The last argument leaves the body unparsed, so the encoding below has to reproduce the
    // compressed bytes as they came.
    ASSERT_EQ(DecodeRoot(&arena, wire, &lazy, false), 0);
    std::vector<uint8_t> again = EncodeToVector(lazy, false);
    EXPECT_EQ(again, wire);
    EXPECT_EQ(lazy->GetEncodedSize(false), wire.size());
    Document *back = nullptr;
    ASSERT_EQ(DecodeRoot(&arena, again, &back), 0);
    ASSERT_NE(back->GetString("big", 3), nullptr);
    EXPECT_EQ(back->GetString("big", 3)->length, 20000u);
  }
}

TEST(DocumentDecoderRobustness, DeleteMarkerSetsHasDeletesWhenDecodedAndSized) {
  auto bytes = FromHex("0000" "01" "01" "10" "00" "67" "00");  // NULL, delete time only
  Arena arena(TagMisc);
  Document *doc = nullptr;
  // The header byte is 00, without the deletes bit, so the flag can come only from the entry,
  // whose time byte 10 says that its delete time equals the row time.
  ASSERT_EQ(DecodeRoot(&arena, bytes, &doc), 0);
  EXPECT_TRUE(doc->RowHeader().hasDeletes);
  Document *built = Document::New(&arena, true, false);
  built->SetDeleteMarker("g", 1);
  EXPECT_FALSE(built->RowHeader().hasDeletes);
  // Adding the marker leaves the header flag alone; it is the sizing pass that finds the marker
  // and sets the flag. The call is made for that effect, and its result is not needed.
  built->GetEncodedSize(false);
  EXPECT_TRUE(built->RowHeader().hasDeletes);
  EXPECT_EQ(EncodeToVector(built, false)[0] & 0x08, 0x08);
}

TEST(DocumentDecoderRobustness, LazyRootWithRowTimeReencodesByteForByte) {
  Arena arena(TagMisc);
  std::vector<uint8_t> full = RichDocument(&arena, true);
  ASSERT_EQ(full[0] & 1, 1);
  Document *lazy = nullptr;
  ASSERT_EQ(DecodeRoot(&arena, full, &lazy, false), 0);
  EXPECT_FALSE(lazy->IsMaterialized());
  EXPECT_EQ(EncodeToVector(lazy, true), full);
  // Cloning before the body is parsed shows that the copy can build its tree by itself. The last
  // check then demands the original bytes from the materialized copy, explicit update time
  // included.
  Document *copy = lazy->Clone(&arena);
  ASSERT_EQ(copy->Materialize(), 0);
  int64_t v = 0;
  EXPECT_EQ(copy->GetLong("a.b", 3, &v), 0);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(EncodeToVector(copy, true), full);
}

TEST(DocumentDecoderRobustness, AChildWithoutAValueIsRefusedNotFollowed) {
  // A field "v" that never got a value, in a map and nested one level down.
  for (bool nested : {false, true}) {
    Arena arena(TagMisc);
    Document *root = Document::New(&arena, true, false);
    Document *holder = root;
    if (nested) {
      holder = Document::New(&arena, false, false);
      DocKeyValue *m = DocKeyValue::New(&arena, false);
      DocValue *mv = DocValue::NewInArena(&arena);
      // The map is attached while still empty and gets its bad child later, so the nested round
      // depends on the root referring to `holder` itself.
      mv->SetMap(holder);
      m->SetKey("m", 1, mv);
      root->AddChild(m, true);
    }
    DocKeyValue *kv = DocKeyValue::New(&arena, false);
    kv->SetKey("v", 1, nullptr);
    kv->times.SetUpdateTime(kPlaceholderStamp);
    holder->AddChild(kv, true);
    // Capture starts before sizing as well as encoding, so the message may come from either. It is
    // ended in every round, as the next one starts a new capture.
    testing::internal::CaptureStdout();
    root->GetEncodedSize(false);
    int err = 0;
    EncodeToVector(root, false, &err);
    EXPECT_EQ(err, 22) << nested;
    // A missing value is reported as type 0.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid type (0)"), std::string::npos);
  }
}

TEST(DocumentDecoderRobustness, FailedMaterializeStaysLazy) {
  Arena arena(TagMisc);
  std::vector<uint8_t> full = RichDocument(&arena, false);
  full.pop_back();  // no terminator
  Document *lazy = nullptr;
  // Succeeds despite the missing terminator, because a lazy decode does not walk the children; the
  // fault appears only when the tree is built.
  ASSERT_EQ(DecodeRoot(&arena, full, &lazy, false), 0);
  EXPECT_EQ(lazy->Materialize(), 22);
  EXPECT_FALSE(lazy->IsMaterialized());
  // After the failure the document still holds the bytes it was given and writes them out
  // unchanged, the missing end included.
  EXPECT_EQ(EncodeToVector(lazy, false), full);
}

}  // namespace
}  // namespace tesk
