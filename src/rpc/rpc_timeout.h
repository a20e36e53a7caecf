// The process-wide RPC time-out in seconds (300 until the client options
// change it).
#pragma once

#include <cstdint>

namespace tesk {

int32_t RpcTimeoutSec();
void SetRpcTimeoutSec(int32_t seconds);

}  // namespace tesk
