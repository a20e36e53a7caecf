// The process-wide external-NFS hooks and the referrals last handed over.
#include <mutex>

#include "cidcache/posix_client.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// Guards the two hooks and the stored referrals. It is not held while a hook runs.
std::mutex g_mutex;
ClearExternalNfsHook g_clear = nullptr;
SetExternalNfsHook g_set = nullptr;
ExternalNfsReferrals g_referrals;

}  // namespace

void SetExternalNfsHooks(ClearExternalNfsHook clear, SetExternalNfsHook set) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_clear = clear;
  g_set = set;
}

ExternalNfsReferrals CurrentExternalNfsReferrals() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_referrals;
}

void HandOverExternalNfsServers(
    CidCache *cache,
    const google::protobuf::RepeatedPtrField<fs::grix::ExternalNfsServer> &servers) {
  // Both hooks are copied under one lock, so they come from the same SetExternalNfsHooks call.
  // They then run unlocked, because a hook that called back into these functions would deadlock on
  // the non-recursive mutex.
  ClearExternalNfsHook clear;
  SetExternalNfsHook set;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    clear = g_clear;
    set = g_set;
  }
  // With either hook missing nothing is cleared and the stored referrals stay as they were.
  if (!clear || !set) return;
  ExternalNfsReferrals referrals;
  for (const fs::grix::ExternalNfsServer &server : servers) {
    referrals.names.push_back(server.servername());
    referrals.addresses.push_back(server.ips());
  }
  // An empty list still clears and is stored; only the set call is skipped.
  clear(cache, referrals.names);
  const int count = static_cast<int>(referrals.names.size());
  TESK_TRACE(Cidcache, Info, "cleared external nfs servers received new Refs num %d", count);
  if (count > 0) set(count, referrals.names, referrals.addresses);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_referrals = std::move(referrals);
}

}  // namespace tesk
