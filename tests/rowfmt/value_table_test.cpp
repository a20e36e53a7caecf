// Value payloads and the order of values, checked against a table worked
// out with Python's struct, decimal and datetime modules
// (scripts/gen_rowfmt_value_table.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "doc_test_util.h"
#include "platform/arena.h"
#include "rowfmt/document.h"
#include "rowfmt/value_payload.h"

namespace tesk {
namespace {

using doctest::FromHex;
using doctest::ToHex;

#include "rowfmt/data/value_table.inc"

// Encodes values as the single entry of a root document, cuts the payload out of the bytes and
// compares it with the hex of a table row, then decodes the same bytes and compares the value that
// returns. Decimals take the same path after DecimalValue has built them from hex digits. The
// order tests skip the encoding and call Compare and Equals on pairs of values. Values and
// documents live in the arena of the running test, so nothing is freed one by one.
struct PayloadRow {
  uint32_t type;
  // A plain function pointer, so the setters in the table cannot capture anything.
  void (*set)(DocValue *);
  const char *hex;
};
// The macro comes from the included table and fills the struct by position, so the field order
// above must match the order in the rows.
const PayloadRow kPayloadRows[] = {VALUE_PAYLOAD_ROWS};

struct DecimalRow {
  // Used just to name the row in a failure message; the value is built from `unscaled` and
  // `scale`.
  const char *text;
  const char *unscaled;
  int32_t scale, precision;
  const char *encoding;
};
const DecimalRow kDecimalRows[] = {DECIMAL_ENCODING_ROWS};

// Each side stands for its unscaled integer, given in hex, divided by 10 to the power of its
// scale: 0a at scale 1 and 01 at scale 0 are both one. `order` is -1, 0 or 1.
struct DecimalOrderRow {
  const char *a;
  int32_t scaleA;
  const char *b;
  int32_t scaleB;
  int order;
};
const DecimalOrderRow kDecimalOrderRows[] = {DECIMAL_ORDER_ROWS};

// The entry of `value` under the key "k" in an encoded root, and its
// payload: the bytes after the key, before the terminator.
std::string PayloadOf(Arena *arena, DocValue *value) {
  Document *doc = Document::New(arena, true, false);
  doc->SetValue("k", 1, value);
  std::vector<uint8_t> bytes = doctest::EncodeToVector(doc, false);
  // Header 00 00, type, size info, [extra size byte], time 00, order 00, 'k'.
  size_t key = 2;
  while (key < bytes.size() && bytes[key] != 'k') ++key;
  // Two bytes are taken off besides those before the key: the key itself and the terminator. With
  // 12 bytes and the key at 6, the payload is the 4 bytes from 7 to 10. The search stops at the
  // first 0x6b, so the type and size bytes ahead of the key must not hold that value.
  return ToHex(bytes.data() + key + 1, bytes.size() - key - 2);
}

TEST(ValueTable, PayloadBytesMatchPythonStruct) {
  Arena arena(TagMisc);
  for (const PayloadRow &row : kPayloadRows) {
    DocValue *v = DocValue::NewInArena(&arena);
    row.set(v);
    ASSERT_EQ(v->GetType(), row.type);
    EXPECT_EQ(PayloadOf(&arena, v), row.hex) << "type " << row.type;
    uint32_t size = 0;
    ASSERT_TRUE(ScalarPayloadSize(*v, &size));
    // The row holds two hex digits for each payload byte.
    EXPECT_EQ(size * 2, strlen(row.hex));
    // And back through the decoder.
    Document *doc = Document::New(&arena, true, false);
    doc->SetValue("k", 1, v);
    std::vector<uint8_t> bytes = doctest::EncodeToVector(doc, false);
    Document *back = nullptr;
    // Zero means success here. The test stops on failure because `back` would stay null.
    ASSERT_EQ(doctest::DecodeRoot(&arena, bytes, &back), 0);
    DocValue *got = back->FindValue("k", 1);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->Equals(v)) << row.hex;
    // Equals is too loose to prove a round trip, as it lets a NaN equal 3 and an int equal a
    // double. The raw payload must match as well.
    EXPECT_EQ(got->RawPayload(), v->RawPayload()) << row.hex;
  }
}

DocValue *DecimalValue(Arena *arena, const std::string &unscaledHex, int32_t scale,
                       int32_t precision) {
  std::vector<uint8_t> raw = FromHex(unscaledHex);
  // The digits move into the arena because `raw` dies on return while the decimal still points at
  // them. The extra byte keeps the request above zero when there are no digits.
  auto *bytes = static_cast<uint8_t *>(arena->AllocateUnaligned(raw.size() + 1));
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!raw.empty()) std::memcpy(bytes, raw.data(), raw.size());
  auto *d = static_cast<DocDecimal *>(arena->Allocate(sizeof(DocDecimal)));
  *d = DocDecimal{scale, precision, static_cast<uint32_t>(raw.size()), bytes};
  DocValue *v = DocValue::NewInArena(arena);
  v->SetDecimal(d);
  return v;
}

