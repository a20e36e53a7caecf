// Who may inspect or administer this process over RPC (the administration
// program's check, which the client-debug program shares): a call made
// inside the process, or a peer on a loopback address (the socket's real
// peer) whose socket the kernel lists as owned by this process's uid and,
// on a secure cluster, that came authenticated with a ticket of that uid.
#pragma once

namespace tesk {

class RpcBinding;
struct RpcCallContext;

// Why the peer of the call is refused, or null when it is the process's
// own user.
const char *AdminPeerRefusal(RpcBinding *binding, RpcCallContext *context);

}  // namespace tesk
