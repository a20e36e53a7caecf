// async/api: the entry points that an embedding host drives and the work
// areas of their operations, with the makers of their slabs. Uses
// async/steps and the core of src/async.
//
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

#include "async/api/api_work_areas.h"
#include "async/api/fid_work_areas.h"
#include "async/api/path_work_areas.h"
#include "async/pass_through.h"
#include "async/work_area.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/address/ip_addr.h"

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

// A request to a service of this node (program 32 or 39) at `port`: one
// attempt on dispatcher slot 6.
int AsyncSendRpcToLocalService(AsyncClient *client, uint16_t port, uint16_t program,
                               uint16_t procedure, const uint8_t *request,
                               int32_t request_length, ReplyCopy reply_copy,
                               void *reply_copy_arg, WorkItemCallback completion,
                               void *user_data);

// File ids. Null clients and ids, and negative offsets or lengths, are
// refused with 22 through the completion.
int AsyncAdviseFid(AsyncClient *client, const FidRecord *fid, int64_t offset, int64_t length,
                   uint8_t will_need, WorkItemCallback completion, void *user_data);
// The ids of chunks [first, first + count) of the file into out[0..count)
// (cid 0 for holes; left as they were on failure); *past_end (optional) is
// set when the file's chunks end inside the range.
int AsyncFetchFids(AsyncClient *client, const FidRecord *fid, uint64_t first, uint32_t count,
                   FidRecord *out, uint8_t *past_end, WorkItemCallback completion,
                   void *user_data);
// An unnamed file in container `cid` that removes itself unless confirmed:
// type 1..13 (the server takes 1 and 6), subtype 1..14, compression type
// 2..31 (31: none), its chunk size and the index of the chunk it stands
// for; `parent` (null or cid 0: none) owns it. *out is zeroed, then holds
// the new id on success, *reply_value the reply's number. completion(user
// data, error, out).
int AsyncCreateFid(AsyncClient *client, uint32_t cid, const FidRecord *parent, uint32_t type,
                   uint32_t subtype, uint32_t compression, uint64_t chunk_size,
                   uint64_t chunk_index, FidRecord *out, uint64_t *reply_value,
                   AsyncFidCompletion completion, void *user_data);
// Removes an unnamed file; completion(user data, error, pass_through),
// called after the work area went back.
int AsyncDeleteFid(AsyncClient *client, const FidRecord *fid, void *pass_through,
                   AsyncFidCompletion completion, void *user_data);

// Containers to create files in, from the master location server, entered
// into the client's container location cache: `value` and `flag` are the
// caller's; `address` (null: this process's own, port 0) and `port` say
// where the client is. When both are given, *reply_bytes and
// *reply_length hold the serialised reply while the completion runs.
int AsyncContainerAssign(AsyncClient *client, int32_t value, uint8_t flag,
                         const IpAddr *address, uint16_t port, uint8_t **reply_bytes,
                         int32_t *reply_length, WorkItemCallback completion, void *user_data);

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
// The forms the host's table holds: the buffer as a record, an ignored
// argument before the offset; no credentials for the read.
struct AsyncBufferRecord {
  uint8_t *data;
  uint64_t length;
};
void AsyncReadBuffer(AsyncOpenFile *file, const AsyncBufferRecord *buffer, void *ignored,
                     int32_t offset, int64_t *result, WorkItemCallback completion,
                     void *user_data);
void AsyncWriteBuffer(AsyncOpenFile *file, const AsyncBufferRecord *buffer, void *ignored,
                      int32_t offset, int64_t *result, bool keep_result,
                      AsyncWriteCompletion completion, void *user_data);
// Makes written data durable and confirmed at the file servers: the file's
// own id first, then `chunk` (null or cid 0: none) and the chunk ids that
// writes through the open file reached. `target` as for AsyncFileStat; a
// null `fid` with the open file first waits for its write-behind writes
// and reports their first error. On success the attributes the file's own
// id reported fill the outputs they name. `pass_through` is the host's
// and not used here. Worker job.
int AsyncSyncConfirm(void *target, const FidRecord *fid, const FidRecord *chunk,
                     void *pass_through, uint64_t *lblocks, uint64_t *nblocks, uint64_t *mtime,
                     uint64_t *fileSize, WorkItemCallback completion, void *user_data);
// Waits for the file's write-behind writes, releases the file and reports
// their first error. Worker job.
int AsyncClose(AsyncOpenFile *file, WorkItemCallback completion, void *user_data);