TEST(ValueTable, DecimalEncodingsMatchPythonDecimal) {
  Arena arena(TagMisc);
  for (const DecimalRow &row : kDecimalRows) {
    DocValue *v = DecimalValue(&arena, row.unscaled, row.scale, row.precision);
    EXPECT_EQ(PayloadOf(&arena, v), row.encoding) << row.text << " " << row.unscaled;
    Document *doc = Document::New(&arena, true, false);
    doc->SetValue("k", 1, v);
    std::vector<uint8_t> bytes = doctest::EncodeToVector(doc, false);
    Document *back = nullptr;
    ASSERT_EQ(doctest::DecodeRoot(&arena, bytes, &back), 0);
    const DocDecimal *d = back->FindValue("k", 1)->GetDecimal();
    EXPECT_EQ(d->scale, row.scale);
    EXPECT_EQ(d->precision, row.precision);
    // The digits must return byte for byte; an equal number written with other padding would fail.
    EXPECT_EQ(ToHex(d->unscaled, d->length), row.unscaled);
  }
}

TEST(ValueTable, DecimalOrderIsNumeric) {
  Arena arena(TagMisc);
  for (const DecimalOrderRow &row : kDecimalOrderRows) {
    // Both sides get precision 1 whatever their digits, so the rows vary in bytes and scale alone.
    DocValue *a = DecimalValue(&arena, row.a, row.scaleA, 1);
    DocValue *b = DecimalValue(&arena, row.b, row.scaleB, 1);
    int c = a->Compare(b);
    // Compare promises a sign, not a fixed number, so the result is reduced to -1, 0 or 1: for 5
    // this is 1 - 0, for -5 it is 0 - 1.
    EXPECT_EQ((c > 0) - (c < 0), row.order) << row.a << "e-" << row.scaleA << " vs " << row.b
                                            << "e-" << row.scaleB;
    // Equality has to agree with an order of zero, also when the scales differ.
    EXPECT_EQ(a->Equals(b), row.order == 0);
  }
}

// Characters that outlive the values pointing at them.
DocBytes Text(const char *s) {
  return DocBytes{reinterpret_cast<const uint8_t *>(s), static_cast<uint32_t>(strlen(s))};
}

