// Conversion of document values to the cast types of secondary indexes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/arena.h"
#include "rowfmt/doc_key_value.h"

namespace tesk {
namespace {

// Runs DocKeyValue::ConvertTo over a table of source values, cast types and size limits. A setter
// fills a new value in the arena, the conversion runs, and Describe turns the outcome into text,
// so one string comparison checks both the result's type and its content. A second test checks
// which pointer comes back when the source already has the cast type. The casts have a numbering
// of their own, apart from the TYPE_ tags Describe prints: INT_ is 1, yet an int result reads
// "6:42".
enum : uint32_t {
  STRING_,
  INT_,
  SHORT_,
  LONG_,
  FLOAT_,
  DOUBLE_,
  BOOLEAN_,
  BINARY_,
  DATE_,
  TIME_,
  TIMESTAMP_,
  INTERVAL_
};

// The converted value as text: type, then the value; "none" for nothing.
std::string Describe(const DocValue *v) {
  // A refused conversion is a null pointer, which differs from a converted null value: that one
  // has a type and prints as "1:".
  if (v == nullptr) return "none";
  std::string t = std::to_string(v->GetType()) + ":";
  switch (v->GetType()) {
    case TYPE_STRING: {
      // The bytes carry their own length, so the copy does not look for a terminator.
      DocBytes b = v->GetString();
      return t + std::string(reinterpret_cast<const char *>(b.data), b.length);
    }
    case TYPE_BOOLEAN:
      return t + (v->GetBoolean() ? "true" : "false");
    case TYPE_FLOAT:
    case TYPE_DOUBLE:
      // std::to_string prints six decimals, which is why 2.5 is expected as "9:2.500000".
      return t + std::to_string(v->GetDouble());
    case TYPE_NULL:
      return t;
    case TYPE_DATE:
      return t + std::to_string(v->GetDate());
    case TYPE_TIME:
      return t + std::to_string(v->GetTime());
    case TYPE_TIMESTAMP:
      return t + std::to_string(v->GetTimestamp());
    default:
      return t + std::to_string(v->GetInteger());
  }
}

TEST(ValueConversion, Table) {
  Arena arena(TagMisc);
  // The returned setter runs later, in the loop, so it holds `s` by value. The arena is held by
  // reference and must outlive the table.
  auto text = [&](const char *s) {
    return [s, &arena](DocValue *v) {
      v->SetString(&arena, DocBytes{reinterpret_cast<const uint8_t *>(s),
                                    static_cast<uint32_t>(strlen(s))});
    };
  };
  // Narrowing to INT_ keeps the low 32 bits: 4294967297 is 2^32 + 1 and gives 1. A double is cut
  // towards zero (-7.9 gives -7) and held at the 64-bit maximum (1e300). Day 106751991167 times
  // 86400000 is 9223372036828800000, which still fits in 64 bits; one day more does not. Times are
  // milliseconds of the day: 12:30 is 45000000.
  struct Case {
    std::function<void(DocValue *)> set;
    uint32_t cast;
    // Limits string results: with size 4, "abcdefgh" comes back as the three characters "abc".
    uint32_t size;
    const char *expected;
  } cases[] = {
      {[](DocValue *v) { v->SetTimestamp(-1); }, STRING_, 64, "3:1969-12-31T23:59:59.999Z"},
      {[](DocValue *v) { v->SetTimestamp(1577934245678); }, STRING_, 64,
       "3:2020-01-02T03:04:05.678Z"},
      {[](DocValue *v) { v->SetDate(19782); }, STRING_, 64, "3:2024-02-29"},
      {[](DocValue *v) { v->SetTime(45015250); }, STRING_, 64, "3:12:30:15.250"},
      {text("12:30"), TIME_, 64, "12:45000000"},
      {text("12:30:15.250"), TIME_, 64, "12:45015250"},
      {text("12:30:15"), TIME_, 64, "none"},
      {text("12:30:15.250Z"), TIME_, 64, "none"},
      {text("2020-01-02T03:04:05.678"), TIMESTAMP_, 64, "none"},
      {text("2020-01-02T03:04:05.678Z"), TIMESTAMP_, 64, "13:1577934245678"},
      {text("2024-02-29"), DATE_, 64, "11:19782"},
      {text("2024-02-29x"), DATE_, 64, "none"},
      {text("Yes"), BOOLEAN_, 64, "2:true"},
      {text("off"), BOOLEAN_, 64, "2:false"},
      {text("2"), BOOLEAN_, 64, "none"},
      {text("12abc"), INT_, 64, "none"},
      {text("42"), INT_, 64, "6:42"},
      {text("-9000000000"), LONG_, 64, "7:-9000000000"},
      {text("4294967297"), INT_, 64, "6:1"},
      {text("2.5"), DOUBLE_, 64, "9:2.500000"},
      {[](DocValue *v) { v->SetLong(INT64_C(9000000000)); }, STRING_, 64, "3:9000000000"},
      {[](DocValue *v) { v->SetLong(INT64_C(4294967298)); }, INT_, 64, "6:2"},
      {[](DocValue *v) { v->SetDouble(-7.9); }, INT_, 64, "6:-7"},
      {[](DocValue *v) { v->SetDouble(1e300); }, LONG_, 64, "7:9223372036854775807"},
      {[](DocValue *v) { v->SetFloat(0.5f); }, STRING_, 64, "3:0.500000"},
      {[](DocValue *v) { v->SetBoolean(true); }, LONG_, 64, "7:1"},
      {[](DocValue *v) { v->SetBoolean(true); }, FLOAT_, 64, "none"},
      {[](DocValue *v) { v->SetDate(2); }, TIMESTAMP_, 64, "13:172800000"},
      // Dates whose seconds or milliseconds leave 64 bits convert to nothing.
      {[](DocValue *v) { v->SetDate(INT64_C(106751991168)); }, TIMESTAMP_, 64, "none"},
      {[](DocValue *v) { v->SetDate(INT64_MIN); }, TIMESTAMP_, 64, "none"},
      {[](DocValue *v) { v->SetDate(INT64_C(106751991167)); }, TIMESTAMP_, 64,
       "13:9223372036828800000"},
      {[](DocValue *v) { v->SetDate(INT64_MAX); }, STRING_, 64, "none"},
      {text("300000000-01-01T00:00:00.000Z"), TIMESTAMP_, 64, "none"},
      {[](DocValue *v) { v->SetDate(2); }, TIME_, 64, "12:0"},
      {[](DocValue *v) { v->SetInt(5); }, TIMESTAMP_, 64, "13:5"},
      {[](DocValue *v) { v->SetNull(); }, DATE_, 64, "1:"},
      {[](DocValue *v) { v->SetInt(5); }, SHORT_, 64, "none"},
      {[](DocValue *v) { v->SetInt(5); }, INTERVAL_, 64, "none"},
      {[](DocValue *v) { v->SetInt(5); }, 12, 64, "none"},
      {text("abcdefgh"), STRING_, 4, "3:abc"},
      {[](DocValue *v) { v->SetByte(0); }, BOOLEAN_, 64, "2:false"},
  };
  for (const Case &c : cases) {
    // A new pair for each row, so no row sees the value or type left by the one before.
    DocKeyValue *kv = DocKeyValue::New(&arena, false);
    kv->value = DocValue::NewInArena(&arena);
    c.set(kv->value);
    DocValue *out = kv->ConvertTo(c.cast, c.size, &arena);
    // The message describes the source value and the cast number, since rows have no name of their
    // own.
    EXPECT_EQ(Describe(out), c.expected) << Describe(kv->value) << " to " << c.cast;
  }
}

TEST(ValueConversion, SameTypeGivesTheSourceItself) {
  Arena arena(TagMisc);
  DocKeyValue *kv = DocKeyValue::New(&arena, false);
  kv->value = DocValue::NewInArena(&arena);
  kv->value->SetInt(3);
  // No copy is made when the types match, so a caller that changes the result changes the source
  // too.
  EXPECT_EQ(kv->ConvertTo(INT_, 16, &arena), kv->value);
  kv->value->SetTimestamp(3);
  EXPECT_EQ(kv->ConvertTo(TIMESTAMP_, 16, &arena), kv->value);
  // The source is a timestamp by now, so a LONG_ cast must not hand back the source pointer. Just
  // the pointers are compared here, not the converted number.
  EXPECT_NE(kv->ConvertTo(LONG_, 16, &arena), kv->value);
}

}  // namespace
}  // namespace tesk