// By path; each a worker job (0 queued, -1 without a pool).
// Attributes of the object `path` names, following links: the outputs as
// AsyncFileStat's, the packed type (type << 16 | subtype) and, when `fid`
// is not null, its id. No client: 2. The argument after `fid` is ignored.
int AsyncFileStatByPath(AsyncClient *client, const char *path, uint64_t *lblocks,
                        uint64_t *nblocks, uint64_t *mtime, uint64_t *fileSize,
                        uint32_t *typeWord, FidRecord *fid, void *ignored,
                        WorkItemCallback completion, void *user_data);
// Walks `path` as the user of `creds` (null: the client's user), following
// a final link when `follow` is set; the other three flags are carried for
// the host and change nothing here. *result is filled as PathWalkResult
// says; completion(user data, error, error).
int AsyncPathWalk(AsyncClient *client, const char *path, uint8_t follow, uint8_t flag2,
                  uint8_t flag3, uint8_t flag4, PathWalkResult *result,
                  const AsyncCredBlock *creds, AsyncPathWalkCompletion completion,
                  void *user_data);
// Opens `path` (flags 0x1 write, 0x2 read and write; 0x100 creates it with
// `mode` first, and with 0x400 an existing file fails with 17). A null
// client takes the default cluster's, for a path that begins with "/".
int AsyncOpen(AsyncClient *client, const char *path, uint32_t flags, uint32_t mode,
              AsyncOpenFile **out, WorkItemCallback completion, void *user_data);

// Administration.
// The path of a file id: *out holds it while the completion runs (null on
// failure); completion(user data, error, error). Worker job.
int AsyncGetPathFromFid(AsyncClient *client, const FidRecord *fid, char **out,
                        AsyncPathWalkCompletion completion, void *user_data);
// Sets the chunk size of the open file, then makes chunks[i] (cid 0: none)
// chunk i of it; `chunks` stays the caller's until the completion. A null
// file or list, a count below 1 or a chunk size of 0: 22.
int AsyncImportFileChunks(AsyncOpenFile *file, const FidRecord *chunks, int32_t count,
                          uint64_t chunk_size, WorkItemCallback completion, void *user_data);
// Object-store accounts and buckets, each a worker job. Names take at most
// 63 characters and the bucket text 1023 (null bucket text and third
// name: empty); a longer one, a null client, name or second name (and for
// an account its properties) is refused with 22. *error_text (when not
// null) receives the address of the operation's error text, readable
// while the completion runs.
int AsyncCreateAccount(AsyncClient *client, const char *name, const char *second,
                       const uint8_t *properties, uint32_t properties_length, char **error_text,
                       WorkItemCallback completion, void *user_data);
int AsyncCreateBucket(AsyncClient *client, const char *bucket_text, const char *name,
                      const char *second, const char *third, int32_t value1, int32_t value2,
                      void *pointer1, void *pointer2, char **error_text,
                      WorkItemCallback completion, void *user_data);
int AsyncDeleteAccount(AsyncClient *client, const char *name, const char *second,
                       char **error_text, WorkItemCallback completion, void *user_data);
int AsyncRemoveBucket(AsyncClient *client, const char *name, const char *second,
                      char **error_text, WorkItemCallback completion, void *user_data);

// Network interfaces, serialised as a ListInterfaceInfo: result(length,
// bytes, result_arg) while the bytes live, then done(done_arg, 0). The
// server form reports the file servers of this node; the client form is
// empty.
using AsyncBytesResult = void (*)(int32_t length, const uint8_t *bytes, void *arg);
void AsyncGetServerInterfaces(AsyncClient *client, AsyncBytesResult result, void *result_arg,
                              WorkItemCallback done, void *done_arg);
void AsyncGetClientInterfaces(AsyncClient *client, AsyncBytesResult result, void *result_arg,
                              WorkItemCallback done, void *done_arg);

// Synchronous housekeeping on a client.
void AsyncSetRdmaAllowed(AsyncClient *client, int32_t allowed);
// Drops directory `dir_path` (its first `path_length` characters) and its
// table subdirectories "olt" and "odt" from the client's name caches, and
// the entries (parent, name), (dir, "olt"), (dir, "odt"). Null arguments:
// nothing is done. The third argument is ignored.
void AsyncInvalidateDirCaches(AsyncClient *client, const char *name, void *ignored,
                              const char *dir_path, int32_t path_length, const FidRecord *dir,
                              const FidRecord *parent);

// The client the asynchronous layer was started for (null before).
AsyncClient *AsyncLayerClient();

}  // namespace tesk
