// Classification of one file-server call outcome for callers that must not
// sleep: done (0), retry (11, after *delayMs when set) or the outcome to
// report, with the cache updates each outcome calls for. Never sleeps
// itself; the update path's failure report does talk to the location
// server, so callers on a dispatcher slot hand it to a worker.
#pragma once

#include <atomic>
#include <cstdint>

namespace tesk {

class CidCache;
class RpcBinding;

// The client's switches for the MC read/write (122, 123) and SU mkdir and
// setattr (124, 125) procedures; an answer 40 clears them for good.
struct KrellProcSwitches {
  std::atomic<bool> mcReadWrite{true};
  std::atomic<bool> suMkdirSetattr{true};
};

struct KrellCall {
  uint16_t program = 0;
  uint16_t procedure = 0;
  RpcBinding *binding = nullptr;
  int row = 0;
  uint32_t cid = 0;
  bool isUpd = false;
  bool failFast = false;
  bool hard = false;
  int maxTries = 3;
};

// Counts a try: false while below maxTries; at maxTries, true (spent, the
// counter left at maxTries) without hard, else false with the counter back
// to its value before this try (hold) or 0.
bool CountKrellRpcTry(int *counter, int maxTries, bool hard, bool hold);

int HandleKrellReplyStatus(CidCache &cache, const KrellCall &call, int status, int *counter,
                           uint64_t *delayMs);
int ClassifyKrellRpcError(CidCache &cache, KrellProcSwitches &switches, const KrellCall &call,
                          int error, int *counter, uint64_t *delayMs);
// Routes an RPC error and reply status to one of the two above.
int HandleKrellRpcResult(CidCache &cache, KrellProcSwitches &switches, const KrellCall &call,
                         int rpcError, int status, int *counter, uint64_t *delayMs);

}  // namespace tesk
