// Classification of one file-server call outcome for callers that must not
// sleep: done (0), retry (11, after *delayMs when set) or the outcome to
// report, with the cache updates each outcome calls for. Never sleeps
// itself; the update path's failure report does talk to the location
// server.
#pragma once

#include <atomic>
#include <cstdint>

namespace tesk {

class CidCache;
class RpcBinding;

// The client's switches for the MC read/write (122, 123) and SU mkdir and
// setattr (124, 125) procedures; an answer 40 clears them for good.
struct KrellProcSwitches {
  std::atomic<bool> &mcReadWrite;
  std::atomic<bool> &suMkdirSetattr;
};

// What an outcome changes in the client's container locations: the
// container location cache itself (CidCacheOutcomes), or the locations of
// a client opened on one server.
class KrellOutcomeCache {
 public:
  virtual ~KrellOutcomeCache() = default;
  // The cache's hard-mount switch.
  virtual bool HardMount() = 0;
  virtual void InvalidateCid(uint32_t cid) = 0;
  virtual void HandleEnodevForCid(uint32_t cid, RpcBinding *binding, bool isUpd, int row) = 0;
  // 0, 11 (try later), 108 (location server unreachable) or another error.
  virtual int ReportNodeFailure(uint32_t cid, RpcBinding *binding, int row) = 0;
  // The container's servers left.
  virtual int RemoveServer(uint32_t cid, RpcBinding *binding, bool isUpd, int row) = 0;
};

class CidCacheOutcomes : public KrellOutcomeCache {
 public:
  explicit CidCacheOutcomes(CidCache &cache) : cache_(cache) {}
  bool HardMount() override;
  void InvalidateCid(uint32_t cid) override;
  void HandleEnodevForCid(uint32_t cid, RpcBinding *binding, bool isUpd, int row) override;
  int ReportNodeFailure(uint32_t cid, RpcBinding *binding, int row) override;
  int RemoveServer(uint32_t cid, RpcBinding *binding, bool isUpd, int row) override;

 private:
  CidCache &cache_;
};

// One call as the classification sees it; the file id is for the log.
struct KrellCall {
  uint16_t program = 0;
  uint16_t procedure = 0;
  RpcBinding *binding = nullptr;
  int row = 0;
  uint32_t cid = 0;
  uint32_t cinum = 0;
  uint32_t uniq = 0;
  bool isUpd = false;
  bool failFast = false;
  bool hard = false;
  int maxTries = 3;
};

// Counts a try: false while below maxTries; at maxTries, true (spent, the
// counter left at maxTries) without hard, else false with the counter back
// to its value before this try (hold) or 0.
bool CountKrellRpcTry(int *counter, int maxTries, bool hard, bool hold);

int HandleKrellReplyStatus(KrellOutcomeCache &cache, const KrellCall &call, int status,
                           int *counter, uint64_t *delayMs);
int ClassifyKrellRpcError(KrellOutcomeCache &cache, KrellProcSwitches &switches,
                          const KrellCall &call, int error, int *counter, uint64_t *delayMs);
// Routes an RPC error and reply status to one of the two above.
int HandleKrellRpcResult(KrellOutcomeCache &cache, KrellProcSwitches &switches,
                         const KrellCall &call, int rpcError, int status, int *counter,
                         uint64_t *delayMs);

}  // namespace tesk
