/*
 * Keeps the value in one atomic, so threads can read or replace it without a lock.
 */
#include "rpc/rpc_timeout.h"

#include <atomic>

namespace tesk {

namespace {

std::atomic<int32_t> g_rpc_timeout_sec{300};

}  // namespace

int32_t RpcTimeoutSec() { return g_rpc_timeout_sec.load(); }

void SetRpcTimeoutSec(int32_t seconds) { g_rpc_timeout_sec.store(seconds); }

}  // namespace tesk
