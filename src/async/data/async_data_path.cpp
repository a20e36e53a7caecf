/*
 * Resolves a file offset to the fid that holds its data, and keeps the work areas a write buffer
 * creates on first use. GetFidForOffset tries the file's own fid, then the cached chunk map, and
 * only then starts FillChunkFid, which ends in FidFound. The first two answers call the completion
 * before GetFidForOffset returns, so callers must be ready for it inside the call.
 * GetFidForOffsetAndWait wraps this in a blocking wait and can answer from, and refresh, the
 * caller's SfidRecord.
 */
#include "async/data/async_data_path.h"

#include "async/steps/step_support.h"
#include "async/work_area.h"
#include "fs/data/data_path.h"
#include "fs/data/fid_map.h"
#include "fs/data/flush_waiter.h"
#include "fs/inode/inode.h"
#include "platform/client_thread_pools.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

using namespace async_steps;

namespace {

constexpr int32_t kNoData = kEio;

void FidFound(void *data, int32_t error) {
  auto *wa = static_cast<GetFidForOffsetWA *>(data);
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  if (error == 0) {
    bool hole = false;
    // The fill reports just an error code, so the id itself is read from the map with a second
    // peek.
    if (!PeekChunkFid(&wa->chunks, wa->twin->client(), wa->inode, wa->index, wa->isUpdate,
                      wa->out, &hole)) {
      // A read past what the server has is a hole; a write must have its
      // chunk now.
      wa->out->Clear();
      hole = true;
      if (wa->isUpdate) error = kNoData;
    }
    if (wa->hole != nullptr) *wa->hole = hole;
  }
  // Must be the last use of wa: in GetFidForOffsetAndWait it lies on the stack of the thread this
  // completion wakes.
  wa->completion(wa->user_data, error);
}

}  // namespace

AsyncDataPath::AsyncDataPath(DataPath *path)
    : path_(path), client_(path->client(), nullptr, &path->fidMap()) {
  // The steps run on the client's file-server work slots.
  if (const int error = InitClientThreadPools()) {
    TESK_TRACE(Client, Error, "AsyncDataPath: thread pools failed, error %d", error);
  }
}

void AsyncDataPath::GetFidForOffset(Inode *inode, uint64_t offset, bool isUpdate,
                                    fs::FidMsg *out, bool *hole, const fs::CredentialsMsg *creds,
                                    WorkItemCallback completion, void *user_data,
                                    GetFidForOffsetWA *wa) {
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  const FileAttr attr = inode->CachedAttr();
  TESK_TRACE(Fidmap, Debug, "GetFidForOffset: File %s, Looking for fid at offset %lu",
             attr.name, static_cast<unsigned long>(offset));
  if (hole != nullptr) *hole = false;
  uint64_t index = 0;
  // Without a chunk index the data lies under the primary fid, and the work area is left unfilled
  // apart from its header stamp.
  if (!ChunkIndexOf(attr, offset, &index)) {
    ToFidMsg(inode->primaryFid(), out);
    TESK_TRACE(Fidmap, Debug, "GetFidForOffset: File %s, Copying from primaryFid for offset ",
               attr.name);
    completion(user_data, 0);
    return;
  }
  wa->twin = this;
  wa->inode = inode;
  wa->index = index;
  wa->isUpdate = isUpdate;
  wa->out = out;
  wa->hole = hole;
  wa->completion = completion;
  wa->user_data = user_data;
  // A write buffer keeps its work area between lookups, so state of an earlier one must be dropped
  // first.
  wa->chunks.Reset();
  bool missing = false;
  if (PeekChunkFid(&wa->chunks, &client_, inode, wa->index, isUpdate, out, &missing)) {
    TESK_TRACE(Fidmap, Debug,
               "GetFidForOffset: File %s, Found valid fid in cache for off %llu, idx %lld",
               attr.name, static_cast<unsigned long long>(offset),
               static_cast<long long>(wa->index % kFidMapGroupChunks));
    if (hole != nullptr) *hole = missing;
    completion(user_data, 0);
    return;
  }
  // Credentials are filled in only once the map has no answer; a failure here goes to the
  // completion like any other error.
  if (const int32_t error = FillCredentials(&client_, creds, &wa->creds)) {
    completion(user_data, error);
    return;
  }
  fs::FidMsg primary;
  ToFidMsg(inode->primaryFid(), &primary);
  // Nothing may touch wa after this call, as FidFound may already have run and the caller released
  // it.
  FillChunkFid(&wa->chunks, &client_, inode, primary, wa->index, isUpdate, wa->creds, FidFound,
               wa);
}

int AsyncDataPath::GetFidForOffsetAndWait(Inode *inode, uint64_t offset, bool isUpdate,
                                          fs::FidMsg *out, SfidRecord *sfid, bool *hole,
                                          bool *eof) {
  if (eof != nullptr) *eof = false;
  const FileAttr attr = inode->CachedAttr();
  uint64_t index = 0;
  const bool chunked = ChunkIndexOf(attr, offset, &index);
  // The record serves reads of its own chunk alone: with chunkIndex 3 and a nonzero cid it answers
  // index 3, while index 4 or any update takes the full lookup. A cid of 0 marks an empty record.
  if (chunked && sfid != nullptr && !isUpdate && sfid->chunkIndex == index && sfid->cid != 0) {
    TESK_TRACE(Fidmap, Debug, "GetFidForOffset: File %s, Copying from sfid for offset ",
               attr.name);
    if (hole != nullptr) *hole = false;
    out->set_cid(sfid->cid);
    out->set_cinum(sfid->cinum);
    out->set_uniq(sfid->uniq);
    return 0;
  }
  GetFidForOffsetWA wa;
  FlushWaiter waiter;
  bool missing = false;
  // The work area, waiter and flag are all on this stack, so the function must not return before
  // Wait does. Null credentials stand for the calling thread's user.
  GetFidForOffset(inode, offset, isUpdate, out, &missing, nullptr, FlushWaiter::Done, &waiter,
                  &wa);
  const int error = waiter.Wait();
  if (hole != nullptr) *hole = missing;
  // A hole found by FidFound leaves *out cleared, so its cid is 0 and the caller's earlier record
  // stays as it was.
  if (error == 0 && chunked && sfid != nullptr && out->cid() != 0) {
    *sfid = SfidRecord{index, out->cid(), out->cinum(), out->uniq()};
  }
  return error;
}

FennClientWriteWA *FennClientWriteWAOf(FennClntWriteBuffer *buffer) {
  // No lock covers the test and the store, so callers must not race on the first use of one
  // buffer.
  if (buffer->writeWA == nullptr) buffer->writeWA = new FennClientWriteWA;
  return buffer->writeWA;
}

GetFidForOffsetWA *GetFidForOffsetWAOf(FennClntWriteBuffer *buffer) {
  if (buffer->fidWA == nullptr) buffer->fidWA = new GetFidForOffsetWA;
  return buffer->fidWA;
}

void FreeFennClientWriteWA(FennClntWriteBuffer *buffer) {
  // The steps use this memory until their completion has run, so free it only after that.
  // Resetting the pointer makes a repeated call harmless and lets a later use create a new area.
  delete buffer->writeWA;
  buffer->writeWA = nullptr;
}

void FreeGetFidForOffsetWA(FennClntWriteBuffer *buffer) {
  delete buffer->fidWA;
  buffer->fidWA = nullptr;
}

}  // namespace tesk
