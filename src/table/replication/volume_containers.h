// One page of the containers of a table's volume, their servers recorded
// in the client's location seam, for calls that fan out over the volume.
#pragma once

#include <cstdint>

#include "grix.pb.h"

namespace tesk {

class FennClient;

// A location seam that lists volumes itself (other than the container
// location cache) implements this too.
class VolumeContainerLister {
 public:
  virtual ~VolumeContainerLister() = default;
  virtual int ListVolumeContainers(uint32_t cid, uint32_t startCid,
                                   fs::grix::VolumeContainersMapResponse *page,
                                   const char *callerName) = 0;
};

// The containers of the volume that holds `cid`, from container `startCid`
// on, through the client's seam: 0, the listing's error, or 38 when the
// seam has nobody to ask.
int ListVolumeContainerPage(FennClient *client, uint32_t cid, uint32_t startCid,
                            fs::grix::VolumeContainersMapResponse *page, const char *callerName);

}  // namespace tesk
