#include "fs/client/reply_policy.h"

#include "fs/client/backoff.h"
#include "fs/client/client_locations.h"
#include "fs/client/client_settings.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

constexpr int kGrixUnreachable = kShutdown;
constexpr int kNotServed = kSymlinkLoop;
constexpr int kNoMaster = kNoSuchProcess;
constexpr int kNotOnNode = kNoDevice;
constexpr int kPlainRefused = kNoMessage;
constexpr int kNoTicket = kKeyExpired;
constexpr int kNoServerTicket = kTicketMissing;
constexpr int kTieredA = kTieredFileMoved;
constexpr int kTieredB = kTieredFile;
constexpr int kTableProgram = 35;
constexpr int kFileServerProgram = 28;
constexpr int kUpdateAndGetProc = 8;
constexpr int kHardLinkProc = 181;
constexpr int kFileReadMCProc = 122;
constexpr int kFileWriteMCProc = 123;
constexpr int kMkdirSUProc = 124;
constexpr int kSetattrSUProc = 125;
constexpr int kRdmaOffSeconds = 3600;
constexpr size_t kPeerTextBytes = 266;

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

bool EndsCallLoop(int result) {
  return result == kNotServed || result == kNoTicket || result == kNoServerTicket;
}

int TryLimit(bool hardMount, bool failFast) { return (failFast || !hardMount) ? 3 : 10; }

#define TESK_WHERE_FID(w)                                  \
  static_cast<unsigned long long>((w).fid.cid()),          \
      static_cast<unsigned long long>((w).fid.cinum()),    \
      static_cast<unsigned long long>((w).fid.uniq())

int ReplyPolicy::HandleRpcReply(int rpcError, int status, int program, int procedure,
                                RpcBinding *binding, int serverIndex, const fs::FidMsg &fid,
                                bool isUpdate, RetryBudget &budget, bool failFast,
                                AttrRefresher *inode) const {
  if (isUpdate && rpcError == 0 && (status == kNoMaster || status == kNotOnNode)) {
    rpcError = status;
  } else if (isUpdate && (rpcError == kNoMaster || rpcError == kNotOnNode)) {
    status = rpcError;
    rpcError = 0;
  }
  if (rpcError == kServerKeyMissing) {
    rpcError = 0;
    status = kServerKeyMissing;
  }
  char peer[kPeerTextBytes] = "INVALID IP:PORT";
  if (binding != nullptr && binding->table() != nullptr)
    binding->FormatCurrentPeer(peer, sizeof peer);
  const Where where{peer, program, procedure, fid};
  if (rpcError != 0) {
    TESK_TRACE(Client, Debug, "Rpc to %s, %d.%d fid %llu.%llu.%llu upd %d failed with err %d",
               peer, program, procedure, TESK_WHERE_FID(where), static_cast<int>(isUpdate),
               rpcError);
    return TransportError(rpcError, where, binding, serverIndex, isUpdate, budget, failFast);
  }
  return ReplyStatus(status, where, binding, serverIndex, isUpdate, budget, failFast, inode);
}

int ReplyPolicy::TransportError(int rpcError, const Where &where, RpcBinding *binding,
                                int serverIndex, bool isUpdate, RetryBudget &budget,
                                bool failFast) const {
  const bool hardMount = locations_->HardMount();
  const Call call{failFast || !hardMount, hardMount && !failFast, TryLimit(hardMount, failFast)};
  const uint32_t cid = where.fid.cid();
  const int program = where.program;
  const int procedure = where.procedure;
  const char *text = ApiCommonErrorString(rpcError);
  if (text == nullptr) text = "(nil)";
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
    if (program == kTableProgram || proc == kUpdateAndGetProc) {
      TESK_TRACE(Client, Error,
                 "rpc to %s failed with err %s(%d), %d.%d(UpdateAndGetProc) fid %llu.%llu.%llu "
                 "upd %d numtries %d",
                 where.peer, text, rpcError, program, procedure, TESK_WHERE_FID(where),
                 static_cast<int>(isUpdate), budget.numTries);
      return kNotServed;
    }
    if (program == kFileServerProgram && proc == kHardLinkProc) {
      TESK_TRACE(Client, Error, "rpc to %s failed with err %s(%d), %d.%d fid %llu.%llu.%llu upd %d",
                 where.peer, text, rpcError, program, procedure, TESK_WHERE_FID(where),
                 static_cast<int>(isUpdate));
      return kNotServed;
    }
  }
  if (budget.numTries == 0) {
    if (failFast) {
      TESK_TRACE(Client, Debug, "rpc to %s failed with err %s(%d), %d.%d fid %llu.%llu.%llu upd %d",
                 where.peer, text, rpcError, program, procedure, TESK_WHERE_FID(where),
                 static_cast<int>(isUpdate));
    } else {
      TESK_TRACE(Client, Error, "rpc to %s failed with err %s(%d), %d.%d fid %llu.%llu.%llu upd %d",
                 where.peer, text, rpcError, program, procedure, TESK_WHERE_FID(where),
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
                 "rpc %d.%d (ReportNodeFailure) failed, EAGAIN for update on fid: %llu.%llu.%llu "
                 "for server: %s, sleeping...",
                 program, procedure, TESK_WHERE_FID(where), where.peer);
    }
    if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
    LogBackoffLine(budget.numTries, hardMount);
    GrixBackoff(budget.numTries, call.hardNotFailFast);
    return kAgain;
  }
  if (reported == kGrixUnreachable) {
    if (budget.numTries == 0) {
      TESK_TRACE(Client, Error,
                 "rpc %d.%d failed, GRIX not reachable fid: %llu.%llu.%llu for server: %s, "
                 "sleeping...",
                 program, procedure, TESK_WHERE_FID(where), where.peer);
    }
    if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kGrixUnreachable;
    TESK_TRACE(Client, Info, "DecreasingBackoff in function %s at %d numTries %d isHardMount %d",
               "tesk::fs::FennClient::HandleRpcReply", __LINE__, budget.numTries,
               static_cast<int>(hardMount));
    DecreasingBackoff(budget.numTries, call.hardNotFailFast);
    return kGrixUnreachable;
  }
  budget.numTries = call.limit;
  TESK_TRACE(Client, Error, "rpc %d.%d, failing update on fid %u.%u.%u", program, procedure,
             where.fid.cid(), where.fid.cinum(), where.fid.uniq());
  return rpcError;
}

