/*
 * Gives a host untyped entry points that it finds by slot number. FillAsyncOpsSlots holds the one
 * ordered list, and a static object copies it into the exported AsyncOpsTable during library load.
 * Positions in that list have to agree with the AsyncOpsSlot values.
 */
#include "async/host/async_ops_table.h"

#include "async/api/async_api.h"
#include "async/host/host_bootstrap.h"
#include "async/host/rpc_stats_block.h"

namespace tesk {

namespace {

template <typename F>
void *Slot(F *function) {
  // The cast drops the signature, so a caller must cast back to the exact function type before
  // calling.
  return reinterpret_cast<void *>(function);
}

}  // namespace

void FillAsyncOpsSlots(void **slots) {
  // Position alone decides the slot: index 10 holds AsyncOpen, matching kSlotOpen. Dropping an
  // entry instead of putting nullptr in its place would shift all those behind it.
  void *const entries[kAsyncOpsSlotCount] = {
    Slot(InitDefaultClusterSecurity),  // 0
    Slot(StartHostRpc),           // 1
    Slot(GetBindingForAddresses),  // 2
    Slot(SendHostRequest),        // 3
    Slot(SendHostReply),          // 4
    nullptr,                      // 5 empty
    Slot(AsyncContainerAssign),   // 6
    Slot(AsyncSendGrixRequest),   // 7
    nullptr,                      // 8 empty
    Slot(AsyncInitWorkerPool),    // 9
    Slot(AsyncOpen),              // 10
    Slot(AsyncReadBuffer),        // 11
    Slot(AsyncWriteBuffer),       // 12
    Slot(AsyncClose),             // 13
    Slot(AsyncInitClient),        // 14
    Slot(AsyncCreateFid),         // 15
    Slot(AsyncOpenFid),           // 16
    Slot(AsyncFileStat),          // 17
    Slot(AsyncFileStatByPath),    // 18
    Slot(AsyncSyncConfirm),       // 19
    Slot(AsyncGetPathFromFid),    // 20
    Slot(AsyncDeleteFid),         // 21
    Slot(AsyncCreateBucket),      // 22
    Slot(AsyncRemoveBucket),      // 23
    Slot(AsyncCreateAccount),     // 24
    Slot(AsyncDeleteAccount),     // 25
    Slot(AsyncSendRpcToKrell),    // 26
    Slot(AsyncSendRpcToLocalService),  // 27
    Slot(AsyncPathWalk),          // 28
    Slot(AsyncAdviseFid),         // 29
    Slot(AsyncImportFileChunks),  // 30
    Slot(AsyncGetServerInterfaces),  // 31
    Slot(AsyncGetClientInterfaces),  // 32
    Slot(AsyncSetRdmaAllowed),    // 33
    Slot(AsyncInvalidateDirCaches),  // 34
    Slot(AsyncFetchFids),         // 35
    Slot(GetRpcStatsBlock),       // 36
    Slot(AsyncLargePageAlloc),    // 37
    Slot(AsyncLargePageFree),     // 38
    Slot(AsyncLargePageRegion),   // 39
  };
  // Writes indexes 0 to 39, so a completion hook already stored in slot 40 survives another fill.
  for (int i = 0; i < kAsyncOpsSlotCount; ++i) slots[i] = entries[i];
}

// Null before any constructor runs, so another static constructor may still see empty slots.
void *AsyncOpsTable[kAsyncOpsTableSlots] = {};

namespace {

// Fills the table when the library loads; slot 40 stays null, the host's
// completion hook.
struct AsyncOpsTableFiller {
  AsyncOpsTableFiller() { FillAsyncOpsSlots(AsyncOpsTable); }
} asyncOpsTableFiller;

}  // namespace

}  // namespace tesk
