/*
 * Formats printf-style messages onto stderr and flushes each one before returning to the caller.
 */
#include "platform/compression/compression_log.h"

#include <cstdarg>
#include <cstdio>

namespace tesk {

void CompressionLog(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

}  // namespace tesk
