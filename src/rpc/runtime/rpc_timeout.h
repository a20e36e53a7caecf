// The process-wide RPC time-outs, changed by the clients' configuration
// (any thread).
#pragma once

#include <cstdint>

namespace tesk {

// Seconds a call waits for its reply (300 until the client options change it).
int32_t RpcTimeoutSec();
void SetRpcTimeoutSec(int32_t seconds);
// Milliseconds a call on a binding that is not Connected waits (default 0:
// no separate limit, the call time-out applies).
int32_t ConnectTimeoutMs();
void SetConnectTimeoutMs(int32_t ms);
// Scan ticks (100 ms) a binding made from now on may stay idle before its
// next call closes its connections (default 0: never).
uint32_t BindingIdleCloseTicks();
void SetBindingIdleCloseTicks(uint32_t ticks);

}  // namespace tesk
