// The filter texts that users of the filter language know from its common
// documentation: the ones our language reads as written, and the places
// where it reads them differently (each a case of its own).
#include <gtest/gtest.h>

#include <string>

#include "filter_test_util.h"

namespace tesk {
namespace {

using filter_testing::ParseText;
using filter_testing::Parsed;
using filter_testing::Shape;

TEST(FilterLanguageExamples, CommonExamplesAreAccepted) {
  const std::pair<const char *, const char *> cases[] = {
      {"KeyOnlyFilter ()", "KeyOnlyFilter"},
      {"FirstKeyOnlyFilter ()", "FirstKeyOnlyFilter"},
      {"PrefixFilter ('Row')", "Row"},
      {"ColumnPrefixFilter ('Col')", "ColumnPrefixFilter"},
      {"MultipleColumnPrefixFilter ('Col1', 'Col2')", "MultipleColumnPrefixFilter"},
      {"ColumnCountGetFilter (4)", "ColumnCountGetFilter"},
      {"PageFilter (2)", "PageFilter"},
      {"ColumnPaginationFilter (3, 5)", "ColumnPaginationFilter"},
      {"InclusiveStopFilter ('Row')", "InclusiveStopFilter"},
      {"TimestampsFilter (5985489, 48895495, 58489845945)", "TimestampsFilter"},
      {"RowFilter (<=, 'binary:xyz')", "RowFilter"},
      {"FamilyFilter (>=, 'binaryprefix:FamilyB')", "FamilyFilter"},
      {"QualifierFilter (=, 'substring:Column1')", "QualifierFilter"},
      {"ValueFilter (!=, 'binary:Value')", "ValueFilter"},
      {"DependentColumnFilter ('conf', 'blacklist', true)", "DependentColumnFilter"},
      {"DependentColumnFilter ('conf', 'blacklist')", "DependentColumnFilter"},
      {"SingleColumnValueFilter ('FamilyA', 'Column1', <=, 'binary:abc')",
       "SingleColumnValueFilter"},
      {"SingleColumnValueExcludeFilter ('FamilyA', 'Column1', <=, 'binary:abc', 'false', 'true')",
       "SingleColumnValueExcludeFilter"},
      {"ColumnRangeFilter ('abc', true, 'xyz', false)", "ColumnRangeFilter"},
      {"PrefixFilter ('Row') AND PageFilter (1) AND FirstKeyOnlyFilter ()",
       "ALL[Row,PageFilter,FirstKeyOnlyFilter]"},
      {"(RowFilter (=, 'binary:Row 1') AND TimestampsFilter (74689, 89734)) OR "
       "ColumnRangeFilter ('abc', true, 'xyz', false)",
       "ONE[ALL[RowFilter,TimestampsFilter],ColumnRangeFilter]"},
      {"SKIP ValueFilter (!=, 'binary:0')", "SKIP(ValueFilter)"},
      {"WHILE RowFilter (!=, 'binary:Row 9') AND QualifierFilter (=, 'regexstring:^C')",
       "ALL[WHILE(RowFilter),QualifierFilter]"},
  };
  for (const auto &[text, shape] : cases) {
    Parsed parsed = ParseText(text);
    ASSERT_NE(parsed.msg, nullptr) << text << "\n" << parsed.log;
    EXPECT_EQ(Shape(*parsed.msg), shape) << text;
  }
}

// Where our language differs: comparators always name their kind (a bare
// value is refused), the timestamps filter is spelled "TimestampsFilter",
// compare filters take both the operator and the comparator, a comparator
// kind may be shortened, two filters without an operator keep the last,
// and an unclosed parenthesis closes at the end.
TEST(FilterLanguageExamples, DifferencesOfOurLanguage) {
  struct Case {
    const char *text;
    const char *shape;  // null: refused
    const char *line;   // a line the trace shows
  };
  const Case cases[] = {
      {"DependentColumnFilter ('conf', 'blacklist', false, >=, 'zebra')", nullptr,
       "No separator found in comparator argument"},
      {"SingleColumnValueFilter ('FamilyA', 'Column1', <=, 'abc', true, false)", nullptr,
       "No separator found in comparator argument"},
      {"TimeStampsFilter (5985489, 48895495)", nullptr, "Invalid filter name 'TimeStampsFilter'"},
      {"SKIP ValueFilter (0)", nullptr, "num args 1 invalid, expected 2"},
      {"ValueFilter (=, 'bin:abc')", "ValueFilter", ""},
      {"ValueFilter (=, ':abc')", "ValueFilter", ""},
      {"ValueFilter (=, 'regex:a.*')", "ValueFilter", ""},
      {"PrefixFilter ('a') PrefixFilter ('b')", "b", "Stack still has 1 - "},
      {"(PrefixFilter ('a') AND PrefixFilter ('b')", "ALL[a,b]", ""},
      {"PrefixFilter ('a') and PrefixFilter ('b')", nullptr, "Invalid filter name 'and'"},
  };
  for (const Case &c : cases) {
    Parsed parsed = ParseText(c.text);
    if (c.shape == nullptr) {
      EXPECT_EQ(parsed.msg, nullptr) << c.text;
    } else {
      ASSERT_NE(parsed.msg, nullptr) << c.text << "\n" << parsed.log;
      EXPECT_EQ(Shape(*parsed.msg), c.shape) << c.text;
    }
    EXPECT_NE(parsed.log.find(c.line), std::string::npos) << c.text << "\n" << parsed.log;
  }
}

}  // namespace
}  // namespace tesk
