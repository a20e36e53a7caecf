// The asynchronous scan call: one run of one tablet received into the
// caller's long-lived buffer like the blocking scan, but started on the
// calling thread and finished on the RPC threads. Tries, the reply policy
// and resends happen without any thread waiting; the completion runs
// exactly once with the result.
#pragma once

#include <cstdint>

#include "dbserver.pb.h"
#include "fs/cache/plain_fid.h"
#include "fs/client/reply_policy.h"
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

  // State of the tries.
  ReplyReceiver receiver;
  RetryBudget budget;
  bool isUpd = true;
  bool askedReplica = false;
  bool expectReply = false;
  RpcBinding *binding = nullptr;
  int serverIndex = 0;
  int64_t startNanos = 0;
  int rpcError = 0;
  int status = 0;
  // The hand-over of a try to its dispatcher slot and the timer of the
  // reply policy's back-off.
  WorkItemHeader step{};
};

// Starts the scan and returns 0; `completion`(arg, result) follows once.
int DBScanRPCAsync(FennClient *client, TableHandle *table, const PlainFid &tablet,
                   fs::ScanRequest *request, fs::ScanResponse *response,
                   RpcBinding *const **bindings, int *bindingCount, char **buffer,
                   uint64_t *capacity, uint64_t *dataLength, ScanCompletion completion, void *arg,
                   AsyncScanRecord *record);

}  // namespace tesk
