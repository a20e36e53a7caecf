#include "async/async_layer.h"

#include <atomic>
#include <mutex>

#include "async/async_slab_registry.h"
#include "async/work_area.h"
#include "cidcache/volume_tier_info_cache.h"
#include "config/client_init_params.h"
#include "rpc/runtime/dispatch.h"

namespace tesk {

namespace {

std::once_flag g_once;
std::atomic<bool> g_started{false};
std::atomic<uint64_t> g_periodic_runs{0};
std::mutex g_hooks_mutex;
AsyncLayerHooks g_hooks;
WorkItemHeader g_periodic_item{};

void AsyncLayerPeriodicTask(void *data, int32_t) {
  auto *item = static_cast<WorkItemHeader *>(data);
  TESK_STAMP_STEP(item, kAsyncProcSource);
  AsyncLayerHooks hooks;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    hooks = g_hooks;
  }
  if (hooks.periodic_check != nullptr) hooks.periodic_check(hooks.client);
  g_periodic_runs.fetch_add(1);
  DispatchAddTimer(kAsyncPeriodicMs, AsyncLayerPeriodicTask, item, 0, 0, item);
}

}  // namespace

void AsyncLayerInitOnce(const AsyncLayerHooks &hooks) {
  {
    std::lock_guard<std::mutex> lock(g_hooks_mutex);
    g_hooks = hooks;
  }
  std::call_once(g_once, [] {
    g_started.store(true);
    // The layer runs inside the object-store host; direct reads of
    // erasure-coded tiers fall back to the gateway (no cloud SDK here).
    DirectTierRead().isZarn = true;
    if (DirectTieredReadEnabled()) LoadCloudSdk();
    BuildAsyncSlabRegistry(&ProcessAsyncSlabRegistry(), kAsyncSlabFull);
    DispatchToCpu(kAsyncPeriodicSlot, AsyncLayerPeriodicTask, &g_periodic_item, 0, 0,
                  &g_periodic_item);
  });
}

bool AsyncLayerStarted() { return g_started.load(); }

uint64_t AsyncPeriodicRuns() { return g_periodic_runs.load(); }

}  // namespace tesk
