// One scan call: the rows of a run of one tablet, received straight into
// the scanner's long-lived buffer.
#include "platform/trace.h"
#include "table/rpc/reply_receiver.h"
#include "table/rpc/scan_reply.h"
#include "table/rpc/table_call.h"
#include "table/rpc/table_rpc.h"

namespace tesk {

namespace {

constexpr uint16_t kScanProc = 2;

}  // namespace

// Runs a scan in three steps that share one receiver: PrepareScanReceiver sets it up, RunTableCall
// fills it, and FinishScan turns its contents into the caller's outputs.
int DBScanRPC(FennClient *client, TableHandle *table, const PlainFid &tablet,
              fs::ScanRequest *request, fs::ScanResponse *response,
              RpcBinding *const **bindings, int *bindingCount, char **buffer, uint64_t *capacity,
              uint64_t *dataLength) {
  TESK_TRACE(Client, Debug, "-- Enter DBScanRPC -- table %s", ScanTablePath(table));
  ToFidMsg(tablet, request->mutable_tablet());
  // Holds only the caller's pointers, so what the receiver and FinishScan write through it reaches
  // the caller directly.
  const ScanTarget target{buffer, capacity, dataLength, bindings, bindingCount};
  ReplyReceiver receiver;
  PrepareScanReceiver(&receiver, response, target);
  TableCallRules rules;
  rules.procedure = kScanProc;
  rules.mirror = MirrorRule::kReadAnyReplica;
  TableCall call;
  FillTableCall(&call, client, table, tablet, request, response, ReplyStatusOf<fs::ScanResponse>);
  call.sizer = ReplyReceiver::Sizer;
  call.sizerData = &receiver;
  // Forgets the previous try's verdict and length; the caller's buffer and its capacity stay,
  // ready for reuse.
  call.beforeSend = [&receiver] { receiver.Reset(); };
  call.replyDataOk = [&receiver] { return receiver.Check(); };
  call.onNoServer = [table, tablet](uint32_t cid, int, int) {
    LogScanNoServer(table, tablet, cid);
  };
  call.onSlow = [table, tablet](const char *server, long long ms) {
    LogScanSlow(table, tablet, server, ms);
  };
  const int result = RunTableCall(rules, &call);
  // Called for failures too, because it also zeroes the data length, clears the bindings and
  // writes the exit line.
  return FinishScan(client, table, tablet, *response, receiver, result, target);
}

}  // namespace tesk
