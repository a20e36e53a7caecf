/*
 * Turns the result of one RPC attempt into a code for the caller, an updated try counter and a
 * delay in milliseconds before the next attempt. HandleKrellRpcResult is the entry point and picks
 * one of two handlers, one for reply statuses and one for failed calls. Both tell the container
 * cache what was learned, so that a retry can choose differently, and both count tries through
 * CountKrellRpcTry. Nothing sleeps here: the delay is handed back, and the counter must be kept by
 * the caller across the attempts of one call.
 */
#include "cidcache/krell_outcome.h"

#include <algorithm>
#include <cstdio>

#include "cidcache/cid_cache.h"
#include "cidcache/grix_backoff.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {

// Hard calls wait one second per counted try, up to 90 s, so a counter of 5 gives 5000 ms; soft
// calls wait 1000 ms whatever the counter.
uint64_t GrowingDelayMs(int counter, bool hard) {
  return hard ? static_cast<uint64_t>(std::min(counter, 90)) * 1000 : 1000;
}

using LL = long long;
using ULL = unsigned long long;

// The printable peer of the call's binding.
struct Peer {
  // The text is copied at construction, before the cache is told of a failure, so later messages
  // still name the peer as it was on entry.
  explicit Peer(RpcBinding *binding) {
    if (binding != nullptr) {
      binding->FormatCurrentPeer(text, sizeof text);
    } else {
      snprintf(text, sizeof text, "INVALID IP:PORT");
    }
  }
  char text[kPeerTextSize];
};

}  // namespace

bool CidCacheOutcomes::HardMount() { return cache_.hardMount(); }
void CidCacheOutcomes::InvalidateCid(uint32_t cid) { cache_.InvalidateCid(cid); }
void CidCacheOutcomes::HandleEnodevForCid(uint32_t cid, RpcBinding *binding, bool isUpd,
                                          int row) {
  cache_.HandleEnodevForCid(cid, binding, isUpd, row);
}
int CidCacheOutcomes::ReportNodeFailure(uint32_t cid, RpcBinding *binding, int row) {
  return cache_.ReportNodeFailure(cid, binding, row);
}
int CidCacheOutcomes::RemoveServer(uint32_t cid, RpcBinding *binding, bool isUpd, int row) {
  return cache_.RemoveServer(cid, binding, isUpd, row);
}

// Returns true when a soft call has used up its tries, with the counter left at maxTries. A hard
// call never gets true: at the limit the counter either stays where it was (hold) or starts again
// from 0. With maxTries 3 and a counter of 2, a soft call ends at 3, a hard one goes back to 2
// with hold and to 0 without. Holding keeps growing delays at their highest step instead of
// starting them over.
bool CountKrellRpcTry(int *counter, int maxTries, bool hard, bool hold) {
  const int before = *counter;
  *counter = before + 1;
  if (*counter < maxTries) return false;
  if (!hard) {
    *counter = maxTries;
    return true;
  }
  *counter = hold ? before : 0;
  return false;
}

