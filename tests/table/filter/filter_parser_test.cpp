// Filter texts to tree shapes, texts refused with the lines they write,
// and what the parser keeps and frees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "filter_test_util.h"
#include "table/filter/composite_filters.h"
#include "table/filter/filter_call.h"
#include "table/filter/filter_string_parser.h"
#include "tesk/hbase.h"

namespace tesk {
namespace {

using filter_testing::FilterTraceOf;
using filter_testing::ParseText;
using filter_testing::Parsed;
using filter_testing::Shape;

const char *const A = "PrefixFilter('a')";
const char *const B = "PrefixFilter('b')";

// A to D standing alone in a template are the prefix filters on a to d.
std::string Expand(const std::string &pattern) {
  auto letter = [&](size_t i) {
    return i < pattern.size() && std::isalpha(static_cast<unsigned char>(pattern[i]));
  };
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c >= 'A' && c <= 'D' && !letter(i - 1) && !letter(i + 1)) {
      out += std::string("PrefixFilter('") + static_cast<char>(c - 'A' + 'a') + "')";
    } else {
      out += c;
    }
  }
  return out;
}

TEST(FilterParser, TreeShapes) {
  const std::pair<const char *, const char *> cases[] = {
      {"A", "a"},
      {"A AND B AND C", "ALL[a,b,c]"},
      {"A OR B AND C OR D", "ONE[a,ALL[b,c],d]"},
      {"A AND B OR C", "ONE[ALL[a,b],c]"},
      {"A OR B AND C", "ONE[a,ALL[b,c]]"},
      {"(A OR B) AND C", "ALL[ONE[a,b],c]"},
      {"A AND (B) OR C", "ONE[ALL[a,b],c]"},
      {"(A OR B AND C)", "ONE[a,ALL[b,c]]"},
      {"(A AND B", "ALL[a,b]"},
      {"SKIP A AND B", "ALL[SKIP(a),b]"},
      {"A AND SKIP B", "ALL[a,SKIP(b)]"},
      {"SKIP WHILE A", "SKIP(WHILE(a))"},
      {"SKIP(A)", "SKIP(a)"},
      {"(SKIP A)", "SKIP(a)"},
      {"SKIP SKIP A", "SKIP(SKIP(a))"},
      {"WHILE A OR B", "ONE[WHILE(a),b]"},
      {"((A))AND(B)", "ALL[a,b]"},
  };
  for (const auto &[pattern, shape] : cases) {
    Parsed parsed = ParseText(Expand(pattern));
    ASSERT_NE(parsed.msg, nullptr) << pattern << "\n" << parsed.log;
    EXPECT_EQ(Shape(*parsed.msg), shape) << pattern;
  }
}

struct Refused {
  std::string pattern;
  std::vector<std::string> lines;  // empty: no line at all
};

TEST(FilterParser, RefusedTexts) {
  const std::vector<Refused> cases = {
      {"A AND B)", {"Mismatched parenthesis"}},
      {")", {}},
      {"A)", {}},
      {"(", {"Incorrect Filter String"}},
      {"()", {}},
      {"", {}},
      {"  \t ", {}},
      {"A AND ", {"Incorrect input string - an AND needs two filters - last one"}},
      {"A OR ", {"Incorrect input string - an OR needs two filters - last one"}},
      {"A AND", {"Invalid filter format", "Error extracting filter 18"}},
      {"A\tAND B", {"Invalid filter name 'AND'"}},
      {"A and B", {"Invalid filter name 'and'"}},
      {"A Or B", {"Invalid filter name 'Or'"}},
      {"SKIP ", {"Incorrect input string - a SKIP wraps a filter"}},
      {"WHILE ", {"Incorrect input string - a WHILE wraps a filter"}},
      {"Nope('x')", {"Invalid filter name 'Nope'", "Error extracting filter 0"}},
      {"PrefixFilter('a", {"Invalid filter format", "Error extracting filter 0"}},
      {"PrefixFilter", {"Invalid filter format", "Error extracting filter 0"}},
      {"PrefixFilter(abc", {"Invalid filter format"}},
  };
  for (const Refused &c : cases) {
    Parsed parsed = ParseText(Expand(c.pattern));
    EXPECT_EQ(parsed.msg, nullptr) << c.pattern;
    EXPECT_EQ(parsed.parser->root(), nullptr) << c.pattern;
    if (c.lines.empty()) {
      EXPECT_EQ(parsed.log, "") << c.pattern;
    }
    for (const std::string &line : c.lines) {
      EXPECT_NE(parsed.log.find(line), std::string::npos) << c.pattern << "\n" << parsed.log;
    }
  }
}

