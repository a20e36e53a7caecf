// Calls of this process to a program of its own RPC server: no socket, no
// frame; the request is handed to the program as a received call and the
// program's reply comes straight back to the caller's call.
#pragma once

#include <sys/uio.h>

#include <string_view>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "rpc/runtime/rpc_log.h"
#include "rpcheader.pb.h"

namespace tesk {

class RpcBinding;
struct RpcCallContext;

// Fills a context from a request message and data buffers: with a message
// the buffers stay its bulk data, without one they become the message. 0,
// or -2 (the message does not serialise), -3 (message too large), -4
// (buffers too large).
int LocalRpcPrepare(RpcCallContext *context, const google::protobuf::MessageLite *request,
                    const std::vector<iovec> &buffers, RpcLogTarget target);

// What a program answered to a local call.
struct LocalReply {
  std::string_view message;
  // The reply is one buffer in the message position (not a message).
  bool message_is_buffer = false;
  // The reply message could not be serialised.
  bool unsendable = false;
  std::string_view data;
};

// Completes the local call that `header` answers (RPC CPU of `binding`):
// 0; -1 when the reply could not be serialised; -2 when a buffer reply
// does not parse as the caller's reply message; 40 for an error reply.
void DeliverLocalReply(RpcBinding *binding, const fs::RpcHeader &header,
                       const LocalReply &reply);

}  // namespace tesk