int HandleKrellReplyStatus(KrellOutcomeCache &cache, const KrellCall &call, int status,
                           int *counter, uint64_t *delayMs) {
  *delayMs = 0;
  // Written to the counter for results that are final; it follows the mount's setting, not
  // call.hard or call.maxTries.
  const int endCount = cache.HardMount() ? 10 : 3;
  const Peer peer(call.binding);
  auto log = [&](const char *what) {
    TESK_TRACE(Client, Debug,
               "Received %s err in response from %s to rpc %lld.%lld fid %llu.%llu.%llu", what,
               peer.text, LL(call.program), LL(call.procedure), ULL(call.cid), ULL(call.cinum),
               ULL(call.uniq));
  };
  switch (status) {
    case 0:
      TESK_TRACE(Client, Debug,
                 "Successfully received response from %s to rpc %lld.%lld fid %llu.%llu.%llu",
                 peer.text, LL(call.program), LL(call.procedure), ULL(call.cid), ULL(call.cinum),
                 ULL(call.uniq));
      return 0;
    case kNoSuchProcess:
      log("NoMasterForContainer");
      // A soft call out of tries leaves before the cache is touched and without a delay; otherwise
      // the container is dropped so that the next attempt looks it up anew.
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, false)) return kAgain;
      cache.InvalidateCid(call.cid);
      *delayMs = RandomInRange(100, 500);
      return kNoSuchProcess;
    case kNoDevice:
      log("ContainerNotOnNode");
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, false)) return kAgain;
      cache.HandleEnodevForCid(call.cid, call.binding, call.isUpd, call.row);
      // The first counted try is repeated at once, as the cache has just been told about the node;
      // later ones report the error with a one second delay. A hard call whose counter wrapped to
      // 0 also retries at once.
      if (*counter <= 1) return kAgain;
      *delayMs = 1000;
      return kNoDevice;
    case kStale:
      // Staleness is retried just when no try has been counted yet, after dropping the container.
      // With an earlier try counted, whatever its cause, the status is final.
      if (*counter != 0) {
        *counter = endCount;
        return kStale;
      }
      log("ESTALE");
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, false)) return kAgain;
      cache.InvalidateCid(call.cid);
      return kAgain;
    case kNotAvailable:
      log("ErrServerRetry");
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return kAgain;
      *delayMs = GrowingDelayMs(*counter, call.hard);
      return kAgain;
    case kTieredFileMoved:
    case kTieredFile:
      log("ErrServerRetry");
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return kAgain;
      *delayMs = static_cast<uint64_t>(GrixExponentialBackoffSeconds(*counter, call.hard)) * 1000;
      // Unlike the case above, the status itself is returned with the backoff; kAgain comes back
      // when a soft call runs out of tries.
      return status;
    default:
      *counter = endCount;
      return status;
  }
}

