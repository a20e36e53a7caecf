#include "rpc/runtime/rpc_log.h"

#include <atomic>
#include <cstdarg>
#include <ctime>

#include "rpc/runtime/caller_slot.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {

namespace {

struct Sink {
  std::atomic<FILE *> stream{nullptr};
  std::atomic<int> level{0};
};

Sink g_sinks[kRpcLogInstances][kRpcLogSlots];

Sink *SinkOf(RpcLogTarget target) {
  if (target.instance < 0 || target.instance >= kRpcLogInstances ||
      target.slot < 0 || target.slot >= kRpcLogSlots) {
    return nullptr;
  }
  return &g_sinks[target.instance][target.slot];
}

enum class Prefix { kNone, kStamp, kStampAndLine };

void Write(RpcLogTarget target, Prefix prefix, unsigned source_line,
           const char *format, va_list args) {
  char line[2048];
  int used = 0;
  if (prefix != Prefix::kNone) {
    // The dispatcher's cached clock while it runs, else the library's clock.
    int64_t sec = 0;
    int64_t usec = 0;
    DispatchGetTimeMs(&sec, &usec);
    const time_t seconds = static_cast<time_t>(sec);
    tm local{};
    localtime_r(&seconds, &local);
    used = snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u,%04lu ",
                    local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec,
                    static_cast<unsigned long>(usec / 100));
    if (prefix == Prefix::kStampAndLine) {
      used += snprintf(line + used, sizeof line - used, ":%4u ", source_line);
    }
  }
  vsnprintf(line + used, sizeof line - used, format, args);
  FILE *stream = RpcLogStream(target);
  fputs(line, stream);
  fflush(stream);
}

}  // namespace

RpcLogTarget CallerRpcLogTarget() {
  CallerSlot caller = CurrentCallerSlot();
  RpcLogTarget target;
  target.instance = caller.instance;
  target.slot = RpcSlotOfCpu(caller.cpu);
  return target;
}

void SetRpcLogStream(RpcLogTarget target, FILE *stream) {
  if (Sink *sink = SinkOf(target)) sink->stream.store(stream);
}

FILE *RpcLogStream(RpcLogTarget target) {
  Sink *sink = SinkOf(target);
  FILE *stream = sink != nullptr ? sink->stream.load() : nullptr;
  return stream != nullptr ? stream : stderr;
}

void SetRpcTraceLevel(RpcLogTarget target, int level) {
  if (Sink *sink = SinkOf(target)) sink->level.store(level);
}

int RpcTraceLevel(RpcLogTarget target) {
  Sink *sink = SinkOf(target);
  return sink != nullptr ? sink->level.load() : 0;
}

bool RpcTraceAtLeast(RpcLogTarget target, int level) {
  return RpcTraceLevel(target) >= level;
}

void RpcLogTo(RpcLogTarget target, int level, unsigned source_line,
              const char *format, ...) {
  if (level > 0 && !RpcTraceAtLeast(target, level)) return;
  va_list args;
  va_start(args, format);
  Write(target, Prefix::kStampAndLine, source_line, format, args);
  va_end(args);
}

void RpcLogPlain(RpcLogTarget target, const char *format, ...) {
  va_list args;
  va_start(args, format);
  Write(target, Prefix::kNone, 0, format, args);
  va_end(args);
}

void RpcLogStamped(RpcLogTarget target, const char *format, ...) {
  va_list args;
  va_start(args, format);
  Write(target, Prefix::kStamp, 0, format, args);
  va_end(args);
}

void RpcLog(unsigned source_line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  Write(CallerRpcLogTarget(), Prefix::kStampAndLine, source_line, format, args);
  va_end(args);
}

}  // namespace tesk
