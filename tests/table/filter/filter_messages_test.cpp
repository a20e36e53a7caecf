// Each filter call's envelope against what protoc encodes from the
// message written out by hand, and the calls each filter refuses with the
// line it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter_test_util.h"
#include "support/protoc_tool.h"
#include "table/filter/filter_string_parser.h"

namespace tesk {
namespace {

using filter_testing::EncodeAll;
using filter_testing::ExpectedEnvelope;
using filter_testing::ParseText;
using filter_testing::Parsed;
using filter_testing::TextEscaped;
using testing::BytesToHex;

// A comparator carrier in text format: kind id and the comparator's own
// message, encoded by protoc beforehand.
std::string Carrier(const std::string &typeHex, const std::string &encoded) {
  return "comparatortype: \"" + typeHex + "\" serializedcomparator: \"" + TextEscaped(encoded) +
         "\"";
}

struct Accepted {
  std::string text;
  std::string typeHex;
  std::string type;
  std::string message;  // text format
};

TEST(FilterMessages, EveryFilterBuildsTheMessageProtocEncodes) {
  const std::vector<std::string> c = EncodeAll({
      {"BinaryComparatorProto", "value: \"q\""},
      {"BinaryComparatorProto", "value: \"v\""},
      {"BinaryComparatorProto", "value: \"z\""},
      {"BinaryComparatorProto", "value: \"abc\""},
      {"BinaryComparatorProto", "value: \"\""},
      {"BinaryPrefixComparatorProto", "value: \"ab\""},
      {"SubstringComparatorProto", "substring: \"AbC\""},
      {"RegexStringComparatorProto", "pattern: \"a.*\""},
  });
  auto Binary = [&](const std::string &value) {
    const int i = value == "q" ? 0 : value == "v" ? 1 : value == "z" ? 2 : value == "abc" ? 3 : 4;
    return Carrier("05f39865", c[i]);
  };
  const std::string pair = "filtercomparator { compareop: GREATER_OR_EQUAL comparator { " +
                           Binary("q") + " } }";
  const std::vector<Accepted> cases = {
      {"ColumnCountGetFilter(4)", "186c38c3", "ColumnCountGetFilterProto", "limit: 4"},
      {"ColumnCountGetFilter('abc')", "186c38c3", "ColumnCountGetFilterProto", "limit: 0"},
      {"ColumnCountGetFilter(' 12a')", "186c38c3", "ColumnCountGetFilterProto", "limit: 12"},
      {"ColumnCountGetFilter(-3)", "186c38c3", "ColumnCountGetFilterProto", "limit: -3"},
      // Out of the 32-bit range: clamped, never wrapped.
      {"ColumnCountGetFilter(9999999999)", "186c38c3", "ColumnCountGetFilterProto",
       "limit: 2147483647"},
      {"ColumnCountGetFilter(-999999999)", "186c38c3", "ColumnCountGetFilterProto",
       "limit: -999999999"},
      {"ColumnPaginationFilter(10, 2)", "8285f556", "ColumnPaginationFilterProto",
       "limit: 10 offset: 2"},
      {"ColumnPrefixFilter('co')", "9c81c84e", "ColumnPrefixFilterProto", "prefix: \"co\""},
      {"ColumnRangeFilter('a', true, 'z', FALSE)", "1aad36f1", "ColumnRangeFilterProto",
       "mincolumn: \"a\" mincolumninclusive: true maxcolumn: \"z\" maxcolumninclusive: false"},
      {"ColumnRangeFilter('', junk, 'z', True)", "1aad36f1", "ColumnRangeFilterProto",
       "maxcolumn: \"z\" maxcolumninclusive: true"},
      {"DependentColumnFilter('f', 'q')", "1327171f", "DependentColumnFilterProto",
       "filtercomparator {} columnfamily: \"f\" columnqualifier: \"q\""},
      {"DependentColumnFilter('f', 'q', true, =, 'binary:v')", "1327171f",
       "DependentColumnFilterProto",
       "filtercomparator { compareop: EQUAL comparator { " + Binary("v") +
           " } } columnfamily: \"f\" columnqualifier: \"q\" dropdependentcolumn: true"},
      // Four arguments: the operator without a comparator.
      {"DependentColumnFilter('f', 'q', false, <)", "1327171f", "DependentColumnFilterProto",
       "filtercomparator { compareop: LESS } columnfamily: \"f\" columnqualifier: \"q\" "
       "dropdependentcolumn: false"},
      // Six: the fifth and sixth are not read.
      {"DependentColumnFilter('f', 'q', true, >, 'nonsense', 'x')", "1327171f",
       "DependentColumnFilterProto",
       "filtercomparator { compareop: GREATER } columnfamily: \"f\" columnqualifier: \"q\" "
       "dropdependentcolumn: true"},
      {"FamilyFilter('', '')", "80e32faa", "FamilyFilterProto", "filtercomparator {}"},
      {"FirstKeyOnlyFilter()", "f1482e61", "FirstKeyOnlyFilterProto", ""},
      {"FirstKeyOnlyFilter('ignored', 2)", "f1482e61", "FirstKeyOnlyFilterProto", ""},
      {"FirstKeyValueMatchingQualifiersFilter('a', '', 'b')", "27a7bb52",
       "FirstKeyValueMatchingQualifiersFilterProto",
       "qualifiers: \"a\" qualifiers: \"\" qualifiers: \"b\""},
      {"FuzzyRowFilter('abc', '010')", "d5cd0f36", "FuzzyRowFilterProto",
       "fuzzykeys { first: \"abc\" second: \"\\000\\001\\000\" }"},
      {"InclusiveStopFilter('row9')", "e73dbdb8", "InclusiveStopFilterProto",
       "stoprowkey: \"row9\""},
      {"KeyOnlyFilter()", "be2b7415", "KeyOnlyFilterProto", ""},
      {"KeyOnlyFilter(tRuE)", "be2b7415", "KeyOnlyFilterProto", "lenasval: true"},
      {"MultipleColumnPrefixFilter('b', 'ab', 'a')", "4705b87e",
       "MultipleColumnPrefixFilterProto", "prefixes: \"ab\" prefixes: \"a\" prefixes: \"b\""},
      {"MultipleColumnPrefixFilter('c', '', 'c')", "4705b87e", "MultipleColumnPrefixFilterProto",
       "prefixes: \"c\" prefixes: \"\" prefixes: \"c\""},
      {"PageFilter(10)", "36affe15", "PageFilterProto", "pagesize: 10 num2: 0"},
      {"PageFilter('')", "36affe15", "PageFilterProto", "num2: 0"},
      {"PageFilter(18446744073709551615)", "36affe15", "PageFilterProto",
       "pagesize: -1 num2: 0"},
      {"PrefixFilter('it''s')", "e560ec58", "PrefixFilterProto", "prefix: \"it's\""},
      {"PrefixFilter('a)b')", "e560ec58", "PrefixFilterProto", "prefix: \"a)b\""},
      {"PrefixFilter('')", "e560ec58", "PrefixFilterProto", ""},
      {"QualifierFilter(>=, 'binary:q')", "e56c8254", "QualifierFilterProto", pair},
      {"RandomRowFilter(0.25)", "69918e01", "RandomRowFilterProto", "chance: 0.25"},
      {"RowFilter(=, 'binaryprefix:ab')", "469dbd04", "RowFilterProto",
       "filtercomparator { compareop: EQUAL comparator { " +
           Carrier("df087157", c[5]) + " } }"},
      {"SingleColumnValueFilter('f', 'q', !=, 'substring:AbC')", "3d83d73d",
       "SingleColumnValueFilterProto",
       "filtercomparator { compareop: NOT_EQUAL comparator { " +
           Carrier("0f960e99", c[6]) +
           " } } columnfamily: \"f\" columnqualifier: \"q\""},
      {"SingleColumnValueFilter('f', 'q', <=, 'regex:a.*', true, false)", "3d83d73d",
       "SingleColumnValueFilterProto",
       "filtercomparator { compareop: LESS_OR_EQUAL comparator { " +
           Carrier("e2d7ba40", c[7]) +
           " } } columnfamily: \"f\" columnqualifier: \"q\" filterifmissing: true "
           "latestversiononly: false"},
      {"SingleColumnValueExcludeFilter('f', '', <, ':z')", "8f3d668d",
       "SingleColumnValueExcludeFilterProto",
       "singlecolumnvaluefilter { filtercomparator { compareop: LESS comparator { " +
           Binary("z") + " } } columnfamily: \"f\" }"},
      {"TimestampsFilter()", "f97998a3", "TimestampsFilterProto", ""},
      {"TimestampsFilter(5, 1700000000000, 0)", "f97998a3", "TimestampsFilterProto",
       "timestamps: [5, 1700000000000, 0]"},
      {"UniquePrefixLenFilter(3)", "ef8e637c", "UniquePrefixLenFilterProto", "uniquelen: 3"},
      {"ValueFilter(=, binary:abc)", "ac0ecadb", "ValueFilterProto",
       "filtercomparator { compareop: EQUAL comparator { " + Binary("abc") + " } }"},
      {"ValueFilter(>, 'bin:')", "ac0ecadb", "ValueFilterProto",
       "filtercomparator { compareop: GREATER comparator { " + Binary("") + " } }"},
  };
  std::vector<std::pair<std::string, std::string>> messages;
  for (const Accepted &a : cases) messages.emplace_back(a.type, a.message);
  const std::vector<std::string> expected = EncodeAll(messages);
  for (size_t i = 0; i < cases.size(); ++i) {
    Parsed parsed = ParseText(cases[i].text);
    ASSERT_NE(parsed.msg, nullptr) << cases[i].text << "\n" << parsed.log;
    EXPECT_EQ(parsed.msg->filtertype(), cases[i].typeHex) << cases[i].text;
    EXPECT_EQ(BytesToHex(parsed.msg->serializedfilter()), BytesToHex(expected[i]))
        << cases[i].text;
  }
  // One whole envelope, nested comparator included, from protoc alone.
  Parsed row = ParseText("RowFilter(=, 'binaryprefix:ab')");
  EXPECT_EQ(BytesToHex(row.bytes),
            BytesToHex(ExpectedEnvelope("469dbd04", "RowFilterProto",
                                        "filtercomparator { compareop: EQUAL comparator { " +
                                            Carrier("df087157", c[5]) + " } }")));
}

// The byte vectors worked out by hand for the wire format.
TEST(FilterMessages, HandWorkedVectors) {
  const std::pair<const char *, const char *> cases[] = {
      {"PrefixFilter('abc')", "0a 08 65 35 36 30 65 63 35 38 12 05 0a 03 61 62 63"},
      {"PrefixFilter('ab')", "0a 08 65 35 36 30 65 63 35 38 12 04 0a 02 61 62"},
      {"PrefixFilter('')", "0a 08 65 35 36 30 65 63 35 38 12 00"},
      {"RowFilter(=, 'binary:abc')",
       "0a 08 34 36 39 64 62 64 30 34 12 17 0a 15 08 02 12 11 0a 08 30 35 66 33 39 38 36 35 12 "
       "05 0a 03 61 62 63"},
  };
  for (const auto &[text, hex] : cases) {
    Parsed parsed = ParseText(text);
    ASSERT_NE(parsed.msg, nullptr) << text;
    EXPECT_EQ(BytesToHex(parsed.bytes), hex) << text;
  }
}

struct Refused {
  std::string text;
  std::vector<std::string> lines;  // each must appear in the trace
};

TEST(FilterMessages, WrongArgumentsAreRefusedWithTheirLine) {
  const std::vector<Refused> cases = {
      {"ColumnCountGetFilter()",
       {"ERROR: Filter 'ColumnCountGetFilter' num args 0 invalid, expected 1"}},
      {"ColumnCountGetFilter('12345678901')", {"Could not retrieve limit"}},
      {"ColumnCountGetFilter('-9999999999')", {"Could not retrieve limit"}},
      {"ColumnPaginationFilter(1)",
       {"Error: Filter 'ColumnPaginationFilter' num args 1 invalid, expected 2"}},
      {"ColumnPaginationFilter(1, '12345678901')", {"Could not retrieve offset"}},
      {"ColumnPrefixFilter('a', 'b')",
       {"ERROR: Filter 'ColumnPrefixFilter' num args 2 invalid, expected 1"}},
      {"ColumnRangeFilter('a', yes, 'z', true)", {"Could not retrieve minInclusive"}},
      {"ColumnRangeFilter('a', true, 'z', '')", {"Could not retrieve maxInclusive"}},
      {"ColumnRangeFilter('a')",
       {"ERROR: Filter 'ColumnRangeFilter' num args 1 invalid, expected 4"}},
      // Family and qualifier are required: a count line, not a read past the list.
      {"DependentColumnFilter()",
       {"Filter 'DependentColumnFilter' num args 0 invalid, expected 2"}},
      {"DependentColumnFilter('f')",
       {"Filter 'DependentColumnFilter' num args 1 invalid, expected 2"}},
      {"DependentColumnFilter('f', 'q', maybe)", {"Could not retrieve dropDependentColumn"}},
      {"DependentColumnFilter('f', 'q', true, =, '')",
       {"is not a valid comparator.", "No separator found in comparator argument"}},
      {"FamilyFilter(=)", {"ERROR: Filter 'FamilyFilter' num args 1 invalid, expected 2"}},
      {"FuzzyRowFilter('abc')",
       {"Error: Filter 'FuzzyRowFilter' num args 1 invalid, expected non-zero multiple of 2"}},
      {"FuzzyRowFilter()", {"expected non-zero multiple of 2"}},
      {"FuzzyRowFilter('abc', '01')",
       {"The length of row-key(length: 3) and fuzzy info byte array(length: 2) are not equal"}},
      {"FuzzyRowFilter('abc', '0x1')",
       {"Fuzzy info byte array incorrect, only '0's and '1's allowed"}},
      {"FuzzyRowFilter('', '')", {"Unable to read row-key(length: 0), fuzzy info(length: 0)"}},
      {"InclusiveStopFilter()",
       {"ERROR: Filter 'InclusiveStopFilter' num args 0 invalid, expected 1"}},
      {"KeyOnlyFilter(yes)", {"Could not lenAsVal"}},
      {"KeyOnlyFilter(true, true)", {"Filter 'KeyOnlyFilter' num args 2 invalid, expected 1"}},
      {"PageFilter(1e3)", {"Could not retrieve page size"}},
      {"PageFilter(-1)", {"Could not retrieve page size"}},
      {"PrefixFilter('a', 'b')", {"Filter 'PrefixFilter' num args 2 invalid, expected 1"}},
      {"QualifierFilter(==, 'binary:a')", {"Invalid compare op: =="}},
      {"QualifierFilter(<>, 'binary:a')", {"Invalid compare op: <>"}},
      {"QualifierFilter(>=>, 'binary:a')", {"Invalid compare op: >="}},
      // A chance that is no number is refused instead of sent unset.
      {"RandomRowFilter('abc')", {"Could not retrieve chance"}},
      {"RandomRowFilter('0.123456789012345678901')", {"Could not retrieve chance"}},
      {"RowFilter(=, 'abc')",
       {" abc is not a valid comparator.", "No separator found in comparator argument"}},
      {"RowFilter(=, 'binaryx:abc')", {"Invalid comparator format"}},
      {"RowFilter(=, 'foo:abc')", {"Invalid comparator format"}},
      {"SingleColumnValueFilter('f', 'q', =, 'binary:a', yes, true)",
       {"Could not retrieve filterIfMissing"}},
      {"SingleColumnValueFilter('f', 'q', =, 'binary:a', true, no)",
       {"Could not retrieve latestVersionOnly"}},
      {"TimestampsFilter(-1)", {"Could not retrieve timestamp"}},
      {"TimestampsFilter(1, '')", {"Could not retrieve timestamp"}},
      {"TimestampsFilter(123456789012345678901)", {"Could not retrieve timestamp"}},
      {"UniquePrefixLenFilter('12345678901')", {"Could not retrieve uniqueLen"}},
      {"ValueFilter(=)", {"ERROR: Filter 'ValueFilter' num args 1 invalid, expected 2"}},
  };
  for (const Refused &c : cases) {
    Parsed parsed = ParseText(c.text);
    EXPECT_EQ(parsed.msg, nullptr) << c.text;
    for (const std::string &line : c.lines) {
      EXPECT_NE(parsed.log.find(line), std::string::npos) << c.text << "\n" << parsed.log;
    }
  }
}

// The single-column value filters report a wrong count on standard output.
// It is no trace record: the trace log does not hold it.
TEST(FilterMessages, SingleColumnValueCountGoesToStandardOutput) {
  for (const char *text : {"SingleColumnValueFilter('f', 'q', =, 'binary:a', true)",
                           "SingleColumnValueExcludeFilter('f')"}) {
    FilterStringParser parser(text, static_cast<uint32_t>(std::string(text).size()));
    std::string out;
    const std::string log = filter_testing::FilterTraceOf([&] {
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(parser.Parse(), nullptr);
      std::fflush(stdout);
      out = ::testing::internal::GetCapturedStdout();
    });
    EXPECT_NE(out.find("ERROR: Filter '"), std::string::npos) << out;
    EXPECT_NE(out.find("invalid, expected 4 or 6\n"), std::string::npos) << out;
    EXPECT_EQ(log.find("expected 4 or 6"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tesk
