// The erasure-coding layout and wire-security setting of a volume as the
// tier-information reader takes them from the volume's properties.
#pragma once

#include <cstdint>

#include "grix.pb.h"

namespace tesk {

struct VolumeEcLayout {
  int32_t dataColumns = 4;
  int32_t parityColumns = 2;
  int32_t localParityColumns = 0;
  int64_t stripeDepthBytes = 4 << 20;
  bool wireSecurity = true;
  uint32_t tierId = 0;
};

// Present fields are taken as they are (0 included); absent ones read as
// 4 data, 2 parity and 0 local parity columns, a 4 MiB stripe depth and
// wire security on. The stripe depth arrives in MiB.
VolumeEcLayout ReadVolumeEcLayout(const fs::grix::VolumeProperties &props);

}  // namespace tesk
