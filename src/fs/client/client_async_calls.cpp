// The asynchronous file-server call: one try at a time through the
// client's event queue, the reply policy deciding after each whether the
// call tries again, and the record handed back finished.
#include <arpa/inet.h>

#include <cstdio>

#include "cidcache/grix_peer_text.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/reply_status.h"
#include "fs/client/rpc_counters.h"
#include "fs/client/rpc_event_queue.h"
#include "fs/data/outstanding_requests.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {

namespace {

constexpr int kNoServer = kNoDevice;
constexpr int kNotServed = kSymlinkLoop;

int64_t NowMs() { return LeasedMonotonicNanos() / 1'000'000; }

unsigned long long U(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

bool FennClient::EnterCall() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  if (stopThreads_.Raised()) return false;
  ++activeCalls_;
  return true;
}

void FennClient::LeaveCall() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  if (--activeCalls_ == 0) callsDone_.notify_all();
}

int FennClient::SubmitAsyncFileServerRpc(const fs::FidMsg &fid, uint16_t program,
                                         uint16_t procedure, const char *name,
                                         const google::protobuf::MessageLite *request,
                                         google::protobuf::MessageLite *reply, bool isUpdate,
                                         AsyncRpcCallback callback, void *userData,
                                         fs::RpcEventQueue *queue, AsyncFileServerRequest *record,
                                         bool failFast, RpcBinding *binding) {
  record->fid = fid;
  record->program = program;
  record->procedure = procedure;
  record->name = name != nullptr ? name : "";
  record->request = request;
  record->reply = reply;
  record->isUpdate = isUpdate;
  record->failFast = failFast;
  record->callback = callback;
  record->userData = userData;
  record->queue = queue;
  record->client = this;
  record->binding = binding;
  record->callerBinding = binding != nullptr;
  record->budget = RetryBudget{};
  record->serverIndex = 0;
  record->result = 0;
  record->submittingCpu = DispatchGetCpu();
  // The call holds the client until it is finished; a client being
  // destroyed takes no new calls.
  if (!EnterCall()) {
    record->result = kShutdown;
    queue->EventDone(record);
    return 0;
  }
  if (StartAsyncTry(record)) AsyncRpcDone(record);
  return 0;
}

bool FennClient::StartAsyncTry(AsyncFileServerRequest *record) {
  const int limit = TryLimit(cidCache_->HardMount(), record->failFast);
  record->result = 0;
  record->startMs = 0;
  int error = 0;
  if (!record->callerBinding) {
    record->binding = record->program == 38
                          ? nullptr
                          : cidCache_->GetBinding(record->fid.cid(), record->isUpdate,
                                                  &record->serverIndex, &error, record->failFast);
  }
  if (record->binding == nullptr) {
    if (record->budget.numTries == 0) {
      TESK_TRACE(Client, Error,
                 "Async Rpc failed, %lld.%lld, no server found for cid %llufid %llu.%llu.%llu",
                 28LL, static_cast<long long>(record->procedure), U(record->fid.cid()),
                 U(record->fid.cid()), U(record->fid.cinum()), U(record->fid.uniq()));
    }
    record->budget.numTries = limit;
    record->result = error != 0 ? error : kNoServer;
    return true;
  }
  if (Settings().slowOpsThresholdMs.load() > 0 || ProfileRpcOn()) record->startMs = NowMs();
  const bool usable =
      cidCache_->IsServerUsable(record->fid.cid(), record->binding, record->serverIndex);
  char server[kPeerTextSize];
  GrixPeerText(record->binding, server, sizeof server);
  if (!usable && !record->failFast) {
    TESK_TRACE(Client, Debug, "Async req to fileserver %s not alive rpc %d for fid %llu.%llu.%llu",
               server, static_cast<int>(record->procedure), U(record->fid.cid()),
               U(record->fid.cinum()), U(record->fid.uniq()));
    record->result = kAgain;
    return true;
  }
  if (!usable) record->budget.numTries = limit;
  TESK_TRACE(Client, Debug, "Async req to fileserver %s rpc %d for fid %llu.%llu.%llu", server,
             static_cast<int>(record->procedure), U(record->fid.cid()), U(record->fid.cinum()),
             U(record->fid.uniq()));
  // The counters cover the hand-over, not the flight. Once handed over,
  // the reply may end the call, and its caller free the record, before
  // Submit returns: the record is not read after it.
  const uint16_t program = record->program;
  const uint16_t procedure = record->procedure;
  RpcCounterInc(program, procedure);
  const int sendError = record->queue->Submit(record);
  RpcCounterDec(program, procedure);
  return sendError != 0;
}

void FennClient::AsyncRpcDone(AsyncFileServerRequest *record) {
  // Tries that end without a send (no server, a dead one, a failed
  // hand-over) are looped here, not nested.
  while (record->binding != nullptr) {
    const int status = record->result == 0
                           ? ReplyStatusOf(record->program, record->procedure, record->reply)
                           : 0;
    record->result = HandleRpcReply(record->result, status, record->program, record->procedure,
                                    record->binding, record->serverIndex, record->fid,
                                    record->isUpdate, record->budget, record->failFast, nullptr);
    const int32_t threshold = Settings().slowOpsThresholdMs.load();
    if (record->startMs != 0) {
      const int64_t elapsed = NowMs() - record->startMs;
      char server[kPeerTextSize];
      GrixPeerText(record->binding, server, sizeof server);
      if (threshold > 0 && elapsed >= threshold) {
        TESK_TRACE(Client, Error,
                   "req to server %s rpc %d.%d fid %llu.%llu.%llu took %ld msec err %d", server,
                   static_cast<int>(record->program), static_cast<int>(record->procedure),
                   U(record->fid.cid()), U(record->fid.cinum()), U(record->fid.uniq()),
                   static_cast<long>(elapsed), record->result);
      }
      if (ProfileRpcOn()) {
        TESK_TRACE(ProfileRpc, Debug,
                   "Profile: req to server %s rpc %d.%d fid %llu.%llu.%llu took %ld msec err %d",
                   server, static_cast<int>(record->program), static_cast<int>(record->procedure),
                   U(record->fid.cid()), U(record->fid.cinum()), U(record->fid.uniq()),
                   static_cast<long>(elapsed), record->result);
      }
    }
    const int result = record->result;
    // 40 is final as in the synchronous loop: the policy's retries that
    // count no try are bounded there, and a 40 it returns ends the call.
    const bool final = result == 0 || result == kNotServed || IsTicketFailure(result);
    if (final || stopThreads_.Raised() ||
        record->budget.numTries >= TryLimit(cidCache_->HardMount(), record->failFast)) {
      break;
    }
    if (!StartAsyncTry(record)) return;  // in flight; the reply comes back here
  }
  // The call is finished once its completion ran (or it was handed to a
  // waiting thread); only then may a client being destroyed go on. The
  // record belongs to its caller from here: it is not touched again.
  record->queue->EventDone(record);
  LeaveCall();
}

}  // namespace tesk
