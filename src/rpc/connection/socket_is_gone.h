// Whether a socket handle still names a socket.
#pragma once

namespace tesk {

// True when asking `socket` for its type fails because the handle is no
// longer a socket (closed, or reused for something else).
bool SocketIsGone(int socket);

}  // namespace tesk
