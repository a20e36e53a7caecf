// The asynchronous scan call: one run of one tablet received into the
// caller's long-lived buffer like the blocking scan, but started on the
// calling thread and finished on dispatcher slots. Each try goes through
// the client's asynchronous call context: sent, judged by the reply policy
// that never sleeps (its back-offs are timers of the slot), resent; the
// completion runs exactly once with the result.
#pragma once

#include <cstdint>

#include "dbserver.pb.h"
#include "fs/cache/plain_fid.h"
#include "fs/client/krell_async_call.h"
#include "rpc/runtime/dispatch.h"
#include "table/rpc/reply_receiver.h"
#include "table/rpc/scan_reply.h"

namespace tesk {

class FennClient;
class RpcBinding;
class TableHandle;

// (user argument, result): 0, a positive error, or the cache's error
// negated when no server could be found.
using ScanCompletion = void (*)(void *arg, int result);

// One scan in flight; the caller keeps it (and the buffer, request and
// response) untouched until the completion has run.
struct AsyncScanRecord {
  FennClient *client = nullptr;
  TableHandle *table = nullptr;
  PlainFid tablet;
  fs::ScanRequest *request = nullptr;
  fs::ScanResponse *response = nullptr;
  ScanTarget target;
  ScanCompletion completion = nullptr;
  void *completionArg = nullptr;

  // State of the tries: each goes through the call context, whose reply
  // policy never sleeps.
  ReplyReceiver receiver;
  KrellAsyncRpcCtx call;
  fs::FidMsg tabletMsg;
  int numTries = 0;
  bool isUpd = true;
  bool askedReplica = false;
  bool expectReply = false;
  RpcBinding *binding = nullptr;
  int serverIndex = 0;
  int64_t startNanos = 0;
  // The hand-over of the first try to a dispatcher slot.
  WorkItemHeader step{};
};

// Starts the scan and returns 0; `completion`(arg, result) follows once.
int DBScanRPCAsync(FennClient *client, TableHandle *table, const PlainFid &tablet,
                   fs::ScanRequest *request, fs::ScanResponse *response,
                   RpcBinding *const **bindings, int *bindingCount, char **buffer,
                   uint64_t *capacity, uint64_t *dataLength, ScanCompletion completion, void *arg,
                   AsyncScanRecord *record);

}  // namespace tesk
