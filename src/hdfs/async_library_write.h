// The write of the asynchronous layer that takes whole C API writes while
// the client's data path is switched to that layer (TESK_USE_ASYNC_DATA_PROCS
// "1"): the layer's AsyncLibraryWrite unless another is installed; with
// none installed, writes stay on the synchronous path.
#pragma once

#include <cstdint>

namespace tesk {

class FennClient;
class HdfsFileImpl;

// Bytes written, or -1 with errno; `offset` is used when `positioned`.
using AsyncLibraryWriteFn = int64_t (*)(HdfsFileImpl *file, FennClient *client, bool positioned,
                                        const void *buffer, uint64_t offset, int64_t length);

void SetAsyncLibraryWrite(AsyncLibraryWriteFn write);
// The write to hand a call to now: null unless the switch is on and a
// write is installed.
AsyncLibraryWriteFn AsyncLibraryWriteInUse();

}  // namespace tesk
