// The table of operations an embedding host takes from the library:
// entry points by slot, empty slots null, and slot 40 a completion hook
// (user data, error) that the host fills. Nothing in the library reads it.
#pragma once

#include "tesk/export.h"

namespace tesk {

constexpr int kAsyncOpsTableSlots = 41;
constexpr int kAsyncOpsCompletionHookSlot = 40;

enum AsyncOpsSlot {
  kSlotSendGrixRequest = 7,
  kSlotInitWorkerPool = 9,
  kSlotReadBuffer = 11,
  kSlotWriteBuffer = 12,
  kSlotClose = 13,
  kSlotInitClient = 14,
  kSlotOpenFid = 16,
  kSlotFileStat = 17,
  kSlotSyncConfirm = 19,
  kSlotSendRpcToKrell = 26,
  kSlotLargePageAlloc = 37,
  kSlotLargePageFree = 38,
  kSlotLargePageRegion = 39,
};

// Exported with C linkage, so that a host finds it by its plain name.
extern "C" TESK_EXPORT void *AsyncOpsTable[kAsyncOpsTableSlots];

}  // namespace tesk
