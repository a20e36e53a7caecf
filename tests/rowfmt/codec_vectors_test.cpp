// The byte layouts of times, row headers, entries, values and documents,
// checked byte for byte against the vectors of the format's description.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/time_codec.h"

namespace tesk {
namespace {

using doctest::EncodeToVector;
using doctest::FromHex;
using doctest::ToHex;

// Compares encoded times, row headers, entries and whole documents with fixed hex strings, and
// decodes many of them again. A time descriptor starts with a byte holding two bits each for the
// create, update and delete time: 0 absent, 1 same as the row time, 2 coded. If a time is coded, a
// two-byte size word follows and then the bytes themselves. The context carries the row time that
// relative times are measured from, so encoder and decoder must be given the same one. This helper
// also checks that the size announced beforehand equals the bytes written.
std::string EncodeTimes(TimeDescriptor t, DocTimestamp base, bool explicitTimes) {
  DocCodecContext ctx;
  ctx.rowTs = base;
  ctx.explicitTimes = explicitTimes;
  std::vector<uint8_t> out;
  ByteWriter w(doctest::AppendToVector, &out);
  uint32_t size = t.Size(ctx);
  t.Encode(&w, ctx);
  EXPECT_EQ(size, out.size());
  return ToHex(out);
}

TEST(TimeDescriptorVectors, EncodesAsDescribed) {
  const DocTimestamp base{1000000, 7};
  struct Case {
    const char *name;
    DocTimestamp create, update, del;
    DocTimestamp base;
    bool explicitTimes;
    const char *hex;
  } cases[] = {
      {"no times", {}, {}, {}, base, true, "00"},
      {"placeholders", kPlaceholderStamp, kPlaceholderStamp, kPlaceholderStamp, base, true, "15"},
      {"300 above, same uniq", {1000300, 7}, {}, {}, base, true, "020200" "2c01"},
      {"10 below", {999990, 7}, {}, {}, base, true, "020700" "0a"},
      {"same as base", {1000000, 7}, {1000000, 7}, {}, base, true, "05"},
      {"far away: absolute", {0x123456789ABCull, 7}, {}, {}, base, true, "020400" "bc9a78563412"},
      {"new uniq of 2 bytes", {1000000, 300}, {}, {}, base, true, "021000" "2c01"},
      {"explicit off", {1000300, 9}, {5, 5}, {}, base, false, "05"},
      {"update coded, delete same", {}, {1000001, 7}, {1000000, 7}, base, true, "18" "2000" "01"},
  };
  // In "020200 2c01" the 02 marks a coded create time, the size word 0002 asks for two bytes above
  // the base, and 2c01 is 300. In "18 2000 01" the update time is coded as 1 above the base and
  // the delete time equals it.
  for (const Case &c : cases) {
    TimeDescriptor t;
    t.SetCreateTime(c.create);
    t.SetUpdateTime(c.update);
    t.SetDeleteTime(c.del);
    EXPECT_EQ(EncodeTimes(t, c.base, c.explicitTimes), c.hex) << c.name;
    // And back: the decoded times are the ones written (placeholders come
    // back as the base when it is valid).
    auto bytes = FromHex(c.hex);
    ByteReader r(bytes.data(), static_cast<uint32_t>(bytes.size()));
    DocCodecContext ctx;
    ctx.rowTs = c.base;
    TimeDescriptor back;
    ASSERT_EQ(back.Decode(&r, ctx), 0) << c.name;
    EXPECT_TRUE(r.AtEnd()) << c.name;
    // With explicit times off, or for a placeholder, the bytes say only "same as the row time", so
    // the time given to the encoder cannot be recovered and is not compared.
    if (c.explicitTimes && !c.create.IsPlaceholder()) {
      EXPECT_EQ(back.CreateTime(), c.create) << c.name;
    }
  }
}

TEST(TimeDescriptorVectors, PlaceholderUnderInvalidBaseStaysPlaceholder) {
  auto bytes = FromHex("15");
  ByteReader r(bytes.data(), 1);
  DocCodecContext ctx;  // row time (0, 0)
  TimeDescriptor t;
  ASSERT_EQ(t.Decode(&r, ctx), 0);
  // Code 1 normally decodes to the row time. With a row time of (0, 0) there is nothing to
  // substitute, so the placeholder itself must come back.
  EXPECT_EQ(t.CreateTime(), kPlaceholderStamp);
  EXPECT_EQ(t.DeleteTime(), kPlaceholderStamp);
}

TEST(TimeDescriptorVectors, ShortOrBaselessInputIsAnError) {
  struct Case {
    const char *hex;
    DocTimestamp base;
    bool partial;
    int err;
  } cases[] = {
      {"", {5, 0}, false, 22},
      {"02", {5, 0}, false, 22},          // size word missing
      {"0202", {5, 0}, false, 22},        // size word cut
      {"0202002c", {5, 0}, false, 22},    // delta cut
      {"0202002c", {5, 0}, true, 999},    // the same, known cut short
      {"020100" "05", {0, 0}, false, 22}, // relative time without a base
      {"40", {5, 0}, false, 22},          // bits 6-7 set
      {"020700" "0a", {5, 0}, false, 22}, // 10 below a base of 5
      {"020100" "05", {0xFFFFFFFFFFFEull, 0}, false, 22},  // past 48 bits
      {"020300" "ffffffff", {0xFFFFFFFFull << 16, 0}, false, 22},
  };
  for (const Case &c : cases) {
    auto bytes = FromHex(c.hex);
    // The last argument tells the reader that its buffer is known to be cut short. The size word
    // in "0202002c" asks for two bytes and one is there, which gives 999 with the flag and 22
    // without it.
    ByteReader r(bytes.data(), static_cast<uint32_t>(bytes.size()), c.partial);
    DocCodecContext ctx;
    ctx.rowTs = c.base;
    TimeDescriptor t;
    EXPECT_EQ(t.Decode(&r, ctx), c.err) << c.hex;
  }
}

TEST(RowHeaderVectors, EncodesAndDecodes) {
  struct Case {
    uint64_t time;
    uint32_t uniq;
    bool hasDeletes, compressed;
    const char *hex;
  } cases[] = {
      {0x123456789ABCull, 5, false, false, "03bc9a78563412" "05"},
      {0, 0, false, false, "00"},
      {0, 70000, true, false, "0e" "70110100"},
      {1, 300, false, true, "15" "010000000000" "2c01"},
  };
  // Bit 0 of the first byte says that six time bytes follow, bits 1-2 give the width of uniq
  // (none, 1, 2 or 4 bytes), bit 3 marks deletes and bit 4 compression. So 70000 with deletes is
  // 0e, then 70110100.
  for (const Case &c : cases) {
    RowTimestampHeader h;
    h.time = c.time;
    h.uniq = c.uniq;
    h.hasDeletes = c.hasDeletes;
    h.compressed = c.compressed;
    DocCodecContext ctx;
    std::vector<uint8_t> out;
    ByteWriter w(doctest::AppendToVector, &out);
    EXPECT_EQ(h.Size(ctx), FromHex(c.hex).size());
    h.Encode(&w);
    EXPECT_EQ(ToHex(out), c.hex);
    RowTimestampHeader back;
    ByteReader r(out.data(), static_cast<uint32_t>(out.size()));
    ASSERT_EQ(back.Decode(&r, &ctx), 0);
    EXPECT_EQ(back.time, c.time);
    EXPECT_EQ(back.uniq, c.uniq);
    EXPECT_EQ(back.hasDeletes, c.hasDeletes);
    EXPECT_EQ(back.compressed, c.compressed);
    // Decoding the header also stores the row time in the context, where the time descriptors that
    // come after it look for their base.
    EXPECT_EQ(ctx.rowTs, (DocTimestamp{c.time, c.uniq}));
  }
}

TEST(RowHeaderVectors, MissingTimeOrUniqBytesAreAnError) {
  // In order: no byte at all, the time missing, the time one byte short, uniq missing, and one
  // time byte where six time bytes and a two-byte uniq are due.
  for (const char *hex : {"", "03", "03bc9a785634", "03bc9a78563412", "05" "01"}) {
    auto bytes = FromHex(hex);
    ByteReader r(bytes.data(), static_cast<uint32_t>(bytes.size()));
    DocCodecContext ctx;
    RowTimestampHeader h;
    EXPECT_EQ(h.Decode(&r, &ctx), 22) << hex;
  }
}

// A root map with one child built by `fill`, encoded without explicit times.
std::string OneEntryDocument(const std::function<void(Arena *, Document *)> &fill) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  fill(&arena, doc);
  // Starts as an error, so an encoder that never reports its result fails the check.
  int err = -1;
  auto bytes = EncodeToVector(doc, false, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(doc->GetEncodedSize(false), bytes.size());
  return ToHex(bytes);
}

DocKeyValue *AddField(Arena *arena, Document *doc, const std::string &name) {
  DocKeyValue *kv = DocKeyValue::New(arena, false);
  // The copy lets the key live as long as the arena, whatever becomes of the caller's string. The
  // extra byte keeps the request above zero for an empty name; it is not written and not counted
  // in the key's length.
  auto *copy = static_cast<char *>(arena->AllocateUnaligned(name.size() + 1));
  std::memcpy(copy, name.data(), name.size());
  kv->SetKey(copy, static_cast<uint32_t>(name.size()), DocValue::NewInArena(arena));
  doc->AddChild(kv, true);
  return kv;
}

// After the header byte and the root's time byte, an entry is its type, a size byte, any extra
// size bytes, times, field order, key and payload; a 00 ends the children. For strings the high
// half of the size byte is the value size, up to 11, and the low half the key size. So c1 0c means
// a one-byte key and a size of 12 held in one extra byte. Fixed-width types such as the long use
// the whole byte for the key, with fc announcing one extra byte.
TEST(EntryVectors, MapMembersAndArrayElements) {
  const std::string twelve(12, 'x'), eleven(11, 'y'), key252(252, 'k');
  const std::string s251(251, 's');
  struct Case {
    const char *name;
    std::function<void(Arena *, Document *)> fill;
    std::string hex;
  } cases[] = {
      {"boolean true under key a",
       [](Arena *a, Document *d) { AddField(a, d, "a")->value->SetBoolean(true); },
       "0000"
       "02"
       "81"
       "00"
       "00"
       "61"
       "00"},
      {"string of 12 bytes escapes its size",
       [&](Arena *a, Document *d) { AddField(a, d, "a")->value->SetString(a, twelve); },
       "0000"
       "03"
       "c1"
       "0c"
       "00"
       "00"
       "61" +
           ToHex(reinterpret_cast<const uint8_t *>(twelve.data()), 12) + "00"},
      {"string of 11 bytes fits its field",
       [&](Arena *a, Document *d) { AddField(a, d, "a")->value->SetString(a, eleven); },
       "0000"
       "03"
       "b1"
       "00"
       "00"
       "61" +
           ToHex(reinterpret_cast<const uint8_t *>(eleven.data()), 11) + "00"},
      {"key of 252 bytes on a long",
       [&](Arena *a, Document *d) { AddField(a, d, key252)->value->SetLong(-2); },
       "0000"
       "07"
       "fc"
       "fc"
       "00"
       "00" +
           std::string(504, '0').replace(
               0, 504,
               [&] { return ToHex(reinterpret_cast<const uint8_t *>(key252.data()), 252); }()) +
           "feffffffffffffff"
           "00"},
      {"null has no payload", [](Arena *a, Document *d) { AddField(a, d, "n")->value->SetNull(); },
       "0000"
       "01"
       "01"
       "00"
       "00"
       "6e"
       "00"},
      {"date 0 takes one byte",
       [](Arena *a, Document *d) { AddField(a, d, "d")->value->SetDate(0); },
       "0000"
       "0b"
       "11"
       "00"
       "00"
       "64"
       "00"
       "00"},
      {"date -1 takes eight bytes",
       [](Arena *a, Document *d) { AddField(a, d, "d")->value->SetDate(-1); },
       "0000"
       "0b"
       "81"
       "00"
       "00"
       "64"
       "ffffffffffffffff"
       "00"},
      {"time 86399999 takes four bytes",
       [](Arena *a, Document *d) { AddField(a, d, "t")->value->SetTime(86399999); },
       "0000"
       "0c"
       "41"
       "00"
       "00"
       "74"
       "ff5b2605"
       "00"},
      {"field order above 251 escapes",
       [](Arena *a, Document *d) {
         // An order of 300 does not fit one byte: fd announces two more, and 2c01 is 300 in
         // little-endian order.
         DocKeyValue *kv = AddField(a, d, "o");
         kv->value->SetByte(5);
         kv->fieldOrder = 300;
       },
       "0000"
       "04"
       "01"
       "00"
       "fd2c01"
       "6f"
       "05"
       "00"},
      {"array element string of 251 bytes needs no extra byte",
       [&](Arena *a, Document *d) {
         // An element has no key, so its whole size byte serves the value and 251 (fb) fits. The
         // array's body is 4 bytes of type, size, times and order, 4 of position, 251 of text and
         // a terminator: 260, written as d1 0401.
         Document *arr = Document::New(a, false, true);
         DocKeyValue *el = DocKeyValue::New(a, true);
         el->SetPosition(3, DocValue::NewInArena(a));
         el->value->SetString(a, s251);
         arr->AddChild(el, false);
         AddField(a, d, "r")->value->SetArray(arr);
       },
       "0000"
       "11"
       "d1"
       "0401"
       "00"
       "00"
       "72"
       "03"
       "fb"
       "00"
       "00"
       "03000000" +
           ToHex(reinterpret_cast<const uint8_t *>(s251.data()), 251) +
           "00"
           "00"},
  };
  for (const Case &c : cases) EXPECT_EQ(OneEntryDocument(c.fill), c.hex) << c.name;
}

TEST(DocumentVectors, EmptyRootIsThreeBytes) {
  Arena arena(TagMisc);
  Document *doc = Document::New(&arena, true, false);
  // The header byte, the root's time byte and the terminator of an empty list of children.
  EXPECT_EQ(doc->GetEncodedSize(false), 3u);
  EXPECT_EQ(ToHex(EncodeToVector(doc, false)), "000000");
}

TEST(DocumentVectors, TypeBitsAboveFiveAreIgnoredAndTypesAbove17Rejected) {
  Arena arena(TagMisc);
  Document *doc = nullptr;
  // 0xE7 is a LONG; the map member has no value-size bits.
  auto longEntry = FromHex("0000" "e7" "01" "00" "00" "61" "0100000000000000" "00");
  ASSERT_EQ(doctest::DecodeRoot(&arena, longEntry, &doc), 0);
  int64_t v = 0;
  EXPECT_EQ(doc->GetLong("a", 1, &v), 0);
  EXPECT_EQ(v, 1);
  // The low five bits of 0x35 are 0x15 = 21, above the highest known type, 17 (an array).
  auto badType = FromHex("0000" "35" "01" "00" "00" "61" "00");
  EXPECT_EQ(doctest::DecodeRoot(&arena, badType, &doc), 22);
}

}  // namespace
}  // namespace tesk
