// File-server calls that must not block a thread: their start through a
// call context, the end of every try on the caller's slot, and the judging
// of each outcome by the non-sleeping classification of the container
// location cache, whose delays become timers.
#include "fs/client/krell_async_call.h"

#include <cstdio>

#include "cidcache/krell_outcome.h"
#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/runtime/rpc_log.h"

namespace tesk {

namespace {

// The client's locations as the classification changes them.
class LocationOutcomes : public KrellOutcomeCache {
 public:
  explicit LocationOutcomes(ClientLocations *locations) : locations_(locations) {}
  bool HardMount() override { return locations_->HardMount(); }
  void InvalidateCid(uint32_t cid) override { locations_->InvalidateCid(cid); }
  void HandleEnodevForCid(uint32_t cid, RpcBinding *binding, bool isUpd, int row) override {
    locations_->HandleEnodevForCid(cid, binding, isUpd, row);
  }
  int ReportNodeFailure(uint32_t cid, RpcBinding *binding, int row) override {
    return locations_->ReportNodeFailure(cid, binding, row);
  }
  int RemoveServer(uint32_t cid, RpcBinding *binding, bool isUpd, int row) override {
    return locations_->RemoveServer(cid, binding, isUpd, row);
  }

 private:
  ClientLocations *locations_;
};

KrellCall CallOf(uint16_t program, uint16_t procedure, RpcBinding *binding, int serverIndex,
                 const fs::FidMsg &fid, bool isUpd, int maxTries, bool hard, bool failFast) {
  KrellCall call;
  call.program = program;
  call.procedure = procedure;
  call.binding = binding;
  call.row = serverIndex;
  call.cid = fid.cid();
  call.cinum = fid.cinum();
  call.uniq = fid.uniq();
  call.isUpd = isUpd;
  call.failFast = failFast;
  call.hard = hard;
  call.maxTries = maxTries;
  return call;
}

// On the caller's slot: the owner's completion with the try's result.
void RunCompletion(void *data, int32_t result) {
  auto *ctx = static_cast<KrellAsyncRpcCtx *>(data);
  ctx->completion(ctx->completionData, result);
}

// After a back-off: the completion HandleKrellRpcResultAsync was given.
void RunLater(void *data, int32_t result) {
  auto *ctx = static_cast<KrellAsyncRpcCtx *>(data);
  ctx->later(ctx->laterData, result);
}

}  // namespace

void FennClient::InitKrellRpcAsync(RpcBinding *binding, int serverIndex, const fs::FidMsg *fid,
                                   bool failFast, int isUpd, uint16_t program, uint16_t procedure,
                                   const google::protobuf::MessageLite *request,
                                   google::protobuf::MessageLite *reply,
                                   KrellReplyCheck replyCheck, KrellAsyncCompletion completion,
                                   void *completionData, KrellAsyncRpcCtx *ctx) {
  ctx->client = this;
  ctx->request = request;
  ctx->reply = reply;
  ctx->program = program;
  ctx->procedure = procedure;
  ctx->completion = completion;
  ctx->completionData = completionData;
  ctx->replyCheck = replyCheck;
  ctx->isUpd = isUpd != 0;
  ctx->fid = fid;
  ctx->failFast = failFast;
  ctx->hard = !failFast && cidCache_->HardMount();
  ctx->numTries = 0;
  ctx->maxTries = ctx->hard ? 10 : 3;
  ctx->serverIndex = serverIndex;
  ctx->binding = binding;
  const int slot = DispatchGetCpu();
  ctx->callerSlot = static_cast<uint16_t>(slot < 0 ? 0 : slot);
}

int FennClient::SendKrellRpcAsync(RpcBinding *binding, int serverIndex, const fs::FidMsg *fid,
                                  bool failFast, bool isUpd, uint16_t program, uint16_t procedure,
                                  const google::protobuf::MessageLite *request,
                                  google::protobuf::MessageLite *reply,
                                  KrellReplyCheck replyCheck, KrellAsyncCompletion completion,
                                  void *completionData, KrellAsyncRpcCtx *ctx) {
  InitKrellRpcAsync(binding, serverIndex, fid, failFast, isUpd ? 1 : 0, program, procedure,
                    request, reply, replyCheck, completion, completionData, ctx);
  return ResendKrellRpcAsync(ctx);
}

int FennClient::ResendKrellRpcAsync(KrellAsyncRpcCtx *ctx) {
  // A server already known unusable is not worth a send: the caller
  // chooses again.
  if (ctx->binding == nullptr ||
      !cidCache_->IsServerUsable(ctx->fid->cid(), ctx->binding, ctx->serverIndex)) {
    return ctx->completion(ctx->completionData, kAgain);
  }
  RpcCall &call = ctx->call;
  call.program = ctx->program;
  call.procedure = ctx->procedure;
  call.request = ctx->request;
  call.reply = ctx->reply;
  call.reply_buffers.clear();
  call.data_on_demand = true;
  call.reply_data_pending = 0;
  call.completion = KrellAsyncRpcDone;
  call.user_data = ctx;
  // A try waits as long as a synchronous call on the binding does.
  call.timeout_ms = ctx->binding->call_timeout_ms();
  return ctx->binding->StartCall(&call);
}

void FennClient::SetKrellRpcGetDataCallback(KrellAsyncRpcCtx *ctx, KrellGetDataCallback callback,
                                            void *data) {
  ctx->getData = callback;
  ctx->getDataArg = data;
}

void KrellAsyncRpcDone(void *data, int32_t error) {
  auto *ctx = static_cast<KrellAsyncRpcCtx *>(data);
  RpcCall &call = ctx->call;
  const uint64_t pending = error == 0 ? call.reply_data_pending : 0;
  if (pending == 0) {
    DispatchToCpu(ctx->callerSlot, RunCompletion, ctx, error, 0, &ctx->handBack);
    return;
  }
  if (RpcTraceAtLeast(RpcLogTarget{ctx->binding->instance(), ctx->binding->slot()}, 1)) {
    char peer[kPeerTextSize];
    ctx->binding->FormatCurrentPeer(peer, sizeof peer);
    std::fprintf(stderr, "RPC: getdata: %s %d.%d mtr:%d\n", peer, static_cast<int>(ctx->program),
                 static_cast<int>(ctx->procedure), static_cast<int>(pending));
  }
  if (ctx->getData != nullptr)
    ctx->getData(ctx->getDataArg, pending, ctx->flag, &call.reply_buffers);
  // The read comes back here, with nothing left pending.
  ctx->binding->GetData(&call);
}

int FennClient::ClassifyKrellRpcError(uint16_t program, uint16_t procedure, RpcBinding *binding,
                                      int serverIndex, const fs::FidMsg &fid, int error,
                                      bool isUpd, int *numTries, int maxTries, bool hard,
                                      bool failFast, uint64_t *delayMs) {
  LocationOutcomes outcomes(cidCache_.get());
  KrellProcSwitches switches{switches_.useMcProcs, switches_.useSuProcs};
  const KrellCall call =
      CallOf(program, procedure, binding, serverIndex, fid, isUpd, maxTries, hard, failFast);
  return ::tesk::ClassifyKrellRpcError(outcomes, switches, call, error, numTries, delayMs);
}

int FennClient::HandleKrellReplyStatus(uint16_t program, uint16_t procedure, RpcBinding *binding,
                                       int serverIndex, const fs::FidMsg &fid, int status,
                                       bool isUpd, int *numTries, int maxTries, bool hard,
                                       uint64_t *delayMs) {
  LocationOutcomes outcomes(cidCache_.get());
  const KrellCall call =
      CallOf(program, procedure, binding, serverIndex, fid, isUpd, maxTries, hard, false);
  return ::tesk::HandleKrellReplyStatus(outcomes, call, status, numTries, delayMs);
}

int FennClient::HandleKrellRpcResult(uint16_t program, uint16_t procedure, RpcBinding *binding,
                                     int serverIndex, const fs::FidMsg &fid, int rpcError,
                                     int status, bool isUpd, int *numTries, int maxTries,
                                     bool hard, bool failFast, uint64_t *delayMs) {
  LocationOutcomes outcomes(cidCache_.get());
  KrellProcSwitches switches{switches_.useMcProcs, switches_.useSuProcs};
  const KrellCall call =
      CallOf(program, procedure, binding, serverIndex, fid, isUpd, maxTries, hard, failFast);
  return ::tesk::HandleKrellRpcResult(outcomes, switches, call, rpcError, status, numTries,
                                      delayMs);
}

int FennClient::HandleKrellRpcResultAsync(int rpcError, bool isUpd, int *numTries,
                                          KrellAsyncCompletion completion, void *completionData,
                                          KrellAsyncRpcCtx *ctx) {
  const int status =
      rpcError != 0 || ctx->reply == nullptr || ctx->replyCheck == nullptr
          ? 0
          : ctx->replyCheck(ctx->program, ctx->procedure, *ctx->reply);
  uint64_t delayMs = 0;
  const int result = HandleKrellRpcResult(ctx->program, ctx->procedure, ctx->binding,
                                          ctx->serverIndex, *ctx->fid, rpcError, status, isUpd,
                                          numTries, ctx->maxTries, ctx->hard, ctx->failFast,
                                          &delayMs);
  if (delayMs == 0) return completion(completionData, result);
  // The retry chooses its binding again.
  ctx->binding = nullptr;
  ctx->later = completion;
  ctx->laterData = completionData;
  DispatchAddTimer(delayMs, RunLater, ctx, result, 0, &ctx->handBack);
  return 0;
}

}  // namespace tesk
