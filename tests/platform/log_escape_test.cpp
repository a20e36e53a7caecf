/*
 * Checks how raw bytes are turned into printable text for logs within a fixed destination size.
 * Each case runs through both the pointer form and the slice form, which must give the same text.
 */
#include "platform/log_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesk {
namespace {

struct EscapeCase {
  const char *name;
  // A std::string with its own length, so that an input can hold zero bytes.
  std::string input;
  bool null_pointer;
  size_t destination_size;
  std::string expected;
};

TEST(LogEscape, TableOfCases) {
  // An escape takes four characters and the terminator one, so it needs five bytes of room. With a
  // size of 8, the first escape leaves three characters free and the second is dropped. Output
  // ends at the first item that does not fit, even if a later byte would.
  const std::vector<EscapeCase> cases = {
      {"printable kept, zero and backslash escaped", std::string("ab\0\\", 4), false, 64,
       "ab\\x00\\x5c"},
      {"high byte in lower-case hex", "\xff", false, 64, "\\xff"},
      {"space and tilde are printable", " ~", false, 64, " ~"},
      {"control and DEL bytes escaped", "\x1f\x7f", false, 64, "\\x1f\\x7f"},
      {"room for three characters and the zero", "abcdef", false, 4, "abc"},
      {"escape that does not fit is left out whole", "\x01", false, 4, ""},
      {"escape fits in five", "\x01", false, 5, "\\x01"},
      {"second escape no longer fits", "\x01\x02", false, 8, "\\x01"},
      {"plain byte after a cut escape is not written", "a\x01z", false, 5, "a"},
      {"empty input", "", false, 64, "(nil)"},
      {"null pointer", "abc", true, 64, "(nil)"},
      {"(nil) is cut and terminated in a small buffer", "", false, 4, "(ni"},
      {"one byte of room holds only the zero", "abc", false, 1, ""},
  };
  for (const EscapeCase &c : cases) {
    // The extra '#' bytes show a write beyond the stated size.
    std::vector<char> out(c.destination_size + 8, '#');
    const char *data = c.null_pointer ? nullptr : c.input.data();
    char *result = EscapeBytesForLog(data, c.input.size(), out.data(), c.destination_size);
    EXPECT_EQ(result, out.data()) << c.name;
    EXPECT_EQ(std::string(out.data()), c.expected) << c.name;
    EXPECT_EQ(out[c.destination_size], '#') << c.name << ": wrote past the destination";

    std::vector<char> slice_out(c.destination_size + 8, '#');
    EscapeSliceForLog(std::string_view(data, c.input.size()), slice_out.data(), c.destination_size);
    EXPECT_EQ(std::string(slice_out.data()), c.expected) << c.name << " (slice form)";
  }
}

// With no room even for the terminator, nothing may be written.
TEST(LogEscape, ZeroSizedDestinationIsLeftUntouched) {
  char out[4] = {'#', '#', '#', '#'};
  EscapeBytesForLog("abc", 3, out, 0);
  EXPECT_EQ(out[0], '#');
}

}  // namespace
}  // namespace tesk
