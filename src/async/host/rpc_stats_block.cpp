/*
 * Allocates the block once, registers it with the RPC layer and gives every caller that address; a
 * failed allocation is not retried.
 */
#include "async/host/rpc_stats_block.h"

#include <cstdlib>
#include <mutex>

#include "rpc/server/rpc_threads.h"

namespace tesk {

void GetRpcStatsBlock(void **out) {
  static std::once_flag made;
  static void *block = nullptr;
  std::call_once(made, [] {
    block = calloc(1, RpcStatsAreaBytes());
    if (block != nullptr) InitRpcStatsArea(reinterpret_cast<uint64_t>(block));
  });
  *out = block;
}

}  // namespace tesk
