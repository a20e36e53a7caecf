// Socket calls of the receive and send paths.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

namespace tesk {

// recv and send without flags (send never raises SIGPIPE); their results.
ssize_t SocketRecv(int socket, void *buffer, size_t size);
ssize_t SocketSend(int socket, const void *data, size_t size);
// Scatter read: the byte count, or -1 with errno EAGAIN (11) when the read
// would block, or -1 with the system's error.
ssize_t SocketReadv(int socket, const iovec *buffers, int count);

}  // namespace tesk
