// Bounded formatting: our own _snprintf against the Windows runtime's, and
// the terminating forms the library formats fixed buffers with.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/bounded_format.h"
#include "platform/errno_text.h"
#include "runner.h"

TEST_CASE(SnprintfMatchesTheWindowsRuntime) {
  struct Row {
    const char *text;
    size_t size;
    int expected;
    bool terminated;
  } rows[] = {
      {"abc", 8, 3, true},      // room to spare
      {"abcd", 4, 4, false},    // exactly as long as the buffer
      {"abcdefgh", 4, -1, false},  // longer: buffer filled
      {"", 1, 0, true},
  };
  for (const Row &r : rows) {
    char ours[16];
    char runtime[16];
    memset(ours, 'x', sizeof(ours));
    memset(runtime, 'x', sizeof(runtime));
    CHECK_EQ(tesk::_snprintf(ours, r.size, "%s", r.text), r.expected);
    CHECK_EQ(::_snprintf(runtime, r.size, "%s", r.text), r.expected);
    CHECK(memcmp(ours, runtime, sizeof(ours)) == 0);
    CHECK_EQ(memchr(ours, '\0', r.size) != nullptr, r.terminated);
    CHECK_EQ(ours[r.size], 'x');  // nothing written past the buffer
  }
}

TEST_CASE(TerminatedFormsNeverLeaveAnOpenString) {
  char buffer[6];
  CHECK_EQ(tesk::FormatText(buffer, sizeof(buffer), "%s.%d", "log", 1), 5);
  CHECK_STREQ(buffer, "log.1");
  CHECK_EQ(tesk::FormatText(buffer, sizeof(buffer), "%s.%d", "trace", 1), -1);
  CHECK_STREQ(buffer, "trace");
  CHECK_EQ(tesk::FormatPath(buffer, sizeof(buffer), "%s/%s", "a", "bc"), 0);
  CHECK_STREQ(buffer, "a/bc");
  CHECK_EQ(tesk::FormatPath(buffer, sizeof(buffer), "%s/%s", "ab", "cdef"), ENAMETOOLONG);
  CHECK_STREQ(buffer, "");
}

TEST_CASE(ErrnoTextsAreTheLibrarysOwn) {
  CHECK_STREQ(tesk::ErrnoToString(0), "No error");
  CHECK_STREQ(tesk::ErrnoToString(110), "Connection timed out");
  CHECK_STREQ(tesk::ErrnoToString(ETIMEDOUT), "Unknown error");  // 138 here
}
