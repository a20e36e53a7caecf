// What the tiered road keeps on one open file: its token cache (with the
// offline backend containers) and its tiered read-ahead detector.
#pragma once

#include <mutex>

#include "fs/inode/inode.h"
#include "tier/tokens/stripelet_token_cache.h"
#include "tier/readahead/tiered_read_ahead_state.h"

namespace tesk {

class DataPath;

class TierFileState : public InodeTierState {
 public:
  explicit TierFileState(ClusterAccessFetcher fetcher) : tokens(std::move(fetcher)) {}
  StripeletTokenCache tokens;
  std::mutex raLock;  // guards readAhead
  TieredReadAheadState readAhead;
};

// The file's state, made on first use.
TierFileState *TierFileStateOf(DataPath *path, Inode *inode);
// The file's state when it has one, else null.
TierFileState *ExistingTierFileState(Inode *inode);

}  // namespace tesk
