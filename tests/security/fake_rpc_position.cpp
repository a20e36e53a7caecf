/*
 * Reads the thread's dispatcher position before registering another and restores it on
 * destruction, so nested scopes unwind in order.
 */
#include "fake_rpc_position.h"

#include "rpc/runtime/dispatch.h"

namespace tesk::testing {

PoseAsCpu::PoseAsCpu(int cpu, int instance) {
  previous_cpu_ = CurrentDispatcherCpu(&previous_instance_);
  RegisterDispatcherThread(cpu, instance);
}

PoseAsCpu::~PoseAsCpu() { RegisterDispatcherThread(previous_cpu_, previous_instance_); }

}  // namespace tesk::testing
