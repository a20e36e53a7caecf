/*
 * Runs a request against the server of a container and repeats it until the reply policy is
 * satisfied or gives up. The helpers fill a TableCall and attach its log hooks; RunTableCall then
 * takes a binding, sends, reads the status and passes both outcomes to HandleRpcReply. The master
 * requirement and the retry budget live across tries, so what one try learns shapes the next.
 */
#include "table/rpc/table_call.h"

#include "fs/client/client_locations.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/rpc_counters.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"
#include "table/table_handle.h"

namespace tesk {

// Whole milliseconds, cut off rather than rounded: 1,999,999 ns counts as 1, so a try just short
// of the slow threshold is not logged.
long long ElapsedMs(int64_t startNanos, int64_t endNanos) {
  return static_cast<long long>((endNanos - startNanos) / 1'000'000);
}

// Stores the pointers only, so the messages must outlive the call. Hooks, bulk data and sizer keep
// whatever the caller has set.
void FillTableCall(TableCall *call, FennClient *client, TableHandle *table, const PlainFid &fid,
                   const google::protobuf::MessageLite *request,
                   google::protobuf::MessageLite *response,
                   int (*statusOf)(const google::protobuf::MessageLite &)) {
  call->client = client;
  call->table = table;
  call->fid = fid;
  call->request = request;
  call->response = response;
  call->statusOf = statusOf;
}

void SetRpcNoServerLine(TableCall *call, uint16_t program, uint16_t procedure, bool withFid) {
  // Copied now, so the hook needs no pointer back to the call; a file id assigned to the call
  // later would not show in the line.
  const PlainFid fid = call->fid;
  if (withFid) {
    call->onNoServer = [fid, program, procedure](uint32_t cid, int, int) {
      TESK_TRACE(Client, Error,
                 "Rpc failed, %lld.%lld, no server found for cid %llu fid %llu.%llu.%llu",
                 (long long)program, (long long)procedure, (unsigned long long)cid,
                 (unsigned long long)fid.cid, (unsigned long long)fid.cinum,
                 (unsigned long long)fid.uniq);
    };
    return;
  }
  call->onNoServer = [program, procedure](uint32_t cid, int, int) {
    TESK_TRACE(Client, Error, "Rpc failed, %lld.%lld, no server found for cid %llu",
               (long long)program, (long long)procedure, (unsigned long long)cid);
  };
}

void SetRpcSlowLine(TableCall *call, uint16_t program, uint16_t procedure) {
  const PlainFid fid = call->fid;
  call->onSlow = [fid, program, procedure](const char *server, long long ms) {
    TESK_TRACE(Client, Error, "req to server %s rpc %d.%d tablet %u.%u.%u took %ld ms", server,
               (int)program, (int)procedure, fid.cid, fid.cinum, fid.uniq, (long)ms);
  };
}

int RunTableCall(const TableCallRules &rules, TableCall *call) {
  ClientLocations *locations = call->client->locations();
  const uint32_t cid = call->fid.cid;
  fs::FidMsg fidMsg;
  ToFidMsg(call->fid, &fidMsg);
  bool isUpd = rules.startUpdate;
  bool askedReplica = false;
  // One budget serves all tries; a fresh one per turn would never reach the limit.
  RetryBudget budget;
  const int limit = TryLimit(locations->HardMount(), false);
  AttrRefresher *refresher =
      rules.passTable && call->table != nullptr ? call->table->refresher() : nullptr;
  for (;;) {
    int error = 0;
    RpcBinding *binding = locations->GetBinding(cid, isUpd, &call->serverIndex, &error, false);
    if (binding == nullptr) {
      // A mirror or snapshot container has no master: a read may go to any
      // replica; nothing that was not sent is reported as done.
      if (isUpd && !rules.keepUpdate && rules.mirror == MirrorRule::kReadAnyReplica &&
          !askedReplica && locations->IsMirrorOrSnapshotCid(cid)) {
        // Taken at most once, and it uses up no try because the loop restarts before the reply
        // policy is reached.
        isUpd = false;
        askedReplica = true;
        continue;
      }
      if (call->onNoServer) call->onNoServer(cid, error, budget.numTries);
      if (isUpd && rules.mirror == MirrorRule::kEndWithZero &&
          locations->IsMirrorOrSnapshotCid(cid)) {
        // This 0 comes without a reply to the current try, so the response must not be read as an
        // answer from the server.
        return 0;
      }
      // Always negative, which keeps it apart from the policy's positive errors: a cache error of
      // 5 or -5 gives -5, and 0 gives the negated kContainerNotHere.
      return error > 0 ? -error : (error == 0 ? -kContainerNotHere : error);
    }
    call->binding = binding;
    // Asked on every try, since a retry may get another server; the binding and server index are
    // already stored in the call.
    if (call->onBinding) {
      if (const int refused = call->onBinding(binding)) return refused;
    }
    const int32_t threshold = Settings().slowOpsThresholdMs.load();
    const int64_t start = threshold > 0 ? LeasedMonotonicNanos() : 0;
    // Stands for a try that was not sent: if the server is not usable, the reply policy sees
    // kTableAgain and treats it like any failed try.
    int rpcError = kTableAgain;
    int status = 0;
    const bool usable = rules.form == TableCallForm::kRow ||
                        locations->IsServerUsable(cid, binding, call->serverIndex);
    if (usable) {
      if (call->beforeSend) call->beforeSend();
      if (rules.countCalls) RpcCounterInc(rules.program, rules.procedure);
      rpcError = binding->SendRequest(rules.program, rules.procedure, call->request, call->response,
                                      call->send, {}, nullptr, nullptr, call->sizer,
                                      call->sizerData);
      if (rules.countCalls) RpcCounterDec(rules.program, rules.procedure);
      ++call->sends;
      // The response holds a status only after the transport succeeded; otherwise status stays 0
      // and rpcError alone speaks.
      if (rpcError == 0) status = call->statusOf(*call->response);
      // Data that does not fit what the reply lists is refused, not retried.
      const bool dataRead = rpcError == 0 ? status == 0 : rpcError == kRpcDataLength;
      // A length error also gets here, because the reply's data then disagreed with what was
      // expected. If replyDataOk accepts it, the error still goes to the policy below.
      if (dataRead && call->replyDataOk && !call->replyDataOk()) {
        TESK_TRACE(Client, Error, "Reply of rpc %d.%d for cid %u does not match its data",
                   (int)rules.program, (int)rules.procedure, cid);
        return kTableInvalid;
      }
    }
    // Returned without asking the policy, so the caller can refresh its tablet instead of
    // repeating the request to the same one.
    if (rpcError == 0 && rules.endOnStale &&
        (status == kTableKeyOutOfRange || status == kTableStale)) {
      return status;
    }
    // The call succeeded as a whole but a row has moved. Only the container entry is repaired for
    // later calls; this reply still goes on as a success.
    if (rpcError == 0 && status == 0 && rules.rowStatusCheck && call->hasMovedRow &&
        call->hasMovedRow(*call->response)) {
      locations->HandleEnodevForCid(cid, binding, isUpd, call->serverIndex);
    }
    // Cleared before the policy runs, because isUpd is one of its arguments.
    if ((rpcError != 0 || status != 0) && !rules.keepUpdate &&
        locations->IsMirrorOrSnapshotCid(cid)) {
      isUpd = false;
    }
    const int result =
        call->client->HandleRpcReply(rpcError, rpcError == 0 ? status : 0, rules.program,
                                     rules.procedure, binding, call->serverIndex, fidMsg, isUpd,
                                     budget, false, refresher);
    // Row calls are timed only when they end well, admin calls after each try. The clock is read
    // after the policy, so time spent there counts too.
    const bool slowCheck = threshold > 0 && (result == 0 || rules.form == TableCallForm::kAdmin);
    if (slowCheck && call->onSlow) {
      const long long elapsed = ElapsedMs(start, LeasedMonotonicNanos());
      if (elapsed >= threshold) {
        char server[kPeerTextSize];
        binding->FormatCurrentPeer(server, sizeof server);
        call->onSlow(server, elapsed);
      }
    }
    if (result == 0) return 0;
    // The reply policy may have learnt that the container is a mirror or
    // snapshot container: it has no master for the next try to ask.
    if (isUpd && !rules.keepUpdate && locations->IsMirrorOrSnapshotCid(cid)) isUpd = false;
    // No ticket for the server: the policy counts no try, so no other try
    // can help.
    if (result == kTableNoTicket || result == kTableNoServerTicket) return result;
    if (result == kTableNotServed && rules.endOn40) {
      if (call->on40) {
        char server[kPeerTextSize];
        binding->FormatCurrentPeer(server, sizeof server);
        call->on40(server, budget.numTries);
      }
      return result;
    }
    // Checked after the policy has handled the reply, so the caller gets the error of the last
    // try.
    if (budget.numTries >= limit) return result;
  }
}

}  // namespace tesk
