#include "table/rpc/scan_rpc_async.h"

#include "fs/client/client_locations.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/rpc_counters.h"
#include "platform/client_thread_pools.h"
#include "platform/clock_lease.h"
#include "platform/deferred_sleeps.h"
#include "platform/trace.h"
#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "table/rpc/table_call.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

constexpr uint16_t kScanProc = 2;

void SendScanAsync(AsyncScanRecord *record);

// The last step: decryption, exit line, bindings, then the caller's
// completion, after which the record is the caller's again.
void CompleteScan(AsyncScanRecord *record, int result) {
  result = FinishScan(record->client, record->table, record->tablet, *record->response,
                      record->receiver, result, record->target);
  record->completion(record->completionArg, result);
}

// After the reply policy judged a try: done, or another try.
void ScanRpcDone(AsyncScanRecord *record, int result) {
  ClientLocations *locations = record->client->locations();
  if (result != 0) {
    if (locations->IsMirrorOrSnapshotCid(record->tablet.cid)) record->isUpd = false;
    if (record->budget.numTries < TryLimit(locations->HardMount(), false)) {
      SendScanAsync(record);
      return;
    }
    CompleteScan(record, result);
    return;
  }
  const int32_t threshold = Settings().slowOpsThresholdMs.load();
  if (threshold > 0) {
    const long long elapsed = ElapsedMs(record->startNanos, LeasedMonotonicNanos());
    if (elapsed >= threshold) {
      char server[kPeerTextSize];
      record->binding->FormatCurrentPeer(server, sizeof server);
      LogScanSlow(record->table, record->tablet, server, elapsed);
    }
  }
  CompleteScan(record, 0);
}

int JudgeTry(AsyncScanRecord *record) {
  fs::FidMsg fid;
  ToFidMsg(record->tablet, &fid);
  AttrRefresher *refresher = record->table != nullptr ? record->table->refresher() : nullptr;
  return record->client->HandleRpcReply(record->rpcError, record->status, kTableProgram,
                                        kScanProc, record->binding, record->serverIndex, fid,
                                        record->isUpd, record->budget, false, refresher);
}

// The end of a back-off: the policy's verdict goes on.
void AfterBackoff(void *data, int32_t verdict) {
  ScanRpcDone(static_cast<AsyncScanRecord *>(data), verdict);
}

// The reply policy on a failed try, on a dispatcher slot: its back-off
// becomes a timer of that slot, so no thread waits.
void JudgeFailedTry(void *data, int32_t) {
  auto *record = static_cast<AsyncScanRecord *>(data);
  int verdict = 0;
  int64_t waitNanos = 0;
  {
    DeferredSleeps deferred;
    verdict = JudgeTry(record);
    waitNanos = deferred.deferred_nanos();
  }
  const int64_t waitMs = waitNanos / 1000000;
  if (waitMs > 0) {
    DispatchAddTimer(static_cast<uint64_t>(waitMs), AfterBackoff, record, verdict, 0,
                     &record->step);
  } else {
    ScanRpcDone(record, verdict);
  }
}

// The transport's completion of one try (on the binding's RPC thread, or
// on the starting thread for a try that was never sent).
void ScanRpcSent(void *data, int32_t rpcError) {
  auto *record = static_cast<AsyncScanRecord *>(data);
  if (record->expectReply) RpcCounterDec(kTableProgram, kScanProc);
  record->expectReply = false;
  record->rpcError = rpcError;
  record->status = rpcError == 0 ? record->response->status() : 0;
  // Data that does not fit what the reply lists is refused, not retried.
  const bool dataRead = rpcError == 0 ? record->status == 0 : rpcError == kRpcDataLength;
  if (dataRead && !record->receiver.Check()) {
    TESK_TRACE(Client, Error, "Reply of rpc %d.%d for cid %u does not match its data",
               (int)kTableProgram, (int)kScanProc, record->tablet.cid);
    CompleteScan(record, kTableInvalid);
    return;
  }
  if ((rpcError != 0 || record->status != 0) &&
      record->client->locations()->IsMirrorOrSnapshotCid(record->tablet.cid)) {
    record->isUpd = false;
  }
  if (rpcError == 0 && record->status == 0) {
    ScanRpcDone(record, JudgeTry(record));
    return;
  }
  // The policy may ask the location server before it decides: that is
  // done on a DB async work slot, so that no RPC thread waits for another.
  const int workSlot = DbAsyncWorkSlot(record->tablet.cid);
  if (workSlot != 0) {
    PostToSlot(0, workSlot, &record->step, JudgeFailedTry, record, 0);
  } else if (DispatchGetCpu() != 0) {
    JudgeFailedTry(record, 0);
  } else {
    // A try that was never sent completes on the starting thread, which is
    // no dispatcher slot: the binding's RPC slot judges it.
    PostToSlot(record->binding->instance(), record->binding->rpc_cpu(), &record->step,
               JudgeFailedTry, record, 0);
  }
}

void SendScanAsync(AsyncScanRecord *record) {
  ClientLocations *locations = record->client->locations();
  const uint32_t cid = record->tablet.cid;
  int error = 0;
  record->binding = locations->GetBinding(cid, record->isUpd, &record->serverIndex, &error, false);
  if (record->binding == nullptr && record->isUpd && !record->askedReplica &&
      locations->IsMirrorOrSnapshotCid(cid)) {
    // A mirror or snapshot container has no master: a read may go to any
    // replica.
    record->isUpd = false;
    record->askedReplica = true;
    record->binding = locations->GetBinding(cid, false, &record->serverIndex, &error, false);
  }
  if (record->binding == nullptr) {
    if (record->budget.numTries == 0) LogScanNoServer(record->table, record->tablet, cid);
    CompleteScan(record, error > 0 ? -error : (error == 0 ? -kContainerNotHere : error));
    return;
  }
  if (Settings().slowOpsThresholdMs.load() > 0) {
    record->startNanos = LeasedMonotonicNanos();
  }
  record->receiver.Reset();
  record->response->Clear();
  if (!locations->IsServerUsable(cid, record->binding, record->serverIndex)) {
    ScanRpcSent(record, kTableAgain);
    return;
  }
  record->expectReply = true;
  RpcCounterInc(kTableProgram, kScanProc);
  record->binding->SendRequest(kTableProgram, kScanProc, record->request, record->response, {},
                               {}, ScanRpcSent, record, ReplyReceiver::Sizer, &record->receiver);
}

}  // namespace

int DBScanRPCAsync(FennClient *client, TableHandle *table, const PlainFid &tablet,
                   fs::ScanRequest *request, fs::ScanResponse *response,
                   RpcBinding *const **bindings, int *bindingCount, char **buffer,
                   uint64_t *capacity, uint64_t *dataLength, ScanCompletion completion, void *arg,
                   AsyncScanRecord *record) {
  TESK_TRACE(Client, Debug, "-- Enter DBScanRPC -- table %s", ScanTablePath(table));
  record->client = client;
  record->table = table;
  record->tablet = tablet;
  record->request = request;
  record->response = response;
  record->target = ScanTarget{buffer, capacity, dataLength, bindings, bindingCount};
  record->completion = completion;
  record->completionArg = arg;
  record->budget = RetryBudget{};
  record->isUpd = true;
  record->askedReplica = false;
  record->expectReply = false;
  record->binding = nullptr;
  record->receiver = ReplyReceiver();
  PrepareScanReceiver(&record->receiver, client, table, response, record->target);
  ToFidMsg(tablet, request->mutable_tablet());
  SendScanAsync(record);
  return 0;
}

}  // namespace tesk
