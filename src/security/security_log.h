// Log lines of the security layer: plain lines to standard error, gated by
// the process-wide security log level (TESK_SECURITY_LOGLEVEL): error lines
// always, information lines from level 1, debug lines from level 2. Lines
// "with the RPC-layer prefix" are RPC log lines (rpc/runtime/rpc_log.h), printed at
// every level.
#pragma once

namespace tesk {

// 0 at load; set from TESK_SECURITY_LOGLEVEL when a Security object is built.
int SecurityLogLevel();
void SetSecurityLogLevel(int level);

void SecError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SecInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SecDebug(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line with the RPC-layer prefix "YYYY-MM-DD hh:mm:ss,ffff :line ".
void SecRpcLog(unsigned site, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace tesk
