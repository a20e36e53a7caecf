// Whether the peer of a call is this process's own user on this host: the
// socket's real peer address (never an address a request names) is a
// loopback one, the kernel lists the peer's socket as owned by this
// process's uid, and on a secure cluster the call came over a binding
// authenticated with a ticket of that uid. Calls made inside the process
// are its own. Programs that expose or change the process serve only such
// peers.
#pragma once

namespace tesk {

class RpcBinding;
struct RpcCallContext;

// Why the peer of the call is not this process's user, or null. The same
// check guards the RPC administration program (3001).
const char *LocalUserPeerRefusal(RpcBinding *binding, const RpcCallContext *context);

}  // namespace tesk
