/*
 * Entry points of the asynchronous API and the callbacks that finish them. An operation takes a
 * work area, copies its arguments there and starts a step or a worker job; the matching callback
 * later writes the outputs, calls the user's completion and gives the area back. Client start uses
 * a heap job instead, and the large-page calls go straight to the pool. Sync and close run on
 * workers because they first drain the file's write-behind writes. An open file holds one inode
 * reference, taken by the open and released by the close, so a file must not be used once its
 * close is submitted.
 */
#include "async/api/async_api.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "async/api/request_work_areas.h"
#include "async/async_client.h"
#include "async/async_layer.h"
#include "async/async_open_file.h"
#include "async/large_page_pool.h"
#include "fs/inode/inode.h"
#include "fs/inode/inode_table.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// Set by AsyncInitClientJob when a client is started for the object store; a later start of that
// kind replaces it.
std::atomic<AsyncClient *> g_layer_client{nullptr};
// Must be set before the client start job runs, or that job ends with kInvalid.
std::atomic<AsyncClientDirectory *> g_directory{nullptr};

// The two stamps differ only in the source they record: STAMP for API entries and step callbacks,
// STAMP_JOB for the sync and close code.
#define STAMP(area) TESK_STAMP_STEP(&(area)->header, kAsyncApiSource)
#define STAMP_JOB(area) TESK_STAMP_STEP(&(area)->header, kAsyncProcSource)

int32_t Positive(int32_t error) { return error < 0 ? -error : error; }

// A length or offset the 32-bit arguments can carry.
bool FitsIo(uint64_t length, int32_t offset) { return length <= INT32_MAX && offset >= 0; }

// The queue item lives inside the work area, so the area must not be given back before the job has
// run. The job receives the area as its context.
template <typename T>
void Submit(T *area, WorkItemCallback job, int *result) {
  area->item.argument = 0;
  area->item.context = area;
  area->item.callback = job;
  *result = AsyncWorkerPool::Submit(&area->item);
}

// --- generic requests

