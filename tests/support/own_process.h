// Test support: runs the body of a case in a process of its own (the test
// program started again for that case alone), for checks of what a process
// sets once; the case fails when a check in that process fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace tesk::testing {

inline void InOwnProcess(const std::function<void()> &body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace tesk::testing
