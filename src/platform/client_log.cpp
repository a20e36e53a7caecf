/*
 * Formats a message into a fixed buffer and prints it to standard error, dropping debug messages
 * before any formatting.
 */
#include "platform/client_log.h"

#include <cstdarg>
#include <cstdio>

namespace tesk {

void ClientLog(ClientLogLevel level, const char *format, ...) {
  if (level == ClientLogLevel::kDebug) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut off.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fprintf(stderr, "%s Client: %s\n", level == ClientLogLevel::kError ? "ERROR" : "INFO", line);
}

}  // namespace tesk
