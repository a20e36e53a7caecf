#include "table/rpc/scan_rpc_async.h"

#include "fs/client/client_locations.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/rpc_counters.h"
#include "platform/check.h"
#include "platform/client_thread_pools.h"
#include "platform/clock_lease.h"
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

// After the reply policy judged a try (at once or at the end of its
// back-off): done, or another try.
int ScanRpcDone(void *data, int result) {
  auto *record = static_cast<AsyncScanRecord *>(data);
  ClientLocations *locations = record->client->locations();
  if (result != 0) {
    if (locations->IsMirrorOrSnapshotCid(record->tablet.cid)) record->isUpd = false;
    if (record->numTries < record->call.maxTries) {
      SendScanAsync(record);
      return 0;
    }
    CompleteScan(record, result);
    return 0;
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
  return 0;
}

// The status of a parsed scan reply.
int ScanStatus(uint16_t, uint16_t, const google::protobuf::MessageLite &reply) {
  return static_cast<const fs::ScanResponse &>(reply).status();
}

// The reply announced its rows' bytes: where they go.
void ReceiveRows(void *data, uint64_t pending, uint8_t, std::vector<iovec> *buffers) {
  auto *record = static_cast<AsyncScanRecord *>(data);
  ReplyReceiver::Sizer(&record->receiver, pending, buffers);
}

// The end of one try, on the slot the try was started from (or at once
// for a server known unusable, with 11).
int ScanRpcSent(void *data, int rpcError) {
  auto *record = static_cast<AsyncScanRecord *>(data);
  if (record->expectReply) RpcCounterDec(kTableProgram, kScanProc);
  record->expectReply = false;
  const int status = rpcError == 0 ? record->response->status() : 0;
  // Data that does not fit what the reply lists is refused, not retried.
  const bool dataRead = rpcError == 0 ? status == 0 : rpcError == kRpcDataLength;
  if (dataRead && !record->receiver.Check()) {
    TESK_TRACE(Client, Error, "Reply of rpc %d.%d for cid %u does not match its data",
               (int)kTableProgram, (int)kScanProc, record->tablet.cid);
    CompleteScan(record, kTableInvalid);
    return 0;
  }
  if ((rpcError != 0 || status != 0) &&
      record->client->locations()->IsMirrorOrSnapshotCid(record->tablet.cid)) {
    record->isUpd = false;
  }
  return record->client->HandleKrellRpcResultAsync(rpcError, record->isUpd, &record->numTries,
                                                   ScanRpcDone, record, &record->call);
}

// The binding of the next try in `record` (null when none): 0 or the
// cache's error.
int ChooseBinding(AsyncScanRecord *record) {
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
  return error;
}

void SendScanAsync(AsyncScanRecord *record) {
  const uint32_t cid = record->tablet.cid;
  const int error = ChooseBinding(record);
  if (record->binding == nullptr) {
    if (record->numTries == 0) LogScanNoServer(record->table, record->tablet, cid);
    CompleteScan(record, error > 0 ? -error : (error == 0 ? -kContainerNotHere : error));
    return;
  }
  if (Settings().slowOpsThresholdMs.load() > 0) {
    record->startNanos = LeasedMonotonicNanos();
  }
  record->receiver.Reset();
  record->response->Clear();
  TESK_CHECK_TEXT(!record->expectReply, "!expectReply");
  record->expectReply = true;
  RpcCounterInc(kTableProgram, kScanProc);
  FennClient *client = record->client;
  client->SetKrellRpcGetDataCallback(&record->call, ReceiveRows, record);
  // The tries are counted in the record, across the context's calls.
  client->SendKrellRpcAsync(record->binding, record->serverIndex, &record->tabletMsg, false,
                            record->isUpd, kTableProgram, kScanProc, record->request,
                            record->response, ScanStatus, ScanRpcSent, record, &record->call);
}

void StartOnSlot(void *data, int32_t) { SendScanAsync(static_cast<AsyncScanRecord *>(data)); }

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
  ToFidMsg(tablet, &record->tabletMsg);
  record->request = request;
  record->response = response;
  record->target = ScanTarget{buffer, capacity, dataLength, bindings, bindingCount};
  record->completion = completion;
  record->completionArg = arg;
  record->numTries = 0;
  record->isUpd = true;
  record->askedReplica = false;
  record->expectReply = false;
  record->binding = nullptr;
  record->receiver = ReplyReceiver();
  PrepareScanReceiver(&record->receiver, response, record->target);
  ToFidMsg(tablet, request->mutable_tablet());
  if (DispatchGetCpu() != 0) {
    SendScanAsync(record);
    return 0;
  }
  // Every try ends, and is judged, on the slot it was started from: a
  // caller that is no dispatcher slot hands the scan to a DB async work
  // slot, or without those to the RPC slot of the tablet's server.
  if (const int slot = DbAsyncWorkSlot(tablet.cid)) {
    PostToSlot(0, slot, &record->step, StartOnSlot, record, 0);
    return 0;
  }
  ChooseBinding(record);
  if (record->binding == nullptr) {
    SendScanAsync(record);  // reports the missing server
    return 0;
  }
  PostToSlot(record->binding->instance(), record->binding->rpc_cpu(), &record->step, StartOnSlot,
             record, 0);
  return 0;
}

}  // namespace tesk
