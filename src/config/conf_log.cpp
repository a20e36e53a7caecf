/*
 * Formats a configuration message and passes it to the installed writer, or to standard error when
 * there is none. The level filters the standard-error route only; a writer receives lines of every
 * level.
 */
#include "config/conf_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace tesk {

namespace {

std::atomic<ConfLogWriter> g_writer{nullptr};
std::atomic<int> g_level{kConfError};

}  // namespace

void ConfLog(ConfLogLevel level, const char *format, ...) {
  ConfLogWriter writer = g_writer.load();
  if (writer == nullptr && level > g_level.load()) return;
  // Longer messages are cut to 2047 characters.
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (writer != nullptr) {
    writer(level, line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

void SetConfLogWriter(ConfLogWriter writer) { g_writer.store(writer); }
void SetConfLogLevel(ConfLogLevel level) { g_level.store(level); }

}  // namespace tesk
