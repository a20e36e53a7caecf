// The trace text that test code makes the client write, with the
// table modules (Client, DB) at DEBUG while it runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/trace.h"

namespace tesk {
namespace testing_table {

inline std::string TableTraceOf(const std::function<void()> &fn) {
  GTrace *trace = CurrentTrace();
  const int modules[] = {static_cast<int>(TraceModule::Client), static_cast<int>(TraceModule::DB)};
  for (int module : modules) trace->SetModuleLevel(module, 4);
  testing::internal::CaptureStderr();
  fn();
  trace->FlushAll(true, true);
  std::string text = testing::internal::GetCapturedStderr();
  for (int module : modules) trace->SetModuleLevel(module, 5);
  return text;
}

inline bool Has(const std::string &text, const std::string &line) {
  return text.find(line) != std::string::npos;
}

}  // namespace testing_table
}  // namespace tesk
