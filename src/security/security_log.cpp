/*
 * Writes printf-style lines at three levels by handing each function's minimum level to one shared
 * routine, which compares it with an atomic level before formatting. RPC lines skip that gate and
 * are formatted here first.
 */
#include "security/security_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "rpc/runtime/rpc_log.h"

namespace tesk {

namespace {

std::atomic<int> g_level{0};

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
  char line[2048];
  va_list args;
  va_start(args, format);
  // Text past 2047 characters is cut. Passing the result through "%s" keeps percent signs in it
  // from being read as formats.
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  RpcLog(site, "%s", line);
}

}  // namespace tesk
