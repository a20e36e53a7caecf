/*
 * Starts read-ahead for a range and reports its end through the completion and argument stored in
 * the caller's work area. StartTieredRA either queues FinishOnSlot on the fid's slot or hands the
 * range to StartStripeletAdvise, whose request ends in Advised. Neither path frees the work area,
 * so it must stay alive until the completion has run, and its owner then gives it back with
 * FreeTieredRaWA.
 */
#include "async/data/tiered_read_ahead.h"

#include "async/data/async_data_path.h"
#include "async/steps/step_support.h"
#include "fs/inode/inode.h"
#include "platform/trace.h"

namespace tesk {

using namespace async_steps;

namespace {

void Advised(void *data, int32_t error) {
  auto *wa = static_cast<TieredRaWA *>(data);
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  if (error != 0) {
    const fs::FidMsg &fid = wa->advise.fid;
    // Read-ahead is best effort: the reader is never told.
    TESK_TRACE(ReadAhead, Debug, "TieredRA: advise failed for fid %u.%u.%u offset %llu err %d",
               fid.cid(), fid.cinum(), fid.uniq(),
               static_cast<unsigned long long>(wa->advise.request.offset()), error);
  }
  // The completion may give the work area back, so wa must not be touched after this call.
  wa->completion(wa->argument, error);
}

// The dispatch result is ignored: a tokens-only request reports 0 whatever arrives here.
void FinishOnSlot(void *data, int32_t) {
  auto *wa = static_cast<TieredRaWA *>(data);
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  wa->completion(wa->argument, 0);
}

}  // namespace

CWASlab<TieredRaWA> &TieredRaSlab() {
  static CWASlab<TieredRaWA> *slab = new CWASlab<TieredRaWA>("TieredRaWA");
  return *slab;
}

TieredRaWA *AllocTieredRaWA() {
  TieredRaWA *wa = TieredRaSlab().Alloc();
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  return wa;
}

void FreeTieredRaWA(TieredRaWA *wa) {
  if (wa == nullptr) return;
  // The bit is cleared while the area is still ours; after Free another allocation may already
  // hold it.
  wa->header.state &= ~kWorkAreaInUse;
  TieredRaSlab().Free(wa);
}

void StartStripeletAdvise(AsyncClient *client, Inode *, const fs::FidMsg &fid, uint64_t start,
                          uint64_t length, uint32_t, const fs::CredentialsMsg *creds,
                          WorkItemCallback completion, void *argument, TieredRaWA *wa) {
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  wa->completion = completion;
  wa->argument = argument;
  wa->userData = argument;
  // The advice step lives inside wa, so one work area carries one advice at a time.
  SendAdviseFidReq(client, fid, start, length, true, creds, Advised, wa, &wa->advise);
}

void StartTieredRA(AsyncClient *client, Inode *inode, const fs::FidMsg &fid, uint32_t,
                   uint32_t chunkIndex, uint64_t offset, uint64_t length, uint32_t adviseOption,
                   bool tokensOnly, const fs::CredentialsMsg *creds, WorkItemCallback callback,
                   void *request, TieredRaWA *wa) {
  TESK_STAMP_STEP(&wa->header, kAsyncApiSource);
  TESK_TRACE(ReadAhead, Debug, ">TieredRA fid %u.%u.%u chunkIdx %u offset %llu length %llu",
             fid.cid(), fid.cinum(), fid.uniq(), chunkIndex,
             static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length));
  // No advice is sent on this branch, so creds and adviseOption go unused. FinishOnSlot reads the
  // stored callback and argument, which is why they are set before the dispatch.
  if (tokensOnly) {
    wa->completion = callback;
    wa->argument = request;
    wa->userData = request;
    DispatchToCpu(SlotOf(fid), FinishOnSlot, wa, 0, 0, &wa->header);
    return;
  }
  StartStripeletAdvise(client, inode, fid, offset, length, adviseOption, creds, callback, request,
                       wa);
}

}  // namespace tesk
