// Filter type ids and the wrapping of filters and comparators into their
// carriers, nested filters included.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "dbfilters.pb.h"
#include "support/protoc_tool.h"
#include "table/filter/filter_type_ids.h"
#include "table/filter/filter_wrap.h"

namespace tesk {
namespace {

using testing::BytesToHex;
using testing::ProtocDecode;

// 32-bit string hash (h = 31 h + c) of the full class name, continued from
// the state after the class-name prefix that every filter-language class
// shares.
uint32_t ClassNameHash(const std::string &name) {
  // Starting from the state after the shared prefix gives the same result as hashing prefix and
  // name together, because the hash consumes its input strictly from left to right.
  uint32_t h = 0x4211488e;
  // Unsigned arithmetic drops what passes 32 bits, which the hash relies on. For the name "A" the
  // step is 31 * 0x4211488e + 65 = 0x80017c973, which leaves 0x0017c973.
  for (unsigned char c : name) h = 31 * h + c;
  return h;
}

// What the server expects for each name (the ids that travel).
const std::pair<const char *, const char *> kListedIds[] = {
    {"ColumnCountGetFilter", "186c38c3"},
    {"ColumnPaginationFilter", "8285f556"},
    {"ColumnPrefixFilter", "9c81c84e"},
    {"ColumnRangeFilter", "1aad36f1"},
    {"DependentColumnFilter", "1327171f"},
    {"FamilyFilter", "80e32faa"},
    {"FilterList", "a42ebf64"},
    {"FirstKeyOnlyFilter", "f1482e61"},
    {"FirstKeyValueMatchingQualifiersFilter", "27a7bb52"},
    {"FuzzyRowFilter", "d5cd0f36"},
    {"InclusiveStopFilter", "e73dbdb8"},
    {"KeyOnlyFilter", "be2b7415"},
    {"MultipleColumnPrefixFilter", "4705b87e"},
    {"PageFilter", "36affe15"},
    {"PrefixFilter", "e560ec58"},
    {"QualifierFilter", "e56c8254"},
    {"RandomRowFilter", "69918e01"},
    {"RowFilter", "469dbd04"},
    {"SingleColumnValueFilter", "3d83d73d"},
    {"SingleColumnValueExcludeFilter", "8f3d668d"},
    {"SkipFilter", "f3df8d05"},
    {"TimestampsFilter", "f97998a3"},
    {"ValueFilter", "ac0ecadb"},
    {"WhileMatchFiter", "a96ebe5a"},
    {"UniquePrefixLenFilter", "ef8e637c"},
    {"IndexRowFilter", "17544506"},
    {"BinaryComparator", "05f39865"},
    {"BinaryPrefixComparator", "df087157"},
    {"NullComparator", "8543f5eb"},
    {"RegexStringComparator", "e2d7ba40"},
    {"SubstringComparator", "0f960e99"},
    {"BitComparator", "6d0837d5"},
};

// Each name is looked up in the library's table and its number formatted, so both the table and
// the formatter must be right for a row to pass.
TEST(FilterTypeIds, EveryListedIdIsWhatTravels) {
  for (const auto &[name, id] : kListedIds) {
    auto found = FilterTypeIdByName(name);
    // Fatal, since the next line dereferences the result.
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ(FormatFilterTypeId(*found), id) << name;
  }
  // Ties the sizes together: a name added to the library's table without a row here makes the test
  // fail.
  EXPECT_EQ(kFilterLanguageTypeCount, std::size(kListedIds));
  // The lookup is case-sensitive: "RowFilter" is listed, "rowfilter" is unknown.
  EXPECT_FALSE(FilterTypeIdByName("rowfilter").has_value());
  EXPECT_FALSE(FilterTypeIdByName("").has_value());
  // These two have constants but no row in the list above, so they are checked directly and stay
  // out of the count.
  EXPECT_EQ(FormatFilterTypeId(filter_type::kConditionFilter), "8cbdcd12");
  EXPECT_EQ(FormatFilterTypeId(filter_type::kDocumentValueComparator),
            "45a94888");
}

// The ids are hashes of the servers' class names; the name table spells
// the WHILE wrapper "WhileMatchFiter", whose id is the hash of the class
// name "WhileMatchFilter".
TEST(FilterTypeIds, NameHashGivesEveryIdButTheServersIndexRowFilter) {
  // The comparison works in both directions. Ordinary names must hash to their id, and the two
  // exceptions must not, so correcting a spelling or an id in the table shows up here as well.
  for (const auto &[name, id] : kListedIds) {
    bool matches = FormatFilterTypeId(ClassNameHash(name)) == id;
    const std::string n(name);
    EXPECT_EQ(matches, n != "IndexRowFilter" && n != "WhileMatchFiter") << name;
  }
  // The name hashes to 2180ed6e, whereas the id that travels is 17544506. An id for this filter
  // therefore cannot be computed from its name and has to be kept as a constant.
  EXPECT_EQ(ClassNameHash("IndexRowFilter"), 0x2180ed6eu);
  EXPECT_EQ(FormatFilterTypeId(ClassNameHash("WhileMatchFilter")), "a96ebe5a");
}

// The id travels as text, so its width matters: 05f39865 without the leading zero would be a
// different string from the one the peer compares.
TEST(FilterTypeIds, EightLowerCaseDigitsWithLeadingZeros) {
  EXPECT_EQ(FormatFilterTypeId(filter_type::kBinaryComparator), "05f39865");
  EXPECT_EQ(FormatFilterTypeId(0), "00000000");
  EXPECT_EQ(FormatFilterTypeId(0xFFFFFFFF), "ffffffff");
}

// Field presence is what counts here. In the bytes, 0a 08 introduces the eight characters of the
// id, and the closing 12 00 is field 2 with length zero. Leaving out an empty body would drop
// those last two bytes.
TEST(FilterWrap, FieldLessFilterCarriesAPresentEmptyBody) {
  fs::FilterMsg msg = WrapFilter(0x12345678, fs::AlwaysTrueFilterProto());
  EXPECT_EQ(msg.filtertype(), "12345678");
  EXPECT_TRUE(msg.has_serializedfilter());
  EXPECT_TRUE(msg.serializedfilter().empty());
  EXPECT_EQ(BytesToHex(msg.SerializeAsString()),
            "0a 08 31 32 33 34 35 36 37 38 12 00");
}

// The stream client's topic filter: a null-comparator row filter or a
// condition on a document field, joined by MUST_PASS_ONE.
TEST(FilterWrap, NestedListDecodesLayerByLayer) {
  // The message is built from the inside out, because wrapping turns a finished body into bytes. A
  // field must be set before its message is wrapped to be part of what is sent.
  fs::FilterComparatorProto null_test;
  null_test.set_compareop(fs::NOT_EQUAL);
  null_test.set_comparatormode(fs::CMP_VALUE);
  *null_test.mutable_comparator() =
      WrapComparator(filter_type::kNullComparator, fs::NullComparatorProto());
  fs::RowFilterProto row_filter;
  *row_filter.mutable_filtercomparator() = null_test;

  fs::BinaryComparatorProto comparand;
  comparand.set_value(std::string("\x01\x02", 2));
  fs::ConditionFilterProto condition;
  condition.set_familyid(1);
  condition.set_fieldpath("topicMeta.updateSeq");
  condition.mutable_filtercomparator()->set_compareop(fs::GREATER);
  *condition.mutable_filtercomparator()->mutable_comparator() =
      WrapComparator(filter_type::kDocumentValueComparator, comparand);

  fs::FilterListProto list;
  // The trailing underscore comes from the generated code, as operator is a C++ keyword. The
  // schema name has none, which is why protoc's text further down says "operator:".
  list.set_operator_(fs::FilterListProto::MUST_PASS_ONE);
  *list.add_filters() = WrapFilter(filter_type::kRowFilter, row_filter);
  *list.add_filters() = WrapFilter(filter_type::kConditionFilter, condition);
  fs::FilterMsg outer = WrapFilter(filter_type::kFilterList, list);
  const std::string bytes = outer.SerializeAsString();

  // Our reader, layer by layer.
  fs::FilterMsg read;
  ASSERT_TRUE(read.ParseFromString(bytes));
  EXPECT_EQ(read.filtertype(), "a42ebf64");
  fs::FilterListProto read_list;
  // The body is an opaque bytes field, so nothing in the outer message tells the parser its type.
  // A reader has to pick the message class from the filtertype checked just before.
  ASSERT_TRUE(read_list.ParseFromString(read.serializedfilter()));
  EXPECT_EQ(read_list.operator_(), fs::FilterListProto::MUST_PASS_ONE);
  // Fatal, because the lines after it index both elements.
  ASSERT_EQ(read_list.filters_size(), 2);
  EXPECT_EQ(read_list.filters(0).filtertype(), "469dbd04");
  EXPECT_EQ(read_list.filters(1).filtertype(), "8cbdcd12");
  // The second element is opened to show that the comparator id survives two levels of wrapping.
  fs::ConditionFilterProto read_condition;
  ASSERT_TRUE(read_condition.ParseFromString(read_list.filters(1).serializedfilter()));
  EXPECT_EQ(read_condition.fieldpath(), "topicMeta.updateSeq");
  EXPECT_EQ(read_condition.filtercomparator().comparator().comparatortype(),
            "45a94888");

  // The compiler's reader agrees on every layer.
  std::string text = ProtocDecode("tesk.fs.FilterMsg", bytes);
  EXPECT_NE(text.find("filtertype: \"a42ebf64\""), std::string::npos) << text;
  // protoc prints a bytes field as an escaped string and does not look inside, so each layer is
  // handed to it separately with its own type.
  std::string list_text = ProtocDecode("tesk.fs.FilterListProto", read.serializedfilter());
  EXPECT_NE(list_text.find("operator: MUST_PASS_ONE"), std::string::npos)
      << list_text;
  std::string row_text =
      ProtocDecode("tesk.fs.RowFilterProto", read_list.filters(0).serializedfilter());
  EXPECT_NE(row_text.find("compareop: NOT_EQUAL"), std::string::npos) << row_text;
  // The FilterComparatorProto is an ordinary submessage and not wrapped bytes, so its comparator
  // id is visible in the same decode as the row filter.
  EXPECT_NE(row_text.find("comparatortype: \"8543f5eb\""), std::string::npos)
      << row_text;
  EXPECT_NE(row_text.find("comparatormode: CMP_VALUE"), std::string::npos)
      << row_text;
}

TEST(FilterWrap, FuzzyMaskBytesAreNumbersNotDigits) {
  fs::FuzzyRowFilterProto fuzzy;
  auto *pair = fuzzy.add_fuzzykeys();
  pair->set_first("ab");
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after \x01.
  pair->set_second(std::string("\x01\x00", 2));
  fs::FilterMsg msg = WrapFilter(filter_type::kFuzzyRowFilter, fuzzy);
  // The pair is 8 bytes long: 0a 02 61 62 for "ab" and 12 02 01 00 for the mask. A mask written as
  // digits would end in 31 30 instead.
  EXPECT_EQ(BytesToHex(msg.serializedfilter()), "0a 08 0a 02 61 62 12 02 01 00");
}

}  // namespace
}  // namespace tesk
