#include "security/security_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/bounded_format.h"
#include "platform/clock.h"

namespace tesk {

namespace {

std::atomic<int> g_level{0};
std::atomic<RpcLogSink> g_sink{nullptr};

void Emit(int min_level, const char *format, va_list args) {
  if (g_level.load(std::memory_order_relaxed) < min_level) return;
  std::vfprintf(stderr, format, args);
}

}  // namespace

int SecurityLogLevel() { return g_level.load(std::memory_order_relaxed); }
void SetSecurityLogLevel(int level) { g_level.store(level); }

void SecError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Emit(0, format, args);
  va_end(args);
}

void SecInfo(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Emit(1, format, args);
  va_end(args);
}

void SecDebug(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Emit(2, format, args);
  va_end(args);
}

void SecRpcLog(unsigned site, const char *format, ...) {
  int64_t nanos = CurrentClock().RealtimeNanos();
  time_t seconds = static_cast<time_t>(nanos / 1000000000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char line[2048];
  int at = FormatText(line, sizeof(line), "%04u-%02u-%02u %02u:%02u:%02u,%04lu :%4u ",
                      unsigned(local.tm_year + 1900), unsigned(local.tm_mon + 1),
                      unsigned(local.tm_mday), unsigned(local.tm_hour),
                      unsigned(local.tm_min), unsigned(local.tm_sec),
                      static_cast<unsigned long>((nanos % 1000000000) / 100000), site);
  if (at < 0) at = 0;
  va_list args;
  va_start(args, format);
  FormatTextV(line + at, sizeof(line) - size_t(at), format, args);
  va_end(args);
  RpcLogSink sink = g_sink.load();
  if (sink != nullptr) {
    sink(line);
  } else {
    std::fputs(line, stderr);
  }
}

void SetSecurityRpcLogSink(RpcLogSink sink) { g_sink.store(sink); }

}  // namespace tesk
