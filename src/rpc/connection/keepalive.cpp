/*
 * Turns TCP keepalive on for a socket through separate setsockopt calls whose failures are logged
 * and otherwise ignored, so the caller gets no sign of them.
 */
#include "rpc/connection/keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/errno_text.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/runtime/rpc_timeout.h"

namespace tesk {

namespace {

#ifdef _WIN32
constexpr int kKeepIdleOption = 3;    // TCP_KEEPALIVE: idle seconds
constexpr int kKeepCountOption = 16;  // TCP_KEEPCNT
#else
constexpr int kKeepIdleOption = TCP_KEEPIDLE;
constexpr int kKeepCountOption = TCP_KEEPCNT;
#endif

void Apply(int instance, int socket, int level, int option, int value,
           const char *label) {
  if (setsockopt(socket, level, option, &value, sizeof value) == 0) return;
  RpcLogTarget target;
  target.instance = instance;
  RpcLogPlain(target, "%s: %s\n", label, ErrnoToString(errno));
}

}  // namespace

void SetKeepAlive(int instance, int socket) {
  const int32_t timeout = RpcTimeoutSec();
  if (timeout < 100) return;
  Apply(instance, socket, SOL_SOCKET, SO_KEEPALIVE, 1, "keepalive");
  // Whole seconds by integer division: a time-out of 101 gives an idle time of 50, and the floor
  // of 100 above keeps it from falling below that.
  Apply(instance, socket, IPPROTO_TCP, kKeepIdleOption, timeout / 2, "keep IDLE");
  Apply(instance, socket, IPPROTO_TCP, kKeepCountOption, 1, "keep CNT");
}

}  // namespace tesk
