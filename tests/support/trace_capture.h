// The trace text that test code makes the library write, with the given
// trace modules at DEBUG while it runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/trace.h"

namespace tesk {
namespace testing_support {

inline std::string TraceOf(std::initializer_list<TraceModule> modules,
                           const std::function<void()> &fn) {
  // Tests that start no client start the process trace as the library does.
  InitTrace(nullptr, nullptr, 64);
  GTrace *trace = CurrentTrace();
  std::vector<int> levels;
  for (TraceModule module : modules) {
    levels.push_back(trace->GetModuleLevel(static_cast<int>(module)));
    trace->SetModuleLevel(static_cast<int>(module), 4);
  }
  // Records that earlier code left in the trace's buffers go out first,
  // not into this capture.
  trace->FlushAll(true, true);
  ::testing::internal::CaptureStderr();
  fn();
  trace->FlushAll(true, true);
  std::string text = ::testing::internal::GetCapturedStderr();
  size_t i = 0;
  for (TraceModule module : modules) trace->SetModuleLevel(static_cast<int>(module), levels[i++]);
  return text;
}

}  // namespace testing_support
}  // namespace tesk
