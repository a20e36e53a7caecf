// The simulated table server's regular expressions: they find the texts
// the standard library's ECMAScript engine finds, refuse what no
// automaton can follow, and cost no more than the text's length times the
// pattern's size, even for patterns a back-tracking engine takes ages on.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testcluster/programs/sim_regex.h"

namespace tesk {
namespace testcluster {
namespace {

bool Reference(const std::string &pattern, const std::string &text) {
  return std::regex_search(text, std::regex(pattern, std::regex::ECMAScript));
}

TEST(SimRegexTest, FindsWhatTheStandardEngineFinds) {
  const std::vector<std::string> patterns = {
      "abc", "^abc$", "a.c", "a|b|cd", "(ab)+c", "(?:ab)*$", "a?b+c*", "a{2}", "a{2,}",
      "^a{1,3}$", "x{0,2}y", "[a-c]+", "[^a-c]", "[-a]", "[a-]", "[\\d.]+", "\\d\\D",
      "\\w+\\W", "\\s\\S", "\\bab", "ab\\b", "\\Bb", "\\x41", "\\u0062", "\\t", "[\\]]",
      "\\.\\*\\+\\?\\(\\)\\[\\{\\}\\|\\^\\$\\\\", "(a|ab)(c|bcd)(d*)", "^\x03Tt[0-9]+$",
      "^(\x03Tt)(foo|bar)[^/:]*$", "(a*)*b", "((a|b)*c)+", "a*?b", "a+?", "[\\w-]{2,3}",
      "[.]", "]", "}", "\\0", "^$", "",
  };
  const std::vector<std::string> texts = {
      "", "abc", "xabcx", "ac", "a\nc", "abab", "ababc", "aa", "aaa", "aaaa", "b", "cd",
      "xy", "xxxy", "-", "1.5", "3a", "a_b c", " x", "ab ab", "xab", "cab", "A", "b", "\t",
      "]", "}", ".*+?()[{}|^$\\", "abcd", "\x03Tt42", "\x03Ttfooz", "\x03Ttfoo/x", "aaaab",
      "abababc", "\n", std::string(1, '\0'), "q-r", "ab-",
  };
  for (const std::string &pattern : patterns) {
    SimRegex regex;
    ASSERT_TRUE(SimRegex::Compile(pattern, &regex)) << pattern;
    for (const std::string &text : texts) {
      EXPECT_EQ(regex.Search(text), Reference(pattern, text)) << pattern << " in " << text;
    }
  }
  // A control escape names its letter's control character (the standard
  // library's engine of this machine finds nothing for it).
  SimRegex control;
  ASSERT_TRUE(SimRegex::Compile("a\\cJb", &control));
  EXPECT_TRUE(control.Search("a\nb"));
  EXPECT_FALSE(control.Search("aJb"));
}

TEST(SimRegexTest, RefusesWhatDoesNotReadAndWhatNoAutomatonFollows) {
  const std::vector<std::string> refused = {
      "(", ")", "a)", "(a", "[", "[a", "[b-a]", "*a", "a**", "a{", "a{2", "a{3,2}", "a{x}",
      "\\", "a\\", "\\1", "(a)\\1", "(?=a)", "(?!a)", "(?<x>a)", "\\k<x>", "^*", "\\b+",
      "\\x4", "\\u12", "\\u0100", "\\q", "a{1001}", std::string(300, '(') + std::string(300, ')'),
      "(((a{1000}){1000}){1000})",
  };
  for (const std::string &pattern : refused) {
    SimRegex regex;
    EXPECT_FALSE(SimRegex::Compile(pattern, &regex)) << pattern;
  }
}

TEST(SimRegexTest, AMatchCostsAtMostTheTextTimesThePattern) {
  struct Case {
    std::string pattern;
    std::string text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"(a*)*b", std::string(5000, 'a'), false},
      {"(a*)*b", std::string(5000, 'a') + "b", true},
      {"^(a|aa)+$", std::string(4000, 'a') + "x", false},
      {"(x+x+)+y", std::string(3000, 'x'), false},
      {"^\x03Tt(a*)*b$", "\x03Tt" + std::string(64, 'a'), false},
  };
  for (const Case &c : cases) {
    SimRegex regex;
    ASSERT_TRUE(SimRegex::Compile(c.pattern, &regex)) << c.pattern;
    uint64_t steps = 0;
    EXPECT_EQ(regex.Search(c.text, &steps), c.found) << c.pattern;
    EXPECT_LE(steps, (c.text.size() + 1) * regex.states()) << c.pattern;
  }
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
