#include "fake_rpc_position.h"

namespace tesk::testing {

namespace {

thread_local int t_cpu = 0;
thread_local int t_instance = 0;

int Position(int *instance) {
  *instance = t_instance;
  return t_cpu;
}

}  // namespace

PoseAsCpu::PoseAsCpu(int cpu, int instance)
    : previous_cpu_(t_cpu), previous_instance_(t_instance) {
  SetDispatcherPositionSource(Position);
  t_cpu = cpu;
  t_instance = instance;
}

PoseAsCpu::~PoseAsCpu() {
  t_cpu = previous_cpu_;
  t_instance = previous_instance_;
}

}  // namespace tesk::testing
