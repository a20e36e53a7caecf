/*
 * Probes the handle with a read-only option query, then tells a dead handle from other failures by
 * errno.
 */
#include "rpc/connection/socket_is_gone.h"

#include <sys/socket.h>

#include <cerrno>

namespace tesk {

bool SocketIsGone(int socket) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) == 0) return false;
  return errno == ENOTSOCK || errno == EBADF;
}

}  // namespace tesk
