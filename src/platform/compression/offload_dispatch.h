// What compression offload needs of the dispatcher: the caller's CPU slot,
// starting a dispatcher thread on a slot, handing a work item to a slot and
// a timer on the caller's own slot. The library's per-CPU dispatcher serves
// unless another is installed (tests run the slots by hand through one).
#pragma once

#include <cstdint>

#include "rpc/runtime/dispatch.h"

namespace tesk {

// A queued step: called on the target slot with its user data and argument.
using OffloadCallback = WorkItemCallback;
// The header of a queued step or timer, embedded in the job.
using OffloadWorkItem = WorkItemHeader;

class OffloadDispatch {
 public:
  virtual ~OffloadDispatch() = default;
  // CPU slot of the calling thread (0 for threads that never registered).
  virtual uint16_t CallerCpu() = 0;
  // Starts a thread that registers as slot (instance, cpu) and runs that
  // slot's loop for ever. False when the thread cannot be created.
  virtual bool StartDispatcherThread(int instance, int cpu) = 0;
  // Queues `item` to slot `cpu` of the caller's instance.
  virtual void DispatchToCpu(int cpu, OffloadCallback callback, void *userData,
                             int32_t argument, uint64_t context,
                             OffloadWorkItem *item) = 0;
  // Runs `item` on the caller's own slot after `delayMs`.
  virtual void DispatchAddTimer(uint64_t delayMs, OffloadCallback callback,
                                void *userData, int32_t argument,
                                uint64_t context, OffloadWorkItem *item) = 0;
};

// The installed dispatcher, or the library's own.
OffloadDispatch *GetOffloadDispatch();
// Installs `dispatch`; null gives the library's own back.
void SetOffloadDispatch(OffloadDispatch *dispatch);

}  // namespace tesk
