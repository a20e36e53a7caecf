#include "fs/ops/cid_cache_volumes.h"

#include <cerrno>

#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"

namespace tesk {

int CidCacheVolumes::GetCidForVolume(const std::string &name, int linkType, uint32_t *cid,
                                     bool *fromTable) {
  *fromTable = false;
  return cache_->GetCidForVolume(name, linkType, nullptr, cid, nullptr, false, false, fromTable);
}

int CidCacheVolumes::GetVolumeMountPoint(uint32_t volumeId, PlainFid *mountFid,
                                         std::string *mountPath, bool *isClusterRoot) {
  fs::FidMsg at;
  // A volume that is unknown or not mounted has no place in any path.
  if (cache_->GetVolumeMountPoint(volumeId, &at, mountPath, isClusterRoot) != 0) return ENOENT;
  *mountFid = ToPlainFid(at);
  return 0;
}

void CidCacheVolumes::ResetVolumeNameEntry(const std::string &name) {
  // The next question about the name goes to the location server.
  cache_->RemoveVolumeName(name);
}

std::unique_ptr<VolumeLocator> MakeCidCacheVolumes(FennClient *client) {
  auto *locations = dynamic_cast<CidCacheLocations *>(client->locations());
  if (locations == nullptr) return nullptr;
  return std::make_unique<CidCacheVolumes>(&locations->cache());
}

}  // namespace tesk
