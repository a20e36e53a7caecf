/*
 * Hangs the tiered state of an open file on its inode, on demand: the first caller that needs it
 * builds one whose token cache fetches through GetAccessToken, and later callers get the installed
 * one back. The offline check merely looks, so a file without state counts as online.
 */
#include "tier/road/tier_file_state.h"

#include "fs/client/fenn_client.h"
#include "tier/road/tiered_road.h"

namespace tesk {

TierFileState *TierFileStateOf(DataPath *path, Inode *inode) {
  if (InodeTierState *state = inode->tierState()) return static_cast<TierFileState *>(state);
  // The fetcher keeps the bare `path` pointer, so the data path must outlive the cache's last
  // fetch.
  auto made = std::make_unique<TierFileState>(
      [path](const fs::FidMsg &fid, uint32_t first, uint32_t count,
             fs::braskgateway::ClusterAccessInfo *out) {
        return GetAccessToken(path, fid, first, count, out);
      });
  // Ownership goes to the inode here; from now on the returned pointer is the one to use.
  return static_cast<TierFileState *>(inode->InstallTierState(std::move(made)));
}

TierFileState *ExistingTierFileState(Inode *inode) {
  return static_cast<TierFileState *>(inode->tierState());
}

bool FennClient::IsContainerOffline(Inode *inode, uint32_t cid) {
  TierFileState *state = inode != nullptr ? ExistingTierFileState(inode) : nullptr;
  return state != nullptr && state->tokens.offline().IsOffline(cid);
}

}  // namespace tesk
