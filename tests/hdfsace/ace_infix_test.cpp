// Readable access-control expressions to their stored form: the accepted
// forms, every refusal with its message, and the limits of buffers and
// numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_names.h"
#include "hdfs/ace_expression.h"
#include "hdfs/ace_infix.h"

namespace tesk {
namespace {

using testing_ace::FakeNames;

// What one conversion leaves behind: its return code, the text in the buffer, and everything it
// wrote to standard error.
struct Converted {
  int error;
  std::string stored;
  std::string messages;
};

Converted Convert(const char *text, size_t outSize = 4096) {
  // Filled with '#' and not with zeros, so an empty stored text means that the converter itself
  // wrote a NUL at the start.
  std::vector<char> out(outSize + 1, '#');
  ::testing::internal::CaptureStderr();
  const int error = AceInfixToPostfix(text, out.data(), outSize, FakeNames());
  // The members are initialized from left to right after the call has returned, so the text and
  // the captured messages both belong to this conversion.
  Converted result{error, out.data(), ::testing::internal::GetCapturedStderr()};
  return result;
}

struct Accepted {
  const char *readable;
  const char *stored;
};

// Operators follow their operands in the stored form: "!u:alice & g:staff" negates the user before
// & joins the two, while "!(u:alice | g:ops)" puts the ! last.
TEST(AceInfixToPostfix, ConvertsReadableExpressions) {
  // Units are multiplied out: 7d is 7 * 86400 = 604800 seconds and 10m is 10 * 1048576 = 10485760
  // bytes. Names become ids, and role names stay text.
  const Accepted cases[] = {
      {"p", "p"},
      {"  p \t", "p"},
      {"u:alice", " u:1001"},
      {"u:1000", " u:1000"},
      {"u:alice   ", " u:1001"},
      {"!u:bob", " u:1002 !"},
      {"u:alice & g:staff & r:ops-team", " u:1001 g:50 & r:ops-team &"},
      {"u:alice & (g:staff | g:ops)", " u:1001 g:50 g:60 | &"},
      {"(u:alice & g:staff) | r:admin", " u:1001 g:50 & r:admin |"},
      {"!u:alice & g:staff", " u:1001 ! g:50 &"},
      {"u:alice & !g:staff", " u:1001 g:50 ! &"},
      {"!(u:alice | g:ops)", " u:1001 g:60 | !"},
      {"!(!u:alice)", " u:1001 ! !"},
      {"((u:alice))", " u:1001"},
      {"m:7d", " m:604800"},
      {"a:30s", " a:30"},
      {"s:10m", " s:10485760"},
      {"s:2k", " s:2048"},
      {"s:5b", " s:5"},
      {"r:data_eng-1", " r:data_eng-1"},
      {"r:42", " r:42"},
      {"u: alice", " u:1001"},  // blanks inside a term are dropped
  };
  for (const Accepted &c : cases) {
    const Converted got = Convert(c.readable);
    EXPECT_EQ(got.error, 0) << c.readable << ": " << got.messages;
    EXPECT_EQ(got.stored, c.stored) << c.readable;
    // A successful conversion must be silent, since callers see messages on standard error as
    // refusals.
    EXPECT_EQ(got.messages, "") << c.readable;
  }
}

// Sizes and times are computed in 64 bits: no value wraps to another.
TEST(AceInfixToPostfix, ComputesSizesAndTimesWithoutWrapping) {
  // 4g is 4294967296, which 32 bits would turn into 0. The largest whole g is 17179869183, just
  // below 2^64, and the largest whole day count is 49710, whose 4294944000 seconds still fit in 32
  // bits.
  const Accepted cases[] = {
      {"s:4g", " s:4294967296"},
      {"s:3g", " s:3221225472"},
      {"s:17179869183g", " s:18446744072635809792"},
      {"m:49710d", " m:4294944000"},
      {"m:4294967295s", " m:4294967295"},
      {"u:4294967295", " u:4294967295"},
  };
  for (const Accepted &c : cases) {
    const Converted got = Convert(c.readable);
    EXPECT_EQ(got.error, 0) << c.readable << ": " << got.messages;
    EXPECT_EQ(got.stored, c.stored) << c.readable;
  }
}

struct Refused {
  const char *readable;
  int error;
  const char *messages;  // standard error, whole
};

TEST(AceInfixToPostfix, RefusesWrongExpressionsWithTheirMessage) {
  // Malformed text gives 22 (EINVAL), and a name that cannot be resolved gives 2 (ENOENT). A fault
  // inside a term prints its own message and then "checkExpression failed", while faults in the
  // structure print one line. Texts are compared exactly, spelling and blanks included.
  const Refused cases[] = {
      {"", 22, "Invalid inFix string\n"},
      {"u:alice & g:staff | g:ops", 22,
       "Cannot combine & and | without using parenthesies ( ) index: 0 op: |\n"},
      {"u:alice &", 22, "Expression ended with operator index: 0\n"},
      {"& u:alice", 22, "Expected expression, operator \" & \" was given\n"},
      {"(u:alice", 22, "Mismatched parentheses index: 0\n"},
      {"u:alice)", 22, "Mismatched parenthesies index: 0\n"},
      {"u:alice !g:staff", 22, "Expected 'not' to proceed expression index:0\n"},
      {"u:alice (g:staff)", 22, "Expected parentheses to follow operator index: 0\n"},
      {"()", 22, "Expected expression to proceed end parentheses index: 0\n"},
      {"(u:alice)u:bob", 22, "Expected operator and got expression instead index 0\n"},
      {"u:alice u:bob", 2, "Failed to resolve uid for user: aliceu:bob\ncheckExpression failed\n"},
      {"x:1", 22,
       "Expected permission to start with one of 'ugrpms' exp: x:1\ncheckExpression failed\n"},
      {"u:alice | p", 22, "Expected 'p' to be by itself. exp: p\ncheckExpression failed\n"},
      {"u", 22, "Expected ':' to follow 'urgmas' exp: u\ncheckExpression failed\n"},
      {"u:", 22,
       "Expected username/groupname/rolename/mtime/atime to follow ':' exp: u:\n"
       "checkExpression failed\n"},
      {"m:7", 22, "Expected 'd' or 's' at the end of mtime exp: m:7 \ncheckExpression failed\n"},
      {"a:7x", 22, "Expected 'd' or 's' at the end of atime exp: a:7x \ncheckExpression failed\n"},
      {"s:5x", 22,
       "Expected 'g' or 'm' or 'k' or 'b' at the end of size exp: s:5x \ncheckExpression failed\n"},
      {"r:a.b", 22,
       "Expected alphanumaric or '-' or '_' only for role names char: . exp: r:a.b\n"
       "checkExpression failed\n"},
      {"u:nosuchuser", 2, "Failed to resolve uid for user: nosuchuser\ncheckExpression failed\n"},
      {"g:nosuchgroup", 2,
       "Failed to resolve gid for group: nosuchgroup\ncheckExpression failed\n"},
  };
  for (const Refused &c : cases) {
    // Blanks inside a term are dropped, so "u:alice u:bob" is looked up as the single user
    // "aliceu:bob" and fails with 2. With "(u:alice)u:bob" the parenthesis has ended the first
    // term, and a missing operator is reported.
    const Converted got = Convert(c.readable);
    EXPECT_EQ(got.error, c.error) << c.readable;
    EXPECT_EQ(got.messages, c.messages) << c.readable;
    EXPECT_EQ(got.stored, "") << c.readable << ": nothing is kept from a failure";
  }
}

// Refusals where a plain conversion would store something the file server
// cannot read back, or a different value than the user wrote.
TEST(AceInfixToPostfix, RefusesWhatWouldBeStoredWrong) {
  // The numeric rows sit just past the limits accepted above: 17179869184g is exactly 2^64, and
  // 49711d is 4295030400 seconds, more than 32 bits hold. A wrapped value would grant access on
  // other terms than those written.
  const char *const cases[] = {
      "p&u:alice",          // p only stands alone: never stored unchecked
      "p | u:alice",
      "!!u:alice",          // doubled negation has no stored form
      "! ! u:alice",
      "u:alice & !!g:staff",
      "s:17179869184g",     // above 64 bits
      "s:18446744073709551615b",  // every bit set means no size
      "s:99999999999999999999999b",
      "m:49711d",           // above 32 bits
      "a:4294967296s",
      "m:d",                // no number at all
      "s:-1k",
      "m:+5d",
      "u:4294967296",       // ids are 32 bits
      "g:0000000000000001",  // more than 15 digits
      "r:abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklm",  // 65
  };
  for (const char *text : cases) {
    const Converted got = Convert(text);
    EXPECT_EQ(got.error, 22) << text;
    EXPECT_EQ(got.stored, "") << text;
    // The exact wording is left open for these rows; it matters that the user is told something.
    EXPECT_NE(got.messages, "") << text;
  }
  const Converted doubled = Convert("!!u:alice");
  EXPECT_EQ(doubled.messages,
            "Expected expression to follow 'not', got 'not' again index:0\n");
  // One character less than the refused role name in the table, so the two together fix the limit
  // at 64.
  EXPECT_EQ(Convert("r:abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl").error,
            0) << "64 characters are allowed";
}

TEST(AceInfixToPostfix, RefusesMissingArgumentsAndBoundsItsBuffers) {
  char out[64];
  ::testing::internal::CaptureStderr();
  // A null input, a null output and a zero size are each refused with the same message, before any
  // text is converted.
  EXPECT_EQ(AceInfixToPostfix(nullptr, out, sizeof out, FakeNames()), 22);
  EXPECT_EQ(AceInfixToPostfix("u:alice", nullptr, sizeof out, FakeNames()), 22);
  EXPECT_EQ(AceInfixToPostfix("u:alice", out, 0, FakeNames()), 22);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Invalid inFix/postFix expression\nInvalid inFix/postFix expression\n"
                "Invalid inFix/postFix expression\n");

