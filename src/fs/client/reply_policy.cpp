#include "fs/client/reply_policy.h"

#include "fs/client/backoff.h"
#include "fs/client/client_locations.h"
#include "fs/client/client_settings.h"
#include "platform/api_common_error_string.h"
#include "platform/call_deadline.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr int kAgain = 11;
constexpr int kGrixUnreachable = 108;
constexpr int kNotServed = 40;
constexpr int kNoMaster = 3;
constexpr int kNotOnNode = 19;
constexpr int kPlainRefused = 42;
constexpr int kStale = 116;
constexpr int kNoTicket = 127;
constexpr int kNoServerTicket = 20020;
constexpr int kTieredA = 20022;
constexpr int kTieredB = 20023;
constexpr int kServerKeyMissing = 20025;
constexpr int kQuickRetry = 20028;
constexpr int kTableProgram = 35;
constexpr int kFileServerProgram = 28;
constexpr int kUpdateAndGetProc = 8;
constexpr int kHardLinkProc = 181;
constexpr int kFileReadMCProc = 122;
constexpr int kFileWriteMCProc = 123;
constexpr int kMkdirSUProc = 124;
constexpr int kSetattrSUProc = 125;
constexpr int kRdmaOffSeconds = 3600;

// What a hard call does with its counter when a try reaches the limit.
enum class AtLimit { kResetToZero, kKeepPrevious };

struct Call {
  bool soft;
  bool hardNotFailFast;
  int limit;
};

// Counts one try. True when a soft call has used its tries up: the counter
// then holds 3 and the caller returns at once.
bool CountTry(const Call &call, RetryBudget &budget, AtLimit atLimit) {
  const int before = budget.numTries;
  budget.numTries = before + 1;
  if (budget.numTries < call.limit) return false;
  if (call.soft) {
    budget.numTries = 3;
    return true;
  }
  budget.numTries = atLimit == AtLimit::kResetToZero ? 0 : before;
  return false;
}

// One more retry that counts no try; false once the operation has had all
// of them (the failure is then final).
bool TakeUncounted(RetryBudget &budget) {
  if (budget.uncounted >= kMaxUncountedRetries) return false;
  ++budget.uncounted;
  return true;
}

void LogBackoffLine(int numTries, bool hard) {
  TESK_TRACE(Client, Info, "Backoff in function %s at %d numTries %d hardMount %d",
             "tesk::fs::FennClient::HandleRpcReply", __LINE__, numTries, static_cast<int>(hard));
}

void LogRandomBackoffLine() {
  TESK_TRACE(Client, Info, "RandomMilliBackoff in function %s at %d min %llu max %llu",
             "tesk::fs::FennClient::HandleRpcReply", __LINE__, 100ULL, 500ULL);
}

}  // namespace

int TryLimit(bool hardMount, bool failFast) { return (failFast || !hardMount) ? 3 : 10; }

bool ReplyPolicy::HardMountNow() const {
  return locations_->HardMount() && !CallDeadlinePassed();
}

int ReplyPolicy::HandleRpcReply(int rpcError, int status, int program, int procedure,
                                RpcBinding *binding, int serverIndex, const fs::FidMsg &fid,
                                bool isUpdate, RetryBudget &budget, bool failFast,
                                AttrRefresher *inode) const {
  const uint32_t cid = fid.cid();
  if (isUpdate) {
    if (rpcError == kNoMaster || rpcError == kNotOnNode) {
      return ReplyStatus(rpcError, procedure, binding, serverIndex, cid, isUpdate, budget,
                         failFast, inode);
    }
    if (rpcError == 0 && (status == kNoMaster || status == kNotOnNode)) rpcError = status;
  }
  if (rpcError == kServerKeyMissing) {
    rpcError = 0;
    status = kServerKeyMissing;
  }
  if (rpcError != 0) {
    TESK_TRACE(Client, Debug, "Rpc %d.%d fid %llu.%llu.%llu upd %d failed with err %d", program,
               procedure, static_cast<unsigned long long>(cid),
               static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()), static_cast<int>(isUpdate), rpcError);
    return TransportError(rpcError, program, procedure, binding, serverIndex, cid, isUpdate,
                          budget, failFast);
  }
  return ReplyStatus(status, procedure, binding, serverIndex, cid, isUpdate, budget, failFast,
                     inode);
}