void KrellRequestTrampoline(void *data, int32_t error) {
  auto *area = static_cast<SendRpcToKrellWA *>(data);
  STAMP(area);
  // The completion and its user data are read from the area, so this call comes before
  // ReturnWorkArea; after that the area may serve another operation.
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

void GrixRequestTrampoline(void *data, int32_t error) {
  auto *area = static_cast<SendGrixRequestWA *>(data);
  STAMP(area);
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

// --- attributes

void WriteAttrOutputs(const FileAttr &attr, uint64_t *lblocks, uint64_t *nblocks,
                      uint64_t *mtime, uint64_t *fileSize) {
  *mtime = static_cast<uint64_t>(attr.mtime);
  *lblocks = attr.lblocks;
  *nblocks = attr.nblocks;
  *fileSize = attr.fileSize;
}

// Hands the attributes (on success) and the status to the caller, and gives
// the work area back.
template <typename Area>
void CompleteWithAttrs(Area *area, int32_t error) {
  // On an error the caller's four output cells keep their old values.
  if (error == 0) {
    WriteAttrOutputs(area->attr, area->lblocks, area->nblocks, area->mtime, area->fileSize);
  }
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

void FileStatTrampoline(void *data, int32_t error) {
  auto *area = static_cast<FileStatWA *>(data);
  STAMP(area);
  CompleteWithAttrs(area, error);
}

// --- open by id

uint32_t RequestedAccess(uint32_t flags) {
  // The order of the tests decides when several flags are set: 0x3 gives 5 because 0x2 is tested
  // first, and 0x21 gives 4 because 0x9 matches on either of its bits.
  if (flags & 0x2) return 5;
  if (flags & 0x9) return 4;
  if (flags & 0x20) return 0x20;
  return 1;
}

// The check is skipped on the caller's flag, or, once the layer has started, for an inode whose
// cached type is 6 or 1 and whose subtype is 9. Without an inode only the flag counts.
bool PermissionCheckSkipped(uint32_t flags, Inode *inode) {
  if (flags & kAsyncOpenSkipPermission) return true;
  if (!AsyncLayerStarted() || inode == nullptr) return false;
  const FileAttr attr = inode->CachedAttr();
  return (attr.type == 6 || attr.type == 1) && attr.subtype == 9;
}

// Finishes an open in three stages: permission check, release of the inode on refusal, creation of
// the open file. The completion gets a positive error number or 0.
void OpenFidTrampoline(void *data, int32_t error) {
  auto *area = static_cast<AsyncOpenFidWA *>(data);
  STAMP(area);
  int32_t result = Positive(error);
  if (result == 0 && !PermissionCheckSkipped(area->flags, area->inode)) {
    const uint32_t mask = RequestedAccess(area->flags);
    uint32_t granted = 0;
    result = area->client->GetUserPermission(area->fid, mask, &granted);
    // The grant must equal the mask exactly: if 5 was asked and 4 granted, the open is denied
    // although the permission call itself succeeded.
    if (result == 0 && granted != mask) result = kDenied;
  }
  if (result != 0 && area->inode != nullptr) {
    // A refused open gives back the reference its open step took.
    area->client->inode_table()->Release(area->inode);
    // Clearing the pointer keeps the block below from building a file on a released inode, so *out
    // stays unwritten after a refusal.
    area->inode = nullptr;
  }
  if (area->inode != nullptr) {
    // A filelet is read chunk by chunk: its tiered read-ahead stops at the
    // end of the chunk.
    if (area->inode->CachedAttr().type == fs::FTFilelet) area->inode->SetNoRaSpill();
    // The new file takes over the inode reference of the open step; CloseJob releases it and
    // deletes the file.
    auto *file = new AsyncOpenFile();
    file->client_ = area->client;
    file->inode_ = area->inode;
    file->fid_ = area->fid;
    // A gidCount of -1 marks that the open got no credentials. AsyncRead tests the same mark on
    // the file before it falls back to the client's identity.
    if (area->creds.gidCount != -1) file->asyncCreds_ = area->creds;
    *area->out = file;
  }
  area->completion(area->userData, result);
  ReturnWorkArea(area);
}

// --- reads

void ReadTrampoline(void *data, int32_t result) {
  auto *area = static_cast<AsyncReadWA *>(data);
  STAMP(area);
  int32_t error = 0;
  // The result is a byte count, or negative with the reason in errno: -1 with errno 13 completes
  // with error 13, and with errno 0 it completes with EIO.
  if (result < 0) {
    error = errno != 0 ? errno : EIO;
    *area->result = 0;
  } else {
    *area->result = result;
  }
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

// --- writes

void DropWriteRef(AsyncWriteProcWA *area) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last holder.
  // Callers must not touch the area afterwards.
  if (area->refs.fetch_sub(1) == 1) ReturnWorkArea(area);
}

// Holds back the user's completion while the inode has more than kAsyncWriteGate writes in flight,
// which slows a caller that waits for it before writing more. The error travels through each retry
// and is reported unchanged at the end.
void WriteGate(void *data, int32_t error) {
  auto *area = static_cast<AsyncWriteProcWA *>(data);
  STAMP(area);
  if (area->inode->numAsyncWrites() > kAsyncWriteGate) {
    // Too many writes of this inode in flight: ask again later on its slot.
    if (DispatchGetCpu() == area->slot) {
      // Already on the right slot, so a timer is used: the check comes again later instead of at
      // once in a loop.
      DispatchAddTimer(1, WriteGate, area, error, 0, &area->header);
    } else {
      DispatchToCpu(area->slot, WriteGate, area, error, 0, &area->header);
    }
    // No reference is dropped here, since the pending retry still uses the area.
    return;
  }
  area->completion(area->userData, error, area->inode);
  DropWriteRef(area);
}

void WriteDone(void *data, int32_t error) {
  auto *area = static_cast<AsyncWriteProcWA *>(data);
  STAMP(area);
  // A write can also report failure through a negative result cell while error is 0; errno then
  // supplies the reason, or EIO if it is 0.
  if (error == 0 && *area->result < 0) error = errno != 0 ? errno : EIO;
  // The write leaves the count before the gate is asked, so it does not hold back its own
  // completion.
  area->inode->AsyncWriteEnded();
  WriteGate(area, error);
}

// Ends a write whose caller has already been given a success result. The data buffer goes back to
// the large-page pool on success and on failure, so a buffer written without keep_result must come
// from that pool and belongs to this code from then on.
void WriteBehindDone(void *data, int32_t error) {
  auto *area = static_cast<AsyncWriteProcWA *>(data);
  STAMP(area);
  uint8_t *buffer = const_cast<uint8_t *>(area->buffer);
  ProcessLargePagePool().Free(1, &buffer);
  area->inode->AsyncWriteEnded();
  if (error != 0) {
    TESK_TRACE(Client, Error, "write-behind of %u.%u.%u failed with %d, kept for the close",
               area->file->fid_.cid(), area->file->fid_.cinum(), area->file->fid_.uniq(), error);
  }
  // The caller was told of success already: the error waits for its sync
  // or close.
  AsyncOpenFile *file = area->file;
  // The file pointer was saved first because the area may be gone after this call. WriteEnded
  // comes last: once the count is down, a waiting CloseJob may delete the file.
  DropWriteRef(area);
  file->WriteEnded(error);
}

// --- sync and close (worker jobs)

void SyncConfirmDone(void *data, int32_t error) {
  auto *area = static_cast<SyncConfirmWA *>(data);
  STAMP_JOB(area);
  if (error == 0) {
    const fs::AttrMsg &attr = area->attr;
    // A field the reply does not carry leaves the caller's cell as it was. The modification time
    // is converted to milliseconds.
    if (attr.has_mtime()) *area->mtime = static_cast<uint64_t>(FileTimeToMs(attr.mtime()));
    if (attr.has_lblocks()) *area->lblocks = attr.lblocks();
    if (attr.has_nblocks()) *area->nblocks = attr.nblocks();
    if (attr.has_filesize()) *area->fileSize = attr.filesize();
  }
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

// Collects the chunks to confirm: the one the caller named, if any, then those written through the
// open file. When a file id was given there is no open file, so nothing is drained.
void SyncConfirmStart(void *data, int32_t) {
  auto *area = static_cast<SyncConfirmWA *>(data);
  STAMP_JOB(area);
  std::vector<fs::FidMsg> chunks;
  if (area->chunk.cid() != 0) chunks.push_back(area->chunk);
  Inode *inode = nullptr;
  if (area->file != nullptr) {
    // Write-behind writes finish first; the first error one met is the
    // sync's.
    const int32_t error = area->file->DrainWrites();
    if (error != 0) {
      SyncConfirmDone(area, error);
      return;
    }
    inode = area->file->inode_;
    for (const fs::FidMsg &written : area->file->WrittenChunks()) chunks.push_back(written);
  }
  // The step writes into the area's attributes and record, so the area stays taken until
  // SyncConfirmDone gives it back.
  SyncConfirm(area->client, inode, area->fid.cid() != 0 ? &area->fid : nullptr,
              std::move(chunks), &area->attr, SyncConfirmDone, area, &area->confirm);
}

void CloseJob(void *data, int32_t) {
  auto *area = static_cast<CloseWA *>(data);
  STAMP_JOB(area);
  AsyncOpenFile *file = area->file;
  // Waits for write-behind writes before the inode and file go away, as their callbacks still use
  // both. An error found here is reported, but the file is closed and deleted all the same.
  const int32_t error = file->DrainWrites();
  file->client_->inode_table()->Release(file->inode_);
  delete file;
  area->completion(area->userData, error);
  ReturnWorkArea(area);
}

// --- client start (worker job)

struct InitClientJob {
  char *name = nullptr;
  int32_t objectStore = 0;
  AsyncClient **out = nullptr;
  PoolWorkItem item;
  WorkItemCallback completion = nullptr;
  void *userData = nullptr;
};

void AsyncInitClientJob(void *data, int32_t) {
  auto *job = static_cast<InitClientJob *>(data);
  // Only the low byte counts: 1 means object store, while 0x100 counts as zero.
  const bool objectStore = (job->objectStore & 0xff) != 0;
  AsyncClientDirectory *directory = g_directory.load();
  AsyncClient *client = nullptr;
  int error = kInvalid;
  if (directory != nullptr) {
    // A null or empty name, or "default" in any letter case, selects the directory's default
    // cluster. If that name is empty too, error keeps its starting value kInvalid.
    if (job->name != nullptr && job->name[0] != '\0' && strcasecmp(job->name, "default") != 0) {
      error = 0;
      client = directory->GetClientForAsyncApi(job->name, objectStore, &error);
    } else {
      const std::string name = directory->DefaultClusterName();
      if (!name.empty()) {
        error = 0;
        client = directory->GetClientForAsyncApi(name.c_str(), objectStore, &error);
      }
    }
  }
  // No client with no error would otherwise pass as success. The next line then replaces error
  // with the outcome of starting the thread pools, and *out is written only if that is 0.
  if (client == nullptr && error == 0) error = kInvalid;
  if (client != nullptr) error = client->InitClientThreadPools();
  if (error == 0) {
    *job->out = client;
    if (objectStore) {
      // Stored before the layer is initialised, so code started by the layer already finds the
      // client through AsyncLayerClient.
      g_layer_client.store(client);
      AsyncLayerHooks hooks;
      hooks.client = client;
      hooks.periodic_check = [](void *layer_client) {
        static_cast<AsyncClient *>(layer_client)->PeriodicCheck();
      };
      AsyncLayerInitOnce(hooks);
    }
  }
  job->completion(job->userData, error);
  // The name came from strdup and so goes back with free, which accepts null; the job came from
  // new.
  free(job->name);
  delete job;
}

}  // namespace

// Only the pointer is kept, so the directory must outlive every client start that may use it.
void SetAsyncClientDirectory(AsyncClientDirectory *directory) { g_directory.store(directory); }
AsyncClientDirectory *GetAsyncClientDirectory() { return g_directory.load(); }
AsyncClient *AsyncLayerClient() { return g_layer_client.load(); }

int AsyncSendRpcToKrell(AsyncClient *client, const FidRecord *fid, uint16_t program,
                        uint16_t procedure, const uint8_t *request, int32_t request_length,
                        ReplyCopy reply_copy, void *reply_copy_arg, WorkItemCallback completion,
                        void *user_data) {
  auto *area = TakeWorkArea<SendRpcToKrellWA>();
  STAMP(area);
  // The id is copied into the area because the send gets a pointer to it and the caller's record
  // may be gone before the reply.
  FidMsgFromRecord(*fid, &area->fid);
  area->completion = completion;
  area->userData = user_data;
  const int result = SendRequestToKrell(&area->call, client->krell_route(), &area->fid, program,
                                        procedure, request, request_length, reply_copy,
                                        reply_copy_arg, false, KrellRequestTrampoline, area);
  // Refused before anything was sent: no completion follows.
  if (result != 0) ReturnWorkArea(area);
  return result;
}

int AsyncSendGrixRequest(AsyncClient *client, uint16_t program, uint16_t procedure,
                         const uint8_t *request, int32_t request_length, ReplyCopy reply_copy,
                         void *reply_copy_arg, WorkItemCallback completion, void *user_data) {
  auto *area = TakeWorkArea<SendGrixRequestWA>();
  STAMP(area);
  area->completion = completion;
  area->userData = user_data;
  const int result = SendRequestToGrix(&area->call, client->grix_route(), program, procedure,
                                       request, request_length, reply_copy, reply_copy_arg,
                                       GrixRequestTrampoline, area);
  // As with AsyncSendRpcToKrell, a nonzero return means that the completion will not run, so the
  // area is given back here.
  if (result != 0) ReturnWorkArea(area);
  return result;
}

int AsyncInitWorkerPool(int threads) { return AsyncWorkerPool::Init(threads); }

// The return value is 0 in every case; the outcome reaches the caller through the completion and
// *obtained.
int AsyncLargePageAlloc(int32_t count, uint8_t **buffers, int32_t *obtained,
                        WorkItemCallback completion, void *user_data) {
  ProcessLargePagePool().Alloc(count, buffers, obtained, completion, user_data);
  return 0;
}

void AsyncLargePageFree(int32_t count, uint8_t *const *buffers) {
  ProcessLargePagePool().Free(count, buffers);
}

void AsyncLargePageRegion(uint8_t **start, int64_t *bytes) {
  ProcessLargePagePool().GetRegion(start, bytes);
}

int AsyncInitClient(const char *cluster, int32_t object_store, AsyncClient **client,
                    WorkItemCallback completion, void *user_data) {
  auto *job = new InitClientJob();
  // The name is copied because the job runs later, when the caller's string may be gone. The
  // client output cell is not copied and must stay valid until the completion.
  job->name = cluster != nullptr ? strdup(cluster) : nullptr;
  job->objectStore = object_store;
  job->out = client;
  job->completion = completion;
  job->userData = user_data;
  job->item.context = job;
  job->item.callback = AsyncInitClientJob;
  return AsyncWorkerPool::Submit(&job->item);
}

// The type of target depends on fid: with an id it is an AsyncClient, without one an
// AsyncOpenFile, whose client and id are used. Callers must pass the matching pair.
int AsyncFileStat(void *target, const FidRecord *fid, uint64_t *lblocks, uint64_t *nblocks,
                  uint64_t *mtime, uint64_t *fileSize, WorkItemCallback completion,
                  void *user_data) {
  auto *area = TakeWorkArea<FileStatWA>();
  STAMP(area);
  AsyncClient *client = nullptr;
  if (fid != nullptr) {
    client = static_cast<AsyncClient *>(target);
    FidMsgFromRecord(*fid, &area->fid);
  } else {
    auto *file = static_cast<AsyncOpenFile *>(target);
    client = file->client_;
    area->fid = file->fid_;
  }
  area->lblocks = lblocks;
  area->nblocks = nblocks;
  area->mtime = mtime;
  area->fileSize = fileSize;
  area->attr = FileAttr();
  area->completion = completion;
  area->userData = user_data;
  return AsyncGetattr(client, area->fid, &area->attr, nullptr, FileStatTrampoline, area,
                      &area->getattr);
}

int AsyncOpenFid(AsyncClient *client, const FidRecord *fid, uint32_t flags, AsyncOpenFile **out,
                 const AsyncCredBlock *creds, WorkItemCallback completion, void *user_data) {
  auto *area = TakeWorkArea<AsyncOpenFidWA>();
  STAMP(area);
  area->client = client;
  FidMsgFromRecord(*fid, &area->fid);
  area->flags = flags;
  area->out = out;
  if (creds != nullptr) {
    area->creds = *creds;
  } else {
    area->creds.gidCount = -1;
  }
  // OpenFidTrampoline decides by this pointer whether there is a reference to release or a file to
  // build, so it must start as null.
  area->inode = nullptr;
  area->completion = completion;
  area->userData = user_data;
  return AsyncOpenById(client, area->fid, &area->inode, OpenFidTrampoline, area, &area->open);
}

void AsyncRead(AsyncOpenFile *file, uint8_t *buffer, uint64_t length, int32_t offset,
               int64_t *result, const AsyncCredBlock *creds, WorkItemCallback completion,
               void *user_data) {
  // A refused request completes on the caller's thread before AsyncRead returns, and no work area
  // is taken.
  if (!FitsIo(length, offset)) {
    *result = 0;
    completion(user_data, kInvalid);
    return;
  }
  auto *area = TakeWorkArea<AsyncReadWA>();
  STAMP(area);
  area->file = file;
  area->buffer = buffer;
  area->length = static_cast<int64_t>(length);
  area->offset = offset;
  area->result = result;
  area->completion = completion;
  area->userData = user_data;
  *result = 0;
  int error = 0;
  // The credentials of this call come first, then those stored at open, and last the identity of
  // the client.
  if (creds != nullptr) {
    CredentialsFromBlock(*creds, &area->creds);
  } else if (file->asyncCreds_.gidCount != -1) {
    CredentialsFromBlock(file->asyncCreds_, &area->creds);
  } else {
    area->creds.Clear();
    error = file->client_->AddCredentials(&area->creds);
  }
  if (error != 0) {
    // ReadTrampoline takes its error from errno when the result is negative, so the failure is
    // handed over in that form and is cleaned up like a failed read.
    errno = error;
    ReadTrampoline(area, -1);
    return;
  }
  AsyncLibhdfsRead(file, buffer, area->offset, area->length, area->creds, ReadTrampoline, area,
                   &area->read);
}

// With keep_result the completion waits for the write and *result gets its outcome. Without it,
// the write goes on behind the caller: *result is set to the full length at once, and a later
// error surfaces at the sync or close.
void AsyncWrite(AsyncOpenFile *file, const uint8_t *buffer, uint64_t length, int32_t offset,
                int64_t *result, bool keep_result, AsyncWriteCompletion completion,
                void *user_data) {
  if (!FitsIo(length, offset)) {
    completion(user_data, kInvalid, file->inode_);
    return;
  }
  auto *area = TakeWorkArea<AsyncWriteProcWA>();
  STAMP(area);
  area->file = file;
  area->buffer = buffer;
  area->keepResult = keep_result;
  // A write-behind write may end after the caller's cell is gone, so its real outcome goes into
  // the area itself.
  area->result = keep_result ? result : &area->ownResult;
  *area->result = 0;
  area->completion = completion;
  area->userData = user_data;
  area->inode = file->inode_;
  // The slot comes from the file id, so delayed completions of one file queue on the same slot:
  // cid 2049 and cinum 40 give the key 2089.
  area->slot = PickKrellWorkThread(file->fid_.cid() + file->fid_.cinum());
  // Counted before the write is sent, because its callback, which lowers the count, may run before
  // the send returns.
  area->inode->AsyncWriteStarted();
  if (keep_result) {
    area->refs.store(1);
    AsyncLibhdfsWrite(file, buffer, offset, static_cast<int64_t>(length), area->result,
                      WriteDone, area, &area->write);
    return;
  }
  // Two holders: the gate below and WriteBehindDone. They can finish in either order, and the
  // later one gives the area back.
  area->refs.store(2);
  // Also ahead of the send, so that a drain by sync or close cannot overlook this write;
  // WriteEnded is its counterpart.
  file->WriteStarted();
  AsyncLibhdfsWrite(file, buffer, offset, static_cast<int64_t>(length), area->result,
                    WriteBehindDone, area, &area->write);
  *result = static_cast<int64_t>(length);
  // Success is reported through the gate, so a caller with too many writes in flight is still held
  // back.
  WriteGate(area, 0);
}

void AsyncReadBuffer(AsyncOpenFile *file, const AsyncBufferRecord *buffer, void *,
                     int32_t offset, int64_t *result, WorkItemCallback completion,
                     void *user_data) {
  // No credentials are passed, so the read uses those stored in the file or else the client's.
  AsyncRead(file, buffer->data, buffer->length, offset, result, nullptr, completion, user_data);
}

void AsyncWriteBuffer(AsyncOpenFile *file, const AsyncBufferRecord *buffer, void *,
                      int32_t offset, int64_t *result, bool keep_result,
                      AsyncWriteCompletion completion, void *user_data) {
  AsyncWrite(file, buffer->data, buffer->length, offset, result, keep_result, completion,
             user_data);
}

int AsyncSyncConfirm(void *target, const FidRecord *fid, const FidRecord *chunk, void *,
                     uint64_t *lblocks, uint64_t *nblocks, uint64_t *mtime, uint64_t *fileSize,
                     WorkItemCallback completion, void *user_data) {
  auto *area = TakeWorkArea<SyncConfirmWA>();
  STAMP(area);
  area->fid.Clear();
  // An id with cid 0 stands for none given; SyncConfirmStart tests for that, so both ids must be
  // reset before the optional ones are filled in.
  area->fid.set_cid(0);
  area->chunk.Clear();
  area->chunk.set_cid(0);
  if (fid != nullptr) {
    area->file = nullptr;
    area->client = static_cast<AsyncClient *>(target);
    FidMsgFromRecord(*fid, &area->fid);
  } else {
    area->file = static_cast<AsyncOpenFile *>(target);
    area->client = area->file->client_;
  }
  if (chunk != nullptr) FidMsgFromRecord(*chunk, &area->chunk);
  area->attr.Clear();
  area->lblocks = lblocks;
  area->nblocks = nblocks;
  area->mtime = mtime;
  area->fileSize = fileSize;
  area->completion = completion;
  area->userData = user_data;
  int result = 0;
  Submit(area, SyncConfirmStart, &result);
  return result;
}

// The file is given up here: CloseJob deletes it before the completion runs, even when the
// completion reports an error.
int AsyncClose(AsyncOpenFile *file, WorkItemCallback completion, void *user_data) {
  auto *area = TakeWorkArea<CloseWA>();
  STAMP(area);
  area->file = file;
  area->completion = completion;
  area->userData = user_data;
  int result = 0;
  Submit(area, CloseJob, &result);
  return result;
}

}  // namespace tesk