TEST(ValueOrder, ComparisonsAcrossTypes) {
  Arena arena(TagMisc);
  auto make = [&](auto setter) {
    DocValue *v = DocValue::NewInArena(&arena);
    setter(v);
    return v;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Strings are decided by the first differing byte and then by length, so "b" is above "abc" and
  // "ab" below it. A NaN is neither less nor greater, which yields 0 and counts as equal. A long
  // against a double is compared as doubles: 2^53 + 1 has no double of its own and rounds to 2^53.
  struct Case {
    const char *name;
    DocValue *a, *b;
    int compare;  // sign
    bool equal;
  } cases[] = {
      {"ab < abc", make([&](DocValue *v) { v->SetString(&arena, Text("ab")); }),
       make([&](DocValue *v) { v->SetString(&arena, Text("abc")); }), -1, false},
      {"b > abc", make([&](DocValue *v) { v->SetString(&arena, Text("b")); }),
       make([&](DocValue *v) { v->SetString(&arena, Text("abc")); }), 1, false},
      {"short 7 = long 7", make([](DocValue *v) { v->SetShort(7); }),
       make([](DocValue *v) { v->SetLong(7); }), 0, true},
      {"int 1 = double 1.0", make([](DocValue *v) { v->SetInt(1); }),
       make([](DocValue *v) { v->SetDouble(1.0); }), 0, true},
      {"byte -1 < int 0", make([](DocValue *v) { v->SetByte(-1); }),
       make([](DocValue *v) { v->SetInt(0); }), -1, false},
      {"float NaN vs anything", make([&](DocValue *v) { v->SetFloat(nan); }),
       make([](DocValue *v) { v->SetFloat(3); }), 0, true},
      {"false < true", make([](DocValue *v) { v->SetBoolean(false); }),
       make([](DocValue *v) { v->SetBoolean(true); }), -1, false},
      {"date -1 < date 0", make([](DocValue *v) { v->SetDate(-1); }),
       make([](DocValue *v) { v->SetDate(0); }), -1, false},
      {"long 2^53+1 vs double 2^53", make([](DocValue *v) { v->SetLong((INT64_C(1) << 53) + 1); }),
       make([](DocValue *v) { v->SetDouble(9007199254740992.0); }), 0, true},
  };
  for (const Case &c : cases) {
    int r = c.a->Compare(c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.compare) << c.name;
    EXPECT_EQ(c.a->Equals(c.b), c.equal) << c.name;
  }
  DocValue *emptyString = make([&](DocValue *v) { v->SetString(&arena, Text("")); });
  DocValue *emptyBinary = make([&](DocValue *v) { v->SetBinary(&arena, nullptr, 0); });
  // Both have zero bytes, so the type alone keeps them apart.
  EXPECT_FALSE(emptyString->Equals(emptyBinary));
  EXPECT_TRUE(emptyString->Equals(emptyString->Copy(&arena)));
  EXPECT_FALSE(emptyString->IsComparableWith(emptyBinary));
  EXPECT_TRUE(make([](DocValue *v) {
                v->SetInt(1);
              })->IsComparableWith(make([](DocValue *v) { v->SetFloat(1); })));
}

TEST(DocValue, GettersAndCopies) {
  // The second arena receives the copies, which keeps them apart from the source's storage.
  Arena arena(TagMisc), other(TagMisc);
  DocValue *v = DocValue::NewInArena(&arena);
  EXPECT_EQ(v->GetType(), 0u);
  EXPECT_FALSE(v->IsScalar() || v->IsArray() || v->IsContainer());
  // Small integers are sign-extended when read: the byte 0xFF gives -1 and the short 0x8000 below
  // gives -32768.
  v->SetByte(static_cast<int8_t>(0xFF));
  EXPECT_EQ(v->GetInteger(), -1);
  v->SetShort(static_cast<int16_t>(0x8000));
  EXPECT_EQ(v->GetInteger(), -32768);
  v->SetLong((INT64_C(1) << 60) + 1);
  // A double has 53 significant bits, so the lowest bit of 2^60 + 1 is lost.
  EXPECT_EQ(v->GetDouble(), static_cast<double>((INT64_C(1) << 60)));
  std::string text = "hello";
  v->SetString(&arena, text);
  DocValue *copy = v->Copy(&other);
  // SetString keeps pointing at the caller's characters, so this write shows through `v`, while
  // the copy made before it has its own. The caller must keep the text alive as long as the value
  // uses it.
  text[0] = 'j';
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(v->GetString().data), 5), "jello");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(copy->GetString().data), 5), "hello");
  v->SetString(&arena, Text(""));
  copy = v->Copy(&other);
  // A copied empty string has a null data pointer, so readers must go by the length.
  EXPECT_EQ(copy->GetString().data, nullptr);
  EXPECT_EQ(copy->GetString().length, 0u);
  Document *doc = Document::New(&arena, false, true);
  v->SetArray(doc);
  EXPECT_TRUE(v->IsContainer() && v->IsArray());
  EXPECT_EQ(v->GetDocument(), doc);
  v->Clear();
  EXPECT_EQ(v->GetType(), 0u);
}

}  // namespace
}  // namespace tesk