int ReplyPolicy::TransportError(int rpcError, int program, int procedure, RpcBinding *binding,
                                int serverIndex, uint32_t cid, bool isUpdate,
                                RetryBudget &budget, bool failFast) const {
  const bool hardMount = HardMountNow();
  const Call call{failFast || !hardMount, hardMount && !failFast, TryLimit(hardMount, failFast)};
  if (rpcError == kNoTicket || rpcError == kNoServerTicket) return rpcError;
  if (rpcError == kNotServed) {
    const int proc = procedure & 0x7fff;
    if (proc == kFileReadMCProc || proc == kFileWriteMCProc || proc == kMkdirSUProc ||
        proc == kSetattrSUProc) {
      if (!TakeUncounted(budget)) {
        budget.numTries = call.limit;
        return kNotServed;
      }
      if (proc == kFileReadMCProc || proc == kFileWriteMCProc) {
        switches_->useMcProcs = false;
      } else {
        switches_->useSuProcs = false;
      }
      return kAgain;
    }
    if (program == kTableProgram || proc == kUpdateAndGetProc ||
        (program == kFileServerProgram && proc == kHardLinkProc)) {
      TESK_TRACE(Client, Error, "rpc failed with err %s(%d), %d.%d upd %d numtries %d",
                 ApiCommonErrorString(rpcError), rpcError, program, procedure,
                 static_cast<int>(isUpdate), budget.numTries);
      return kNotServed;
    }
  }
  if (budget.numTries == 0) {
    if (failFast) {
      TESK_TRACE(Client, Debug, "rpc failed with err %s(%d), %d.%d cid %u upd %d",
                 ApiCommonErrorString(rpcError), rpcError, program, procedure, cid,
                 static_cast<int>(isUpdate));
    } else {
      TESK_TRACE(Client, Error, "rpc failed with err %s(%d), %d.%d cid %u upd %d",
                 ApiCommonErrorString(rpcError), rpcError, program, procedure, cid,
                 static_cast<int>(isUpdate));
    }
  }
  if (!isUpdate) {
    locations_->RemoveServer(cid, binding, false, serverIndex);
    if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
    LogBackoffLine(budget.numTries, hardMount);
    GrixBackoff(budget.numTries, call.hardNotFailFast);
    return kAgain;
  }
  const int reported = locations_->ReportNodeFailure(cid, binding, serverIndex);
  if (reported == 0) {
    if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
    LogRandomBackoffLine();
    GrixRandomBackoff(100, 500);
    return kAgain;
  }
  if (reported == kAgain) {
    if (budget.numTries == 0) {
      TESK_TRACE(Client, Error,
                 "rpc %d.%d (ReportNodeFailure) failed, EAGAIN for update on cid %u, sleeping...",
                 program, procedure, cid);
    }
    if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
    LogBackoffLine(budget.numTries, hardMount);
    GrixBackoff(budget.numTries, call.hardNotFailFast);
    return kAgain;
  }
  if (reported == kGrixUnreachable) {
    if (budget.numTries == 0) {
      TESK_TRACE(Client, Error, "rpc %d.%d failed, GRIX not reachable cid %u, sleeping...",
                 program, procedure, cid);
    }
    if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kGrixUnreachable;
    TESK_TRACE(Client, Info, "DecreasingBackoff in function %s at %d numTries %d isHardMount %d",
               "tesk::fs::FennClient::HandleRpcReply", __LINE__, budget.numTries,
               static_cast<int>(hardMount));
    DecreasingBackoff(budget.numTries, call.hardNotFailFast);
    return kGrixUnreachable;
  }
  budget.numTries = call.limit;
  TESK_TRACE(Client, Error, "rpc %d.%d, failing update on cid %u", program, procedure, cid);
  return rpcError;
}

int ReplyPolicy::ReplyStatus(int status, int procedure, RpcBinding *binding, int serverIndex,
                             uint32_t cid, bool isUpdate, RetryBudget &budget, bool failFast,
                             AttrRefresher *inode) const {
  const bool hardMount = HardMountNow();
  const Call call{failFast || !hardMount, hardMount && !failFast, TryLimit(hardMount, failFast)};
  const auto final_status = [&](int value) {
    budget.numTries = hardMount ? 10 : 3;
    return value;
  };
  switch (status) {
    case 0:
      return 0;
    case kNoMaster:
      if (CountTry(call, budget, AtLimit::kResetToZero)) return kAgain;
      locations_->InvalidateCid(cid);
      LogRandomBackoffLine();
      GrixRandomBackoff(100, 500);
      return kNoMaster;
    case kNotOnNode:
      if (CountTry(call, budget, AtLimit::kResetToZero)) return kAgain;
      locations_->HandleEnodevForCid(cid, binding, isUpdate, serverIndex);
      if (budget.numTries > 1) SleepMillis(1000);
      return kAgain;
    case kNotServed:
      if (!TakeUncounted(budget)) return final_status(kNotServed);
      if ((procedure & 0x7fff) == kFileWriteMCProc) {
        switches_->rdmaAllowed = false;
        const int interval = Settings().monitorIntervalSec.load();
        Settings().rdmaReenableCountdown = kRdmaOffSeconds / (interval > 0 ? interval : 30);
      }
      return kAgain;
    case kPlainRefused:
      if (inode != nullptr && inode->RefreshAttributes(failFast) == 0) {
        if (CountTry(call, budget, AtLimit::kResetToZero)) return kAgain;
        return kAgain;
      }
      return final_status(kPlainRefused);
    case kStale:
      if (budget.numTries != 0) return final_status(kStale);
      if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
      locations_->InvalidateCid(cid);
      return kAgain;
    case 119:
    case kServerKeyMissing:
      TESK_TRACE(Client, Debug, "Received error response for cid %u err %d", cid, status);
      if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
      LogBackoffLine(budget.numTries, hardMount);
      GrixBackoff(budget.numTries, call.hardNotFailFast);
      return kAgain;
    case kTieredA:
    case kTieredB:
      if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
      LogBackoffLine(budget.numTries, hardMount);
      GrixExponentialBackoff(budget.numTries, call.hardNotFailFast);
      return status;
    case kQuickRetry:
      if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
      TESK_TRACE(DB, Debug, "Recieved ErrQuickRetry, Backing off");
      SleepMillis(static_cast<int64_t>(budget.numTries) * 10);
      return kAgain;
    default:
      return final_status(status);
  }
}

}  // namespace tesk
