#include "table/replication/index_sync_rule.h"

#include <algorithm>

namespace tesk {

IndexSyncState DecideIndexSync(int64_t putTime, const ReplicaStatusList &indexes) {
  IndexSyncState state;
  int64_t lag = 0;
  for (const auto &index : indexes) {
    if (index.lrpts() >= putTime) continue;
    state.synced = false;
    // A lag beyond the cap (or beyond 64 bits) is the cap.
    int64_t behind = 0;
    if (__builtin_sub_overflow(putTime, index.lrpts(), &behind) || behind > kMaxIndexWaitMs) {
      behind = kMaxIndexWaitMs;
    }
    lag = std::max(lag, behind);
  }
  if (!state.synced) state.waitMs = std::clamp<int64_t>(lag, 1, kMaxIndexWaitMs);
  return state;
}

}  // namespace tesk
