// Outstanding and completed calls of the client, by kind: every call counts
// in the total pair, file-server and gateway calls in their program's pair,
// and the busiest procedures in pairs of their own. Lock-free.
#pragma once

#include <atomic>
#include <cstdint>

namespace tesk {

enum class CallCounter {
  kTotal,
  kFileServer,
  kGateway,
  kGetattr,
  kSetattr,
  kCreate,
  kUnlink,
  kPathWalkPlus,
  kRead,
  kWrite,
  kKvstoreScan,
  kTablePut,
  kTableScan,
  kTableGet,
  kTableIncrement,
  kTableAppend,
  kTableMultiGet,
  kTableSchema,
  kTableFamilyScan,
  kStream,
  kGateway16,
  kGateway17,
  kGateway19,
  kGateway20,
  kProgram39,
  kCount
};

struct CounterPair {
  std::atomic<uint64_t> outstanding{0};
  std::atomic<uint64_t> completed{0};
};

CounterPair &RpcCounter(CallCounter which);
void RpcCounterInc(uint16_t program, uint16_t procedure);
void RpcCounterDec(uint16_t program, uint16_t procedure);
// Whether the call loops time their calls for the "ProfileRpc" trace
// module (it is at DEBUG).
bool ProfileRpcOn();

}  // namespace tesk
