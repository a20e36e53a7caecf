/*
 * Passes each location-server request of the asynchronous senders on to the client's container
 * location cache, which it borrows and does not own.
 */
#include "async/steps/cid_cache_grix_route.h"

#include "cidcache/cid_cache.h"
#include "cidcache/cid_cache_settings.h"

namespace tesk {

RpcBinding *CidCacheGrixRoute::GetGrixBinding(bool master) {
  return cache_->GetGrixBindingChecked(master);
}

bool CidCacheGrixRoute::MoveToNextGrix(RpcBinding *failed, int32_t *tries, bool master,
                                       bool flag_failed) {
  // The cache counts tries in a plain int, so the count is copied in and written back afterwards;
  // true means that the cache gave up.
  int count = *tries;
  const bool gave_up = cache_->MoveToNextGrixWithoutPause(failed, &count, master, flag_failed);
  *tries = count;
  return gave_up;
}

bool CidCacheGrixRoute::hard_mount() { return cache_->hardMount(); }

void CidCacheGrixRoute::set_hard_mount() { cache_->SetHardMount(true); }

bool CidCacheGrixRoute::soft_mount_switch() { return GetCidCacheSettings().softMount.load(); }

void CidCacheGrixRoute::InsertContainer(const fs::grix::ContainerInfo &info,
                                        const char *caller) {
  // The container id inside `info` becomes the cache key, so callers set it first.
  cache_->InsertEntry(static_cast<uint32_t>(info.cid()), info, false, false, nullptr, false,
                      false, false, caller);
}

fs::IPType CidCacheGrixRoute::ip_type() { return cache_->GetIpType(); }

}  // namespace tesk
