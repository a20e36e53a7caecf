// The argument converters on their own: what each reads, what it refuses
// and what it leaves untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "table/filter/filter_arguments.h"
#include "table/filter/filter_type_ids.h"

namespace tesk {
namespace {

FilterArgument Arg(const std::string &text) {
  FilterArgument arg;
  if (text.empty()) return arg;
  arg.bytes.reset(new char[text.size()]);
  std::memcpy(arg.bytes.get(), text.data(), text.size());
  arg.length = text.size();
  return arg;
}

TEST(FilterArguments, Booleans) {
  const std::pair<const char *, int> cases[] = {
      {"true", 1}, {"True", 1}, {"FALSE", 0}, {"fAlSe", 0},
      {"yes", -1}, {"1", -1},   {"TRUE ", -1}, {"", -1}, {"tru", -1},
  };
  for (const auto &[text, want] : cases) {
    bool value = true;
    const int result = ParseBooleanArgument(Arg(text), &value);
    EXPECT_EQ(result, want < 0 ? -1 : 0) << text;
    if (want >= 0) {
      EXPECT_EQ(value, want == 1) << text;
    }
  }
}

TEST(FilterArguments, Integers) {
  struct Case {
    const char *text;
    int result;
    int32_t value;
  };
  const Case cases[] = {
      {"12", 0, 12},          {"12a", 0, 12},          {"abc", 0, 0},
      {" -7", 0, -7},         {"+5", 0, 5},            {"2147483647", 0, 2147483647},
      {"2147483648", 0, INT32_MAX}, {"9999999999", 0, INT32_MAX},
      {"-999999999", 0, -999999999}, {"12345678901", -1, 99}, {"", -1, 99},
  };
  for (const Case &c : cases) {
    int32_t value = 99;
    EXPECT_EQ(ParseIntArgument(Arg(c.text), &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(FilterArguments, UnsignedAndFloat) {
  struct Case {
    const char *text;
    int result;
    uint64_t value;
  };
  const Case cases[] = {
      {"", 0, 0}, {"10", 0, 10}, {"12a", -1, 0}, {"-1", -1, 0},
      {"18446744073709551615", 0, UINT64_MAX}, {"18446744073709551616", 0, 0},
      {"123456789012345678901", -1, 77},
  };
  for (const Case &c : cases) {
    uint64_t value = 77;
    EXPECT_EQ(ParseUint64Argument(Arg(c.text), &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  float chance = -1;
  EXPECT_EQ(ParseFloatArgument(Arg("0.5"), &chance), 0);
  EXPECT_EQ(chance, 0.5f);
  for (const char *bad : {"abc", "", "  ", "0.1234567890123456789"}) {
    chance = -1;
    EXPECT_EQ(ParseFloatArgument(Arg(bad), &chance), -1) << bad;
    EXPECT_EQ(chance, -1) << bad;
  }
}

TEST(FilterArguments, CompareOperatorsByWholeText) {
  const std::pair<const char *, int> cases[] = {
      {"<", fs::LESS},   {"<=", fs::LESS_OR_EQUAL},      {"=", fs::EQUAL},
      {"!=", fs::NOT_EQUAL}, {">=", fs::GREATER_OR_EQUAL}, {">", fs::GREATER},
      {"==", -1},        {"<>", -1},  {"", -1},  {"<=>", -1},
  };
  for (const auto &[text, want] : cases) {
    fs::FilterComparatorProto proto;
    const std::string op(text);
    EXPECT_EQ(ParseCompareOp(&proto, op.data(), op.size()), want < 0 ? 22 : 0) << text;
    EXPECT_EQ(proto.has_compareop(), want >= 0) << text;
    if (want >= 0) {
      EXPECT_EQ(proto.compareop(), want) << text;
    }
  }
}

TEST(FilterArguments, ComparatorKindsAndValues) {
  struct Case {
    std::string text;
    uint32_t kind;  // 0: refused
    std::string serialized;
  };
  const Case cases[] = {
      {"binary:abc", filter_type::kBinaryComparator, "\x0a\x03" "abc"},
      {"bin:abc", filter_type::kBinaryComparator, "\x0a\x03" "abc"},
      {":abc", filter_type::kBinaryComparator, "\x0a\x03" "abc"},
      {"binary:", filter_type::kBinaryComparator, std::string("\x0a\x00", 2)},
      {"binary:a:b", filter_type::kBinaryComparator, "\x0a\x03" "a:b"},
      {"binaryp:ab", filter_type::kBinaryPrefixComparator, "\x0a\x02" "ab"},
      {"binaryprefix:ab", filter_type::kBinaryPrefixComparator, "\x0a\x02" "ab"},
      {"regex:a.*", filter_type::kRegexStringComparator, "\x0a\x03" "a.*"},
      {"regexstring:a.*", filter_type::kRegexStringComparator, "\x0a\x03" "a.*"},
      {"sub:AbC", filter_type::kSubstringComparator, "\x0a\x03" "AbC"},
      {"substring:AbC", filter_type::kSubstringComparator, "\x0a\x03" "AbC"},
      {"binaryx:abc", 0, ""}, {"foo:abc", 0, ""}, {"Binary:abc", 0, ""},
      {"binaryprefixx:a", 0, ""}, {"abc", 0, ""}, {"", 0, ""},
  };
  for (const Case &c : cases) {
    fs::ComparatorProto proto;
    const int result = ParseComparator(&proto, c.text.data(), c.text.size());
    EXPECT_EQ(result, c.kind == 0 ? 22 : 0) << c.text;
    if (c.kind == 0) continue;
    EXPECT_EQ(proto.comparatortype(), FormatFilterTypeId(c.kind)) << c.text;
    EXPECT_EQ(proto.serializedcomparator(), c.serialized) << c.text;
  }
}

}  // namespace
}  // namespace tesk
