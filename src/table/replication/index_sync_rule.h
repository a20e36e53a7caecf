// Whether the secondary indexes of a table have caught up with a put,
// from the put's time stamp and each index's last replicated put time
// stamp (milliseconds).
#pragma once

#include <cstdint>

#include "table/replication/replica_stats_merge.h"

namespace tesk {

// Longest wait an estimate asks for.
constexpr int64_t kMaxIndexWaitMs = 10000;

struct IndexSyncState {
  bool synced = true;
  int64_t waitMs = 0;  // 0 when synced
};

// Synced when every index has been brought up to `putTime` (no index:
// synced). Otherwise the wait is the lag of the index furthest behind,
// at least 1 and at most kMaxIndexWaitMs.
IndexSyncState DecideIndexSync(int64_t putTime, const ReplicaStatusList &indexes);

}  // namespace tesk
