// Calls of this process to a program of its own RPC server: no socket, no
// frame; the request is handed to the program as a received call and the
// program's reply comes straight back to the caller's call.
#pragma once

#include <string_view>

#include "rpcheader.pb.h"

namespace tesk {

class RpcBinding;

// Completes the local call that `header` answers (RPC CPU of `binding`).
void DeliverLocalReply(RpcBinding *binding, const fs::RpcHeader &header, std::string_view message,
                       std::string_view data);

}  // namespace tesk
