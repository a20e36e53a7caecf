// Stored access-control expressions: what is valid, their readable text,
// and the round trip readable -> stored -> readable -> stored.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_names.h"
#include "hdfs/ace_expression.h"
#include "hdfs/ace_infix.h"

namespace tesk {
namespace {

using testing_ace::FakeNames;

// 0 with the readable text, or -1.
int Readable(const std::string &stored, std::string *text,
             const AceNameDirectory &names = FakeNames()) {
  char *out = nullptr;
  const int result = AceExpression(stored.data(), static_cast<int64_t>(stored.size()))
                         .ToInfix(&out, names);
  // On success ToInfix hands over an array made with new[]; it is copied and released here, so the
  // tests deal with a std::string alone.
  if (result == 0) {
    *text = out;
    delete[] out;
  }
  return result;
}

struct Shown {
  const char *stored;
  const char *readable;
};

// The stored form is postfix. In " u:1001 g:50 g:60 | &" the | joins the two groups first, then &
// joins the user with that result, which is why the readable text needs inner parentheses.
TEST(AceExpression, GivesStoredExpressionsBackReadable) {
  // Ids that the fake directory does not know stay numbers. Times always come back in seconds and
  // sizes in bytes, because the stored form keeps no unit.
  const Shown cases[] = {
      {" u:1001 g:50 &", "(u:alice & g:staff)"},
      {" u:1001 g:50 g:60 | &", "(u:alice & (g:staff | g:ops))"},
      {" u:1002 !", "!u:bob"},
      {" u:1001 g:50 & !", "!(u:alice & g:staff)"},
      {" u:1001 ! !", "!(!u:alice)"},
      {" u:4242", "u:4242"},
      {" g:4242", "g:4242"},
      {" m:604800", "m:604800s"},
      {" a:30", "a:30s"},
      {" s:4294967296", "s:4294967296b"},
      {" m:4294967295", "m:4294967295s"},
      {" r:ops-team", "r:ops-team"},
      {" r:42", "r:42"},
      {"p", "p"},
      {"u:1001", "u:alice"},  // the leading space is optional
      {" u:1001   g:50   |  ", "(u:alice | g:staff)"},
      {" u:1001g:50|", "(u:alice | g:staff)"},  // a term start ends a number
  };
  for (const Shown &c : cases) {
    std::string text;
    ASSERT_EQ(Readable(c.stored, &text), 0) << c.stored;
    EXPECT_EQ(text, c.readable) << c.stored;
  }
}

TEST(AceExpression, RefusesTextsThatAreNotStoredExpressions) {
  // The rows cover operators without enough operands, operands left over, p combined with
  // something else, malformed terms and values just past their limits.
  const char *const cases[] = {
      "",
      " u:1001 &",          // an operator without two operands
      " u:1001 g:50",       // two operands left over
      " !",
      " x:1",
      "p&u:alice",          // p stands alone
      "pp",
      " p",
      " u:",                // no digits
      " u:12a",
      " u:4294967296",      // ids, times: 32 bits
      " m:4294967296",
      " u:0000000000000001",  // 16 digits
      " s:18446744073709551615",  // every bit set
      " s:18446744073709551616",
      " r:",
      " r:a.b",
      " r:abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklm",
      " u:1001 \t",          // only spaces separate
      " a:5a:6 |",           // 'a:' does not end a number, a space does
      " u:1001 g:50 & &",
  };
  for (const char *stored : cases) {
    std::string text;
    EXPECT_EQ(Readable(stored, &text), -1) << '"' << stored << '"';
    // IsValid must agree with ToInfix, so a text that cannot be shown is also reported as invalid.
    EXPECT_FALSE(AceExpression(stored, static_cast<int64_t>(std::strlen(stored))).IsValid())
        << stored;
  }
  EXPECT_FALSE(AceExpression(nullptr, 4).IsValid());
  // The same two terms with a space between them are valid, so the refusal of " a:5a:6 |" above
  // comes from the missing separator.
  EXPECT_TRUE(AceExpression(" a:5 a:6 |", 10).IsValid());
}

TEST(AceExpression, ParseKeepsValuesAndRoleTexts) {
  // The size is one below the value with every bit set, which the test above refuses, so it is the
  // largest size accepted.
  const std::string stored = " s:18446744073709551614 r:7 r:dev & |";
  const auto tokens = AceExpression(stored.data(), stored.size()).Parse();
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 5u);
  EXPECT_EQ((*tokens)[0].kind, 's');
  EXPECT_EQ((*tokens)[0].value, 18446744073709551614ull);
  // A role made of digits is kept as a number, while "dev" is kept as a pointer with a length and
  // must be read with both.
  EXPECT_EQ((*tokens)[1].value, 7u);
  EXPECT_EQ(std::string((*tokens)[2].name, (*tokens)[2].nameLength), "dev");
  EXPECT_EQ((*tokens)[4].kind, '|');
  // The view ends where its length says, whatever follows.
  EXPECT_TRUE(AceExpression(" u:1001 garbage", 7).IsValid());
}

// Names print only when they read back as the same user or group.
int OddNames(uid_t id, passwd *entry, char *buffer, size_t size, passwd **found) {
  // "1234" would read back as a numeric id, "a b" would lose its blank, and "x&y" would be split
  // at the operator. The last name, "fine", has none of these problems and is printed.
  const char *name = id == 7 ? "1234" : id == 8 ? "a b" : id == 9 ? "x&y" : "fine";
  // Follows the getpwuid_r contract: ERANGE asks the caller for a larger buffer, and the 1 counts
  // the terminating NUL.
  if (std::strlen(name) + 1 > size) return ERANGE;
  std::strcpy(buffer, name);
  // The name lives in the caller's buffer, so the entry is usable only as long as that buffer is.
  entry->pw_name = buffer;
  entry->pw_uid = id;
  *found = entry;
  return 0;
}

TEST(AceExpression, PrintsIdsForNamesThatWouldReadBackWrong) {
  AceNameDirectory names = FakeNames();
  names.userById = OddNames;
  const Shown cases[] = {
      {" u:7", "u:7"}, {" u:8", "u:8"}, {" u:9", "u:9"}, {" u:10", "u:fine"}};
  for (const Shown &c : cases) {
    std::string text;
    ASSERT_EQ(Readable(c.stored, &text, names), 0);
    EXPECT_EQ(text, c.readable);
  }
}

// A random readable expression that the grammar accepts.
std::string RandomExpression(std::mt19937 *random, int depth) {
  std::uniform_int_distribution<int> pick(0, 99);
  const int kind = pick(*random);
  // Below depth 3 a draw under 30 gives a chain, and a remaining draw under 40 gives a negation.
  // From depth 3 on there are no more chains, so the text can grow further only through negations.
  if (depth < 3 && kind < 30) {
    // One operator serves the whole chain, since & and | may not be mixed without parentheses. One
    // is spaced and the other is not, so both spellings are exercised.
    const char *op = pick(*random) < 50 ? " & " : "|";
    const int count = 2 + pick(*random) % 3;
    std::string text;
    for (int i = 0; i < count; ++i) {
      if (i) text += op;
      const std::string inner = RandomExpression(random, depth + 1);
      // An operand that contains an operator is wrapped, so "u:bob|g:ops" inside an & chain
      // becomes "(u:bob|g:ops)" and is not refused as a mix.
      text += inner.find_first_of("&|") == std::string::npos ? inner : "(" + inner + ")";
    }
    return text;
  }
  // The parentheses are required because the inner text may itself begin with "!", and "!!" is
  // refused.
  if (kind < 40) return "!" + RandomExpression(random, depth + 1).insert(0, "(") + ")";
  const char *const terms[] = {"u:alice", "u:bob", "g:staff", "g:ops", "u:77",  "g:8",
                               "r:dev",   "r:1",   "m:3d",    "a:59s", "s:4g", "s:1b",
                               "s:12k",   "m:0s",  "!u:bob",  "!r:x_y"};
  return terms[pick(*random) % (sizeof terms / sizeof terms[0])];
}

TEST(AceExpression, ReadableTextConvertsBackToTheSameStoredForm) {
  // The fixed seed repeats the same expressions on each run with the same library, so a failure
  // can be reproduced.
  std::mt19937 random(20261217);
  for (int round = 0; round < 400; ++round) {
    const std::string text = RandomExpression(&random, 0);
    std::vector<char> stored(AcePostfixBufferSize(text.size()));
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(AceInfixToPostfix(text.c_str(), stored.data(), stored.size(), FakeNames()), 0)
        << text << ": " << ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStderr();
    std::string readable;
    // The vector may be longer than the text; passing its data as a C string stops at the NUL and
    // leaves the unused tail out.
    ASSERT_EQ(Readable(stored.data(), &readable), 0) << text << " -> " << stored.data();
    std::vector<char> again(AcePostfixBufferSize(readable.size()));
    ASSERT_EQ(AceInfixToPostfix(readable.c_str(), again.data(), again.size(), FakeNames()), 0)
        << readable;
    // The stored forms are compared, not the readable ones, because units change on the way:
    // "m:3d" is stored as 259200 and shown as "m:259200s".
    EXPECT_STREQ(again.data(), stored.data()) << text << " -> " << readable;
  }
}

// Lookups double their buffer while the database answers ERANGE, and give
// up after the first try with a buffer above 4 MiB.
std::vector<size_t> sizesTried;
int AlwaysTooSmall(const char *, passwd *, char *, size_t size, passwd **found) {
  sizesTried.push_back(size);
  *found = nullptr;
  return ERANGE;
}
int FitsAt100k(const char *, passwd *entry, char *, size_t size, passwd **found) {
  sizesTried.push_back(size);
  if (size < 100000) return ERANGE;
  entry->pw_uid = 31;
  *found = entry;
  return 0;
}

TEST(AceNames, LookupBuffersGrowWhileTooSmallAndStopAboveTheLimit) {
  AceNameDirectory names = FakeNames();
  names.userByName = AlwaysTooSmall;
  // Both fake lookups append to the same list, so it must be emptied before each part of the test.
  sizesTried.clear();
  uint32_t uid = 0;
  ::testing::internal::CaptureStderr();
  // The endless ERANGE ends as 2, the same code that an unknown name gives.
  EXPECT_EQ(AceUidForName(names, "carol", &uid), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to resolve uid for user: carol\n");
  ASSERT_FALSE(sizesTried.empty());
  EXPECT_EQ(sizesTried.front(), AceNameLookupBufferSize(false));
  for (size_t i = 1; i < sizesTried.size(); ++i) EXPECT_EQ(sizesTried[i], 2 * sizesTried[i - 1]);
  EXPECT_GT(sizesTried.back(), kAceLookupBufferLimit);
  // The last size but one is still within the limit, so exactly one try goes beyond it.
  EXPECT_LE(sizesTried[sizesTried.size() - 2], kAceLookupBufferLimit);

  names.userByName = FitsAt100k;
  sizesTried.clear();
  EXPECT_EQ(AceUidForName(names, "carol", &uid), 0);
  EXPECT_EQ(uid, 31u);
  EXPECT_GE(sizesTried.back(), 100000u);
  // The last refused size is below 100000, so the search stopped at the first buffer that was
  // large enough. Starting from 1024, for instance, that would be 131072 after 65536.
  EXPECT_LT(sizesTried[sizesTried.size() - 2], 100000u);
}

TEST(AceNames, SystemDatabaseKnowsRoot) {
  // Starts at a value other than root's 0, so the check below proves that the lookup wrote its
  // result.
  uint32_t uid = 99;
  EXPECT_EQ(AceUidForName(SystemAceNames(), "root", &uid), 0);
  EXPECT_EQ(uid, 0u);
  std::string name;
  EXPECT_TRUE(AceUserNameOf(SystemAceNames(), 0, &name));
  EXPECT_EQ(name, "root");
  char stored[64];
  // No directory is passed here, so this also covers the default argument, and it needs a host
  // where both the user and the group root have id 0.
  EXPECT_EQ(AceInfixToPostfix("u:root & g:root", stored, sizeof stored), 0);
  EXPECT_STREQ(stored, " u:0 g:0 &");
}

}  // namespace
}  // namespace tesk
