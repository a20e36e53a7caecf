// The reply policy of the client's calls: from the transport error, the
// reply status and where a call went it decides whether the caller tries
// again (after the back-off taken here), which location entries are
// repaired and which error the caller finally gets.
#pragma once

#include <atomic>
#include <cstdint>

#include "common.pb.h"

namespace tesk {

class ClientLocations;
class RpcBinding;

// The caller's try counters for one operation. `numTries` is the one that
// ends the caller's loop; `uncounted` bounds the retries that switch to an
// older procedure form (or wait for one) without counting a try.
struct RetryBudget {
  int numTries = 0;
  int uncounted = 0;
};

// Retries without a counted try that one operation may make.
constexpr int kMaxUncountedRetries = 4;

// The procedure forms the policy switches off.
struct ProcedureSwitches {
  std::atomic<bool> useMcProcs{true};
  std::atomic<bool> useSuProcs{true};
  std::atomic<bool> rdmaAllowed{true};
};

// Re-reads the attributes of the object a table call was about (reply
// status 42): 0 when the fresh attributes were stored.
class AttrRefresher {
 public:
  virtual ~AttrRefresher() = default;
  virtual int RefreshAttributes(bool failFast) = 0;
  // The path name of the object for log lines, or null.
  virtual const char *PathName() const { return nullptr; }
};

// Try limit of a call: 3 when soft (fail-fast or not hard-mounted), else 10.
int TryLimit(bool hardMount, bool failFast);

// Results that end a call loop at once (40, 127, 20020): the policy
// returns them without counting a try.
bool EndsCallLoop(int result);

class ReplyPolicy {
 public:
  ReplyPolicy(ClientLocations *locations, ProcedureSwitches *switches)
      : locations_(locations), switches_(switches) {}

  // 0 (use the reply), 11 (try again; the back-off was taken) or another
  // error; its meaning goes with budget.numTries.
  int HandleRpcReply(int rpcError, int status, int program, int procedure, RpcBinding *binding,
                     int serverIndex, const fs::FidMsg &fid, bool isUpdate, RetryBudget &budget,
                     bool failFast, AttrRefresher *inode) const;

 private:
  // One call as the policy logs it: where it went and what it was about.
  struct Where {
    const char *peer;
    int program;
    int procedure;
    const fs::FidMsg &fid;
  };
  int TransportError(int rpcError, const Where &where, RpcBinding *binding, int serverIndex,
                     bool isUpdate, RetryBudget &budget, bool failFast) const;
  int ReplyStatus(int status, const Where &where, RpcBinding *binding, int serverIndex,
                  bool isUpdate, RetryBudget &budget, bool failFast, AttrRefresher *inode) const;

  ClientLocations *locations_;
  ProcedureSwitches *switches_;
};

}  // namespace tesk