int ReplyPolicy::ReplyStatus(int status, const Where &where, RpcBinding *binding,
                             int serverIndex, bool isUpdate, RetryBudget &budget, bool failFast,
                             AttrRefresher *inode) const {
  const bool hardMount = locations_->HardMount();
  const Call call{failFast || !hardMount, hardMount && !failFast, TryLimit(hardMount, failFast)};
  const uint32_t cid = where.fid.cid();
  const int program = where.program;
  const int procedure = where.procedure;
  const auto final_status = [&](int value) {
    budget.numTries = hardMount ? 10 : 3;
    return value;
  };
  const auto errorLine = [&] {
    TESK_TRACE(Client, Debug,
               "Received error response from %s to rpc %d.%d fid %llu.%llu.%llu err %d",
               where.peer, program, procedure, TESK_WHERE_FID(where), status);
  };
  switch (status) {
    case 0:
      TESK_TRACE(Client, Debug,
                 "Successfully received response from %s to rpc %d.%d fid %llu.%llu.%llu",
                 where.peer, program, procedure, TESK_WHERE_FID(where));
      return 0;
    case kNoMaster:
      TESK_TRACE(Client, Debug,
                 "Received NoMasterForContainer err response from %s to rpc %d.%d fid "
                 "%llu.%llu.%llu",
                 where.peer, program, procedure, TESK_WHERE_FID(where));
      if (CountTry(call, budget, AtLimit::kResetToZero)) return kAgain;
      locations_->InvalidateCid(cid);
      LogRandomBackoffLine();
      GrixRandomBackoff(100, 500);
      return kNoMaster;
    case kNotOnNode:
      TESK_TRACE(Client, Debug,
                 "Received ContainerNotOnNode err reponse from %s to rpc %d.%d fid "
                 "%llu.%llu.%llu",
                 where.peer, program, procedure, TESK_WHERE_FID(where));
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
      if (inode != nullptr) {
        const char *name = inode->PathName();
        TESK_TRACE(Client, Debug,
                   "Possibly rejecting plainText request when wireSecurity is enabled for table "
                   "%s from %s to rpc %d.%d fid %llu.%llu.%llu",
                   name != nullptr ? name : "(nil)", where.peer, program, procedure,
                   TESK_WHERE_FID(where));
        if (inode->RefreshAttributes(failFast) == 0) {
          CountTry(call, budget, AtLimit::kResetToZero);
          return kAgain;
        }
      }
      return final_status(kPlainRefused);
    case kStale:
      if (budget.numTries != 0) return final_status(kStale);
      TESK_TRACE(Client, Debug,
                 "Received ESTALE err response from %s to rpc %d.%d fid %llu.%llu.%llu",
                 where.peer, program, procedure, TESK_WHERE_FID(where));
      if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
      locations_->InvalidateCid(cid);
      return kAgain;
    case kNotAvailable:
    case kServerKeyMissing:
      errorLine();
      if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
      LogBackoffLine(budget.numTries, hardMount);
      GrixBackoff(budget.numTries, call.hardNotFailFast);
      return kAgain;
    case kTieredA:
    case kTieredB:
      errorLine();
      if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
      LogBackoffLine(budget.numTries, hardMount);
      GrixExponentialBackoff(budget.numTries, call.hardNotFailFast);
      return status;
    case kQuickRetry:
      errorLine();
      if (CountTry(call, budget, AtLimit::kKeepPrevious)) return kAgain;
      TESK_TRACE(DB, Debug, "Recieved ErrQuickRetry, Backing off");
      SleepMillis(static_cast<int64_t>(budget.numTries) * 10);
      return kAgain;
    default:
      return final_status(status);
  }
}

#undef TESK_WHERE_FID

}  // namespace tesk
