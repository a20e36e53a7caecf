// TCP keepalive of client sockets.
#pragma once

namespace tesk {

// With an RPC time-out of at least 100 s: keepalive on, first probe after
// half the time-out, one probe. A setting that fails is reported on the log
// stream of the instance's first RPC server and skipped.
void SetKeepAlive(int instance, int socket);

}  // namespace tesk