int ClassifyKrellRpcError(KrellOutcomeCache &cache, KrellProcSwitches &switches,
                          const KrellCall &call, int error, int *counter, uint64_t *delayMs) {
  *delayMs = 0;
  const Peer peer(call.binding);
  const LL program = call.program, procedure = call.procedure, upd = call.isUpd;
  const ULL cid = call.cid, cinum = call.cinum, uniq = call.uniq;
  TESK_TRACE(Client, Debug, "rpc to %s %lld.%lld, fid %llu.%llu.%llu, upd %lld, failed err %lld",
             peer.text, program, procedure, cid, cinum, uniq, upd, LL(error));
  if (error == kSymlinkLoop) {
    // These procedures have a switch that is turned off on this error. The retry is immediate and
    // not counted, so it costs the call none of its tries.
    if (call.procedure == 122 || call.procedure == 123) {
      switches.mcReadWrite.store(false);
      return kAgain;
    }
    if (call.procedure == 124 || call.procedure == 125) {
      switches.suMkdirSetattr.store(false);
      return kAgain;
    }
    if (call.program == 35 || call.procedure == 8) {
      TESK_TRACE(Client, Error,
                 "UpdateAndGetProc call to %s numtries:%lld returns err %lld %lld.%lld, fid "
                 "%llu.%llu.%llu, upd %lld",
                 peer.text, LL(*counter), LL(error), program, procedure, cid, cinum, uniq, upd);
      return kSymlinkLoop;
    }
    if (call.program == 28 && call.procedure == 181) {
      TESK_TRACE(Client, Error, "rpc to %s err %s(%lld) %lld.%lld, fid %llu.%llu.%llu, upd %lld",
                 peer.text, ApiCommonErrorString(error), LL(error), program, procedure, cid,
                 cinum, uniq, upd);
      return kSymlinkLoop;
    }
  }
  // Logged for the first failure alone, so that a long series of retries does not fill the trace;
  // fail-fast calls log it at debug level.
  if (*counter == 0) {
    if (call.failFast) {
      TESK_TRACE(Client, Debug, "rpc to %s err %s(%lld) %lld.%lld, fid %llu.%llu.%llu, upd %lld",
                 peer.text, ApiCommonErrorString(error), LL(error), program, procedure, cid,
                 cinum, uniq, upd);
    } else {
      TESK_TRACE(Client, Error, "rpc to %s err %s(%lld) %lld.%lld, fid %llu.%llu.%llu, upd %lld",
                 peer.text, ApiCommonErrorString(error), LL(error), program, procedure, cid,
                 cinum, uniq, upd);
    }
  }
  if (call.isUpd) {
    // For updates the cache's answer decides what follows: 0 retries after a short random delay,
    // kAgain after a growing one, kShutdown after the table below, and anything else ends the call
    // with that code.
    const int r = cache.ReportNodeFailure(call.cid, call.binding, call.row);
    if (r == 0) {
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return kAgain;
      *delayMs = RandomInRange(100, 500);
      return kAgain;
    }
    if (r == kAgain) {
      if (*counter == 0) {
        TESK_TRACE(Client, Error,
                   "rpc to server: %s %lld.%lld (ReportNodeFailure) failed, EAGAIN for update on "
                   "fid: %llu.%llu.%llu, sleeping...",
                   peer.text, program, procedure, cid, cinum, uniq);
      }
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return kAgain;
      *delayMs = GrowingDelayMs(*counter, call.hard);
      return kAgain;
    }
    if (r == kShutdown) {
      if (*counter == 0) {
        TESK_TRACE(Client, Error,
                   "rpc %lld.%lld failed for fid %llu.%llu.%lluGRIX not reachable at %s, "
                   "sleeping...",
                   program, procedure, cid, cinum, uniq, peer.text);
      }
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return kShutdown;
      static const int kUnreachableSeconds[10] = {15, 5, 3, 3, 3, 3, 3, 3, 3, 3};
      // The counter was raised above, so the first wait of a hard call uses index 0 and takes 15
      // s, the second 5 s, and later ones 3 s. The clamp keeps counters outside 1 to 10 within the
      // table.
      const int index = std::max(1, std::min(*counter, 10)) - 1;
      const int seconds = call.hard ? kUnreachableSeconds[index] : 1;
      TESK_TRACE(Client, Debug,
                 "GrixBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
                 LL(*counter), LL(call.hard), LL(seconds));
      *delayMs = static_cast<uint64_t>(seconds) * 1000;
      return kShutdown;
    }
    *counter = call.maxTries;
    TESK_TRACE(Client, Error, "rpc %lld.%lld, failing update on fid %llu.%llu.%llu", program,
               procedure, cid, cinum, uniq);
    return r;
  }
  // Reads arrive here, since the update branch returns on every path; the failed server is removed
  // for this container before the retry.
  const int left = cache.RemoveServer(call.cid, call.binding, false, call.row);
  const bool last = error == kShutdown && call.failFast && left == 0;
  // The try is counted even when the call is about to end with kShutdown, so the counter is
  // current on both returns, and neither sets a delay.
  if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return last ? kShutdown : kAgain;
  if (last) return kShutdown;
  *delayMs = GrowingDelayMs(*counter, call.hard);
  return kAgain;
}

int HandleKrellRpcResult(KrellOutcomeCache &cache, KrellProcSwitches &switches,
                         const KrellCall &call, int rpcError, int status, int *counter,
                         uint64_t *delayMs) {
  if (rpcError != 0) {
    // For updates these two codes change handlers. As an RPC error they are treated like a reply
    // status, which invalidates the container or handles the missing device.
    if (call.isUpd && (rpcError == kNoSuchProcess || rpcError == kNoDevice)) {
      return HandleKrellReplyStatus(cache, call, rpcError, counter, delayMs);
    }
    return ClassifyKrellRpcError(cache, switches, call, rpcError, counter, delayMs);
  }
  // As a reply status of an update, the same two codes go through the failure path instead, where
  // ReportNodeFailure decides. Reads keep the plain split between RPC errors and statuses.
  if (call.isUpd && (status == kNoSuchProcess || status == kNoDevice)) {
    return ClassifyKrellRpcError(cache, switches, call, status, counter, delayMs);
  }
  return HandleKrellReplyStatus(cache, call, status, counter, delayMs);
}

}  // namespace tesk
