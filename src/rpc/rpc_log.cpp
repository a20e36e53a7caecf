/*
 * Formats one log line in a fixed buffer, local time and source line first, and writes it to
 * standard error.
 */
#include "rpc/rpc_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "rpc/dispatch.h"

namespace tesk {

void RpcLog(unsigned source_line, const char *format, ...) {
  int64_t sec = 0;
  int64_t usec = 0;
  DispatchGetTimeMs(&sec, &usec);
  time_t t = static_cast<time_t>(sec);
  tm local{};
  localtime_r(&t, &local);
  char line[1024];
  int n = snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u,%04lu :%4u ",
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour, local.tm_min, local.tm_sec,
                   static_cast<unsigned long>(usec / 1000), source_line);
  va_list args;
  va_start(args, format);
  // The message gets what the prefix left of 1024 bytes and is cut beyond that; no newline is
  // added.
  vsnprintf(line + n, sizeof line - n, format, args);
  va_end(args);
  fputs(line, stderr);
}

}  // namespace tesk
