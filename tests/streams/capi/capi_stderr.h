// The lines the stream C API printed to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tesk {
namespace testing_streams {

// What was printed since ::testing::internal::CaptureStderr, without the
// trace lines that library threads may write meanwhile (they start with
// their date).
std::string ApiLines();

// A call the C API must refuse with 22, printing exactly `lines`.
struct RefusedCall {
  const char *name;
  std::function<int32_t()> call;
  const char *lines;
};
void ExpectRefused(const std::vector<RefusedCall> &cases);

}  // namespace testing_streams
}  // namespace tesk
