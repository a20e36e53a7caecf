// Hands a work item back to a node's dispatcher slot after some real time.
// The slots' timers run on the library's clock, which a test's clock may
// hold still: a long-polled answer waits on real time here instead, so
// that it still ends and a parked caller is still answered.
#pragma once

#include <cstdint>

#include "rpc/runtime/dispatch.h"

namespace tesk {
namespace testcluster {

// Queues `callback(data, 0)` to slot (instance, cpu) once `delay_ms` of
// real time have passed. Usable from any thread.
void RequeueAfterRealMs(uint32_t delay_ms, int instance, int cpu, WorkItemCallback callback,
                        void *data, WorkItemHeader *item);

}  // namespace testcluster
}  // namespace tesk
