// The volume answers of a client opened on one server (direct or
// container mode), which knows only its root volume, mounted at "/".
#pragma once

#include <string>

#include "fs/ops/namespace_client.h"

namespace tesk {

class HdfsVolumes : public VolumeLocator {
 public:
  explicit HdfsVolumes(FennClient *client) : client_(client) {}
  int GetCidForVolume(const std::string &name, int linkType, uint32_t *cid,
                      bool *fromTable) override;
  int GetVolumeMountPoint(uint32_t volumeId, PlainFid *mountFid, std::string *mountPath,
                          bool *isClusterRoot) override;

 private:
  FennClient *client_;
};

}  // namespace tesk