  // " u:1001 g:50 &" is 14 characters: 15 bytes hold it, 14 do not.
  EXPECT_EQ(Convert("u:alice & g:staff", 15).stored, " u:1001 g:50 &");
  // Even though most of the text would fit, nothing partial may remain: a cut-off expression could
  // mean something else.
  const Converted tight = Convert("u:alice & g:staff", 14);
  EXPECT_EQ(tight.error, 22);
  EXPECT_EQ(tight.stored, "");
  EXPECT_EQ(tight.messages, "Converted expression does not fit its buffer\n");
  // "p" needs a second byte for its NUL, so a buffer of one is refused too.
  EXPECT_EQ(Convert("p", 1).error, 22);

  // A term holds at most 4095 characters.
  const std::string longest = "r:" + std::string(4093, 'a');
  // With its prefix this term has exactly 4095 characters. It passes the term limit and is refused
  // by the role-name limit instead, and the message shows which check was reached.
  EXPECT_NE(Convert(longest.c_str()).messages.find("at most 64"), std::string::npos);
  const std::string tooLong = "r:" + std::string(4094, 'a');
  // One more character makes 4096, and now the term limit answers before the role name is
  // examined.
  const Converted over = Convert(tooLong.c_str());
  EXPECT_EQ(over.error, 22);
  EXPECT_EQ(over.messages, "Expected a term of at most 4095 characters index: 0\n");
}

// The size a caller gives for the stored form always suffices.
TEST(AceInfixToPostfix, SuggestedBufferHoldsTheWorstExpansion) {
  // Sizes grow most: "s:9g" has 4 characters, but its stored form " s:9663676416" has 13. The
  // groups and negations add short terms and operators around it.
  const std::string worst = "!g:ops&!g:ops&!(g:ops)&s:9g";
  std::string expression;
  // Builds 50 pairs joined by &, so a shortfall of even one byte in a pair would add up.
  for (int i = 0; i < 50; ++i) expression += (i ? "&" : "") + std::string("u:4294967295&s:9g");
  for (const std::string &text : {worst, expression}) {
    // The buffer has exactly the suggested size with no margin, so an estimate that is too small
    // fails with the message about the buffer.
    std::vector<char> out(AcePostfixBufferSize(text.size()));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(AceInfixToPostfix(text.c_str(), out.data(), out.size(), FakeNames()), 0) << text;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace
}  // namespace tesk
