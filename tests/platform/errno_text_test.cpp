/*
 * Checks the mapping from error numbers to fixed texts from three sides: picked numbers including
 * out-of-range ones, the constants of errno.h, and a sweep over the range 0 to 131. Numbers
 * outside that range, negative ones included, must give "Unknown error".
 */
#include "platform/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>

namespace tesk {
namespace {

TEST(ErrnoToString, TableOfCases) {
  // On Linux 41 and 58 have no error of their own, yet they must give the texts of 11 and 35. 131
  // is the last number with a text and 132 the first without.
  struct Case {
    int32_t number;
    const char *text;
  } cases[] = {
      {0, "No error"},
      {1, "Operation not permitted"},
      {11, "Try again"},
      {41, "Try again"},
      {35, "Resource deadlock would occur"},
      {58, "Resource deadlock would occur"},
      {81, ".lib section in a.out corrupted"},
      {109, "Too many references: cannot splice"},
      {116, "Stale NFS file handle"},
      {131, "State not recoverable"},
      {132, "Unknown error"},
      {134, "Unknown error"},  // EPROTO in the Windows runtime's numbering
      {138, "Unknown error"},  // ETIMEDOUT in the Windows runtime's numbering
      {-1, "Unknown error"},
      {-22, "Unknown error"},
      {INT_MIN, "Unknown error"},
      {INT_MAX, "Unknown error"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(ErrnoToString(c.number), c.text) << c.number;
  }
}

// The table follows the Linux numbering that this system's errno.h defines.
TEST(ErrnoToString, FollowsLinuxNumbering) {
  // The numbers come from the system header here, so a table shifted by one entry fails even if
  // its texts are all present.
  EXPECT_STREQ(ErrnoToString(ENOENT), "No such file or directory");
  EXPECT_STREQ(ErrnoToString(ENOMEM), "Out of memory");
  EXPECT_STREQ(ErrnoToString(EINVAL), "Invalid argument");
  EXPECT_STREQ(ErrnoToString(ENAMETOOLONG), "File name too long");
  EXPECT_STREQ(ErrnoToString(ELOOP), "Too many symbolic links encountered");
  EXPECT_STREQ(ErrnoToString(EPROTO), "Protocol error");
  EXPECT_STREQ(ErrnoToString(ETIMEDOUT), "Connection timed out");
  EXPECT_STREQ(ErrnoToString(ECONNREFUSED), "Connection refused");
  EXPECT_STREQ(ErrnoToString(ESTALE), "Stale NFS file handle");
  EXPECT_STREQ(ErrnoToString(EKEYREJECTED), "Key was rejected by service");
  EXPECT_STREQ(ErrnoToString(ENOTRECOVERABLE), "State not recoverable");
}

TEST(ErrnoToString, EveryNumberUpTo131HasItsOwnText) {
  std::set<std::string> texts;
  for (int32_t n = 0; n <= 131; ++n) {
    const char *text = ErrnoToString(n);
    // Stops the test on a null, which strlen and the set could not take.
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::strlen(text), 0u) << n;
    EXPECT_STRNE(text, "Unknown error") << n;
    texts.insert(text);
  }
  // 0 to 131 are 132 numbers; less the two repeats, 130 distinct texts remain.
  EXPECT_EQ(texts.size(), 130u);  // 41 and 58 repeat 11 and 35
}

}  // namespace
}  // namespace tesk
