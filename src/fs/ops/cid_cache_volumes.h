// Cluster mode: volumes as the container location cache knows them, for
// the namespace operations' path walks and full-path lookups.
#pragma once

#include <memory>
#include <string>

#include "cidcache/cid_cache.h"
#include "fs/ops/namespace_client.h"

namespace tesk {

class CidCacheVolumes : public VolumeLocator {
 public:
  explicit CidCacheVolumes(CidCache *cache) : cache_(cache) {}
  int GetCidForVolume(const std::string &name, int linkType, uint32_t *cid,
                      bool *fromTable) override;
  // From the volume's properties at the location server: the entry of the
  // parent volume it is mounted at and the volume's name; the cluster's
  // root volume ends the walk up. 2 for a volume that is not mounted.
  int GetVolumeMountPoint(uint32_t volumeId, PlainFid *mountFid, std::string *mountPath,
                          bool *isClusterRoot) override;
  void ResetVolumeNameEntry(const std::string &name) override;

 private:
  CidCache *cache_;
};

// The volumes of a cluster-mode client (one whose locations come from its
// container location cache); null for a client in direct mode.
std::unique_ptr<VolumeLocator> MakeCidCacheVolumes(FennClient *client);

}  // namespace tesk
