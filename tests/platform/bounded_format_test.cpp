#include "platform/bounded_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tesk {
namespace {

// The Windows runtime's semantics, which the Win32 lane also checks against
// the runtime itself.
TEST(BoundedFormat, SnprintfTable) {
  struct Case {
    const char *text;
    size_t size;
    int result;
    const char *bytes;  // what the buffer holds afterwards
    bool terminated;
  } cases[] = {
      {"abc", 8, 3, "abc", true},         // fits with room to spare
      {"abcd", 5, 4, "abcd", true},       // one to spare: terminated
      {"abcd", 4, 4, "abcd", false},      // exactly the buffer: no zero
      {"abcdefgh", 4, -1, "abcd", false}, // longer: filled, no zero
      {"", 1, 0, "", true},
      {"", 0, 0, "", false},
      {"a", 0, -1, "", false},
  };
  for (const Case &c : cases) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(_snprintf(buffer, c.size, "%s", c.text), c.result) << c.text;
    size_t n = std::strlen(c.bytes);
    EXPECT_EQ(std::string(buffer, n), c.bytes) << c.text;
    EXPECT_EQ(buffer[n] == '\0', c.terminated) << c.text;
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer: " << c.text;
  }
}

TEST(BoundedFormat, FormatTextAlwaysTerminates) {
  struct Case {
    size_t size;
    int result;
    const char *text;
  } cases[] = {
      {16, 9, "trace.1.4"},
      {10, 9, "trace.1.4"},
      {9, -1, "trace.1."},
      {1, -1, ""},
  };
  for (const Case &c : cases) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(FormatText(buffer, c.size, "%s.%d.%d", "trace", 1, 4), c.result);
    EXPECT_STREQ(buffer, c.text);
  }
  EXPECT_EQ(FormatText(nullptr, 0, "%s", "x"), -1);
}

TEST(BoundedFormat, TruncatedPathIsAnErrorNotAShorterPath) {
  char buffer[12];
  EXPECT_EQ(FormatPath(buffer, sizeof(buffer), "%s/%s", "/tmp", "log"), 0);
  EXPECT_STREQ(buffer, "/tmp/log");
  EXPECT_EQ(FormatPath(buffer, sizeof(buffer), "%s/%s", "/tmp", "abcdefg"),
            ENAMETOOLONG);  // 12 characters: no room for the zero
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(FormatPath(buffer, sizeof(buffer), "%s/%s", "/tmp", "abcdef"), 0);
  EXPECT_STREQ(buffer, "/tmp/abcdef");
  EXPECT_EQ(FormatPath(buffer, 0, "%s", "x"), EINVAL);
}

}  // namespace
}  // namespace tesk