// Known names that no call can make fail with the position line alone.
TEST(FilterParser, NamesThatNoCallMakes) {
  for (const char *text : {"FilterList('x')", "SkipFilter(PrefixFilter('a'))",
                           "BinaryComparator('x')", "NullComparator()", "IndexRowFilter()"}) {
    Parsed parsed = ParseText(text);
    EXPECT_EQ(parsed.msg, nullptr) << text;
    EXPECT_NE(parsed.log.find("Error extracting filter 0"), std::string::npos) << parsed.log;
    EXPECT_EQ(parsed.log.find("Invalid filter name"), std::string::npos) << parsed.log;
  }
}

TEST(FilterParser, NamesUpToAHundredBytesAreLookedUp) {
  const std::string hundred(100, 'X'), longer(101, 'X');
  Parsed looked = ParseText(hundred + "('a')");
  EXPECT_NE(looked.log.find("Invalid filter name '" + hundred.substr(0, 40)), std::string::npos);
  EXPECT_NE(looked.log.find("Error extracting filter 0"), std::string::npos);
  Parsed tooLong = ParseText(longer + "('a')");
  EXPECT_EQ(tooLong.msg, nullptr);
  EXPECT_NE(tooLong.log.find("Invalid filter name '"), std::string::npos);
}

// Operands left below the root are dropped with a line each; the root's
// message is returned.
TEST(FilterParser, OperandsLeftBelowTheRootAreDropped) {
  Parsed parsed = ParseText(Expand("A B"));
  ASSERT_NE(parsed.msg, nullptr);
  EXPECT_EQ(Shape(*parsed.msg), "b");
  EXPECT_NE(parsed.log.find("Stack still has 1 - "), std::string::npos) << parsed.log;
  EXPECT_NE(parsed.log.find(" 0: PrefixFilter"), std::string::npos) << parsed.log;
}

// The first filter call of the process builds the name table and writes
// each entry at DEBUG, in byte order of the names; later calls write none.
// The exit code tells which check failed.
int NameTableLinesOfTheFirstFilterCall() {
  int failed = 0;
  hb_get_t get = nullptr;
  if (hb_get_create(reinterpret_cast<const unsigned char *>("r"), 1, &get) != 0) return 1;
  const std::string text = "PrefixFilter('a')";
  auto set = [&] {
    if (hb_get_set_filter(get, text.data(), static_cast<int32_t>(text.size())) != 0) failed |= 2;
  };
  const std::string first = FilterTraceOf(set, 4);
  const std::string second = FilterTraceOf(set, 4);
  size_t lines = 0;
  for (size_t at = 0; (at = first.find(":0x", at)) != std::string::npos; ++at) ++lines;
  if (lines != 32) failed |= 4;
  const char *const inOrder[] = {
      " BinaryComparator:0x5f39865\n",         " BitComparator:0x6d0837d5\n",
      " SingleColumnValueExcludeFilter:0x8f3d668d\n", " SingleColumnValueFilter:0x3d83d73d\n",
      " UniquePrefixLenFilter:0xef8e637c\n",   " ValueFilter:0xac0ecadb\n",
      " WhileMatchFiter:0xa96ebe5a\n"};
  size_t last = 0;
  for (const char *line : inOrder) {
    const size_t at = first.find(line);
    if (at == std::string::npos || at < last) failed |= 8;
    if (at != std::string::npos) last = at;
  }
  if (second.find(":0x") != std::string::npos) failed |= 16;
  hb_get_destroy(get);
  return failed;
}

// Run in a process of its own, which has parsed no filter yet.
TEST(FilterParserDeathTest, TheNameTableIsWrittenWhenItIsBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(NameTableLinesOfTheFirstFilterCall()), ::testing::ExitedWithCode(0), "");
}

TEST(FilterParser, ArgumentsLoseTheirQuotingOnly) {
  struct Case {
    const char *text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"PrefixFilter('it''s')", {"it's"}},
      {"PrefixFilter('a)b')", {"a)b"}},
      {"PrefixFilter('')", {""}},
      {"ValueFilter(=, binary:abc)", {"=", "binary:abc"}},
      {"ValueFilter(=, 'binary:abc')", {"=", "binary:abc"}},
      {"ValueFilter( = ,\t'x''' )", {"=", "x'"}},
      {"FirstKeyOnlyFilter()", {}},
  };
  for (const Case &c : cases) {
    const std::string text = c.text;
    auto filter = ExtractFilter(text.data(), text.size(), 0);
    ASSERT_NE(filter, nullptr) << c.text;
    EXPECT_EQ(filter->textLength, text.size()) << c.text;
    ASSERT_EQ(filter->args.size(), c.args.size()) << c.text;
    for (size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(filter->args[i].view(), c.args[i]) << c.text;
      EXPECT_EQ(filter->args[i].bytes == nullptr, c.args[i].empty()) << c.text;
    }
  }
}

// The text need not end with a terminating zero: only its length counts.
TEST(FilterParser, OnlyTheGivenLengthIsRead) {
  const std::string text = Expand("A AND B") + " OR C";
  FilterStringParser parser(text.data(), static_cast<uint32_t>(Expand("A AND B").size()));
  std::string log;
  const fs::FilterMsg *msg = nullptr;
  log = FilterTraceOf([&] { msg = parser.Parse(); });
  ASSERT_NE(msg, nullptr) << log;
  EXPECT_EQ(Shape(*msg), "ALL[a,b]");
}

