/*
 * Drops captured stderr lines that begin with a digit and compares the rest exactly, so a refusal
 * is checked for code 22 and its text together.
 */
#include "streams/capi/capi_stderr.h"

#include <gtest/gtest.h>

#include <cctype>

namespace tesk {
namespace testing_streams {

std::string ApiLines() {
  const std::string all = ::testing::internal::GetCapturedStderr();
  std::string kept;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    // One past the newline, so kept lines keep theirs; a last line without one runs to the end.
    end = end == std::string::npos ? all.size() : end + 1;
    if (!std::isdigit(static_cast<unsigned char>(all[at]))) kept += all.substr(at, end - at);
    at = end;
  }
  return kept;
}

void ExpectRefused(const std::vector<RefusedCall> &cases) {
  for (const RefusedCall &c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const int32_t result = c.call();
    const std::string printed = ApiLines();
    EXPECT_EQ(result, 22);
    EXPECT_EQ(printed, c.lines);
  }
}

}  // namespace testing_streams
}  // namespace tesk
