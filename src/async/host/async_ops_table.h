// async/host: what an embedding host takes from the library: the operation
// table, the bootstrap operations (default-cluster security), raw requests
// and the RPC statistics block. Uses async/api and the core of src/async.
//
// The table of operations an embedding host takes from the library:
// entry points by slot, empty slots null, and slot 40 a completion hook
// (user data, error) that the host fills. Nothing in the library reads it.
#pragma once

#include "tesk/export.h"

namespace tesk {

constexpr int kAsyncOpsTableSlots = 41;
// Slots 0 to 39: the operations every host table starts with.
constexpr int kAsyncOpsSlotCount = 40;
constexpr int kAsyncOpsCompletionHookSlot = 40;

enum AsyncOpsSlot {
  kSlotInitDefaultClusterSecurity = 0,
  kSlotStartHostRpc = 1,
  kSlotGetBindingForAddresses = 2,
  kSlotSendHostRequest = 3,
  kSlotSendHostReply = 4,
  kSlotContainerAssign = 6,
  kSlotSendGrixRequest = 7,
  kSlotInitWorkerPool = 9,
  kSlotOpen = 10,
  kSlotReadBuffer = 11,
  kSlotWriteBuffer = 12,
  kSlotClose = 13,
  kSlotInitClient = 14,
  kSlotCreateFid = 15,
  kSlotOpenFid = 16,
  kSlotFileStat = 17,
  kSlotFileStatByPath = 18,
  kSlotSyncConfirm = 19,
  kSlotGetPathFromFid = 20,
  kSlotDeleteFid = 21,
  kSlotCreateBucket = 22,
  kSlotRemoveBucket = 23,
  kSlotCreateAccount = 24,
  kSlotDeleteAccount = 25,
  kSlotSendRpcToKrell = 26,
  kSlotSendRpcToLocalService = 27,
  kSlotPathWalk = 28,
  kSlotAdviseFid = 29,
  kSlotImportFileChunks = 30,
  kSlotGetServerInterfaces = 31,
  kSlotGetClientInterfaces = 32,
  kSlotSetRdmaAllowed = 33,
  kSlotInvalidateDirCaches = 34,
  kSlotFetchFids = 35,
  kSlotRpcStatsBlock = 36,
  kSlotLargePageAlloc = 37,
  kSlotLargePageFree = 38,
  kSlotLargePageRegion = 39,
};

// Writes the entries of slots 0 to 39 into `slots`.
void FillAsyncOpsSlots(void **slots);

// Exported with C linkage, so that a host finds it by its plain name.
extern "C" TESK_EXPORT void *AsyncOpsTable[kAsyncOpsTableSlots];

}  // namespace tesk
