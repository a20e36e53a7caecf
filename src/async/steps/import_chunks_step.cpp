/*
 * Gives a file a new chunk size and then attaches existing chunks to it, one request at a time in
 * index order. The size is set on the server first, then in the inode's cached attributes, and
 * each successful reply starts the next chunk. The step holds the only call record and messages,
 * so two requests must never be under way together. The first error stops the import, and chunks
 * already attached stay attached.
 */
#include "async/steps/import_chunks_step.h"

#include "async/async_client.h"
#include "async/steps/chunk_fid_lookup.h"
#include "async/steps/step_support.h"
#include "fs/cache/plain_fid.h"
#include "fs/data/fid_map.h"
#include "fs/data_request_fill.h"
#include "fs/inode/inode.h"
#include "platform/trace.h"

namespace tesk {

using namespace async_steps;

namespace {

constexpr uint16_t kSetattrProc = 2;
constexpr uint16_t kImportFileChunkProc = 50;

// Drops the file's mapped chunk ids on failure too, since earlier chunks may already be in place,
// and does so before the completion can read through the map.
void Finish(ImportChunksStep *step, int32_t error) {
  if (FidMap *map = step->client->fid_map()) map->InvalidateFile(step->inode->primaryFid());
  step->completion(step->user_data, error);
}

void SendNextChunk(ImportChunksStep *step);

void ChunkImported(void *data, int32_t result) {
  auto *step = static_cast<ImportChunksStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  int32_t error = Positive(result);
  // The reply is read only when the call itself succeeded; its own status can still fail the
  // chunk.
  if (error == 0) error = ReadAllocateFidReply(step->reply);
  if (error == 0) TakeAllocatedContainer(step->client, step->reply);
  if (error != 0) {
    TESK_TRACE(Client, Error, "ImportFileChunks: chunk %d of %u.%u.%u failed with %d",
               step->next, step->primary.cid(), step->primary.cinum(), step->primary.uniq(),
               error);
    Finish(step, error);
    return;
  }
  // Advanced only after success, so the trace above names the chunk that failed.
  ++step->next;
  SendNextChunk(step);
}

void SendNextChunk(ImportChunksStep *step) {
  while (step->next < step->count && step->chunks[step->next].cid == 0) ++step->next;
  // Records with cid 0 are holes: they are skipped but keep their index, so cids 5, 0, 0, 7 send
  // chunks 0 and 3. An empty or all-hole list succeeds here without an import request.
  if (step->next >= step->count) {
    Finish(step, 0);
    return;
  }
  fs::CredentialsMsg creds;
  if (const int32_t error = step->client->AddCredentials(&creds)) {
    Finish(step, error);
    return;
  }
  FillAllocateFidRequest(step->primary, static_cast<uint64_t>(step->next),
                         AllocationIpType(step->client), creds, &step->request);
  FidMsgFromRecord(step->chunks[step->next], step->request.mutable_chunkfid());
  SendTypedRequestToKrell(&step->call, step->client->krell_route(), &step->primary,
                          kFileServerProgram, kImportFileChunkProc, &step->request, &step->reply,
                          GetTypedReplyStatus<fs::AllocateFidResponse>, true, SlotOf(step->primary),
                          false, {}, ChunkImported, step);
}

void ChunkSizeSet(void *data, int32_t result) {
  auto *step = static_cast<ImportChunksStep *>(data);
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  const int32_t error = Positive(result);
  if (error != 0) {
    TESK_TRACE(Client, Error, "ImportFileChunks: SetAttr Failed for %llu.%llu.%llu chunkSize %llu",
               static_cast<unsigned long long>(step->primary.cid()),
               static_cast<unsigned long long>(step->primary.cinum()),
               static_cast<unsigned long long>(step->primary.uniq()),
               static_cast<unsigned long long>(step->chunkSize));
    // No chunk has been sent yet, so this ends without Finish and the chunk map stays as it is.
    step->completion(step->user_data, error);
    return;
  }
  // Changed only once the server has accepted the size, so a refused one never shows in the cached
  // attributes.
  FileAttr attr = step->inode->CachedAttr();
  attr.chunkSize = step->chunkSize;
  step->inode->SetCachedAttr(attr, false);
  SendNextChunk(step);
}

}  // namespace

// `chunks` is kept as a pointer, not copied, so it must outlive the step's work, as must the inode
// and client. If credentials fail, the completion runs before this returns.
void StartImportFileChunks(AsyncClient *client, Inode *inode, const FidRecord *chunks,
                           int32_t count, uint64_t chunkSize, WorkItemCallback completion,
                           void *user_data, ImportChunksStep *step) {
  TESK_STAMP_STEP(&step->header, kAsyncApiSource);
  step->client = client;
  step->inode = inode;
  step->chunks = chunks;
  step->count = count;
  step->next = 0;
  step->chunkSize = chunkSize;
  step->completion = completion;
  step->user_data = user_data;
  ToFidMsg(inode->primaryFid(), &step->primary);
  step->setattr.Clear();
  *step->setattr.mutable_node() = step->primary;
  step->setattr.mutable_sattr()->set_num14(chunkSize);
  if (const int32_t error = client->AddCredentials(step->setattr.mutable_creds())) {
    completion(user_data, error);
    return;
  }
  SendTypedRequestToKrell(&step->call, client->krell_route(), &step->primary, kFileServerProgram,
                          kSetattrProc, &step->setattr, &step->setattrReply,
                          GetTypedReplyStatus<fs::SetattrResponse>, true, SlotOf(step->primary),
                          false, {}, ChunkSizeSet, step);
}

}  // namespace tesk
