// The call context of one file-server call that runs without blocking a
// thread: embedded in its owner (a work area, a table request), it carries
// the call's parameters, its try counter and its completion through the
// dispatcher. FennClient::SendKrellRpcAsync starts it, KrellAsyncRpcDone
// ends every try on the caller's slot, and FennClient::
// HandleKrellRpcResultAsync judges the outcome without sleeping: a back-off
// becomes a timer on the caller's slot.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "common.pb.h"
#include "fs/client/fenn_client.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

struct KrellAsyncRpcCtx {
  // The call as the binding sees it; bulk data to send with the request is
  // the owner's, set in call.data before the start and sent on every try.
  RpcCall call;
  KrellGetDataCallback getData = nullptr;
  void *getDataArg = nullptr;
  uint8_t flag = 0;  // handed to the bulk-data callback
  FennClient *client = nullptr;
  bool isUpd = false;
  bool failFast = false;
  bool hard = false;  // not failFast and the cache's hard-mount switch on
  int32_t numTries = 0;
  int32_t maxTries = 3;  // 10 when hard
  int32_t serverIndex = 0;
  uint16_t program = 0;
  uint16_t procedure = 0;
  const fs::FidMsg *fid = nullptr;  // owned by the caller
  const google::protobuf::MessageLite *request = nullptr;
  google::protobuf::MessageLite *reply = nullptr;
  KrellReplyCheck replyCheck = nullptr;
  KrellAsyncCompletion completion = nullptr;
  void *completionData = nullptr;
  uint16_t callerSlot = 0;
  RpcBinding *binding = nullptr;  // cleared when a delayed retry is armed
  // The hand-back to the caller's slot and the delayed completion.
  WorkItemHeader handBack{};
  KrellAsyncCompletion later = nullptr;
  void *laterData = nullptr;
};

// The completion the RPC layer gets for every call started through a
// context: reads announced bulk data through the context's callback, then
// hands completion(data, error) to the caller's slot.
void KrellAsyncRpcDone(void *ctx, int32_t error);

}  // namespace tesk
