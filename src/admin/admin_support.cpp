#include "admin/admin_support.h"

#include "cidcache/cid_cache.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"
#include "platform/trace.h"
#include "wire/cluster_defaults.h"

namespace tesk {

CidCache *AdminCidCacheOf(FennClient *client) {
  auto *locations = client != nullptr ? dynamic_cast<CidCacheLocations *>(client->locations())
                                      : nullptr;
  return locations != nullptr ? &locations->cache() : nullptr;
}

int GetVolumeMountPoint(CidCache *cache, uint32_t volumeId, fs::FidMsg *mountFid,
                        std::string *name, bool *isRoot) {
  TESK_TRACE(Cidcache, Debug, "Enter GetVolumeMountPoint %lld", static_cast<long long>(volumeId));
  fs::grix::VolumePropertiesLookupResponse reply;
  const int err = cache->GetVolumeProperties(static_cast<int32_t>(volumeId), &reply);
  const fs::grix::VolumeProperties &properties = reply.volproperties();
  if (err != 0 || !properties.mounted()) {
    TESK_TRACE(Cidcache, Error, "GetVolumeMountPoint: volume %llu is not mounted",
               static_cast<unsigned long long>(volumeId));
    return -2;
  }
  *mountFid = properties.mountdirfid();
  *name = properties.volumename();
  *isRoot = *name == ClusterDefaults().clusterrootvolume();
  return 0;
}

}  // namespace tesk
