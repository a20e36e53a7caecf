// RPC log lines: "YYYY-MM-DD hh:mm:ss,ffff :line " (local time, the fraction
// of the second in units of 100 us, the source line of the printing
// statement) and the message. Each (instance, RPC slot) server has a stream
// (the standard error stream until its server names one) and an RPC trace
// level; a line marked for level N is written only when that level is at
// least N (level 0: always).
#pragma once

#include <cstdio>

namespace tesk {

constexpr int kRpcLogInstances = 32;
constexpr int kRpcLogSlots = 4;

struct RpcLogTarget {
  int instance = 0;
  int slot = 0;
};

// The target of the calling thread: its instance, and RPC slot 1, 2 or 3 for
// CPU slots 24, 25, 26, else 0.
RpcLogTarget CallerRpcLogTarget();

// Set by a server when it starts (null stream: standard error). Once it
// returns, no line reaches the stream it replaced: the caller may close it.
void SetRpcLogStream(RpcLogTarget target, FILE *stream);
void SetRpcTraceLevel(RpcLogTarget target, int level);
int RpcTraceLevel(RpcLogTarget target);
bool RpcTraceAtLeast(RpcLogTarget target, int level);

// Writes one prefixed line when the target's level is at least `level`.
void RpcLogTo(RpcLogTarget target, int level, unsigned source_line,
              const char *format, ...) __attribute__((format(printf, 4, 5)));
// Writes without the prefix (always).
void RpcLogPlain(RpcLogTarget target, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Writes with the time stamp alone, "YYYY-MM-DD hh:mm:ss,ffff " (always).
void RpcLogStamped(RpcLogTarget target, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// A prefixed line to the calling thread's stream, always.
void RpcLog(unsigned source_line, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace tesk

// A line of the calling thread's server, written from `level` on; the
// arguments are not evaluated when the line is not written.
#define RPC_LOG(level, ...) \
  RPC_LOG_TO(::tesk::CallerRpcLogTarget(), level, __VA_ARGS__)
#define RPC_LOG_TO(target, level, ...)                                    \
  do {                                                                    \
    const ::tesk::RpcLogTarget rpc_log_target_ = (target);                \
    if ((level) <= 0 || ::tesk::RpcTraceAtLeast(rpc_log_target_, (level))) \
      ::tesk::RpcLogTo(rpc_log_target_, 0, __LINE__, __VA_ARGS__);        \
  } while (0)
