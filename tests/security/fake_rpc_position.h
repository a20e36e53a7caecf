// Registers the calling test thread as the dispatcher thread of a CPU slot
// and RPC instance for a scope.
#pragma once

#include "security/rpc_context.h"

namespace tesk::testing {

class PoseAsCpu {
 public:
  PoseAsCpu(int cpu, int instance = 0);
  ~PoseAsCpu();
  PoseAsCpu(const PoseAsCpu &) = delete;
  PoseAsCpu &operator=(const PoseAsCpu &) = delete;

 private:
  int previous_cpu_;
  int previous_instance_;
};

}  // namespace tesk::testing
