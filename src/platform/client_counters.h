// Process-wide counters of client activity.
#pragma once

#include <atomic>
#include <cstdint>

namespace tesk {

struct ClientCounters {
  // Tasks accepted by a pool and not yet taken by one of its workers.
  std::atomic<int64_t> threadPoolQueued{0};
  std::atomic<int64_t> highPriThreadPoolQueued{0};
  // Result arenas of the table layer: made for gets, made for multi-tablet
  // gets, and freed.
  std::atomic<int64_t> getArenas{0};
  std::atomic<int64_t> multiGetArenas{0};
  std::atomic<int64_t> arenasFreed{0};
  // Rows the table servers answered to gets and multi-tablet gets.
  std::atomic<int64_t> getRowsReceived{0};
  // Rows of every scan reply, and the sum of the replies' processed-rows
  // figure (field 6).
  std::atomic<int64_t> scanRowsReceived{0};
  std::atomic<int64_t> scanRowsProcessed{0};
};

ClientCounters &GetClientCounters();

}  // namespace tesk
