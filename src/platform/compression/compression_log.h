// The compression framework's messages. They go to the standard output
// stream for now; this is the one place to route them into the trace log.
#pragma once

namespace tesk {

void CompressionLog(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

}  // namespace tesk
