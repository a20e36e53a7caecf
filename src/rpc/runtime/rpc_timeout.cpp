/*
 * Holds three process-wide settings, each in its own atomic, so threads read and change them
 * without a lock. They are not updated as a group, and values are stored as given, without a range
 * check.
 */
#include "rpc/runtime/rpc_timeout.h"

#include <atomic>

namespace tesk {

namespace {

std::atomic<int32_t> g_rpc_timeout_sec{300};
std::atomic<int32_t> g_connect_timeout_ms{0};
std::atomic<uint32_t> g_idle_close_ticks{0};

}  // namespace

int32_t RpcTimeoutSec() { return g_rpc_timeout_sec.load(); }

void SetRpcTimeoutSec(int32_t seconds) { g_rpc_timeout_sec.store(seconds); }

int32_t ConnectTimeoutMs() { return g_connect_timeout_ms.load(); }

void SetConnectTimeoutMs(int32_t ms) { g_connect_timeout_ms.store(ms); }

uint32_t BindingIdleCloseTicks() { return g_idle_close_ticks.load(); }

void SetBindingIdleCloseTicks(uint32_t ticks) { g_idle_close_ticks.store(ticks); }

}  // namespace tesk