TEST(FilterParser, NestingIsBounded) {
  const int limit = FilterStringParser::kMaxNesting;
  struct Case {
    std::string text;
    bool accepted;
  };
  auto parens = [](int n) { return std::string(n, '(') + A + std::string(n, ')'); };
  auto skips = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += i % 2 ? "WHILE " : "SKIP ";
    return text + A;
  };
  auto mixed = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += std::string(A) + " AND (";
    return text + B + std::string(n, ')');
  };
  const Case cases[] = {
      {parens(limit), true},      {parens(limit + 1), false},
      {skips(limit), true},       {skips(limit + 1), false},
      {mixed(limit), true},       {mixed(limit + 1), false},
      {parens(100000), false},    {skips(100000), false},
  };
  for (const Case &c : cases) {
    Parsed parsed = ParseText(c.text);
    EXPECT_EQ(parsed.msg != nullptr, c.accepted) << c.text.size() << "\n" << parsed.log;
    if (!c.accepted) {
      EXPECT_NE(parsed.log.find("Filter nested deeper than 64 levels"), std::string::npos);
    }
  }
  // Long flat runs are one list, not a deep tree.
  std::string flat = A;
  for (int i = 0; i < 5000; ++i) flat += std::string(" OR ") + B;
  Parsed parsed = ParseText(flat);
  ASSERT_NE(parsed.msg, nullptr);
  fs::FilterListProto list;
  ASSERT_TRUE(list.ParseFromString(parsed.msg->serializedfilter()));
  EXPECT_EQ(list.filters_size(), 5001);
}

TEST(FilterParser, BuiltMessagesAreKeptAndChildCopiesFreed) {
  Parsed parsed = ParseText(Expand("A AND B"));
  ASSERT_NE(parsed.msg, nullptr);
  EXPECT_EQ(parsed.parser->root()->GetFilterMsg(), parsed.msg);
  auto *list = static_cast<FilterList *>(parsed.parser->root());
  for (const auto &inner : list->filters) EXPECT_FALSE(inner->filterMsg);
  // A child asked again builds its own message anew.
  const fs::FilterMsg *again = list->filters[0]->GetFilterMsg();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Shape(*again), "a");
}

TEST(FilterParser, AListWhoseSecondFilterFailsStoresNothing) {
  Parsed parsed = ParseText(std::string(A) + " AND PageFilter(x)");
  EXPECT_EQ(parsed.msg, nullptr);
  EXPECT_NE(parsed.log.find("Could not retrieve page size"), std::string::npos);
  EXPECT_NE(parsed.log.find("ERROR:Could not retrieve the inner filter message"),
            std::string::npos);
  auto *list = static_cast<FilterList *>(parsed.parser->root());
  ASSERT_NE(list, nullptr);  // the root stays with the parser
  EXPECT_FALSE(list->filterMsg);
  EXPECT_FALSE(list->filters[0]->filterMsg);
  EXPECT_FALSE(list->filters[1]->filterMsg);
}

// Debug lines show at most 64 bytes of an argument; nothing of a filter
// text is used as a format.
TEST(FilterParser, TraceLinesCarryArgumentBytesByLength) {
  const std::string text = "PrefixFilter('%s%n%x" + std::string(200, 'y') + "')";
  FilterStringParser parser(text.data(), static_cast<uint32_t>(text.size()));
  const fs::FilterMsg *msg = nullptr;
  const std::string log = FilterTraceOf([&] { msg = parser.Parse(); }, 4);
  ASSERT_NE(msg, nullptr);
  EXPECT_NE(log.find("Prefix: %s%n%x"), std::string::npos) << log;
  EXPECT_EQ(log.find(std::string(70, 'y')), std::string::npos) << log;
  const std::string bad = "Nope%s%s%s('x')";
  FilterStringParser refused(bad.data(), static_cast<uint32_t>(bad.size()));
  const std::string refusedLog = FilterTraceOf([&] { EXPECT_EQ(refused.Parse(), nullptr); });
  EXPECT_NE(refusedLog.find("Invalid filter name 'Nope%s%s%s'"), std::string::npos)
      << refusedLog;
}

// Parsers on several threads at once share nothing but constant tables:
// each gets the bytes a parse alone gives.
TEST(FilterParser, ParsersOnSeveralThreadsAgree) {
  const std::string text = Expand("(A OR B) AND SKIP RowFilter(>=, 'binary:q') AND PageFilter(5)");
  const std::string alone = ParseText(text).bytes;
  ASSERT_FALSE(alone.empty());
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        FilterStringParser parser(text.data(), static_cast<uint32_t>(text.size()));
        const fs::FilterMsg *msg = parser.Parse();
        if (msg == nullptr || msg->SerializeAsString() != alone) ++mismatches;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tesk
