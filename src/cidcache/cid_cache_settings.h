// Process-wide settings of every container location cache: single words,
// written rarely and read without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace tesk {

struct CidCacheSettings {
  // Seconds after its fill at which a valid entry expires; 0 = never.
  std::atomic<uint32_t> expirySeconds{43200};
  // -1: normal server choice; else the replica position every binding
  // request must use.
  std::atomic<int32_t> serverIndex{-1};
  // Reads stick to the master this long after a master failover fill.
  std::atomic<uint32_t> masterStickySeconds{1800};
  // Set when the client option hardMount is false.
  std::atomic<bool> softMount{false};
  // Shuffle the location-server bindings of a new table.
  std::atomic<bool> shuffleGrixBindings{false};
  // How a server row picks among its bindings (0 default, 1 cid, 2 cid and
  // the process's random value, 3 round robin).
  std::atomic<int32_t> rpcServerSelectFuncType{0};
};

CidCacheSettings &GetCidCacheSettings();

// The binding-choice option of the table layer.
int GetRpcServerSelectFuncType();

}  // namespace tesk
