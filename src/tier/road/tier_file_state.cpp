#include "tier/road/tier_file_state.h"

#include "tier/road/tiered_road.h"

namespace tesk {

TierFileState *TierFileStateOf(DataPath *path, Inode *inode) {
  if (InodeTierState *state = inode->tierState()) return static_cast<TierFileState *>(state);
  auto made = std::make_unique<TierFileState>(
      [path](const fs::FidMsg &fid, uint32_t first, uint32_t count,
             fs::braskgateway::ClusterAccessInfo *out) {
        return GetAccessToken(path, fid, first, count, out);
      });
  return static_cast<TierFileState *>(inode->InstallTierState(std::move(made)));
}

TierFileState *ExistingTierFileState(Inode *inode) {
  return static_cast<TierFileState *>(inode->tierState());
}

}  // namespace tesk
