// The lines the stream C API printed to standard error.
#pragma once

#include <string>

namespace tesk {
namespace testing_streams {

// What was printed since ::testing::internal::CaptureStderr, without the
// trace lines that library threads may write meanwhile (they start with
// their date).
std::string ApiLines();

}  // namespace testing_streams
}  // namespace tesk
