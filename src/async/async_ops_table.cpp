#include "async/async_ops_table.h"

#include "async/async_api.h"

namespace tesk {

namespace {

template <typename F>
void *Slot(F *function) {
  return reinterpret_cast<void *>(function);
}

}  // namespace

void *AsyncOpsTable[kAsyncOpsTableSlots] = {
    nullptr,                      // 0 table-store security start
    nullptr,                      // 1 host RPC start
    nullptr,                      // 2 bindings for addresses
    nullptr,                      // 3 host request
    nullptr,                      // 4 host reply
    nullptr,                      // 5 empty
    nullptr,                      // 6 container assignment
    Slot(AsyncSendGrixRequest),   // 7
    nullptr,                      // 8 empty
    Slot(AsyncInitWorkerPool),    // 9
    nullptr,                      // 10 open by path
    Slot(AsyncRead),              // 11
    Slot(AsyncWrite),             // 12
    Slot(AsyncClose),             // 13
    Slot(AsyncInitClient),        // 14
    nullptr,                      // 15 create by id
    Slot(AsyncOpenFid),           // 16
    Slot(AsyncFileStat),          // 17
    nullptr,                      // 18 stat by path
    Slot(AsyncSyncConfirm),       // 19
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 20-25
    Slot(AsyncSendRpcToKrell),    // 26
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 27-32
    nullptr, nullptr, nullptr, nullptr,                    // 33-36
    Slot(AsyncLargePageAlloc),    // 37
    Slot(AsyncLargePageFree),     // 38
    Slot(AsyncLargePageRegion),   // 39
    nullptr,                      // 40 the host's completion hook
};

}  // namespace tesk
