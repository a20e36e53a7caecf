#include "platform/bounded_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesk {
namespace {

struct FormatCase {
  const char *text;
  size_t size;
  int expected_result;
  std::string expected_text;
};

// A text that fills the buffer exactly, or overflows it, must still come out
// terminated and be reported as cut.
TEST(BoundedFormat, AlwaysTerminatedAndCutReportedAsError) {
  const std::vector<FormatCase> cases = {
      {"abc", 8, 3, "abc"},
      {"abcdefg", 8, 7, "abcdefg"},
      {"abcdefgh", 8, -1, "abcdefg"},
      {"abcdefghijkl", 8, -1, "abcdefg"},
      {"a", 1, -1, ""},
      {"", 1, 0, ""},
  };
  for (const FormatCase &c : cases) {
    std::vector<char> buffer(c.size + 4, '#');
    EXPECT_EQ(FormatBounded(buffer.data(), c.size, "%s", c.text), c.expected_result) << c.text;
    EXPECT_EQ(std::string(buffer.data()), c.expected_text) << c.text;
    EXPECT_EQ(buffer[c.size], '#') << c.text;
  }
  char untouched = '#';
  EXPECT_EQ(FormatBounded(&untouched, 0, "%d", 5), -1);
  EXPECT_EQ(untouched, '#');
}

}  // namespace
}  // namespace tesk
