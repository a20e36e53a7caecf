/*
 * Passes each call to the system and leaves the error in errno for the caller.
 */
#include "rpc/connection/rpc_socket_io.h"

#include <sys/socket.h>

#include <cerrno>

namespace tesk {

ssize_t SocketRecv(int socket, void *buffer, size_t size) { return recv(socket, buffer, size, 0); }

ssize_t SocketSend(int socket, const void *data, size_t size) {
  return send(socket, data, size, MSG_NOSIGNAL);
}

ssize_t SocketReadv(int socket, const iovec *buffers, int count) {
  const ssize_t n = readv(socket, buffers, count);
  // POSIX lets the two values differ; callers then need test only EAGAIN.
  if (n < 0 && errno == EWOULDBLOCK) errno = EAGAIN;
  return n;
}

}  // namespace tesk
