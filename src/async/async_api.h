// The asynchronous API that an embedding server drives through
// AsyncOpsTable: each entry point takes a work area, starts the first step
// of its operation (or queues a job on the asynchronous worker pool) and
// returns at once; the caller's completion later receives its user data
// first and the error (0 or positive) second, exactly once.
//
// Offsets and lengths are 64-bit inside the layer. Where an entry point
// carries one in a narrower or signed argument, a value that does not fit
// (a length above 2^31 - 1, a negative offset) is refused with 22 through
// the completion, never cut.
#pragma once

#include <cstdint>

#include "async/api_work_areas.h"
#include "async/pass_through.h"
#include "async/work_area.h"
#include "rpc/dispatch.h"

namespace tesk {

class AsyncClient;
struct AsyncOpenFile;

// Open flags of AsyncOpenFid.
constexpr uint32_t kAsyncOpenWrite = 0x2;
constexpr uint32_t kAsyncOpenSkipPermission = 0x100;

// In-flight writes of one inode above which a write's completion waits.
constexpr int32_t kAsyncWriteGate = 128;

// Generic requests.
int AsyncSendRpcToKrell(AsyncClient *client, const FidRecord *fid, uint16_t program,
                        uint16_t procedure, const uint8_t *request, int32_t request_length,
                        ReplyCopy reply_copy, void *reply_copy_arg, WorkItemCallback completion,
                        void *user_data);
int AsyncSendGrixRequest(AsyncClient *client, uint16_t program, uint16_t procedure,
                         const uint8_t *request, int32_t request_length, ReplyCopy reply_copy,
                         void *reply_copy_arg, WorkItemCallback completion, void *user_data);

// Pools.
int AsyncInitWorkerPool(int threads);
int AsyncLargePageAlloc(int32_t count, uint8_t **buffers, int32_t *obtained,
                        WorkItemCallback completion, void *user_data);
void AsyncLargePageFree(int32_t count, uint8_t *const *buffers);
void AsyncLargePageRegion(uint8_t **start, int64_t *bytes);

// Client start: the client of `cluster` (null, "" or "default" in any case:
// the default cluster) in *client; with the object-store flag (low byte)
// the first success also starts the asynchronous layer. Queued on the
// worker pool: 0, or -1 without a pool (the operation never completes).
int AsyncInitClient(const char *cluster, int32_t object_store, AsyncClient **client,
                    WorkItemCallback completion, void *user_data);

// Files. `target` is the client when `fid` is given, else the open file.
int AsyncFileStat(void *target, const FidRecord *fid, uint64_t *lblocks, uint64_t *nblocks,
                  uint64_t *mtime, uint64_t *fileSize, WorkItemCallback completion,
                  void *user_data);
int AsyncOpenFid(AsyncClient *client, const FidRecord *fid, uint32_t flags, AsyncOpenFile **out,
                 const AsyncCredBlock *creds, WorkItemCallback completion, void *user_data);
// *result: the bytes read (0 on failure).
void AsyncRead(AsyncOpenFile *file, uint8_t *buffer, uint64_t length, int32_t offset,
               int64_t *result, const AsyncCredBlock *creds, WorkItemCallback completion,
               void *user_data);
// keep_result set: the completion tells the write's own outcome, *result
// the bytes written. Clear (write-behind): `buffer` must be a large-page
// buffer, which the library now owns; success with the full length is
// reported at once, and an error met later is reported by the next
// AsyncSyncConfirm or AsyncClose of the file.
void AsyncWrite(AsyncOpenFile *file, const uint8_t *buffer, uint64_t length, int32_t offset,
                int64_t *result, bool keep_result, AsyncWriteCompletion completion,
                void *user_data);
// Waits for the file's write-behind writes, then reports their first error
// or the file's attributes. `target` as for AsyncFileStat. Worker job.
int AsyncSyncConfirm(void *target, const FidRecord *fid, uint64_t *lblocks, uint64_t *nblocks,
                     uint64_t *mtime, uint64_t *fileSize, WorkItemCallback completion,
                     void *user_data);
// Waits for the file's write-behind writes, releases the file and reports
// their first error. Worker job.
int AsyncClose(AsyncOpenFile *file, WorkItemCallback completion, void *user_data);

// The client the asynchronous layer was started for (null before).
AsyncClient *AsyncLayerClient();

}  // namespace tesk
