// The trace text that test code makes the stream client write, with the
// stream modules (StreamsClient, StreamsProducer) at DEBUG while it runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/trace.h"

namespace tesk {
namespace testing_streams {

// The trace is started as the library starts it, for tests that start no
// client.
inline std::string StreamTraceOf(const std::function<void()> &fn) {
  InitTrace(nullptr, nullptr, 64);
  GTrace *trace = CurrentTrace();
  const int modules[] = {static_cast<int>(TraceModule::StreamsClient),
                         static_cast<int>(TraceModule::StreamsProducer)};
  int levels[2];
  for (int i = 0; i < 2; ++i) {
    levels[i] = trace->GetModuleLevel(modules[i]);
    trace->SetModuleLevel(modules[i], 4);
  }
  ::testing::internal::CaptureStderr();
  fn();
  trace->FlushAll(true, true);
  std::string text = ::testing::internal::GetCapturedStderr();
  for (int i = 0; i < 2; ++i) trace->SetModuleLevel(modules[i], levels[i]);
  return text;
}

}  // namespace testing_streams
}  // namespace tesk
