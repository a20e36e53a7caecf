#include "cidcache/krell_outcome.h"

#include <algorithm>

#include "cidcache/cid_cache.h"
#include "cidcache/grix_backoff.h"

namespace tesk {

namespace {

uint64_t GrowingDelayMs(int counter, bool hard) {
  return hard ? static_cast<uint64_t>(std::min(counter, 90)) * 1000 : 1000;
}

}  // namespace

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

int HandleKrellReplyStatus(CidCache &cache, const KrellCall &call, int status, int *counter,
                           uint64_t *delayMs) {
  *delayMs = 0;
  const int endCount = cache.hardMount() ? 10 : 3;
  switch (status) {
    case 0:
      return 0;
    case 3:
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, false)) return 11;
      cache.InvalidateCid(call.cid);
      *delayMs = RandomInRange(100, 500);
      return 3;
    case 19:
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, false)) return 11;
      cache.HandleEnodevForCid(call.cid, call.binding, call.isUpd, call.row);
      if (*counter <= 1) return 11;
      *delayMs = 1000;
      return 19;
    case 116:
      if (*counter != 0) {
        *counter = endCount;
        return 116;
      }
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, false)) return 11;
      cache.InvalidateCid(call.cid);
      return 11;
    case 119:
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return 11;
      *delayMs = GrowingDelayMs(*counter, call.hard);
      return 11;
    case 20022:
    case 20023:
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return 11;
      *delayMs = static_cast<uint64_t>(GrixExponentialBackoffSeconds(*counter, call.hard)) * 1000;
      return status;
    default:
      *counter = endCount;
      return status;
  }
}

int ClassifyKrellRpcError(CidCache &cache, KrellProcSwitches &switches, const KrellCall &call,
                          int error, int *counter, uint64_t *delayMs) {
  *delayMs = 0;
  if (error == 40) {
    if (call.procedure == 122 || call.procedure == 123) {
      switches.mcReadWrite.store(false);
      return 11;
    }
    if (call.procedure == 124 || call.procedure == 125) {
      switches.suMkdirSetattr.store(false);
      return 11;
    }
    if (call.program == 35 || call.procedure == 8 ||
        (call.program == 28 && call.procedure == 181)) {
      return 40;
    }
  }
  if (call.isUpd) {
    const int r = cache.ReportNodeFailure(call.cid, call.binding, call.row);
    if (r == 0) {
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return 11;
      *delayMs = RandomInRange(100, 500);
      return 11;
    }
    if (r == 11) {
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return 11;
      *delayMs = GrowingDelayMs(*counter, call.hard);
      return 11;
    }
    if (r == 108) {
      if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return 108;
      static const int kUnreachableSeconds[10] = {15, 5, 3, 3, 3, 3, 3, 3, 3, 3};
      const int index = std::max(1, std::min(*counter, 10)) - 1;
      *delayMs = call.hard ? static_cast<uint64_t>(kUnreachableSeconds[index]) * 1000 : 1000;
      return 108;
    }
    *counter = call.maxTries;
    return r;
  }
  const int left = cache.RemoveServer(call.cid, call.binding, false, call.row);
  const bool last = error == 108 && call.failFast && left == 0;
  if (CountKrellRpcTry(counter, call.maxTries, call.hard, true)) return last ? 108 : 11;
  if (last) return 108;
  *delayMs = GrowingDelayMs(*counter, call.hard);
  return 11;
}

int HandleKrellRpcResult(CidCache &cache, KrellProcSwitches &switches, const KrellCall &call,
                         int rpcError, int status, int *counter, uint64_t *delayMs) {
  if (rpcError != 0) {
    if (call.isUpd && (rpcError == 3 || rpcError == 19)) {
      return HandleKrellReplyStatus(cache, call, rpcError, counter, delayMs);
    }
    return ClassifyKrellRpcError(cache, switches, call, rpcError, counter, delayMs);
  }
  if (call.isUpd && (status == 3 || status == 19)) {
    return ClassifyKrellRpcError(cache, switches, call, status, counter, delayMs);
  }
  return HandleKrellReplyStatus(cache, call, status, counter, delayMs);
}

}  // namespace tesk
