/*
 * Formats a log line in a stack buffer and writes it to the sink chosen by instance and slot. The
 * public functions differ in prefix and level test and meet in Write, which builds the whole text
 * before it takes the sink's lock, so slow formatting does not hold up other threads. The stream
 * pointer is read and changed under that lock; the level is atomic and is read without it.
 */
#include "rpc/runtime/rpc_log.h"

#include <atomic>
#include <cstdarg>
#include <ctime>
#include <mutex>

#include "rpc/runtime/caller_slot.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {

namespace {

struct Sink {
  // Held while a line is written and while the stream is switched, so that
  // a switch waits for the write that holds the stream it replaces.
  std::mutex writing;
  FILE *stream = nullptr;
  std::atomic<int> level{0};
};

Sink g_sinks[kRpcLogInstances][kRpcLogSlots];

// Gives null for a target out of range. Lines for such a target go to standard error, its level
// reads as 0 and the setters leave everything unchanged.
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
    // The reentrant form fills a local struct, so threads logging at the same time do not share a
    // result.
    localtime_r(&seconds, &local);
    // Dividing by 100 leaves four digits: 123456 microseconds print as 1234.
    used = snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u,%04lu ",
                    local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec,
                    static_cast<unsigned long>(usec / 100));
    if (prefix == Prefix::kStampAndLine) {
      used += snprintf(line + used, sizeof line - used, ":%4u ", source_line);
    }
  }
  // The prefix counts towards the 2048 bytes, and a message that does not fit is cut. No newline
  // is added, so the format has to bring its own.
  vsnprintf(line + used, sizeof line - used, format, args);
  Sink *sink = SinkOf(target);
  if (sink == nullptr) {
    fputs(line, stderr);
    return;
  }
  std::lock_guard<std::mutex> hold(sink->writing);
  FILE *stream = sink->stream != nullptr ? sink->stream : stderr;
  fputs(line, stream);
  // Flushing under the lock means the stream holds no buffered text of this line when a waiting
  // switch replaces it.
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
  Sink *sink = SinkOf(target);
  if (sink == nullptr) return;
  std::lock_guard<std::mutex> hold(sink->writing);
  sink->stream = stream;
}

void SetRpcTraceLevel(RpcLogTarget target, int level) {
  if (Sink *sink = SinkOf(target)) sink->level.store(level);
}

int RpcTraceLevel(RpcLogTarget target) {
  Sink *sink = SinkOf(target);
  // With 0 for an unknown target, lines of level 1 and above are dropped there.
  return sink != nullptr ? sink->level.load() : 0;
}

bool RpcTraceAtLeast(RpcLogTarget target, int level) {
  return RpcTraceLevel(target) >= level;
}

void RpcLogTo(RpcLogTarget target, int level, unsigned source_line,
              const char *format, ...) {
  // The RPC_LOG_TO macro tests the level before it evaluates the arguments and then passes 0, so
  // the test is not repeated here.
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
