// The trace text that test code makes the client write, with the
// table modules (Client, DB, ApiCommon) at DEBUG while it runs.
#pragma once

#include <functional>
#include <string>

#include "support/trace_capture.h"

namespace tesk {
namespace testing_table {

inline std::string TableTraceOf(const std::function<void()> &fn) {
  return testing_support::TraceOf({TraceModule::Client, TraceModule::DB, TraceModule::ApiCommon},
                                  fn);
}

inline bool Has(const std::string &text, const std::string &line) {
  return text.find(line) != std::string::npos;
}

}  // namespace testing_table
}  // namespace tesk
