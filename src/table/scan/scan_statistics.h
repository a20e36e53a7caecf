// Process-wide counts of what scans received: rows, and the servers'
// processed-rows figure of each reply.
#pragma once

#include <cstdint>

namespace tesk {

struct ScanStatistics {
  static void Add(int64_t rows, uint64_t processed);
  static int64_t Rows();
  static uint64_t Processed();
};

}  // namespace tesk
