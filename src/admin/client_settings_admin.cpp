// The client settings that administration changes: the server position
// every container binding must use, and the permission to use RDMA.
#include "admin/admin_support.h"
#include "admin/container_admin.h"
#include "cidcache/cid_cache.h"
#include "cidcache/cid_cache_settings.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"

namespace tesk {

namespace {

constexpr int32_t kRdmaOffSeconds = 3600;

}  // namespace

// Process-wide: the index set for one thread's next call applies to the
// bindings of every thread and client until it is set again.
void SetServerIndex(FennClient *client, int index) {
  GetCidCacheSettings().serverIndex.store(index);
  if (CidCache *cache = AdminCidCacheOf(client)) cache->SetHardMount(false);
}

void SetRdmaAllowed(FennClient *client, bool allowed) {
  client->SetRdmaAllowed(allowed);
  if (allowed) {
    Settings().rdmaReenableCountdown.store(0);
    return;
  }
  const int32_t period = Settings().monitorIntervalSec.load();
  Settings().rdmaReenableCountdown.store(kRdmaOffSeconds / (period >= 1 ? period : 30));
}

}  // namespace tesk
