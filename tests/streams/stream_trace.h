// The trace text that test code makes the stream client write, with the
// stream modules (StreamsClient, StreamsProducer) at DEBUG while it runs.
#pragma once

#include <functional>
#include <string>

#include "support/trace_capture.h"

namespace tesk {
namespace testing_streams {

inline std::string StreamTraceOf(const std::function<void()> &fn) {
  return testing_support::TraceOf({TraceModule::StreamsClient, TraceModule::StreamsProducer}, fn);
}

}  // namespace testing_streams
}  // namespace tesk
