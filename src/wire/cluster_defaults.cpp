/*
 * Serves the constant tables straight from the generated messages' default instances, so nothing
 * has to be loaded first, and the snapshot range checks take their bounds from the same table.
 */
#include "wire/cluster_defaults.h"

namespace tesk {

const fs::TeskClusterDefaults &ClusterDefaults() {
  return fs::TeskClusterDefaults::default_instance();
}

const fs::TeskSharedConfigInfo &SharedConfigInfo() {
  return fs::TeskSharedConfigInfo::default_instance();
}

bool IsSnapshotCid(uint32_t cid) {
  const fs::TeskClusterDefaults &defaults = ClusterDefaults();
  // The id is widened to signed 64 bits so that one above 2147483647 stays positive when compared
  // with the end.
  return cid > defaults.snapcidstart() &&
         static_cast<int64_t>(cid) < defaults.snapcidend();
}

bool IsSnapshotCidOrEnd(uint32_t cid) {
  const fs::TeskClusterDefaults &defaults = ClusterDefaults();
  return cid > defaults.snapcidstart() &&
         static_cast<int64_t>(cid) <= defaults.snapcidend();
}

}  // namespace tesk
