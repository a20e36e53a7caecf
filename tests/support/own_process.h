// Test support: runs the body of a case in a process of its own (the test
// program started again for that case alone), for checks of what a process
// sets once; the case fails when a check in that process fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tesk::testing {

// Tells the failures the case's process met on stderr, which the case
// shows (the process reports them nowhere else).
inline void TellFailures() {
  const ::testing::TestResult *result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult &part = result->GetTestPartResult(i);
    if (part.failed()) {
      fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
              part.line_number(), part.message());
    }
  }
}

inline void InOwnProcess(const std::function<void()> &body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        TellFailures();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace tesk::testing
