// The trace text that test code makes the client write, with the
// table modules (Client, DB, ApiCommon) at DEBUG while it runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/trace.h"

namespace tesk {
namespace testing_table {

inline std::string TableTraceOf(const std::function<void()> &fn) {
  // Tests without a client start the process trace themselves.
  if (CurrentTrace() == nullptr) InitTrace(nullptr, nullptr, 64);
  GTrace *trace = CurrentTrace();
  const int modules[] = {static_cast<int>(TraceModule::Client), static_cast<int>(TraceModule::DB),
                         static_cast<int>(TraceModule::ApiCommon)};
  int levels[3];
  for (int i = 0; i < 3; ++i) {
    levels[i] = trace->GetModuleLevel(modules[i]);
    trace->SetModuleLevel(modules[i], 4);
  }
  ::testing::internal::CaptureStderr();
  fn();
  trace->FlushAll(true, true);
  std::string text = ::testing::internal::GetCapturedStderr();
  for (int i = 0; i < 3; ++i) trace->SetModuleLevel(modules[i], levels[i]);
  return text;
}

inline bool Has(const std::string &text, const std::string &line) {
  return text.find(line) != std::string::npos;
}

}  // namespace testing_table
}  // namespace tesk
