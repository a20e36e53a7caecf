// The constant tables shared by clients and servers: their values are the
// schema defaults of TeskClusterDefaults and TeskSharedConfigInfo.
#pragma once

#include <cstdint>

#include "common.pb.h"

namespace tesk {

// The default instances, shared and never changed.
const fs::TeskClusterDefaults &ClusterDefaults();
const fs::TeskSharedConfigInfo &SharedConfigInfo();

// A snapshot container id lies strictly between `snapcidstart` and
// `snapcidend`.
bool IsSnapshotCid(uint32_t cid);

// The same range with `snapcidend` itself counted, as the access-time
// update and the read-write container lookup use it.
bool IsSnapshotCidOrEnd(uint32_t cid);

}  // namespace tesk
