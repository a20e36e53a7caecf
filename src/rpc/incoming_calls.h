// Calls received on a connection: handed to the server's program, inline on
// the RPC CPU or on the program's CPU slot.
#pragma once

#include <cstdint>

namespace tesk {

class RpcBinding;
class RpcServer;
struct RpcCallContext;

// Receive-context flag: the call came encrypted (its reply goes the same way).
constexpr uint32_t kSecureCallContext = 0x100;

// Serves a received call whose request (context->request, context->expected
// bytes) and bulk data (context->data, context->received bytes) are whole.
void DispatchIncomingCall(RpcBinding *binding, RpcServer *server, RpcCallContext *context);

}  // namespace tesk
